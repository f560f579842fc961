/*
 * Turns the samples that reach the end of a filter graph into output files. CSinkPin::Receive
 * takes each sample under the filter's receive lock, keeps the current media type in m_type, and
 * hands the data to a SinkOutput: pictures by way of ConvertPicture, sound and raw bytes as they
 * come. The file outputs open lazily, take their format from the first picture or sound sample,
 * and are completed by End, which EndOfStream calls once. Failures travel two ways: a false return
 * aborts the graph, while a text left in the output's error or in m_why lets the stream run on and
 * is read afterwards through CSinkFilter::Error.
 */
#include "sink.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>

#include <unistd.h>

#include "output_file.h"
#include "y4m_writer.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace host {

// ---------------------------------------------------------------------------
// Pictures from video samples

namespace {

// The result points into the type's own format block, so it lives no longer than the type. Null
// means the block is neither kind of video header or is too short for the one it claims;
// CheckMediaType and ConvertPicture both use that as their test.
const BITMAPINFOHEADER *HeaderOf(const CMediaType &t) {
  if (t.formattype == FORMAT_VideoInfo && t.cbFormat >= sizeof(VIDEOINFOHEADER))
    return &reinterpret_cast<const VIDEOINFOHEADER *>(t.pbFormat)->bmiHeader;
  if (t.formattype == FORMAT_VideoInfo2 && t.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return &reinterpret_cast<const VIDEOINFOHEADER2 *>(t.pbFormat)->bmiHeader;
  return nullptr;
}

// Call it only after HeaderOf gave a header for the same type: the else branch takes anything that
// is not FORMAT_VideoInfo to be a full VIDEOINFOHEADER2 without looking.
void TargetOf(const CMediaType &t, RECT *target, REFERENCE_TIME *frameTime) {
  if (t.formattype == FORMAT_VideoInfo) {
    auto *v = reinterpret_cast<const VIDEOINFOHEADER *>(t.pbFormat);
    *target = v->rcTarget;
    *frameTime = v->AvgTimePerFrame;
  } else {
    auto *v = reinterpret_cast<const VIDEOINFOHEADER2 *>(t.pbFormat);
    *target = v->rcTarget;
    *frameTime = v->AvgTimePerFrame;
  }
}

uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// BT.601 in 8-bit fixed point with video range; the 128 inside each sum rounds the shift. White
// (255, 255, 255) gives 16 + (56228 >> 8) = 235 for Y, and since the chroma weights add up to
// zero, any grey gives 128 for U and V. YuvFromWords repeats these weights and has to change along
// with them.
void RgbToYuv(int r, int g, int b, uint8_t *y, uint8_t *u, uint8_t *v) {
  *y = Clamp(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
  *u = Clamp(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
  *v = Clamp(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
}

}  // namespace

// Builds a complete VIDEOINFOHEADER type for one of the subtypes in the table. An unlisted subtype
// or a failed allocation yields an empty type, so callers must check the result. The height is
// stored as given, and a positive one means bottom-up rows for the RGB formats, which is how
// ConvertPicture reads it back.
CMediaType VideoFrameType(const GUID &subtype, int width, int height, REFERENCE_TIME frameTime) {
  static const struct {
    const GUID *subtype;
    WORD bits;
    DWORD compression;
  } kFormats[] = {
      {&MEDIASUBTYPE_YV12, 12, 0x32315659},     {&MEDIASUBTYPE_YUY2, 16, 0x32595559},
      {&MEDIASUBTYPE_RGB24, 24, BI_RGB},        {&MEDIASUBTYPE_RGB32, 32, BI_RGB},
      {&MEDIASUBTYPE_RGB565, 16, BI_BITFIELDS}, {&MEDIASUBTYPE_RGB555, 16, BI_RGB},
  };
  CMediaType mt;
  for (const auto &f : kFormats) {
    if (*f.subtype != subtype) continue;
    // With BI_BITFIELDS the three colour masks follow the header, hence 12 more bytes in the
    // block. RGB 555 is what plain BI_RGB means at 16 bits and needs none.
    const bool fields = f.compression == BI_BITFIELDS;
    BYTE *block = mt.AllocFormatBuffer(ULONG(sizeof(VIDEOINFOHEADER) + (fields ? 12 : 0)));
    if (!block) return CMediaType();
    VIDEOINFOHEADER *v = reinterpret_cast<VIDEOINFOHEADER *>(block);
    v->rcSource = v->rcTarget = RECT{0, 0, width, height};
    v->AvgTimePerFrame = frameTime;
    v->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v->bmiHeader.biWidth = width;
    v->bmiHeader.biHeight = height;
    v->bmiHeader.biPlanes = 1;
    v->bmiHeader.biBitCount = f.bits;
    v->bmiHeader.biCompression = f.compression;
    // GetBitmapSize reckons from this same header, so width, height and bit count must be filled
    // in before it.
    v->bmiHeader.biSizeImage = GetBitmapSize(&v->bmiHeader);
    if (fields) {
      // Red, green and blue in that order: 5, 6 and 5 bits, matching the shifts by 11, 5 and 0 in
      // Rgb16Row<true>.
      const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
      std::memcpy(block + sizeof(VIDEOINFOHEADER), masks, sizeof masks);
    }
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    mt.SetSampleSize(v->bmiHeader.biSizeImage);
    return mt;
  }
  return mt;
}

// Lays the three planes out tightly in store, Y then U then V. Width, height and chroma must be
// set first, as the sizes come from them. A 720x480 picture in 4:2:0 takes 345600 + 2 * 86400 =
// 518400 bytes. The resize may move the storage, so the plane pointers are set afresh each time.
void Picture::OwnPlanes() {
  const size_t luma = size_t(width) * height, chromaPlane = size_t(PlaneWidth(1)) * PlaneHeight(1);
  store.resize(luma + 2 * chromaPlane);
  uint8_t *base = store.data();
  plane[0] = base;
  plane[1] = base + luma;
  plane[2] = base + luma + chromaPlane;
  stride[0] = size_t(width);
  stride[1] = stride[2] = size_t(PlaneWidth(1));
}

namespace {

// YV12: Y, then V and U at half the width and height (rounded down, as the
// sample's size is reckoned). The picture points into the sample unless the
// target starts on an odd row or column or its chroma would reach past the
// planes; then the nearest chroma sample inside them is copied.
void Yv12Planes(const BYTE *data, int64_t w, int64_t h, const RECT &t, Picture *out) {
  out->chroma = Picture::Chroma::C420;
  const int64_t cw = w / 2, ch = h / 2;
  // V comes first in the sample, while Picture keeps U in plane 1 and V in plane 2; the two swap
  // places here.
  const BYTE *vplane = data + w * h, *uplane = vplane + cw * ch;
  const int64_t pcw = out->PlaneWidth(1), pch = out->PlaneHeight(1);
  const BYTE *luma = data + t.top * w + t.left;
  // Without a copy the planes are good only as long as the sample's buffer, so the picture must be
  // used up before the sample is released.
  if (t.left % 2 == 0 && t.top % 2 == 0 && t.left / 2 + pcw <= cw && t.top / 2 + pch <= ch) {
    const int64_t c = (t.top / 2) * cw + t.left / 2;
    out->plane[0] = luma;
    out->plane[1] = uplane + c;
    out->plane[2] = vplane + c;
    out->stride[0] = size_t(w);
    out->stride[1] = out->stride[2] = size_t(cw);
    return;
  }
  out->OwnPlanes();
  for (int r = 0; r < out->height; ++r)
    std::memcpy(out->Own(0) + size_t(r) * out->width, luma + r * w, size_t(out->width));
  uint8_t *u = out->Own(1), *v = out->Own(2);
  for (int64_t r = 0; r < pch; ++r)
    for (int64_t c = 0; c < pcw; ++c, ++u, ++v) {
      // A frame one pixel wide or high has no chroma samples at all; 128 is neutral, and the clamp
      // below would otherwise arrive at index -1.
      if (cw == 0 || ch == 0) {
        *u = *v = 128;
        continue;
      }
      // Each chroma sample is taken from the frame position of its top left pixel, held inside the
      // plane. In a frame 5 wide cw is 2, so a third column (c = 2, left = 0) asks for 4 / 2 = 2
      // and gets column 1 again.
      const int64_t o = std::min((t.top + 2 * r) / 2, ch - 1) * cw + std::min((t.left + 2 * c) / 2, cw - 1);
      *u = uplane[o];
      *v = vplane[o];
    }
}

// YUY2: Y0 Cb Y1 Cr per pair of pixels; a lone last pixel has no Cr byte.
void Yuy2Planes(const BYTE *data, int64_t stride, const RECT &t, Picture *out) {
  out->chroma = Picture::Chroma::C422;
  out->OwnPlanes();
  const int pcw = out->PlaneWidth(1);
  for (int r = 0; r < out->height; ++r) {
    const BYTE *src = data + (t.top + r) * stride;
    uint8_t *y = out->Own(0) + size_t(r) * out->width;
    uint8_t *u = out->Own(1) + size_t(r) * pcw, *v = out->Own(2) + size_t(r) * pcw;
    // Luma sits at every even byte, so p[2 * c] is right for an odd left edge too; chroma is
    // different and goes by whole pairs from the start of the row.
    const BYTE *p = src + int64_t(t.left) * 2;
    int done = 0;  // pixels of whole pairs split by the vector loop
#ifdef __SSE2__
    // The vector loop takes the chroma from p as if a pair began there, which holds only for an
    // even left edge. For an odd one the scalar loops do the whole row.
    if (t.left % 2 == 0) {
      const __m128i low = _mm_set1_epi16(0x00FF);
      for (; done + 16 <= out->width; done += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * done + 16));
        // The low byte of each 16-bit word is luma; masking and packing gives 16 of them.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(y + done),
                         _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        // The high bytes are Cb and Cr in turn. Packed together they form words again with Cb low
        // and Cr high, which the next two stores split into eight of each.
        const __m128i uv = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        const __m128i zero = _mm_setzero_si128();
        _mm_storel_epi64(reinterpret_cast<__m128i *>(u + done / 2), _mm_packus_epi16(_mm_and_si128(uv, low), zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(v + done / 2), _mm_packus_epi16(_mm_srli_epi16(uv, 8), zero));
      }
    }
#endif
    for (int c = done; c < out->width; ++c) y[c] = p[2 * c];
    // The vector loop moves in steps of 16 pixels, so done / 2 is exactly the number of chroma
    // samples already stored.
    for (int c = done / 2; c < pcw; ++c) {
      // Rounds down to the pair that holds the pixel. With left = 3 and c = 0 the pair starts at
      // pixel 2, byte 4, so Cb is src[5] and Cr src[7].
      const int64_t pair = ((t.left + 2 * c) & ~int64_t(1)) * 2;
      u[c] = src[pair + 1];
      // In a row 5 pixels wide (10 bytes) the last pair starts at byte 8: its Cb is byte 9, but Cr
      // would be byte 11, past the row, so it becomes neutral.
      v[c] = pair + 3 < stride ? src[pair + 3] : 128;
    }
  }
}

#ifdef __SSE2__
// Eight pixels into Y, Cb and Cr: blue and red as the two 16-bit words of
// each 32-bit lane (br), green in the lower word (g), pixels 0-3 in the
// first pair of registers. One multiply-add per pair of words gives the
// 32-bit sums of the scalar formula.
inline __attribute__((always_inline)) void YuvFromWords(__m128i br0, __m128i g0, __m128i br1, __m128i g1, uint8_t *y,
                                                        uint8_t *u, uint8_t *v) {
  const __m128i round = _mm_set1_epi32(128);
  auto row = [&](uint8_t *dst, int kB, int kR, int kG, short offset) {
    // Blue's weight goes in the low word and red's in the high one, as the pixels lie in br. The
    // mask keeps a negative blue weight such as -18 from spreading its sign bits over red's.
    const __m128i kBR = _mm_set1_epi32(int(uint32_t(kR) << 16 | (uint32_t(kB) & 0xFFFF)));
    // The upper word's weight is zero, so whatever lies beside green is dropped; in RGB 32 that is
    // the unused fourth byte.
    const __m128i kg = _mm_set1_epi32(kG & 0xFFFF);
    auto sums = [&](__m128i br, __m128i g) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(br, kBR), _mm_madd_epi16(g, kg)), round), 8);
    };
    // The offset is added after the shift, as in RgbToYuv, and the unsigned pack that follows does
    // the work of Clamp. Both paths thus give the same bytes, and no seam shows where a row passes
    // from one to the other.
    const __m128i words = _mm_add_epi16(_mm_packs_epi32(sums(br0, g0), sums(br1, g1)), _mm_set1_epi16(offset));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(words, words));
  };
  row(y, 25, 66, 129, 16);
  row(u, 112, -38, -74, 128);
  row(v, -18, 112, -94, 128);
}
#endif

