// Integer-SSE row kernels of the output conversion: the MMX kernels with
// averages by pavgb, which gives the same bytes as add-one-and-shift. The
// file is built for MMX (SSE2 off, see CMakeLists.txt) so that the compiler
// emits MMX instructions and not their SSE2 forms.
#include <xmmintrin.h>

#include "output_kernels_simd.h"

namespace outconv {
namespace {

struct SseAverage {
  static constexpr OutputVariant kVariant = kOutputSse;
  OUTCONV_INLINE static __m64 Avg(__m64 a, __m64 b) { return _mm_avg_pu8(a, b); }
};

}  // namespace

const Kernels &SseKernels() {
  static const Kernels k = Make<SseAverage>();
  return k;
}

}  // namespace outconv
