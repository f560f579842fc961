// PCM for the output pin: DVD LPCM converted to 16-bit little-endian, and
// the engines' output fitted to the output's channel count and rate.
#pragma once

#include <windows.h>

// The layout of a DVD LPCM stream. Samples are big-endian and
// channel-interleaved. 16-bit samples follow one another; 20- and 24-bit
// samples come in groups of two sample frames, whose samples (in
// interleaved order) are cut into runs of four (two for one channel): the
// run's 16-bit high parts, then its low-order bits (a nibble per sample for
// 20 bits, a byte for 24).
struct LpcmLayout {
  int channels = 2;  // 1..8
  int bits = 16;     // 16, 20 or 24
  DWORD GroupFrames() const { return bits == 16 ? 1 : 2; }
  DWORD GroupBytes() const { return DWORD(channels) * DWORD(bits) * GroupFrames() / 8; }
};

// Converts `groups` whole groups at in. Left and right are the stream's
// first two channels (a one-channel stream on both sides); the high 16 bits
// of each sample are kept. outChannels 1 mixes left and right. One sample
// frame in `divider` is kept, counting on from *phase. Returns the sample
// frames written at out (room for groups * GroupFrames() of them).
DWORD ConvertLpcmGroups(const LpcmLayout &layout, const BYTE *in, DWORD groups, BYTE *out, int outChannels,
                        DWORD divider, DWORD *phase);

// Refits `frames` sample frames of 16-bit PCM with srcChannels (1 or 2) at
// pcm to outChannels (1 or 2), keeping one frame in `divider` counting on
// from *phase; the result starts at pcm. Returns its length in bytes, which
// may exceed the input's (one channel to two): pcm must have room for it.
DWORD ConformPcm(BYTE *pcm, DWORD frames, int srcChannels, int outChannels, DWORD divider, DWORD *phase);
