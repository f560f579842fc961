// The output conversion reference, pixel by pixel.
#include "output_reference.h"

#include <algorithm>
#include <cstdlib>

namespace outref {

// Converts test pictures to the output formats one pixel at a time, so that a faster conversion
// can be compared with it. Shape sizes the planes of each test picture, and View lends out
// pointers to them, which hold only while the vectors are neither resized nor destroyed.
// ReferenceConvert picks the source rows and pixels, Sampler blends, mixes and offsets each
// sample, and ReferenceRgb turns samples into colours. Nothing is shared between calls except the
// random generator the caller passes in.
FrameView TestFrame::View() const {
  FrameView f;
  f.plane[0] = y.data();
  f.plane[1] = u.data();
  f.plane[2] = v.data();
  f.plane_bytes[0] = y.size();
  f.plane_bytes[1] = u.size();
  f.plane_bytes[2] = v.size();
  f.luma_stride = luma_stride;
  f.chroma_stride = chroma_stride;
  f.width = width;
  f.height = height;
  return f;
}

namespace {

TestFrame Shape(int width, int height, int luma_stride, int chroma_stride) {
  TestFrame f;
  f.width = width;
  f.height = height;
  f.luma_stride = luma_stride;
  f.chroma_stride = chroma_stride;
  // The last row holds only the picture's samples: nothing to read past it.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // A 5x3 picture with strides 8 and 4 gets 2 * 8 + 5 = 21 luma bytes and 4 + 3 = 7 per chroma
  // plane. The height must be at least 1, because height - 1 is cast to an unsigned type.
  f.y.resize(static_cast<size_t>(height - 1) * luma_stride + width);
  f.u.resize(static_cast<size_t>(ch - 1) * chroma_stride + cw);
  f.v.resize(f.u.size());
  return f;
}

// Rounds towards minus infinity without shifting a negative number: -1 and -65536 give -1, -65537
// gives -2.
int FloorShift16(long long p) { return static_cast<int>(p >= 0 ? p / 65536 : -((-p + 65535) / 65536)); }
int Clamp255(int v) { return std::min(255, std::max(0, v)); }
// Halves round up, so nested averages depend on their order.
int Avg(int a, int b) { return (a + b + 1) >> 1; }

}  // namespace

TestFrame RandomFrame(int width, int height, int luma_stride, int chroma_stride, std::mt19937 *rng) {
  TestFrame f = Shape(width, height, luma_stride, chroma_stride);
  std::uniform_int_distribution<int> byte(0, 255);
  // The padding between rows is random too, so a conversion that takes samples from it gives a
  // different picture.
  for (auto *p : {&f.y, &f.u, &f.v})
    for (BYTE &b : *p) b = static_cast<BYTE>(byte(*rng));
  return f;
}

TestFrame FlatFrame(int width, int height, BYTE y, BYTE u, BYTE v) {
  TestFrame f = Shape(width, height, width, (width + 1) / 2);
  std::fill(f.y.begin(), f.y.end(), y);
  std::fill(f.u.begin(), f.u.end(), u);
  std::fill(f.v.begin(), f.v.end(), v);
  return f;
}

size_t TargetBytes(DWORD format, LONG stride, LONG height) {
  const size_t rows = static_cast<size_t>(std::labs(height));
  // The rows and the stride are halved rounding down: stride 16 and height 5 need 80 + 2 * 2 * 8 =
  // 112 bytes.
  if (format == OUTPUT_YV12) return rows * stride + 2 * (rows / 2) * (stride / 2);
  return rows * stride;
}

GuardedBuffer::GuardedBuffer(size_t bytes, BYTE fill) : size_(bytes), bytes_(bytes + 2 * kGuard, 0xA5) {
  std::fill(bytes_.begin() + kGuard, bytes_.begin() + kGuard + bytes, fill);
}

bool GuardedBuffer::GuardsIntact() const {
  // The second guard begins right after the inside, so a write one byte too far lands in it.
  for (size_t i = 0; i < kGuard; i++)
    if (bytes_[i] != 0xA5 || bytes_[kGuard + size_ + i] != 0xA5) return false;
  return true;
}

// Each product is floored on its own before the sum; one shift of the total would give other
// values. Luma below 16 counts as 16, and y = 235 with neutral chroma gives 254, not 255.
void ReferenceRgb(int y, int cb, int cr, int *r, int *g, int *b) {
  const int luma = FloorShift16(static_cast<long long>(std::max(y - 16, 0)) * 8 * 9535);
  const long long u = (cb - 128) * 8, v = (cr - 128) * 8;
  *b = Clamp255(luma + FloorShift16(u * 16531));
  *g = Clamp255(luma + FloorShift16(u * -3203) + FloorShift16(v * -6660));
  *r = Clamp255(luma + FloorShift16(v * 13074));
}

namespace {

// The sub-picture's colour and weight at a picture pixel; k = 0 for none.
struct Weight {
  // The colour's share in sixteenths; 16 hides the video completely.
  int k = 0;
  int y = 0, cb = 0, cr = 0;
};

Weight SubpictureAt(const SubpictureState &s, int x, int row) {
  Weight w;
  const bool hl = s.highlight.hliss != 0;
  if (!hl && !s.compositing && !s.marker_mode) return w;
  if (!s.bitmap) return w;
  // A highlight ignores the vertical shift.
  const long long top = static_cast<long long>(s.top) + (hl ? 0 : s.vertical_shift);
  const long long by = row - top, bx = static_cast<long long>(x) - s.left;
  if (by < 0 || by >= s.height || bx < 0 || bx >= s.width) return w;
  const size_t at = static_cast<size_t>(by * s.width + bx);
  // A row that does not fit in the bitmap whole is not drawn: with width 100 and 250 bytes, row 2
  // is left out although half of it is there.
  if (at >= s.bitmap_bytes || (by + 1) * s.width > static_cast<long long>(s.bitmap_bytes)) return w;
  const BYTE byte = s.bitmap[at];
  const int type = byte & 3;
  int index, contrast;
  // Marker mode comes before the highlight and gives every pixel of the area the same colour and
  // weight, whatever its type or contrast.
  if (s.marker_mode) {
    w.k = 5;
    w.y = 0xA0;
    w.cb = 0x30;
    w.cr = 0xC0;
    return w;
  }
  // Both ends of the rectangle are inclusive. Pixels outside it keep their own contrast and the
  // unit colours.
  if (hl && x >= s.highlight.start_x && x <= s.highlight.stop_x && row >= s.highlight.start_y &&
      row <= s.highlight.stop_y) {
    // Nibbles: byte 0 emphasis 1 | emphasis 2 << 4, byte 1 background | pattern << 4.
    const int shifts[4][2] = {{1, 0}, {1, 4}, {0, 0}, {0, 4}};
    // For type 1 with colcon[1] = 0x3C the index is 3; its contrast is the same nibble two bytes
    // further on.
    index = (s.highlight.colcon[shifts[type][0]] >> shifts[type][1]) & 15;
    contrast = (s.highlight.colcon[2 + shifts[type][0]] >> shifts[type][1]) & 15;
  } else {
    index = s.unit_colours[type] & 15;
    contrast = byte >> 4;
  }
  // Contrast 1 to 15 becomes 2 to 16, so 15 is opaque, while 0 stays 0 and draws nothing.
  w.k = contrast ? contrast + 1 : 0;
  w.y = s.palette[index][1];
  w.cr = s.palette[index][2];
  w.cb = s.palette[index][3];
  return w;
}

// Both products are truncated separately: 255 over 255 with k = 5 gives 175 + 79 = 254.
int Mix(int video, int colour, int k) { return ((video * (16 - k)) >> 4) + ((colour * k) >> 4); }

struct Sampler {
  const TestFrame &f;
  const OutputOptions &o;
  const SubpictureState *s;
  int rows;  // rows converted: line blending stops at the last

