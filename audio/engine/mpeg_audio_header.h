// The header of an MPEG audio Layer I or II frame: its fields, the values
// derived from them (frame length, subbands, joint-stereo bound, allocation
// table, output size) and the checks that refuse a header.
#pragma once

#include <windows.h>

#include "mpeg_audio_tables.h"

// Channel modes.
constexpr int kMpegStereo = 0;
constexpr int kMpegJointStereo = 1;
constexpr int kMpegDualChannel = 2;
constexpr int kMpegSingleChannel = 3;

// Output of the largest frame: 1152 stereo samples of 16 bits.
constexpr DWORD kMpegMaxOutputBytes = 4608;

struct MpegAudioHeader {
  int lowRate = 0;       // 1: the low sampling rates (the ID bit is 0)
  int layer = 0;         // 1 or 2
  int protection = 0;    // the protection bit: 0 = a 16-bit CRC word follows
  int bitRateIndex = 0;  // 1..14
  int sampleRateIndex = 0;
  int padding = 0;
  int mode = 0;
  int modeExtension = 0;
  int sblimit = 0;                             // subbands coded: 32 for Layer I
  int bound = 0;                               // first intensity subband in joint stereo, else sblimit
  const MpegAllocTable *allocation = nullptr;  // Layer II only
  DWORD bitRate = 0;                           // kbit/s
  DWORD sampleRate = 0;                        // Hz
  DWORD frameBytes = 0;                        // whole frame with header and padding
  int channels = 0;                            // 1 or 2
  int samples = 0;                             // per channel: 384 (Layer I) or 1152 (Layer II)

  DWORD OutputBytes() const { return static_cast<DWORD>(samples * channels * 2); }
};

// Parses the 32-bit header word (sync word in the top 12 bits). Returns
// false, leaving *h undefined, for: no sync word, Layer III or the reserved
// layer, the free format, bit-rate index 15 and the reserved sampling rate.
// Layer II pairings of mode and bit rate that encoders are not meant to
// write (one channel above 192 kbit/s, two below 64 or at 80) are decoded:
// common encoders write them.
bool ParseMpegAudioHeader(DWORD word, MpegAudioHeader *h);

// True when p..p+1 can begin a header: 0xFF and a byte of 0xF0 or more.
inline bool IsMpegAudioSync(const BYTE *p) { return p[0] == 0xFF && p[1] >= 0xF0; }

// The header at p when the four bytes before end hold one that parses.
bool ReadMpegAudioHeader(const BYTE *p, const BYTE *end, MpegAudioHeader *h);

// Length in bytes of the frame whose header is at p; 0 when the header is
// not complete before end or is refused. The owner decides from this whether
// a whole frame is buffered.
DWORD MpegAudioFrameBytes(const BYTE *p, const BYTE *end);
