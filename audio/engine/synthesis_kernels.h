// The inner loops of the synthesis filter in their three forms (plain, SSE2,
// AVX2), shared between synthesis_filter.cpp and synthesis_avx2.cpp (which
// is compiled for AVX2), and the table of one form that the filter calls
// them through (KernelsFor hands out the AVX2 table only when the processor
// has it).
//
// Every form performs the same additions and multiplications in the same
// order on every value, so all three give the same samples.
#pragma once

#include <windows.h>

#include <emmintrin.h>

#include "path_trace.h"

namespace synthesis {

// Steps one block of stored samples can hold (lanes of the transform).
constexpr int kLanes = 4;

// How a vector of the history holds the 64 matrixed values of its step: with
// X the step's 32-point transform the vector is X[16..31], 0, -X[31..17],
// -X[16..1], -X[0..15], so it is kept as X[16..31] (the values the first
// half of the vector gives outputs 0..15; outputs 32 - j take the same value
// as output j), X[16], X[15], ..., X[1] (the same for the second half) and
// X[0] (the value of the second half for output 16). The signs of the
// matrixing go into the window.
constexpr int kEvenHalf = 0, kOddHalf = 16, kMiddle = 32;
constexpr int kVectorSize = 36;  // with room to keep vectors 32-byte aligned

// The window with the signs of the matrixing folded in (coefficient 32t + j
// weights value j + 32 (t odd) of the matrixed vector t steps old), arranged
// by vector age t: kWindowPairs[t][j] for output j and
// kWindowPairs[t][16 + j] for output 32 - j (j = 1..15; 0 for j = 0), both
// taking value j of the half of age t; kWindowMiddle[t] for output 16.
extern const double (*const kWindowPairs)[32];
extern const double *const kWindowMiddle;
// The factors 1 / (2 cos((2k + 1) pi / 2n)) of the fast transform, for
// n = 2, 4, 8, 16, 32: the n / 2 values of size n at offset n / 2 - 1.
extern const double *const kTransformFactors;
// The same, each repeated four times (a vector register's worth).
extern const double (*const kTransformFactorLanes)[4];

// The 32-point transform X[m] = sum over k of in[k] cos(pi m (2k + 1) / 64)
// of the steps (lanes) first..last - 1 of in (subband k of step s at
// in[k][s]) into out[s].
void TransformPlain(const double (*in)[kLanes], int first, int last, double (*out)[32]);
void TransformSse2(const double (*in)[kLanes], int first, int last, double (*out)[32]);
void TransformAvx2(const double (*in)[kLanes], int first, int last, double (*out)[32]);

// The history holds the last 16 vectors twice over, in rows 0..15 and again
// in rows 16..31, so that the vector t steps older than the newest, at row
// ring - t modulo 16, is always also at row ring + 16 - t.
constexpr int kHistoryRows = 32;

// Keeps the transform x as the newest vector (rows ring and ring + 16 of the
// history, ring 0..15) and windows the last 16 vectors: output j is the sum
// for output j times scale, clipped to -32768..32767 and rounded to the
// nearest integer, written at out[j * stride] (nowhere when out is null).
// Each sum adds its products oldest vector first; the forms differ only in
// the sign of a sum of zeros.
void WindowPlain(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride);
void WindowSse2(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride);
void WindowAvx2(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride);

// Writes 32 samples, eight in each of pcm[0..3], at out[j * stride].
void WriteSamples(const __m128i pcm[4], SHORT *out, int stride);

// Clears the 32 rows of stored samples.
void ClearRows(double (*rows)[kLanes]);
void ClearRowsAvx2(double (*rows)[kLanes]);

// The loops of one form of the synthesis, and the counter of the steps it
// ran.
struct Kernels {
  void (*transform)(const double (*in)[kLanes], int first, int last, double (*out)[32]);
  void (*window)(double (*history)[kVectorSize], int ring, const double *x, double scale, SHORT *out, int stride);
  void (*clearRows)(double (*rows)[kLanes]);
  trace::Counter *steps;
};

// Puts the AVX2 forms into a table (synthesis_avx2.cpp).
void UseAvx2(Kernels &k);

// The form for the given feature word and AVX2 flag: plain without the SSE
// bit, SSE2 with it, AVX2 with the AVX2 flag as well. The one place a form
// is chosen; the filter asks on every Synthesize, as the flags stand then.
const Kernels &KernelsFor(DWORD features, DWORD hasAvx2);

namespace {  // each translation unit keeps its own copies, built for its own instruction set

// Factor i of the fast transform in every lane of T; the vector lane types
// specialise it where they are defined.
template <typename T>
inline T TransformFactor(int i);
template <>
inline double TransformFactor<double>(int i) {
  return kTransformFactors[i];
}

// The fast transform as a recursion over the lane type T (double, or a
// vector of doubles with one step per element): the even outputs are the
// half-size transform of the folded sums, the odd outputs neighbouring pairs
// of the half-size transform of the scaled differences.
template <typename T, int N>
struct FastTransform {
  static inline __attribute__((always_inline)) void Run(const T *in, T *out) {
    constexpr int H = N / 2;
    T sums[H], diffs[H], even[H], odd[H];
    for (int k = 0; k < H; ++k) {
      sums[k] = in[k] + in[N - 1 - k];
      diffs[k] = (in[k] - in[N - 1 - k]) * TransformFactor<T>(H - 1 + k);
    }
    FastTransform<T, H>::Run(sums, even);
    FastTransform<T, H>::Run(diffs, odd);
    for (int r = 0; r < H - 1; ++r) {
      out[2 * r] = even[r];
      out[2 * r + 1] = odd[r] + odd[r + 1];
    }
    out[N - 2] = even[H - 1];
    out[N - 1] = odd[H - 1];
  }
};

template <typename T>
struct FastTransform<T, 1> {
  static inline __attribute__((always_inline)) void Run(const T *in, T *out) { out[0] = in[0]; }
};

// Which value of the transform X gives value i (0..63) of the matrixed
// vector, up to its sign; -1 for the zero at 16.
constexpr int UnfoldedIndex(int i) {
  if (i < 16) return 16 + i;
  if (i == 16) return -1;
  if (i < 48) return 48 - i;
  return i - 48;
}

}  // namespace
}  // namespace synthesis
