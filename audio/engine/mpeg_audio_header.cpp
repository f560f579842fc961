// MPEG audio Layer I and II header parsing.
#include "mpeg_audio_header.h"

namespace {

// The Layer II allocation table for a full-rate frame: by the bit rate per
// channel and the sampling rate. Up to 48 kbit/s per channel the narrow
// tables, up to 80 the 27-subband one, above it the 30-subband one (27 at
// 48 kHz). A mode and bit rate that encoders are not meant to pair (mono
// above 192 kbit/s, two channels below 64) still names its table this way.
MpegAllocTableId FullRateTable(const MpegAudioHeader &h) {
  const DWORD perChannel = h.bitRate / DWORD(h.channels);
  if (perChannel <= 48) return h.sampleRate == 32000 ? kAlloc12 : kAlloc8;
  if (h.sampleRate == 48000 || perChannel <= 80) return kAlloc27;
  return kAlloc30;
}

}  // namespace

bool ParseMpegAudioHeader(DWORD word, MpegAudioHeader *h) {
  if ((word >> 20) != 0xFFF) return false;
  int layerBits = (word >> 17) & 3;
  if (layerBits == 0 || layerBits == 1) return false;  // reserved, Layer III
  h->lowRate = ((word >> 19) & 1) ? 0 : 1;
  h->layer = 4 - layerBits;
  h->protection = (word >> 16) & 1;
  h->bitRateIndex = (word >> 12) & 15;
  h->sampleRateIndex = (word >> 10) & 3;
  h->padding = (word >> 9) & 1;
  h->mode = (word >> 6) & 3;
  h->modeExtension = (word >> 4) & 3;
  if (h->bitRateIndex == 0 || h->bitRateIndex == 15 || h->sampleRateIndex == 3) return false;

  h->bitRate = kMpegBitRates[h->lowRate][h->layer - 1][h->bitRateIndex];
  h->sampleRate = kMpegSampleRates[h->lowRate][h->sampleRateIndex];
  h->channels = h->mode == kMpegSingleChannel ? 1 : 2;

  if (h->layer == 1) {
    h->samples = 384;
    h->sblimit = 32;
    h->allocation = nullptr;
    h->frameBytes = (12000 * h->bitRate / h->sampleRate + h->padding) * 4;
  } else {
    h->samples = 1152;
    h->allocation = &MpegAllocation(h->lowRate ? kAllocLowRate : FullRateTable(*h));
    h->sblimit = h->allocation->sblimit;
    h->frameBytes = 144000 * h->bitRate / h->sampleRate + h->padding;
  }
  h->bound = h->sblimit;
  if (h->mode == kMpegJointStereo) {
    int bound = 4 * h->modeExtension + 4;
    h->bound = bound < h->sblimit ? bound : h->sblimit;
  }
  return true;
}

bool ReadMpegAudioHeader(const BYTE *p, const BYTE *end, MpegAudioHeader *h) {
  if (end - p < 4) return false;
  DWORD word = (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | p[3];
  return ParseMpegAudioHeader(word, h);
}

DWORD MpegAudioFrameBytes(const BYTE *p, const BYTE *end) {
  MpegAudioHeader h;
  return ReadMpegAudioHeader(p, end, &h) ? h.frameBytes : 0;
}
