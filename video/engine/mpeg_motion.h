// Motion-compensation primitives: one rectangle of prediction from a
// reference plane, with half-sample interpolation, written into the target
// or averaged into the prediction already there.
//
// Interpolation follows the MPEG rounding: horizontal or vertical half
// samples are (a + b + 1) >> 1, half samples in both directions
// (a + b + c + d + 2) >> 2 of the 2 x 2 group, and averaging into an
// existing prediction (p + q + 1) >> 1. Four variants give identical
// samples: the integer path, MMX, integer SSE (pavgb) and 3DNow! (pavgusb).
// On AVX2 processors integer SSE takes its 16-wide and wide predictions in
// 256-bit registers (mpeg_motion_avx2.cpp), with the same averages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "path_trace.h"

namespace mpegmc {

enum Variant : int { kPlain = 0, kMmx = 1, kSse = 2, k3DNow = 3, kVariants = 4 };

// dst and src advance by their strides per row; width is 16 or 8; the source
// rectangle is (width + half_x) x (height + half_y) samples.
using PredictFn = void (*)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height);

// A rectangle of any width that is a multiple of 8 (a run of macroblocks
// that share a vector): the samples that PredictFn gives for each 16
// columns of it (and a last 8).
using WideFn = void (*)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width,
                        int height);

// Both chroma rectangles of a prediction, 8 wide: Cb and Cr share the
// offset in their planes, the strides and the half-sample kind, so one call
// predicts the two (src_cr and dst_cr as the second plane's pointers).
using ChromaFn = void (*)(uint8_t *dst_cb, uint8_t *dst_cr, ptrdiff_t dst_stride, const uint8_t *src_cb,
                          const uint8_t *src_cr, ptrdiff_t src_stride, int height);

// fn[average][half_y * 2 + half_x][width == 16], wide[average][half_y * 2 + half_x].
// The decoder's predictions of a macroblock part have entries of their
// exact size that dispatch on no height (the height argument is not read):
// luma[tall][average][half] 16 x 8 or 16 x 16, chroma[tall][average][half]
// both planes 8 x 4 or 8 x 8 (field and frame prediction). The size comes
// first: it is a constant at every call, which leaves the half kind the
// innermost index (a scaled index, no multiplication).
struct PredictTable {
  PredictFn fn[2][4][2];
  WideFn wide[2][4];
  PredictFn luma[2][2][4];
  ChromaFn chroma[2][2][4];
};
// avx2: on processors with AVX2, integer SSE's table with the 16-wide and
// wide predictions in 256-bit registers (the same samples).
const PredictTable &Table(Variant v, bool avx2 = false);

// The variant the CPU flags select: integer SSE, else 3DNow!, else MMX,
// and the integer path without MMX.
Variant SelectVariant(uint32_t feature_flags, uint32_t has_mmx, uint32_t has_3dnow);

// The path trace: calls per variant, for tests that check which branch ran.
extern trace::Counter VariantCalls[kVariants];

// A wide rectangle as columns of 16 (and a last 8) through K::Run, for
// kernel sets without a wide form of their own.
template <class K, bool kAvg, int kHx, int kHy>
void WideByColumns(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width,
                   int height) {
  int x = 0;
  for (; x + 16 <= width; x += 16)
    K::template Run<kAvg, kHx, kHy, 16>(dst + x, dst_stride, src + x, src_stride, height);
  if (x < width) K::template Run<kAvg, kHx, kHy, 8>(dst + x, dst_stride, src + x, src_stride, height);
}

// The exact-size and two-plane entries of a kernel set from its K::Run,
// for kernel sets without forms of their own.
template <class K>
struct SizesByRun {
  template <bool kAvg, int kHx, int kHy, int kHeight>
  static void Luma(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int) {
    K::template Run<kAvg, kHx, kHy, 16>(dst, dst_stride, src, src_stride, kHeight);
  }
  template <bool kAvg, int kHx, int kHy, int kHeight>
  static void Chroma(uint8_t *dst_cb, uint8_t *dst_cr, ptrdiff_t dst_stride, const uint8_t *src_cb,
                     const uint8_t *src_cr, ptrdiff_t src_stride, int) {
    K::template Run<kAvg, kHx, kHy, 8>(dst_cb, dst_stride, src_cb, src_stride, kHeight);
    K::template Run<kAvg, kHx, kHy, 8>(dst_cr, dst_stride, src_cr, src_stride, kHeight);
  }
};

// The table of a variant whose kernels are K::Run<kAvg, kHx, kHy, kWidth>,
// K::Wide<kAvg, kHx, kHy>, K::Luma<kAvg, kHx, kHy, kHeight> and
// K::Chroma<kAvg, kHx, kHy, kHeight>. Every file instantiates it with a kernel set
// of its own (internal linkage), for its own instruction set.
template <class K, bool kAvg, int kHx, int kHy>
void FillKernels(PredictTable *t) {
  t->fn[kAvg][kHy * 2 + kHx][0] = &K::template Run<kAvg, kHx, kHy, 8>;
  t->fn[kAvg][kHy * 2 + kHx][1] = &K::template Run<kAvg, kHx, kHy, 16>;
  t->wide[kAvg][kHy * 2 + kHx] = &K::template Wide<kAvg, kHx, kHy>;
  t->luma[0][kAvg][kHy * 2 + kHx] = &K::template Luma<kAvg, kHx, kHy, 8>;
  t->luma[1][kAvg][kHy * 2 + kHx] = &K::template Luma<kAvg, kHx, kHy, 16>;
  t->chroma[0][kAvg][kHy * 2 + kHx] = &K::template Chroma<kAvg, kHx, kHy, 4>;
  t->chroma[1][kAvg][kHy * 2 + kHx] = &K::template Chroma<kAvg, kHx, kHy, 8>;
}
template <class K>
PredictTable MakeTable() {
  PredictTable t{};
  FillKernels<K, false, 0, 0>(&t);
  FillKernels<K, false, 1, 0>(&t);
  FillKernels<K, false, 0, 1>(&t);
  FillKernels<K, false, 1, 1>(&t);
  FillKernels<K, true, 0, 0>(&t);
  FillKernels<K, true, 1, 0>(&t);
  FillKernels<K, true, 0, 1>(&t);
  FillKernels<K, true, 1, 1>(&t);
  return t;
}

// Per-variant tables (the MMX-family ones live in their own files).
const PredictTable &PlainTable();
const PredictTable &MmxTable();
const PredictTable &SseTable();
const PredictTable &ThreeDNowTable();
const PredictTable &SseAvx2Table();
// Puts the 256-bit kernels into an integer-SSE table (AVX2 processors only).
void Avx2Fill(PredictTable *t);

}  // namespace mpegmc