// RGB 32 (blue, green, red, unused), and RGB 24 widened to it a row at a time.
void Rgb32Row(const BYTE *p, int n, uint8_t *y, uint8_t *u, uint8_t *v) {
  int c = 0;
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi16(0x00FF);
  for (; c + 8 <= n; c += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * c));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * c + 16));
    // Masking leaves blue and red in the two words of each pixel; shifting leaves green and the
    // unused byte.
    YuvFromWords(_mm_and_si128(a, low), _mm_srli_epi16(a, 8), _mm_and_si128(b, low), _mm_srli_epi16(b, 8), y + c, u + c,
                 v + c);
  }
#endif
  for (; c < n; ++c) RgbToYuv(p[4 * c + 2], p[4 * c + 1], p[4 * c], y + c, u + c, v + c);
}

void Widen24(const BYTE *p, int n, BYTE *out) {
  int c = 0;
  // Each round reads exactly 12 bytes, so the loop does not run past the end of the last row.
  for (; c + 4 <= n; c += 4, p += 12, out += 16) {  // four pixels in three little-endian words
    uint32_t w[3], o[4];
    std::memcpy(w, p, 12);
    o[0] = w[0] & 0xFFFFFF;
    // The second pixel straddles two words: its blue is the top byte of w[0], its green and red
    // the low two bytes of w[1].
    o[1] = (w[0] >> 24 | w[1] << 8) & 0xFFFFFF;
    o[2] = (w[1] >> 16 | w[2] << 16) & 0xFFFFFF;
    o[3] = w[2] >> 8;
    std::memcpy(out, o, 16);
  }
  for (; c < n; ++c, p += 3, out += 4) out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = 0;
}

