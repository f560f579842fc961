// Helpers of the MPEG audio tests: the decoder driven over a whole stream
// as its owner drives it, the reference decoder and the stream encoders run
// as programs, and a sample-by-sample comparison.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMpegAudioDecoder;

namespace mpegtest {

struct EngineOutput {
  std::vector<int16_t> pcm;
  std::vector<uint32_t> frameBytes;  // bytes produced by each call
  int faults = 0;                    // calls that returned 2
};

// Decodes every frame of data: the owner finds a sync word, places the bit
// reader on it and asks for one frame, until no sync word is left. mute
// applies to the calls whose index is in muted.
EngineOutput EngineDecode(const std::vector<uint8_t> &data, CMpegAudioDecoder *decoder = nullptr,
                          const std::vector<int> &muted = {});

// True when the program runs here (for skipping oracle tests).
bool HaveProgram(const std::string &name);

// Runs a shell command line; its standard output as bytes. Sets *ok.
std::vector<uint8_t> RunCommand(const std::string &command, bool *ok);

// A file path for this test (unique per process and name) in the build tree.
std::string TempPath(const std::string &name);
void WriteFile(const std::string &path, const std::vector<uint8_t> &data);
std::vector<uint8_t> ReadFile(const std::string &path);

// The reference decoder's 16-bit output for an MPEG audio stream of the
// layer (1 or 2); empty on failure.
std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t> &stream, int layer);

// The largest difference between two sample sequences of equal length and
// how many samples differ at all; maxDiff is -1 when the lengths differ.
struct Comparison {
  int maxDiff = 0;
  size_t differing = 0;
  size_t samples = 0;
};
Comparison Compare(const std::vector<int16_t> &a, const std::vector<int16_t> &b);

// A test signal of n sample frames: tones and noise at the given peak
// (1.0 = full scale), 16-bit interleaved.
std::vector<int16_t> TestSignal(int frames, int channels, int rate, double peak, unsigned seed);

}  // namespace mpegtest
