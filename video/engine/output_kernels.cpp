// Plain row kernels of the output conversion, and the choice of path.
#include "output_kernels.h"

#include <cstring>

#include "cpu_features.h"

// Turns rows of luma and half-width chroma into packed YUY2 or RGB, and picks the table of row
// functions for the processor. PackRgb computes the chroma terms once per pixel pair, then Put
// adds each pixel's scaled luma, clamps and stores. The SIMD tables pass the last pixels of a row
// to these functions, so both must give the same bytes or the row's end would differ.
trace::Counter OutputVariantCalls[kOutputVariants];

OutputVariant SelectOutputVariant(DWORD feature_flags, DWORD has_mmx) {
  if (!has_mmx) return kOutputPlain;
  return (feature_flags & CPU_FEATURE_INTEGER_SSE) ? kOutputSse : kOutputMmx;
}

namespace outconv {

namespace {

// The high half of a signed 16 x 16-bit product, as pmulhw gives it: the
// product shifted arithmetically, so rounded down.
inline int MulHigh(int a, int b) { return (a * b) >> 16; }

// The chroma terms of a pixel pair.
struct ChromaTerms {
  int blue, green, red;
};
// The factor 8 and the shift by 16 make each constant a multiple of 1/8192. Green's two products
// are rounded down separately, as in Convert8; adding before shifting could change the result by
// one.
inline ChromaTerms Terms(int cb, int cr) {
  const int u = (cb - 128) * 8, v = (cr - 128) * 8;
  return {MulHigh(u, YUV_CB_BLUE), MulHigh(u, YUV_CB_GREEN) + MulHigh(v, YUV_CR_GREEN), MulHigh(v, YUV_CR_RED)};
}
inline int Luma(int y) { return MulHigh((y > 16 ? y - 16 : 0) * 8, YUV_LUMA_GAIN); }

inline BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Average(BYTE *dst, const BYTE *a, const BYTE *b, int n) {
  for (int i = 0; i < n; i++) dst[i] = static_cast<BYTE>((a[i] + b[i] + 1) >> 1);
}

void LumaOffset(BYTE *p, int n, int offset) {
  for (int i = 0; i < n; i++) p[i] = Clamp(p[i] + offset);
}

void ChromaOffset(BYTE *p, int n, BYTE offset) {
  for (int i = 0; i < n; i++) p[i] = static_cast<BYTE>(p[i] + offset);
}

void PackYuy2(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n) {
  for (int i = 0; i < n; i += 2, dst += 4) {
    dst[0] = y[i];
    dst[1] = u[i / 2];
    dst[2] = y[i + 1 < n ? i + 1 : i];
    dst[3] = v[i / 2];
  }
}

// One pixel into its format: RGB 565 or 555 words, or B, G, R (and 0) bytes.
template <int kFormat>
inline void Put(BYTE *dst, int luma, const ChromaTerms &t) {
  const int b = Clamp(luma + t.blue), g = Clamp(luma + t.green), r = Clamp(luma + t.red);
  if (kFormat == kPack565 || kFormat == kPack555) {
    // With r = 255, g = 128, b = 8, 565 gives 31 << 11 | 32 << 5 | 1 = 0xFC01, stored low byte
    // first as 01 FC.
    const int word =
        kFormat == kPack565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    dst[0] = static_cast<BYTE>(word);
    dst[1] = static_cast<BYTE>(word >> 8);
  } else {
    dst[0] = static_cast<BYTE>(b);
    dst[1] = static_cast<BYTE>(g);
    dst[2] = static_cast<BYTE>(r);
    if (kFormat == kPackRgb32) dst[3] = 0;
  }
}

template <int kFormat>
void PackRgb(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n) {
  constexpr int kBytes = kPackBytes[kFormat];
  for (int i = 0; i < n; i += 2, dst += 2 * kBytes) {
    const ChromaTerms t = Terms(u[i / 2], v[i / 2]);
    Put<kFormat>(dst, Luma(y[i]), t);
    // An odd last pixel is written alone, so nothing lands past the row's n pixels.
    if (i + 1 < n) Put<kFormat>(dst + kBytes, Luma(y[i + 1]), t);
  }
}

// The pack entries must stay in PackFormat order, because callers index them by that enum.
const Kernels kPlain = {
    &Average,
    &LumaOffset,
    &ChromaOffset,
    {&PackYuy2, &PackRgb<kPack565>, &PackRgb<kPack555>, &PackRgb<kPackRgb24>, &PackRgb<kPackRgb32>},
};

}  // namespace

const Kernels &PlainKernels() { return kPlain; }

const Kernels &KernelsFor(OutputVariant variant) {
  switch (variant) {
    case kOutputMmx: return MmxKernels();
    case kOutputSse: return SseKernels();
    default: return kPlain;
  }
}

}  // namespace outconv