// RGB 565 and 555 (little-endian 16-bit words).
template <bool k565>
void Rgb16Row(const BYTE *p, int n, uint8_t *y, uint8_t *u, uint8_t *v) {
  int c = 0;
#ifdef __SSE2__
  const __m128i five = _mm_set1_epi16(31), zero = _mm_setzero_si128();
  for (; c + 8 <= n; c += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * c));
    // Five bits are brought to eight by shifting alone, with the low bits left zero, so full red
    // is 248 and not 255. White in RGB 565 (248, 252, 248) therefore comes out as Y = 231. The
    // scalar loop below does the same and must stay in step.
    const __m128i r = _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(x, k565 ? 11 : 10), five), 3);
    const __m128i g = k565 ? _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(x, 5), _mm_set1_epi16(63)), 2)
                           : _mm_slli_epi16(_mm_and_si128(_mm_srli_epi16(x, 5), five), 3);
    const __m128i b = _mm_slli_epi16(_mm_and_si128(x, five), 3);
    // Interleaving blue with red, and green with zero, builds the 32-bit lanes YuvFromWords
    // expects, pixels 0-3 from the low halves and 4-7 from the high ones.
    YuvFromWords(_mm_unpacklo_epi16(b, r), _mm_unpacklo_epi16(g, zero), _mm_unpackhi_epi16(b, r),
                 _mm_unpackhi_epi16(g, zero), y + c, u + c, v + c);
  }
