// MMX and 3DNow! variants of the motion-compensation primitives (the
// integer-SSE one is in mpeg_motion_sse2.cpp). They differ only in the
// averaging instruction: MMX computes (a AND 0xFE) / 2 + (b AND 0xFE) / 2 +
// ((a OR b) AND 1), 3DNow! uses pavgusb (inline assembly: the compiler has no
// intrinsic that stays a 3DNow! instruction). Four-sample averages are exact
// in both: MMX widens to words; pavgusb averages the two pair averages and
// subtracts the rounding that the second average adds too much.
//
// The file is built for MMX (SSE2 off, see CMakeLists.txt) so that the
// compiler emits MMX instructions and not their SSE forms.
#include <mmintrin.h>

#include <cstring>

#include "mpeg_motion.h"

namespace mpegmc {
namespace {

// Rows start anywhere: unaligned 8-byte loads and stores (movq).
inline __m64 Load(const uint8_t *p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store(uint8_t *p, __m64 v) { std::memcpy(p, &v, 8); }

// Four-sample average with a pair-average instruction: the second average
// rounds up once too often when either pair had an odd sum and the two pair
// averages differ in their lowest bit.
template <__m64 (*Avg)(__m64, __m64)>
inline __m64 Avg4FromPairs(__m64 a, __m64 b, __m64 c, __m64 d) {
  const __m64 x = Avg(a, b), y = Avg(c, d);
  const __m64 odd = _mm_or_si64(_mm_xor_si64(a, b), _mm_xor_si64(c, d));
  const __m64 fix = _mm_and_si64(_mm_and_si64(odd, _mm_xor_si64(x, y)), _mm_set1_pi8(1));
  return _mm_sub_pi8(Avg(x, y), fix);
}

inline __m64 AvgMmx(__m64 a, __m64 b) {
  const __m64 even = _mm_set1_pi8(static_cast<char>(0xFE));
  const __m64 ha = _mm_srli_pi16(_mm_and_si64(a, even), 1);
  const __m64 hb = _mm_srli_pi16(_mm_and_si64(b, even), 1);
  return _mm_add_pi8(_mm_add_pi8(ha, hb), _mm_and_si64(_mm_or_si64(a, b), _mm_set1_pi8(1)));
}

inline __m64 AvgPavgusb(__m64 a, __m64 b) {
  __asm__("pavgusb %1, %0" : "+y"(a) : "y"(b));
  return a;
}

struct MmxOps {
  static constexpr Variant kVariant = kMmx;
  static __m64 Avg2(__m64 a, __m64 b) { return AvgMmx(a, b); }
  static __m64 Avg4(__m64 a, __m64 b, __m64 c, __m64 d) {
    const __m64 zero = _mm_setzero_si64(), two = _mm_set1_pi16(2);
    const __m64 lo =
        _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)),
                     _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(c, zero), _mm_unpacklo_pi8(d, zero)), two));
    const __m64 hi =
        _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)),
                     _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(c, zero), _mm_unpackhi_pi8(d, zero)), two));
    return _mm_packs_pu16(_mm_srli_pi16(lo, 2), _mm_srli_pi16(hi, 2));
  }
  static void Prefetch(const uint8_t *) {}
};

struct ThreeDNowOps {
  static constexpr Variant kVariant = k3DNow;
  static __m64 Avg2(__m64 a, __m64 b) { return AvgPavgusb(a, b); }
  static __m64 Avg4(__m64 a, __m64 b, __m64 c, __m64 d) { return Avg4FromPairs<AvgPavgusb>(a, b, c, d); }
  static void Prefetch(const uint8_t *p) { __asm__ volatile("prefetch %0" ::"m"(*p)); }
};

template <class Ops, int kHx, int kHy>
inline __m64 Row8(const uint8_t *s, ptrdiff_t stride) {
  if (kHx && kHy) return Ops::Avg4(Load(s), Load(s + 1), Load(s + stride), Load(s + stride + 1));
  if (kHx) return Ops::Avg2(Load(s), Load(s + 1));
  if (kHy) return Ops::Avg2(Load(s), Load(s + stride));
  return Load(s);
}

template <class Ops>
struct Kernels : SizesByRun<Kernels<Ops>> {
  template <bool kAvg, int kHx, int kHy, int kWidth>
  static void Run(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
    VariantCalls[Ops::kVariant].Hit();
    for (int y = 0; y < height; ++y, dst += dst_stride, src += src_stride) {
      Ops::Prefetch(dst + dst_stride);
      for (int x = 0; x < kWidth; x += 8) {
        __m64 v = Row8<Ops, kHx, kHy>(src + x, src_stride);
        if (kAvg) v = Ops::Avg2(Load(dst + x), v);
        Store(dst + x, v);
      }
    }
  }
  template <bool kAvg, int kHx, int kHy>
  static void Wide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width,
                   int height) {
    WideByColumns<Kernels, kAvg, kHx, kHy>(dst, dst_stride, src, src_stride, width, height);
  }
};

}  // namespace

const PredictTable &MmxTable() {
  static const PredictTable t = MakeTable<Kernels<MmxOps>>();
  return t;
}
const PredictTable &ThreeDNowTable() {
  static const PredictTable t = MakeTable<Kernels<ThreeDNowOps>>();
  return t;
}

}  // namespace mpegmc
