// A writer of valid MPEG audio Layer I and II frames with random content,
// for the decoder's tests and fuzz seeds. Allocations, scale factors and
// sample codes are drawn at random within what the frame's header allows and
// fit its length; the rest of the frame is ancillary data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testtools {

struct MpegFrameSpec {
  int lowRate = 0;          // 1: 16, 22.05 or 24 kHz
  int layer = 2;            // 1 or 2
  int bitRateIndex = 10;    // 1..14
  int sampleRateIndex = 1;  // 0..2
  int mode = 0;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int modeExtension = 0;
  bool crc = false;
  bool padding = false;
  // Content: the share of subbands (per channel) that carry samples, the
  // lowest scale-factor index drawn (0 is the loudest), and whether the
  // samples take their extreme codes only.
  double fill = 0.7;
  int loudest = 0;
  bool extremes = false;
  // Ancillary bytes: random, or 0xFF-heavy so that they look like sync words.
  bool syncLikeAncillary = false;
};

// Frame length in bytes for the spec's header (0 when the header is not
// valid: free format, index 15 or a mode/bit-rate pair Layer II forbids).
size_t MpegFrameLength(const MpegFrameSpec &spec);

// Samples per channel of one frame and the sampling rate.
int MpegFrameSamples(const MpegFrameSpec &spec);
int MpegSampleRate(const MpegFrameSpec &spec);

// One whole frame with random content (empty when the header is not valid).
// sideEnd, when given, receives the bit offset where the side information
// that a CRC covers ends (the first scale factor).
std::vector<uint8_t> WriteMpegFrame(const MpegFrameSpec &spec, std::mt19937 &rng, size_t *sideEnd = nullptr);

// The four header bytes for the spec (any field values, valid or not).
std::vector<uint8_t> MpegHeaderBytes(const MpegFrameSpec &spec);

}  // namespace testtools