#endif
  for (; c < n; ++c) {
    const unsigned x = unsigned(p[2 * c]) | unsigned(p[2 * c + 1]) << 8;
    if (k565)
      RgbToYuv(int(x >> 11 & 31) << 3, int(x >> 5 & 63) << 2, int(x & 31) << 3, y + c, u + c, v + c);
    else
      RgbToYuv(int(x >> 10 & 31) << 3, int(x >> 5 & 31) << 3, int(x & 31) << 3, y + c, u + c, v + c);
  }
}

// Converts row by row to full-resolution chroma. The target must already lie within the frame,
// since nothing here checks it against the buffer.
void RgbPlanes(const BYTE *data, int64_t stride, int64_t h, int bits, bool rgb565, bool bottomUp, const RECT &t,
               Picture *out) {
  out->chroma = Picture::Chroma::C444;
  out->OwnPlanes();
  auto convert = bits == 16 ? (rgb565 ? Rgb16Row<true> : Rgb16Row<false>) : Rgb32Row;
  // One row of scratch, held in the Picture so that a picture object used again need not allocate
  // it anew.
  if (bits == 24) out->wide.resize(size_t(out->width) * 4);
  for (int r = 0; r < out->height; ++r) {
    const int64_t sy = t.top + r;
    // Bottom-up frames store their last row first: with h = 480, picture row 0 is row 479 of the
    // buffer.
    const BYTE *p = data + (bottomUp ? h - 1 - sy : sy) * stride + int64_t(t.left) * (bits / 8);
    if (bits == 24) {
      Widen24(p, out->width, out->wide.data());
      p = out->wide.data();
    }
    const size_t o = size_t(r) * out->width;
    convert(p, out->width, out->Own(0) + o, out->Own(1) + o, out->Own(2) + o);
  }
}

}  // namespace

// Checks the type, the frame size, the subtype and the sample's length before it touches out, so a
// false return leaves the picture as it was and puts the reason in why. On success a YV12 picture
// may point into data, while the other formats are copied into the picture's own store.
bool ConvertPicture(const CMediaType &type, const BYTE *data, size_t size, Picture *out, std::string *why) {
  const BITMAPINFOHEADER *bmi = HeaderOf(type);
  if (type.majortype != MEDIATYPE_Video || !bmi) {
    *why = "not a video frame type";
    return false;
  }
  // Widened to 64 bits before the sign is turned, because the most negative 32-bit height has no
  // positive counterpart.
  const int64_t w = bmi->biWidth, h = bmi->biHeight < 0 ? -int64_t(bmi->biHeight) : bmi->biHeight;
  if (w <= 0 || h <= 0 || w > 8192 || h > 8192) {
    *why = "frame size out of range";
    return false;
  }
  const GUID &sub = type.subtype;
  int bits = sub == MEDIASUBTYPE_YV12                                     ? 12
             : sub == MEDIASUBTYPE_YUY2                                   ? 16
             : sub == MEDIASUBTYPE_RGB24                                  ? 24
             : sub == MEDIASUBTYPE_RGB32                                  ? 32
             : (sub == MEDIASUBTYPE_RGB565 || sub == MEDIASUBTYPE_RGB555) ? 16
                                                                          : 0;
  if (!bits) {
    *why = "an unknown video subtype";
    return false;
  }
  const int64_t stride = sub == MEDIASUBTYPE_YV12 ? w : (w * bits + 7) / 8;
  // The chroma halves are rounded down just as Yv12Planes does: a 5x5 frame needs 25 + 2 * (2 * 2)
  // = 33 bytes. The plane functions read without further checks, so the two must agree.
  const int64_t need = sub == MEDIASUBTYPE_YV12 ? w * h + 2 * ((w / 2) * (h / 2)) : stride * h;
  if (int64_t(size) < need) {
    *why = "a sample smaller than its frame";
    return false;
  }
  RECT target;
  TargetOf(type, &target, &out->frameTime);
  // An empty target, such as one left all zero, or one reaching outside the frame stands for the
  // whole frame.
  if (target.right <= target.left || target.bottom <= target.top || target.left < 0 || target.top < 0 ||
      target.right > w || target.bottom > h)
    target = RECT{0, 0, LONG(w), LONG(h)};
  // The plane functions size their planes by these, so they are set before any of them runs.
  out->width = target.right - target.left;
  out->height = target.bottom - target.top;
  if (sub == MEDIASUBTYPE_YV12)
    Yv12Planes(data, w, h, target, out);
  else if (sub == MEDIASUBTYPE_YUY2)
    Yuy2Planes(data, stride, target, out);
  else
    RgbPlanes(data, stride, h, bits, sub == MEDIASUBTYPE_RGB565, bmi->biHeight > 0, target, out);
  return true;
}

