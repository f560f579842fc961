// The AVX2 forms of the synthesis filter's loops. This file is compiled for
// AVX2 (without fused multiply-add, so every product is rounded before its
// sum as in the other forms); its forms enter only the table that
// KernelsFor hands out when the processor has AVX2. Nothing here may be shared with other files
// as an inline function or template, or the linker could hand the AVX2 copy
// to the plain code.
#include <immintrin.h>

#include "synthesis_kernels.h"

namespace synthesis {
namespace {

// Four doubles as a plain vector type (the intrinsics' type carries an
// aliasing attribute that a template argument would drop).
typedef double Lanes4 __attribute__((vector_size(32)));

template <>
inline Lanes4 TransformFactor<Lanes4>(int i) {
  return *reinterpret_cast<const Lanes4 *>(kTransformFactorLanes[i]);
}

// Reverses the four values of a register.
inline __m256d Reverse(__m256d x) { return _mm256_permute4x64_pd(x, 0x1B); }

// Rows r[0..3] (one value of four steps each) to four rows of one step.
inline void Transpose(const __m256d *r, __m256d *c) {
  __m256d t0 = _mm256_unpacklo_pd(r[0], r[1]), t1 = _mm256_unpackhi_pd(r[0], r[1]);
  __m256d t2 = _mm256_unpacklo_pd(r[2], r[3]), t3 = _mm256_unpackhi_pd(r[2], r[3]);
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

}  // namespace

// All four steps at once, one per lane.
// The first stage of the 32-point transform by hand: each half-size
// transform takes its inputs straight from the stored samples, so that fewer
// values wait in memory between the stages (the same operations as the
// recursion).
void TransformAvx2(const double (*in)[kLanes], int, int, double (*out)[32]) {
  Lanes4 y[32];
  {
    Lanes4 sums[16], even[16];
    for (int k = 0; k < 16; ++k) sums[k] = _mm256_load_pd(in[k]) + _mm256_load_pd(in[31 - k]);
    FastTransform<Lanes4, 16>::Run(sums, even);
    for (int r = 0; r < 16; ++r) y[2 * r] = even[r];
  }
  {
    Lanes4 diffs[16], odd[16];
    for (int k = 0; k < 16; ++k)
      diffs[k] = (_mm256_load_pd(in[k]) - _mm256_load_pd(in[31 - k])) * TransformFactor<Lanes4>(15 + k);
    FastTransform<Lanes4, 16>::Run(diffs, odd);
    for (int r = 0; r < 15; ++r) y[2 * r + 1] = odd[r] + odd[r + 1];
    y[31] = odd[15];
  }
  for (int i = 0; i < 32; i += 4) {
    __m256d r[4] = {y[i], y[i + 1], y[i + 2], y[i + 3]}, c[4];
    Transpose(r, c);
    for (int s = 0; s < 4; ++s) _mm256_store_pd(out[s] + i, c[s]);
  }
}

// Outputs j and 32 - j take the same values of each vector: one load of
// four values serves eight sums. Output 16 takes only the middle values of
// the odd ages.
void WindowAvx2(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride) {
  double *v = history[ring], *copy = history[ring + 16];
  for (int j = 0; j < 16; j += 4) {
    __m256d even = _mm256_loadu_pd(x + 16 + j), odd = Reverse(_mm256_loadu_pd(x + 13 - j));  // x[16 - j] down
    _mm256_store_pd(v + kEvenHalf + j, even);
    _mm256_store_pd(v + kOddHalf + j, odd);
    _mm256_store_pd(copy + kEvenHalf + j, even);
    _mm256_store_pd(copy + kOddHalf + j, odd);
  }
  v[kMiddle] = copy[kMiddle] = x[0];
  const double *newest = copy;

  __m256d lo[4], hi[4];
  for (int k = 0; k < 4; ++k) lo[k] = hi[k] = _mm256_setzero_pd();
  // Two ages at a time (odd, then even): the halves sit at fixed offsets.
  const double *vec = newest - 15 * kVectorSize;
  const double *win = kWindowPairs[15];
  for (int pair = 0; pair < 8; ++pair, vec += 2 * kVectorSize, win -= 2 * 32) {
    for (int age = 0; age < 2; ++age) {
      const double *v = vec + age * kVectorSize + (age ? kEvenHalf : kOddHalf);
      const double *w = win - age * 32;
      for (int k = 0; k < 4; ++k) {
        __m256d value = _mm256_load_pd(v + 4 * k);
        __asm__("" : "+x"(value));  // one load for both sums: keep it in a register
        lo[k] = _mm256_add_pd(lo[k], _mm256_mul_pd(_mm256_load_pd(w + 4 * k), value));
        hi[k] = _mm256_add_pd(hi[k], _mm256_mul_pd(_mm256_load_pd(w + 16 + 4 * k), value));
      }
    }
  }
  double middle = 0.0;
  for (int t = 15; t >= 1; t -= 2) middle += kWindowMiddle[t] * newest[kMiddle - t * kVectorSize];

  // Lane i of hi[k] is the sum of output 32 - 4k - i: outputs 28 - 4k to
  // 31 - 4k are lane 0 of hi[k + 1] (the middle output for k = 3) and lanes 3,
  // 2, 1 of hi[k].
  __m256d sums[8];
  for (int k = 0; k < 4; ++k) {
    __m256d next = k < 3 ? hi[k + 1] : _mm256_set1_pd(middle);
    sums[k] = lo[k];
    sums[7 - k] = _mm256_blend_pd(_mm256_permute4x64_pd(hi[k], 0x6C), next, 1);
  }
  if (!out) return;
  // Clip, then round to the nearest integer (the default rounding); the
  // packing to 16 bits keeps the clipped values as they are.
  const __m256d factor = _mm256_set1_pd(scale);
  const __m256d top = _mm256_set1_pd(32767.0), bottom = _mm256_set1_pd(-32768.0);
  __m128i pcm[4];
  for (int k = 0; k < 8; k += 2) {
    __m256d s0 = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(sums[k], factor), bottom), top);
    __m256d s1 = _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(sums[k + 1], factor), bottom), top);
    pcm[k / 2] = _mm_packs_epi32(_mm256_cvtpd_epi32(s0), _mm256_cvtpd_epi32(s1));
  }
  if (stride == 1) {
    for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * k), pcm[k]);
  } else {
    WriteSamples(pcm, out, stride);
  }
}

void ClearRowsAvx2(double (*rows)[kLanes]) {
#pragma GCC unroll 32
  for (int k = 0; k < 32; ++k) _mm256_store_pd(rows[k], _mm256_setzero_pd());
}

void UseAvx2(Kernels &k) {
  k.transform = TransformAvx2;
  k.window = WindowAvx2;
  k.clearRows = ClearRowsAvx2;
}

}  // namespace synthesis
