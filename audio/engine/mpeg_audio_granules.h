// The arithmetic of a Layer II round whose stereo granules go straight into
// both synthesis filters' rows: the three codes of each granule requantised
// (code * mul + add, floored as kMpegSampleFloor says) and added to lanes
// 0..2 of its row (lane 3 takes 0). The round reads every code first, in
// stream order, and then hands the granules to the kernel in one call.
//
// Two forms: SSE2 (mpeg_audio_subbands.cpp) and AVX2
// (mpeg_audio_subbands_avx2.cpp), the same operations on every value, so
// they give the same samples.
#pragma once

#include <windows.h>

#include <emmintrin.h>

#include "path_trace.h"

struct MpegGranule {
  __m128i codes;  // the three codes in the first three 32-bit lanes
  // The requantisation folded with the scale factor: mul twice, then add
  // twice (16-byte aligned).
  const double *factors;
  double *row;  // the filter's row of the subband (32-byte aligned)
};

void AddGranulesSse2(const MpegGranule *granules, int count);
void AddGranulesAvx2(const MpegGranule *granules, int count);

// The kernel of one form, and the counter of the rounds it ran.
struct MpegGranuleKernels {
  void (*add)(const MpegGranule *granules, int count);
  trace::Counter *rounds;
};

// Puts the AVX2 form into a table (mpeg_audio_subbands_avx2.cpp).
void UseAvx2(MpegGranuleKernels &k);

// The form for the given feature word and AVX2 flag, as the synthesis
// chooses its own: AVX2 with the SSE bit and the AVX2 flag, SSE2 otherwise.
// The one place the form is chosen; asked on every direct round.
const MpegGranuleKernels &MpegGranuleKernelsFor(DWORD features, DWORD hasAvx2);