// ---------------------------------------------------------------------------
// File outputs

namespace {

// What the file outputs share: opening at the first need, writing, and putting the finished file
// in place. file_ is set only while the file is open, closed_ bars opening it again, and failed_
// tells Close that the result must not be kept.
class FileOutput : public SinkOutput {
 public:
  explicit FileOutput(const std::string &path)
      : path_(path), output_(path.c_str(), OutputFile::kDashIsStdout | OutputFile::kNoSync) {}

 protected:
  bool Open() {
    if (file_) return true;
    if (closed_) return false;
    file_ = output_.Open();
    if (!file_) Fail("cannot be created");
    return file_ != nullptr;
  }
  bool Put(const void *p, size_t n) {
    if (!Open()) return false;
    if (n && std::fwrite(p, 1, n, file_) != n) return Fail("write failed");
    return true;
  }
  // Puts the file in place: the stream ended and all of it was written.
  bool Close() {
    // Opens the file even if nothing was ever written, so an empty stream still leaves a file. A
    // second Close fails here, because closed_ stops Open.
    if (!Open()) return false;
    file_ = nullptr;
    closed_ = true;
    return output_.Finish(!failed_) || Fail("write failed");
  }
  // The first failure, with the system's reason; the file is then not kept.
  bool Fail(const char *what) {
    // Returns false so that callers can write "step || Fail(...)". It reads errno, so it must
    // directly follow the call that failed.
    failed_ = true;
    if (error.empty()) error = path_ + ": " + what + ": " + std::strerror(errno);
    return false;
  }
  // Moves nothing: it asks for the current offset, which a pipe refuses to give. The file is
  // opened first if need be.
  bool Seekable() { return Open() && lseek(fileno(file_), 0, SEEK_CUR) >= 0; }
  std::string path_;
  OutputFile output_;
  FILE *file_ = nullptr;
  bool closed_ = false;
  bool failed_ = false;
};

// The first picture fixes the size, the sampling and the rest of the header. The writer works on
// the file descriptor, past the FILE buffer, so picture data must not also go through Put.
class Y4mOutput : public FileOutput {
 public:
  Y4mOutput(const std::string &path, const VideoHints &hints) : FileOutput(path), hints_(hints) {}
  bool Picture(const host::Picture &p) override {
    if (!writer_) {
      if (!Open()) return false;
      writer_ = std::make_unique<y4m::Writer>(fileno(file_));
      y4m::Format f;
      f.width = p.width;
      f.height = p.height;
      f.rate = y4m::FrameRateOfFrameTime(p.frameTime);
      // A frame time that gives no rate is written as 30000/1001, about 29.97 pictures a second.
      if (!f.rate.num) f.rate = {30000, 1001};
      if (hints_.known) f.aspect = y4m::SampleAspect(hints_.mpeg2, hints_.aspectCode, p.width, p.height);
      f.fields = hints_.fields;
      // The two 4:2:0 tags differ in where chroma lies: MPEG-1 centres it between the pixels as
      // JPEG does, MPEG-2 aligns it with the left column. Without hints the MPEG-2 placing is
      // used.
      f.chroma = p.chroma == Picture::Chroma::C444   ? y4m::Chroma::k444
                 : p.chroma == Picture::Chroma::C422 ? y4m::Chroma::k422
                 : hints_.known && !hints_.mpeg2     ? y4m::Chroma::k420Jpeg
                                                     : y4m::Chroma::k420Mpeg2;
      chroma_ = p.chroma;
      if (!writer_->Start(f)) return Fail("write failed");
    }
    if (stopped_) return true;
    const y4m::Format &f = writer_->format();
    if (p.width != f.width || p.height != f.height) {
      // A YUV4MPEG2 file holds pictures of one size: it ends with the last
      // of the first size, and the run fails.
      stopped_ = true;
      if (error.empty())
        error = path_ + ": the picture size changes from " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                " to " + std::to_string(p.width) + "x" + std::to_string(p.height) + " after picture " +
                std::to_string(pictures_) + "; later pictures are not written";
      // True, because false would make Receive abort the graph; the error text alone carries the
      // failure.
      return true;
    }
    ++pictures_;
    if (p.chroma == chroma_) {
      const uint8_t *const planes[3] = {p.plane[0], p.plane[1], p.plane[2]};
      return writer_->Frame(planes, p.stride) || Fail("write failed");
    }
    // Later pictures of another sampling are brought to the first's; chroma
    // is averaged over the pixels each sample covers.
    const int width = f.width, height = f.height, cw = f.PlaneWidth(1), ch = f.PlaneHeight(1);
    // The pixels one chroma sample of the file's format covers, across and down: 2 by 2 for 4:2:0,
    // 2 by 1 for 4:2:2, 1 by 1 for 4:4:4.
    const int fx = chroma_ == Picture::Chroma::C444 ? 1 : 2, fy = chroma_ == Picture::Chroma::C420 ? 2 : 1;
    frame_.resize(size_t(width) * height + 2 * size_t(cw) * ch);
    uint8_t *y = frame_.data(), *u = y + size_t(width) * height, *v = u + size_t(cw) * ch;
    for (int r = 0; r < height; ++r)
      std::memcpy(y + size_t(r) * width, p.plane[0] + size_t(r) * p.stride[0], size_t(width));
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        int su = 0, sv = 0, n = 0;
        // Blocks at the right and bottom edge are cut to the picture, and n counts the pixels
        // really summed: at width 5 the column c = 2 covers only x = 4.
        for (int yy = r * fy; yy < std::min(r * fy + fy, height); ++yy)
          for (int xx = c * fx; xx < std::min(c * fx + fx, width); ++xx, ++n) {
            // At is asked by pixel position, so the same loop serves whatever sampling the picture
            // has.
            su += p.At(1, xx, yy);
            sv += p.At(2, xx, yy);
          }
        // Half of n is added to round to nearest: 100, 101, 101 and 101 sum to 403, and (403 + 2)
        // / 4 gives 101 where plain division gives 100.
        u[size_t(r) * cw + c] = uint8_t((su + n / 2) / n);
        v[size_t(r) * cw + c] = uint8_t((sv + n / 2) / n);
      }
    const uint8_t *const planes[3] = {y, u, v};
    const size_t strides[3] = {size_t(width), size_t(cw), size_t(cw)};
    return writer_->Frame(planes, strides) || Fail("write failed");
  }
  bool End() override {
    // A stream whose field order changed is mended to mixed where the file
    // can be rewritten.
    if (writer_ && hints_.watch) {
      // All field orders seen must be noted before Finish, which completes the file's header.
      for (y4m::Fields f : {y4m::Fields::kProgressive, y4m::Fields::kTopFirst, y4m::Fields::kBottomFirst})
        if (hints_.watch->Saw(f)) writer_->NoteFields(f);
      if (!failed_ && !writer_->Finish()) Fail("write failed");
    }
    return Close();
  }

