// Integer path of the motion-compensation primitives and the variant choice.
// The integer path is the one of processors without SIMD instructions
// (built as a plain file, see CMakeLists.txt).
#include "mpeg_motion.h"

#include "cpu_features.h"

namespace mpegmc {

trace::Counter VariantCalls[kVariants];

namespace {

// Neighbours are read only where a half flag is set, so a whole-sample prediction touches no
// column or row past its rectangle.
template <int kHx, int kHy>
inline int Sample(const uint8_t *s, ptrdiff_t stride, int x) {
  // One rounding over the sum of all four: 0, 0, 0, 1 give 3 >> 2 = 0, where averaging two rounded
  // averages would give 1.
  if (kHx && kHy) return (s[x] + s[x + 1] + s[x + stride] + s[x + stride + 1] + 2) >> 2;
  if (kHx) return (s[x] + s[x + 1] + 1) >> 1;
  if (kHy) return (s[x] + s[x + stride] + 1) >> 1;
  return s[x];
}

struct PlainKernels : SizesByRun<PlainKernels> {
  template <bool kAvg, int kHx, int kHy, int kWidth>
  static void Run(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
    // Counts runs, not predictions: a chroma pair hits twice, a wide rectangle of 40 columns three
    // times (16 + 16 + 8).
    VariantCalls[kPlain].Hit();
    for (int y = 0; y < height; ++y, dst += dst_stride, src += src_stride) {
      for (int x = 0; x < kWidth; ++x) {
        const int v = Sample<kHx, kHy>(src, src_stride, x);
        dst[x] = static_cast<uint8_t>(kAvg ? (dst[x] + v + 1) >> 1 : v);
      }
    }
  }
  template <bool kAvg, int kHx, int kHy>
  static void Wide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width,
                   int height) {
    WideByColumns<PlainKernels, kAvg, kHx, kHy>(dst, dst_stride, src, src_stride, width, height);
  }
};

}  // namespace

const PredictTable &PlainTable() {
  static const PredictTable t = MakeTable<PlainKernels>();
  return t;
}

const PredictTable &Table(Variant v, bool avx2) {
  switch (v) {
    case kMmx: return MmxTable();
    case kSse: return avx2 ? SseAvx2Table() : SseTable();
    case k3DNow: return ThreeDNowTable();
    // Takes kPlain and any value without a case, so a table always comes back; avx2 matters to
    // kSse alone.
    default: return PlainTable();
  }
}

Variant SelectVariant(uint32_t feature_flags, uint32_t has_mmx, uint32_t has_3dnow) {
  // Tested first: without MMX the other two arguments cannot select a SIMD variant.
  if (!has_mmx) return kPlain;
  if (feature_flags & CPU_FEATURE_INTEGER_SSE) return kSse;
  if (has_3dnow) return k3DNow;
  return kMmx;
}

}  // namespace mpegmc
