// The polyphase synthesis filter of the MPEG audio decoder: one per output
// channel. Each step takes up to 32 requantised subband samples, matrixes
// them into a new 64-value vector, windows the last 16 vectors with the
// 512-coefficient synthesis window and writes 32 16-bit PCM samples.
//
// The vector history runs on across frames and Reset; only construction
// clears it.
#pragma once

#include <windows.h>

class CSynthesisFilter {
 public:
  // channel 0 or 1; scale is the factor from the filter's output to PCM
  // units (32768.0 for full-scale 16-bit samples).
  explicit CSynthesisFilter(int channel, double scale = 32768.0);
  CSynthesisFilter(const CSynthesisFilter &) = delete;
  CSynthesisFilter &operator=(const CSynthesisFilter &) = delete;

  // Adds one sample of a subband (0..31) to the next step. Only non-zero
  // samples need to be stored; a subband stored twice counts with the sum.
  void PutSample(double value, int subband) {
    samples_[subband & 31] += value;
    ++count_;
  }

  // One step: matrixing, windowing and 32 PCM samples at the write position,
  // which advances by the stride after each sample. The windowing has a
  // plain form and an SSE2 form, chosen per call by the processor flags. Then the stored samples
  // are cleared and the history moves on by one vector. Without a write
  // position the samples are computed and dropped.
  void Synthesize();

  // Clears the stored samples; the history stays.
  void Reset();

  // Where the next step writes, and the distance in samples between two
  // output samples (the channel count of an interleaved buffer).
  void SetOutput(SHORT *write, int stride) {
    write_ = write;
    stride_ = stride;
  }
  SHORT *WritePosition() const { return write_; }

  int Channel() const { return channel_; }
  int StoredCount() const { return count_; }

  // The newest vector of the history (64 values), for tests.
  const double *NewestVector() const { return history_[ring_]; }

 private:
  void WindowPlain();
  void WindowSse();

  double history_[16][64];  // ring of vectors; ring_ is the newest
  int ring_ = 15;
  double samples_[32];      // the samples stored for the next step, by subband
  int count_ = 0;
  int channel_;
  double scale_;
  SHORT *write_ = nullptr;
  int stride_ = 1;
};

// How often each form of the windowing ran: the plain one, and the SSE2 one
// that the SSE feature bit selects. For tests that check a form ran.
struct SynthesisPathCount {
  DWORD plain = 0;
  DWORD sse = 0;
};
extern SynthesisPathCount SynthesisPaths;

// The synthesis window: 512 coefficients, each a multiple of 2^-16, in its
// natural order (index 32 * t + j weights output sample j with the vector
// written t steps before).
const double *SynthesisWindow();

// The matrixing of one step without its symmetries: out[i] for i = 0..63 is
// the sum over k of cos((16 + i)(2k + 1) pi / 64) * in[k]. Exposed for tests.
void SynthesisMatrix(const double in[32], double out[64]);