 private:
  VideoHints hints_;
  std::unique_ptr<y4m::Writer> writer_;
  bool stopped_ = false;
  long pictures_ = 0;
  Picture::Chroma chroma_ = Picture::Chroma::C420;
  std::vector<uint8_t> frame_;
};

// Writes a 44-byte header before the first sound and, where the file can seek, the same header
// again at the end with the final sizes. bytes_ counts the sound bytes accepted and is the source
// of both sizes.
class WavOutput : public FileOutput {
 public:
  using FileOutput::FileOutput;
  bool Audio(const WAVEFORMATEX &f, const BYTE *data, size_t n, REFERENCE_TIME, bool) override {
    if (!started_) {
      format_ = f;
      // Only the 16 bytes of a plain PCM format are written, so no extension may be announced.
      format_.cbSize = 0;
      if (!WriteHeader()) return false;
      started_ = true;
    } else if (f.nSamplesPerSec != format_.nSamplesPerSec || f.nChannels != format_.nChannels ||
               f.wBitsPerSample != format_.wBitsPerSample) {
      if (error.empty()) error = path_ + ": the audio format changed; later samples are not written";
      return true;  // the file stays valid in its first format
    }
    // The header's sizes are 32 bits wide. A sample that would pass the limit is dropped whole and
    // left out of bytes_, so the sizes keep matching the data.
    if (bytes_ + n > 0xFFFFFFF0ull - 36) return true;  // a WAV file cannot hold more
    bytes_ += n;
    return Put(data, n);
  }
  bool End() override {
    if (!started_) {
      // No sound came at all: the file becomes a valid, empty WAV of 16-bit stereo at 48 kHz,
      // where a frame is 2 * 2 = 4 bytes and a second 48000 * 4 = 192000.
      WAVEFORMATEX none{};
      none.wFormatTag = WAVE_FORMAT_PCM;
      none.nChannels = 2;
      none.nSamplesPerSec = 48000;
      none.wBitsPerSample = 16;
      none.nBlockAlign = 4;
      none.nAvgBytesPerSec = 192000;
      format_ = none;
      if (!WriteHeader()) return false;
      started_ = true;
    }
    // The sizes, known now, go into the header; a pipe keeps the one it got.
    if (Seekable() && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0 || !WriteHeader()))
      return Fail("write failed");
    return Close();
  }

 private:
  bool WriteHeader() {
    uint8_t h[44];
    auto le32 = [&](int o, uint32_t v) {
      for (int i = 0; i < 4; ++i) h[o + i] = uint8_t(v >> (8 * i));
    };
    // Streamed to a pipe, the header cannot be mended at the end: its sizes
    // say "unknown".
    const bool streamed = !Seekable();
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts what follows it, 44 - 8 = 36 bytes of header and then the data: 1000
    // bytes of sound give 1036 here and 1000 in the data chunk.
    le32(4, streamed ? 0xFFFFFFFFu : uint32_t(36 + bytes_));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(16, 16);
    std::memcpy(h + 20, &format_, 16);  // the 16 bytes of a PCM format
    std::memcpy(h + 36, "data", 4);
    le32(40, streamed ? 0xFFFFFFFFu : uint32_t(bytes_));
    return Put(h, sizeof h);
  }
  bool started_ = false;
  WAVEFORMATEX format_{};
  uint64_t bytes_ = 0;
};

