// MMX row kernels of the output conversion. Averages add one and shift on
// words. The file is built for MMX (SSE2 off, see CMakeLists.txt) so that
// the compiler emits MMX instructions and not their SSE2 forms; the kernels
// avoid what it would turn into integer-SSE instructions (a broadcast of a
// variable becomes pshufw), so this path runs on a processor with MMX alone.
#include "output_kernels_simd.h"

namespace outconv {
namespace {

struct MmxAverage {
  static constexpr OutputVariant kVariant = kOutputMmx;
  OUTCONV_INLINE static __m64 Avg(__m64 a, __m64 b) {
    const __m64 zero = _mm_setzero_si64(), one = _mm_set1_pi16(1);
    const __m64 lo = _mm_add_pi16(_mm_add_pi16(_mm_unpacklo_pi8(a, zero), _mm_unpacklo_pi8(b, zero)), one);
    const __m64 hi = _mm_add_pi16(_mm_add_pi16(_mm_unpackhi_pi8(a, zero), _mm_unpackhi_pi8(b, zero)), one);
    return _mm_packs_pu16(_mm_srli_pi16(lo, 1), _mm_srli_pi16(hi, 1));
  }
};

}  // namespace

const Kernels &MmxKernels() {
  static const Kernels k = Make<MmxAverage>();
  return k;
}

}  // namespace outconv
