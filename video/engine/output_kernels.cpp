// Plain row kernels of the output conversion, and the choice of path.
#include "output_kernels.h"

#include <cstring>

#include "cpu_features.h"

uint64_t OutputVariantCalls[kOutputVariants];

OutputVariant SelectOutputVariant(DWORD feature_flags, DWORD has_mmx) {
  if (!has_mmx) return kOutputPlain;
  return (feature_flags & CPU_FEATURE_INTEGER_SSE) ? kOutputSse : kOutputMmx;
}

namespace outconv {

namespace {

// The high half of a signed 16 x 16-bit product, as pmulhw gives it.
inline int MulHigh(int a, int b) {
  const int p = a * b;
  return p >= 0 ? p >> 16 : -((-p + 0xFFFF) >> 16);
}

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

template <int kBits>
void PackRgb16(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n) {
  for (int i = 0; i < n; i++, dst += 2) {
    const Rgb c = YuvToRgb(y[i], u[i / 2], v[i / 2]);
    const int word = kBits == 565 ? (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3
                                  : (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
    dst[0] = static_cast<BYTE>(word);
    dst[1] = static_cast<BYTE>(word >> 8);
  }
}

template <int kBytes>
void PackRgb(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n) {
  for (int i = 0; i < n; i++, dst += kBytes) {
    const Rgb c = YuvToRgb(y[i], u[i / 2], v[i / 2]);
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
    if (kBytes == 4) dst[3] = 0;
  }
}

const Kernels kPlain = {
    &Average,
    &LumaOffset,
    &ChromaOffset,
    {&PackYuy2, &PackRgb16<565>, &PackRgb16<555>, &PackRgb<3>, &PackRgb<4>},
};

}  // namespace

Rgb YuvToRgb(int y, int cb, int cr) {
  const int luma = MulHigh((y > 16 ? y - 16 : 0) * 8, YUV_LUMA_GAIN);
  const int u = (cb - 128) * 8, v = (cr - 128) * 8;
  Rgb c;
  c.b = Clamp(luma + MulHigh(u, YUV_CB_BLUE));
  c.g = Clamp(luma + MulHigh(u, YUV_CB_GREEN) + MulHigh(v, YUV_CR_GREEN));
  c.r = Clamp(luma + MulHigh(v, YUV_CR_RED));
  return c;
}

const Kernels &PlainKernels() { return kPlain; }

const Kernels &KernelsFor(OutputVariant variant) {
  switch (variant) {
    case kOutputMmx: return MmxKernels();
    case kOutputSse: return SseKernels();
    default: return kPlain;
  }
}

}  // namespace outconv