class RawOutput : public FileOutput {
 public:
  using FileOutput::FileOutput;
  bool Raw(const BYTE *p, size_t n) override { return Put(p, n); }
  bool Audio(const WAVEFORMATEX &, const BYTE *p, size_t n, REFERENCE_TIME, bool) override { return Put(p, n); }
  bool End() override { return Close(); }
};

}  // namespace

std::unique_ptr<SinkOutput> MakeY4mOutput(const std::string &path, const VideoHints &hints) {
  return std::make_unique<Y4mOutput>(path, hints);
}
std::unique_ptr<SinkOutput> MakeWavOutput(const std::string &path) { return std::make_unique<WavOutput>(path); }
std::unique_ptr<SinkOutput> MakeRawOutput(const std::string &path) { return std::make_unique<RawOutput>(path); }

// Logs one line per sample: label, index, start and stop in 100 ns units, flags and length. A dash
// stands for a time the sample does not carry. Without a log file it does nothing.
void SampleLog::Write(const char *label, long index, IMediaSample *s) {
  if (!file_) return;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = s->GetTime(&start, &stop);
  char times[64];
  if (hr == S_OK)
    std::snprintf(times, sizeof times, "%" PRId64 " %" PRId64, int64_t(start), int64_t(stop));
  else if (hr == VFW_S_NO_STOP_TIME)
    std::snprintf(times, sizeof times, "%" PRId64 " -", int64_t(start));
  else
    std::snprintf(times, sizeof times, "- -");
  // Each sink has its own receive lock, so sinks sharing a log are kept from mixing their lines by
  // this mutex alone.
  std::lock_guard<std::mutex> lock(mu_);
  std::fprintf(file_, "%s %ld %s sync=%d discontinuity=%d bytes=%ld\n", label, index, times, s->IsSyncPoint() == S_OK,
               s->IsDiscontinuity() == S_OK, long(s->GetActualDataLength()));
}

void SampleLog::Shown(const char *label, REFERENCE_TIME start, uint64_t soundBytes) {
  if (!file_) return;
  std::lock_guard<std::mutex> lock(mu_);
  std::fprintf(file_, "shown %s %" PRId64 " sound=%" PRIu64 "\n", label, int64_t(start), soundBytes);
}

// ---------------------------------------------------------------------------
// The sink filter

CSinkPin::CSinkPin(CSinkFilter *sink, HRESULT *phr)
    : CBaseInputPin("sink pin", sink, &sink->m_lock, phr, OLESTR("In")), m_sink(sink) {}

