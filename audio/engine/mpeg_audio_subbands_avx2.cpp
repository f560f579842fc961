// The AVX2 form of the Layer II granule kernel: four lanes at once, the
// fourth cleared. This file is compiled for AVX2 (no fused multiply-add:
// every product is rounded before its sum, as in the SSE2 form); the form
// enters only the table MpegGranuleKernelsFor hands out when the processor
// has AVX2. Nothing here may be shared with other files as an inline
// function or template, or the linker could hand the AVX2 copy to the
// plain code.
#include <immintrin.h>

#include "mpeg_audio_granules.h"
#include "mpeg_audio_subbands.h"

namespace {

// A sample not above the floor counts as 0, four at a time.
inline __m256d Floored(__m256d x) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  return _mm256_and_pd(x, _mm256_cmp_pd(magnitude, _mm256_set1_pd(kMpegSampleFloor), _CMP_GT_OQ));
}

}  // namespace

void AddGranulesAvx2(const MpegGranule *granules, int count) {
  for (int i = 0; i < count; ++i) {
    const MpegGranule &g = granules[i];
    __m256d x = _mm256_cvtepi32_pd(g.codes);
    x = Floored(_mm256_add_pd(_mm256_mul_pd(x, _mm256_broadcast_sd(g.factors)), _mm256_broadcast_sd(g.factors + 2)));
    x = _mm256_blend_pd(x, _mm256_setzero_pd(), 8);
    _mm256_store_pd(g.row, _mm256_add_pd(_mm256_load_pd(g.row), x));
  }
}

void UseAvx2(MpegGranuleKernels &k) { k.add = AddGranulesAvx2; }
