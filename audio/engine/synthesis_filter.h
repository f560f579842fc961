// The polyphase synthesis filter of the MPEG audio decoder: one per output
// channel. Each step takes up to 32 requantised subband samples, matrixes
// them into a new 64-value vector, windows the last 16 vectors with the
// 512-coefficient synthesis window and writes 32 16-bit PCM samples.
//
// Samples may be stored up to kSynthesisMaxSteps steps ahead (a Layer II
// granule stores three); the matrixing of all stored steps then runs at
// once, one step per lane of the vector registers.
//
// The vector history runs on across frames and Reset; construction and
// ClearHistory clear it.
#pragma once

#include <windows.h>

#include <emmintrin.h>

#include "path_trace.h"

// How many steps ahead samples can be stored.
constexpr int kSynthesisMaxSteps = 4;

class CSynthesisFilter {
 public:
  // channel 0 or 1; scale is the factor from the filter's output to PCM
  // units (32768.0 for full-scale 16-bit samples).
  explicit CSynthesisFilter(int channel, double scale = 32768.0);
  CSynthesisFilter(const CSynthesisFilter &) = delete;
  CSynthesisFilter &operator=(const CSynthesisFilter &) = delete;

  // Adds one sample of a subband (0..31) to the next step. Only non-zero
  // samples need to be stored; a subband stored twice counts with the sum.
  void PutSample(double value, int subband) { PutSamples(&value, 1, subband); }

  // Adds values[i] of a subband to the step i ahead of the next one, for i
  // below steps (1..3).
  void PutSamples(const double *values, int steps, int subband) {
    if (done_ + steps > kSynthesisMaxSteps) MakeRoom();
    double *lane = pending_[subband & 31] + done_;
    for (int i = 0; i < steps; ++i) lane[i] += values[i];
    if (done_ + steps > stored_) stored_ = done_ + steps;
    transformed_ = done_;
  }

  // PutSamples for the three samples of a granule, given as first = (x0,
  // x1) and rest = (x2, 0) (the fast path of the decoder).
  void PutGranule(__m128d first, __m128d rest, int subband) {
    if (done_ || transformed_) {
      double values[4];
      _mm_storeu_pd(values, first);
      _mm_storeu_pd(values + 2, rest);
      PutSamples(values, 3, subband);
      return;
    }
    double *lane = pending_[subband & 31];
    _mm_store_pd(lane, _mm_add_pd(_mm_load_pd(lane), first));
    _mm_store_pd(lane + 2, _mm_add_pd(_mm_load_pd(lane + 2), rest));
    if (stored_ < 3) stored_ = 3;
  }

  // The store of the decoder's sample loop for a granule of every subband:
  // the rows where subband k's samples of the next three steps are added (at
  // [k][0..2]; [k][3] takes 0), counted as stored; null when samples are
  // stored for steps already begun, which PutSamples then takes.
  double (*GranuleRows())[kSynthesisMaxSteps] {
    if (done_ || transformed_) return nullptr;
    if (stored_ < 3) stored_ = 3;
    return pending_;
  }

  // One step: matrixing, windowing and 32 PCM samples at the write position,
  // which advances by the stride after each sample. The matrixing and the
  // windowing have a plain form, an SSE2 form and an AVX2 form, taken from
  // the table the processor flags choose on each call; all three give the
  // same samples. Then the history moves on by one vector. Without a write
  // position the samples are computed and dropped. Synthesize(n) runs n
  // steps.
  void Synthesize(int steps = 1);

  // Clears the stored samples; the history stays.
  void Reset();
  // Clears the stored samples and the history, as at construction: the
  // next step starts from silence.
  void ClearHistory();

  // Where the next step writes, and the distance in samples between two
  // output samples (the channel count of an interleaved buffer).
  void SetOutput(SHORT *write, int stride) {
    write_ = write;
    stride_ = stride;
  }
  SHORT *WritePosition() const { return write_; }

  int Channel() const { return channel_; }
  // Steps ahead that hold stored samples not yet synthesized.
  int PendingSteps() const { return stored_ - done_; }

 private:
  void MakeRoom();

  // The last 16 vectors, newest at ring_, each kept as the 32-point
  // transform of its step (see synthesis_kernels.h).
  alignas(32) double history_[32][36];
  int ring_ = 15;
  // Stored samples by subband and step: lane s of pending_[k] is subband k
  // of the step s after the first one of the block. Steps done_..stored_ - 1
  // are still to run; transformed_..stored_ - 1 have no transform yet.
  alignas(32) double pending_[32][kSynthesisMaxSteps];
  alignas(32) double transforms_[kSynthesisMaxSteps][32];
  int done_ = 0, stored_ = 0, transformed_ = 0;
  int channel_;
  double scale_;
  SHORT *write_ = nullptr;
  int stride_ = 1;
};

// How often each form of the synthesis ran, in steps: the plain one, the
// SSE2 one that the SSE feature bit selects, and the AVX2 one that also
// needs the AVX2 flag. For tests that check a form ran.
struct SynthesisPathCount {
  trace::Counter plain;
  trace::Counter sse;
  trace::Counter avx2;
};
extern SynthesisPathCount SynthesisPaths;

// The synthesis window: 512 coefficients, each a multiple of 2^-16, in its
// natural order (index 32 * t + j weights output sample j with the vector
// written t steps before).
const double *SynthesisWindow();

// The matrixing of one step without its symmetries: out[i] for i = 0..63 is
// the sum over k of cos((16 + i)(2k + 1) pi / 64) * in[k]. Exposed for tests.
void SynthesisMatrix(const double in[32], double out[64]);