HRESULT CSinkPin::CheckMediaType(const CMediaType *pmt) {
  switch (m_sink->m_kind) {
    case SinkKind::Video: {
      if (pmt->majortype != MEDIATYPE_Video || !HeaderOf(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
      const GUID &s = pmt->subtype;
      // Once a type is offered, its subtype is the only one taken, which forces the filter
      // upstream to deliver just that format; size and the other fields may still differ.
      if (m_sink->m_offer.IsValid()) return s == m_sink->m_offer.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
      bool known = s == MEDIASUBTYPE_YV12 || s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_RGB24 ||
                   s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_RGB555;
      return known ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    case SinkKind::Audio: {
      // The length check is what lets Receive read pbFormat as a WAVEFORMATEX.
      if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
          pmt->formattype != FORMAT_WaveFormatEx || pmt->cbFormat < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
      auto *w = reinterpret_cast<const WAVEFORMATEX *>(pmt->pbFormat);
      return w->nChannels >= 1 && w->nSamplesPerSec > 0 && (w->wBitsPerSample == 8 || w->wBitsPerSample == 16)
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    case SinkKind::Raw: return pmt->IsValid() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSinkPin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  // Receive converts by this copy and not by the pin's own type, since a sample may replace it in
  // mid-stream.
  if (SUCCEEDED(hr)) m_sink->m_type = *pmt;
  return hr;
}

// Lists at most one type, the one offered; without an offer the list is empty and the other pin
// has to propose.
HRESULT CSinkPin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_sink->m_offer.IsValid()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_sink->m_offer;
  return S_OK;
}

STDMETHODIMP CSinkPin::Receive(IMediaSample *pSample) {
  CAutoLock lock(&m_sink->m_receiveLock);
  // The base class turns samples away while the pin is stopped or flushing, or after a run-time
  // error; anything but S_OK ends the matter before the sample is counted.
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE *changed = nullptr;
  // A sample carries a type only when the format changes from this sample on. The new type must be
  // in place before the data is converted, and the returned structure is the caller's to free.
  if (pSample->GetMediaType(&changed) == S_OK && changed) {
    m_sink->m_type = *changed;
    DeleteMediaType(changed);
  }
  // Counted before the checks below, so empty and rejected samples use up a number too and the
  // index in an error message matches the log.
  long index = m_sink->m_samples++;
  if (m_sink->m_log) m_sink->m_log->Write(m_sink->m_label.c_str(), index, pSample);
  BYTE *data = nullptr;
  pSample->GetPointer(&data);
  LONG length = pSample->GetActualDataLength();
  if (!data || length <= 0) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample with a start but no stop time also succeeds here, which is enough as only the start
  // is used.
  bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  bool ok = true;
  SinkOutput &out = *m_sink->m_output;
  switch (m_sink->m_kind) {
    case SinkKind::Video: {
      Picture &p = m_sink->m_picture;
      std::string why;
      if (!ConvertPicture(m_sink->m_type, data, size_t(length), &p, &why)) {
        // Only the first reason is kept. A picture that cannot be converted is counted and passed
        // over with S_OK, so one bad sample does not end the run.
        if (m_sink->m_why.empty()) m_sink->m_why = "video sample " + std::to_string(index) + ": " + why;
        ++m_sink->m_rejected;
        return S_OK;
      }
      p.start = start;
      p.timed = timed;
      ok = out.Picture(p);
      break;
    }
    case SinkKind::Audio:
      ok = out.Audio(*reinterpret_cast<const WAVEFORMATEX *>(m_sink->m_type.pbFormat), data, size_t(length), start,
                     timed);
      break;
    case SinkKind::Raw: ok = out.Raw(data, size_t(length)); break;
  }
  if (!ok) {
    // Makes the base class refuse further samples. The event then tells the two cases apart: an
    // output that set stopped asked for the end itself, anything else is a failure.
    m_bRunTimeError = TRUE;
    if (out.stopped)
      m_sink->NotifyEvent(EC_USERABORT, 0, 0);
    else
      m_sink->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP CSinkPin::EndOfStream() {
  CAutoLock lock(&m_sink->m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // The exchange lets End and EC_COMPLETE happen once however often the end is signalled. The
  // receive lock held here means no sample is still being written when End closes the output.
  if (!m_sink->m_completed.exchange(true)) {
    m_sink->m_output->End();
    m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return S_OK;
}

// Takes no receive lock, because a Receive in progress may be holding it and the flush must get
// through meanwhile. EndFlush does take it, and so waits until that call has left.
STDMETHODIMP CSinkPin::BeginFlush() { return CBaseInputPin::BeginFlush(); }

STDMETHODIMP CSinkPin::EndFlush() {
  CAutoLock lock(&m_sink->m_receiveLock);
  return CBaseInputPin::EndFlush();
}

// Takes over the output. The log is merely pointed to and must outlive the filter; a null label
// becomes an empty one.
CSinkFilter::CSinkFilter(SinkKind kind, std::unique_ptr<SinkOutput> output, const char *label, SampleLog *log)
    : CBaseFilter("sink", nullptr, &m_lock, GUID_NULL),
      m_pin(nullptr),
      m_kind(kind),
      m_output(std::move(output)),
      m_label(label ? label : ""),
      m_log(log) {
  HRESULT hr = S_OK;
  m_pin = new CSinkPin(this, &hr);
}

CSinkFilter::~CSinkFilter() { delete m_pin; }

// The filter is returned with one reference already held for the caller, to be given back with
// Release; null when memory runs out.
CSinkFilter *CSinkFilter::Create(SinkKind kind, std::unique_ptr<SinkOutput> output, const char *label, SampleLog *log) {
  CSinkFilter *f = new (std::nothrow) CSinkFilter(kind, std::move(output), label, log);
  if (f) f->AddRef();
  return f;
}

STDMETHODIMP CSinkFilter::Run(REFERENCE_TIME tStart) {
  HRESULT hr = CBaseFilter::Run(tStart);
  // The output learns the start time only once the base class has really entered the running
  // state.
  if (SUCCEEDED(hr)) m_output->Run(tStart);
  return hr;
}

STDMETHODIMP CSinkFilter::Stop() {
  CAutoLock lock(&m_lock);
  // Inactive comes before the receive lock: it decommits the allocator, which frees an upstream
  // thread waiting for a buffer. Taking the lock next waits out a Receive in progress, so the
  // state changes between samples. The filter lock is taken first and the receive lock second.
  if (m_pin->IsConnected()) m_pin->Inactive();
  CAutoLock receive(&m_receiveLock);
  m_State = State_Stopped;
  return S_OK;
}

// The output's own message goes before the first rejected sample's reason. The string is copied
// under the receive lock, so it can be asked for while samples still arrive; empty means neither
// was recorded.
std::string CSinkFilter::Error() {
  CAutoLock receive(&m_receiveLock);
  return !m_output->error.empty() ? m_output->error : m_why;
}

}  // namespace host
