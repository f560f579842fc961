/*
 * Turns a decoded planar frame into the pixel format of the current decode request, one sample at
 * a time. ConvertOutput picks a converter by format index, and the converters read samples through
 * Source, which hides the chroma subsampling. The packed path builds a YUY2 row first, blends the
 * sub-picture into it and then copies it or turns it into 16-bit RGB; the planar and the 24- and
 * 32-bit paths draw no sub-picture. CaptureRgb24 works without a request, from FrameOlder. Sizes
 * and strides come from Sequence, so frame sizing must have run first.
 */
#include "plain_converter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stream_state.h"
#include "subpicture.h"

namespace {

inline BYTE Clamp8(int v) { return BYTE(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 video range: value x constant / 8192.
inline int Scale(int value, int constant) { return (value * 8 * constant) >> 16; }

// Luma below 16 counts as black, and neutral chroma is 128. With Y 235 and neutral chroma, (219 *
// 8 * 9535) >> 16 gives 254, not 255, as Scale truncates.
void ToRgb(int y, int cb, int cr, BYTE *r, BYTE *g, BYTE *b) {
  const int luma = Scale(std::max(y - 16, 0), 9535);
  const int u = cb - 128, v = cr - 128;
  *r = Clamp8(luma + Scale(v, 13074));
  *g = Clamp8(luma + Scale(u, -3203) + Scale(v, -6660));
  *b = Clamp8(luma + Scale(u, 16531));
}

// The frame store's sample positions.
struct Source {
  BYTE *const *planes;
  DWORD lumaStride, chromaStride;
  bool halfRows, halfColumns;
  int Y(LONG x, LONG y) const { return planes[0][size_t(y) * lumaStride + size_t(x)]; }
  // Takes luma coordinates: in 4:2:0, pixel (5, 3) reads chroma column 2 of row 1.
  size_t Chroma(LONG x, LONG y) const {
    return size_t(halfRows ? y / 2 : y) * chromaStride + size_t(halfColumns ? x / 2 : x);
  }
  int Cb(LONG x, LONG y) const { return planes[1][Chroma(x, y)]; }
  int Cr(LONG x, LONG y) const { return planes[2][Chroma(x, y)]; }
};

Source SourceOf(BYTE *const planes[3]) {
  Source s{planes, Sequence.coded_width, Sequence.chroma_width, Sequence.chroma_format == CHROMA_420,
           Sequence.chroma_format != CHROMA_444};
  return s;
}

// Blends the sub-picture into one row of YUY2 quads (Y0 Cb Y1 Cr).
void CompositeRow(BYTE *row, LONG y, LONG width) {
  const DvdSubpictureState &s = DvdSubpicture;
  const AM_PROPERTY_SPHLI &h = s.highlight;
  const bool highlight = h.HLISS != 0;
  if (!(s.compositing || highlight || s.marker) || !s.bitmap || s.width <= 0 || s.height <= 0) return;
  // The shift is dropped under a highlight, whose rectangle is compared with unshifted picture
  // rows.
  const LONG top = s.top + (highlight ? 0 : s.verticalShift);
  const LONG by = y - top;
  if (by < 0 || by >= s.height) return;
  const BYTE *bitmap = s.bitmap + size_t(by) * size_t(s.width);
  const BYTE highlightColour[4] = {BYTE(h.ColCon.backcol), BYTE(h.ColCon.patcol), BYTE(h.ColCon.emph1col),
                                   BYTE(h.ColCon.emph2col)};
  const BYTE highlightContrast[4] = {BYTE(h.ColCon.backcon), BYTE(h.ColCon.patcon), BYTE(h.ColCon.emph1con),
                                     BYTE(h.ColCon.emph2con)};
  for (LONG x = 0; x + 1 < width; x += 2) {
    int weight[2] = {0, 0};
    BYTE colour[2][3] = {};  // Y, Cb, Cr
    for (int i = 0; i < 2; ++i) {
      const LONG bx = x + i - s.left;
      if (bx < 0 || bx >= s.width) continue;
      BYTE type = bitmap[bx] & 3, contrast = bitmap[bx] >> 4;
      BYTE index = s.colours[type];
      if (s.marker) {
        colour[i][0] = 0xA0, colour[i][1] = 0x30, colour[i][2] = 0xC0;
        contrast = 4;
      } else {
        if (highlight && x + i >= h.StartX && x + i <= h.StopX && y >= h.StartY && y <= h.StopY) {
          index = highlightColour[type];
          contrast = highlightContrast[type];
        }
        const AM_DVD_YUV &e = s.palette[index & 15];
        colour[i][0] = e.Y, colour[i][1] = e.V, colour[i][2] = e.U;  // reserved, Y, Cr, Cb
      }
      // Contrast 15 becomes weight 16 and replaces the video; contrast 0 must stay 0, or it would
      // still tint by one sixteenth.
      weight[i] = contrast ? contrast + 1 : 0;
    }
    BYTE *q = row + size_t(x) * 2;
    // The two weights add up to 16, so the sum cannot exceed 255: video 100, colour 200 and weight
    // 8 give 50 + 100 = 150.
    auto blend = [](BYTE video, BYTE c, int k) { return BYTE(((video * (16 - k)) >> 4) + ((c * k) >> 4)); };
    q[0] = blend(q[0], colour[0][0], weight[0]);
    q[2] = blend(q[2], colour[1][0], weight[1]);
    // The pair shares one chroma sample, taken from its first pixel; if only the second is
    // covered, just its luma changes.
    q[1] = blend(q[1], colour[0][1], weight[0]);
    q[3] = blend(q[3], colour[0][2], weight[0]);
  }
}

void ConvertYv12(const Source &src, BYTE *out, LONG stride, LONG rows) {
  const LONG width = std::min<LONG>(LONG(Sequence.horizontal_size), stride);
  const LONG height = std::min<LONG>(LONG(Sequence.vertical_size), rows);
  for (LONG y = 0; y < height; ++y) std::memcpy(out + size_t(y) * stride, src.planes[0] + size_t(y) * src.lumaStride,
                                                 size_t(width));
  // The planes follow each other as Y, Cr, Cb, placed by the buffer's stride and rows, not the
  // picture size, so a smaller picture leaves the rest unwritten.
  const LONG cstride = stride / 2, cwidth = std::min<LONG>((width + 1) / 2, cstride), crows = rows / 2;
  BYTE *cr = out + size_t(stride) * rows, *cb = cr + size_t(cstride) * crows;
  for (LONG y = 0; y < std::min<LONG>(crows, (height + 1) / 2); ++y)
    for (LONG x = 0; x < cwidth; ++x) {
      // Doubled coordinates pick every second chroma row of 4:2:2, and every second column too in
      // 4:4:4, without averaging.
      cr[size_t(y) * cstride + x] = BYTE(src.Cr(2 * x, 2 * y));
      cb[size_t(y) * cstride + x] = BYTE(src.Cb(2 * x, 2 * y));
    }
}

void ConvertPacked(const Source &src, BYTE *out, LONG stride, LONG rows, DWORD format, bool bottomUp,
                   std::vector<BYTE> &line) {
  // Rounded down to even because a YUY2 quad holds two pixels.
  const LONG width = std::min<LONG>(LONG(Sequence.horizontal_size), stride / 2) & ~1;
  const LONG height = std::min<LONG>(LONG(Sequence.vertical_size), rows);
  line.resize(size_t(width) * 2 + 4);
  for (LONG y = 0; y < height; ++y) {
    BYTE *q = line.data();
    for (LONG x = 0; x < width; x += 2, q += 4) {
      q[0] = BYTE(src.Y(x, y));
      q[1] = BYTE(src.Cb(x, y));
      q[2] = BYTE(src.Y(x + 1, y));
      q[3] = BYTE(src.Cr(x, y));
    }
    CompositeRow(line.data(), y, width);
    BYTE *dst = out + size_t(bottomUp ? rows - 1 - y : y) * size_t(stride);
    if (format == 1) {
      std::memcpy(dst, line.data(), size_t(width) * 2);
      continue;
    }
    for (LONG x = 0; x < width; ++x) {
      // Pixel 5 lies in the quad at byte 8, with its luma at offset 2.
      const BYTE *pair = line.data() + size_t(x / 2) * 4;
      BYTE r, g, b;
      ToRgb(pair[(x & 1) * 2], pair[1], pair[3], &r, &g, &b);
      // Format 7 packs 5-6-5 bits, the other 5-5-5: pure red is 0xF800 or 0x7C00.
      const WORD pixel = format == 7 ? WORD((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                     : WORD((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
      dst[2 * x] = BYTE(pixel);
      dst[2 * x + 1] = BYTE(pixel >> 8);
    }
  }
}

void ConvertRgb(const Source &src, BYTE *out, LONG stride, LONG rows, int bytesPerPixel, bool bottomUp) {
  const LONG width = std::min<LONG>(LONG(Sequence.horizontal_size), stride / bytesPerPixel);
  const LONG height = std::min<LONG>(LONG(Sequence.vertical_size), rows);
  for (LONG y = 0; y < height; ++y) {
    BYTE *dst = out + size_t(bottomUp ? rows - 1 - y : y) * size_t(stride);
    for (LONG x = 0; x < width; ++x, dst += bytesPerPixel) {
      ToRgb(src.Y(x, y), src.Cb(x, y), src.Cr(x, y), &dst[2], &dst[1], &dst[0]);
      if (bytesPerPixel == 4) dst[3] = 0;
    }
  }
}

}  // namespace

void CPlainFrameConverter::ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) {
  const DecodeRequest *request = decoder->m_request;
  if (!request || !output || !planes[0] || !planes[1] || !planes[2]) return;
  const LONG stride = request->output_stride;
  const LONG rows = request->output_height < 0 ? -request->output_height : request->output_height;
  if (stride <= 0 || rows <= 0) return;
  const Source src = SourceOf(planes);
  // A bitmap with a positive height is stored bottom-up; flip turns it over.
  const bool bottomUp = (request->output_height > 0) != (decoder->m_flip != 0);
  // Kept between calls to avoid reallocating; one per thread, so concurrent conversions do not
  // share a row.
  static thread_local std::vector<BYTE> line;
  switch (request->output_format_index) {
    case 0:
      ConvertYv12(src, output, stride, rows);
      break;
    case 1:
      // YUY2 ignores the sign of the height; only flip turns it over.
      ConvertPacked(src, output, stride, rows, 1, decoder->m_flip != 0, line);
      break;
    case 3:
      ConvertRgb(src, output, stride, rows, 3, bottomUp);
      break;
    case 5:
      ConvertRgb(src, output, stride, rows, 4, bottomUp);
      break;
    case 7:
    case 9:
      ConvertPacked(src, output, stride, rows, request->output_format_index, bottomUp, line);
      break;
    default:
      break;
  }
}

// Rows are packed without padding, so bits must hold width * 3 * height bytes: 1036800 for 720 x
// 480.
bool CPlainFrameConverter::CaptureRgb24(BYTE *bits) {
  if (!bits || !FrameOlder[0] || !FrameOlder[1] || !FrameOlder[2] || Sequence.horizontal_size == 0) return false;
  const LONG width = LONG(Sequence.horizontal_size), height = LONG(Sequence.vertical_size);
  ConvertRgb(SourceOf(FrameOlder), bits, width * 3, height, 3, true);
  return true;
}