  // The first and last converted rows lack a neighbour, so fewer than three rows are never
  // blended.
  bool Blends(int i) const { return o.blend && i >= 1 && i + 1 < rows; }
  int Y(int i, int x) const {
    const TestFrame &t = f;
    auto at = [&](int r) { return t.y[static_cast<size_t>(r) * t.luma_stride + x]; };
    int v = at(i);
    // Rows 20, 10, 31 give Avg(20, 31) = 26, then Avg(10, 26) = 18. The sub-picture is mixed in
    // afterwards, so its own lines stay unblended.
    if (Blends(i)) v = Avg(v, Avg(at(i - 1), at(i + 1)));
    if (s) {
      const Weight w = SubpictureAt(*s, x, i);
      if (w.k) v = Mix(v, w.y, w.k);
    }
    return Clamp255(v + std::clamp(o.luma_offset, -255, 255));
  }
  // Chroma of pixel pair p in source row i: plane 1 Cb, 2 Cr.
  int C(int plane, int i, int p) const {
    const std::vector<BYTE> &pl = plane == 1 ? f.u : f.v;
    const int chroma_rows = (f.height + 1) / 2;
    auto at = [&](int r) { return pl[static_cast<size_t>(r) * f.chroma_stride + p]; };
    const int c = i / 2;
    int v = at(c);
    // Neighbours are whole chroma rows, held inside the plane: source row 1 uses chroma row 0 both
    // as itself and as the row above.
    if (Blends(i)) v = Avg(v, Avg(at(std::max(c - 1, 0)), at(std::min(c + 1, chroma_rows - 1))));
    if (s) {
      const Weight w = SubpictureAt(*s, 2 * p, i);
      if (w.k) v = Mix(v, plane == 1 ? w.cb : w.cr, w.k);
    }
    // Chroma wraps where luma saturates: 250 + 10 becomes 4.
    return (v + (plane == 1 ? o.cb_offset : o.cr_offset)) & 255;
  }
};

}  // namespace

std::vector<BYTE> ReferenceConvert(const TestFrame &f, const OutputTarget &t, const OutputOptions &o,
                                   const SubpictureState *state, std::vector<BYTE> out) {
  const long long stride = t.stride, rows_out = std::llabs(t.height);
  const DWORD fmt = t.format;
  const bool planar = fmt == OUTPUT_YV12;
  const bool rgb = fmt == OUTPUT_RGB24 || fmt == OUTPUT_RGB32 || fmt == OUTPUT_RGB565 || fmt == OUTPUT_RGB555;
  const bool yuy2 = !planar && !rgb;
  const bool skips = yuy2 || fmt == OUTPUT_RGB565 || fmt == OUTPUT_RGB555;
  const int bpp = planar ? 1 : fmt == OUTPUT_RGB24 ? 3 : fmt == OUTPUT_RGB32 ? 4 : 2;
  long long width = std::min<long long>(f.width, stride / bpp);
  // YUY2 needs whole four-byte groups: a stride of 10 holds 4 pixels, not 5.
  if (yuy2) width = std::min<long long>(width, stride / 4 * 2);
  if (t.width > 0) width = std::min<long long>(width, t.width);
  // A positive height means bottom-up for RGB only, and flip reverses that; the bottom_up option
  // overrides both.
  const bool bottom_up = o.bottom_up || (rgb ? (t.height > 0) != o.flip : o.flip);
  const int rows = static_cast<int>(std::min<long long>(f.height, rows_out));
  // Only YUY2 and 16-bit RGB blend lines; YV12 and 24- and 32-bit RGB copy them.
  OutputOptions sampled = o;
  sampled.blend = o.blend && skips;
  const Sampler smp{f, sampled, state, rows};

  // Source rows shown, top first, after the row pairs skipped at reduced quality.
  const unsigned masks[8] = {0x00, 0x01, 0x11, 0x15, 0x55, 0x57, 0x77, 0x7F};
  const DWORD quality = skips ? std::min<DWORD>(o.quality, 7) : 0;
  std::vector<int> shown;
  for (int i = 0; i < rows;) {
    // Pairs are numbered from the bottom and the test is made at each row reached. With 16 rows at
    // quality 1, rows 0, 1 and 15 drop out and 13 remain.
    if (masks[quality] >> (((rows - i) / 2) % 8) & 1) {
      i += 2;
    } else {
      shown.push_back(i++);
    }
  }
  // Pixel pairs kept of each group of four.
  const unsigned kept = quality == 0 ? 0xF : quality <= 2 ? 0xD : quality <= 4 ? 0x5 : 0x1;
  // At quality 3 the mask 0x5 keeps pairs 0 and 2, thus pixels 0, 1, 4, 5, 8, 9 and so on.
  std::vector<int> pixels;
  for (int x = 0; x < width; x++)
    if (kept >> ((x / 2) % 4) & 1) pixels.push_back(x);

  for (size_t k = 0; k < shown.size(); k++) {
    const int i = shown[k];
    // Shown rows are packed together from the starting edge, so the target rows left over keep
    // what they held before.
    const long long row = bottom_up ? rows_out - 1 - static_cast<long long>(k) : static_cast<long long>(k);
    BYTE *dst = out.data() + row * stride;
    if (planar) {
      for (int x = 0; x < width; x++) dst[x] = static_cast<BYTE>(smp.Y(i, x));
      const long long chroma_rows = rows_out / 2, cstride = stride / 2;
      // Five target rows have two chroma rows, so source row 4 writes luma only.
      if (i % 2 || i / 2 >= chroma_rows) continue;
      const long long j = i / 2, crow = bottom_up ? chroma_rows - 1 - j : j;
      BYTE *vdst = out.data() + rows_out * stride + crow * cstride;
      BYTE *udst = vdst + chroma_rows * cstride;
      const long long cw = std::min((width + 1) / 2, cstride);
      for (int p = 0; p < cw; p++) {
        vdst[p] = static_cast<BYTE>(smp.C(2, i, p));
        udst[p] = static_cast<BYTE>(smp.C(1, i, p));
      }
      continue;
    }
    if (yuy2) {
      for (size_t q = 0; q < pixels.size(); q += 2, dst += 4) {
        // An odd last pixel fills both luma places of its group.
        const int x0 = pixels[q], x1 = q + 1 < pixels.size() ? pixels[q + 1] : x0;
        dst[0] = static_cast<BYTE>(smp.Y(i, x0));
        dst[1] = static_cast<BYTE>(smp.C(1, i, x0 / 2));
        dst[2] = static_cast<BYTE>(smp.Y(i, x1));
        dst[3] = static_cast<BYTE>(smp.C(2, i, x0 / 2));
      }
      continue;
    }
    for (int x : pixels) {
      int r, g, b;
      ReferenceRgb(smp.Y(i, x), smp.C(1, i, x / 2), smp.C(2, i, x / 2), &r, &g, &b);
      if (fmt == OUTPUT_RGB565 || fmt == OUTPUT_RGB555) {
        // The low byte is stored first; white is 0xFFFF in 565 and 0x7FFF in 555.
        const int w =
            fmt == OUTPUT_RGB565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
        *dst++ = static_cast<BYTE>(w);
        *dst++ = static_cast<BYTE>(w >> 8);
      } else {
        *dst++ = static_cast<BYTE>(b);
        *dst++ = static_cast<BYTE>(g);
        *dst++ = static_cast<BYTE>(r);
        if (bpp == 4) *dst++ = 0;
      }
    }
  }
  return out;
}

TestSubpicture RandomSubpicture(int left, int top, int width, int height, std::mt19937 *rng) {
  TestSubpicture t;
  std::uniform_int_distribution<int> byte(0, 255);
  t.bitmap.resize(static_cast<size_t>(width) * height);
  // Clears bits 2 and 3, leaving the type in the low two bits and the contrast in the high four.
  for (BYTE &b : t.bitmap) b = static_cast<BYTE>(byte(*rng) & 0xF3);
  for (auto &e : t.state.palette)
    for (BYTE &b : e) b = static_cast<BYTE>(byte(*rng));
  for (BYTE &c : t.state.unit_colours) c = static_cast<BYTE>(byte(*rng) & 15);
  // The state points into this object's vector. A move keeps the pointer good, but a copy would
  // still point at the original's bitmap.
  t.state.bitmap = t.bitmap.data();
  t.state.bitmap_bytes = t.bitmap.size();
  t.state.left = left;
  t.state.top = top;
  t.state.width = width;
  t.state.height = height;
  t.state.compositing = 1;
  return t;
}

}  // namespace outref
