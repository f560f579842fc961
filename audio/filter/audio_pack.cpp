// DVD pack parsing and the frame scan of the input buffer.
#include "audio_pack.h"

#include "ac3_decoder.h"
#include "mpeg_audio_header.h"

namespace {

// Walks the start codes of a DVD pack to its audio payload, and finds, checks and times compressed
// frames in a byte range. The frame functions build on one another: a sync test, a header check
// behind it, a search that uses both, and a timing walk that steps from frame to frame. Nothing is
// remembered between calls, so the same bytes give the same answer.
inline DWORD Be16(const BYTE *p) { return DWORD(p[0]) << 8 | p[1]; }

constexpr DWORD kAc3Samples = 1536;
constexpr DWORD kMpegSamples = 1152;
const DWORD kAc3Rates[3] = {48000, 44100, 32000};

}  // namespace

bool ParseAudioPack(const BYTE *pack, DWORD size, AudioPackPayload *out) {
  *out = AudioPackPayload();
  if (!pack) return false;
  DWORD pos = 0;
  for (;;) {
    // The next start code 00 00 01 xx.
    while (pos + 4 <= size && !(pack[pos] == 0 && pack[pos + 1] == 0 && pack[pos + 2] == 1)) ++pos;
    if (pos + 4 > size) return false;
    const BYTE code = pack[pos + 3];
    pos += 4;
    if (code == 0xB9) continue;  // end code
    if (code == 0xBA) {          // pack header: the start codes that follow are found by the scan
      pos += 8;
      continue;
    }
    const bool mpeg = (code >= 0xC0 && code <= 0xC7) || (code >= 0xD0 && code <= 0xD7);
    if (code < 0xBB) return false;  // a video or system start code where a packet should begin
    if (pos + 2 > size) return false;
    const DWORD length = Be16(pack + pos);
    const DWORD start = pos + 2;
    if (code != 0xBD && !mpeg) {  // another stream: step over its packet
      // A length that runs past the pack needs no check here: the scan stops at once and the size
      // test behind it returns false.
      pos = start + length;
      continue;
    }
    DWORD end = start + length;
    if (end > size) end = size;
    // The MPEG-2 PES header: flags, flags, header data length.
    if (start + 3 > end || (pack[start] & 0xC0) != 0x80) return false;
    // The third header byte counts the optional bytes behind it. With start 20, packet length 2028
    // and a count of 5, payload is 28 and end 2048; an AC-3 substream then gives data at 32 and
    // 2016 bytes.
    const DWORD payload = start + 3 + pack[start + 2];
    if (payload > end) return false;
    if (mpeg) {
      out->data = pack + payload;
      out->length = end - payload;
      out->streamType = kAudioStreamMpeg;
      return true;
    }
    // Private stream 1 needs at least its substream id, whereas an MPEG audio packet with nothing
    // behind its header has already succeeded with length 0.
    if (payload >= end) return false;
    const BYTE sub = pack[payload];
    DWORD skip;
    if ((sub & 0xF8) == 0x80) {
      skip = 4;  // substream id, frame count, first access unit pointer
      out->streamType = kAudioStreamAc3;
    } else if ((sub & 0xF8) == 0xA0) {
      skip = 7;  // and the three bytes of the LPCM header
      out->streamType = kAudioStreamLpcm;
    } else {
      return false;
    }
    if (payload + skip > end) return false;
    out->data = pack + payload + skip;
    out->length = end - payload - skip;
    return true;
  }
}

bool IsAudioSync(DWORD streamType, const BYTE *p) {
  if (streamType == kAudioStreamAc3) return p[0] == 0x0B && p[1] == 0x77;
  if (streamType == kAudioStreamMpeg) return IsMpegAudioSync(p);
  return false;
}

AudioFrameCheck ReadAudioFrameHeader(DWORD streamType, const BYTE *p, const BYTE *end, AudioFrameHeader *h) {
  *h = AudioFrameHeader();
  if (end - p < 2 || !IsAudioSync(streamType, p)) return AudioFrameCheck::kRefused;
  if (streamType == kAudioStreamAc3) {
    // The rate code sits in byte 4, so a shorter piece cannot be judged yet.
    if (end - p < 6) return AudioFrameCheck::kIncomplete;
    DWORD bytes = Ac3FrameBytes(p, end);
    if (!bytes) return AudioFrameCheck::kRefused;
    h->bytes = bytes;
    h->rate = kAc3Rates[p[4] >> 6];  // fscod 3 is refused above
    h->samples = kAc3Samples;
    h->channels = 2;
    return AudioFrameCheck::kValid;
  }
  if (end - p < 4) return AudioFrameCheck::kIncomplete;
  MpegAudioHeader m;
  if (!ReadMpegAudioHeader(p, end, &m) || !m.frameBytes) return AudioFrameCheck::kRefused;
  h->bytes = m.frameBytes;
  h->rate = m.sampleRate;
  h->samples = DWORD(m.samples);
  h->channels = DWORD(m.channels);
  return AudioFrameCheck::kValid;
}

const BYTE *FindAudioFrame(DWORD streamType, const BYTE *p, const BYTE *end, bool checkNext) {
  if (!p || !end || p >= end) return end;
  if (streamType != kAudioStreamAc3 && streamType != kAudioStreamMpeg) return p;
  for (; end - p >= 2; ++p) {
    if (!IsAudioSync(streamType, p)) continue;
    AudioFrameHeader h;
    AudioFrameCheck c = ReadAudioFrameHeader(streamType, p, end, &h);
    if (c == AudioFrameCheck::kIncomplete) return p;
    if (c == AudioFrameCheck::kRefused) continue;
    // The successor is tested only once its two sync bytes are buffered: a 768-byte frame needs
    // 770 bytes, and with fewer it is accepted unconfirmed.
    if (checkNext && size_t(end - p) >= size_t(h.bytes) + 2 && !IsAudioSync(streamType, p + h.bytes)) continue;
    return p;
  }
  // Keeps a sync word that is split between two packets from being thrown away with its first
  // half.
  const BYTE first = streamType == kAudioStreamAc3 ? 0x0B : 0xFF;
  return (p < end && *p == first) ? p : end;
}

REFERENCE_TIME BufferedFrameTime(DWORD streamType, const BYTE *p, const BYTE *end, DWORD defaultRate) {
  if (streamType != kAudioStreamAc3 && streamType != kAudioStreamMpeg) return 0;
  DWORD rate = defaultRate, samples = streamType == kAudioStreamAc3 ? kAc3Samples : kMpegSamples;
  REFERENCE_TIME total = 0;
  p = FindAudioFrame(streamType, p, end, false);
  while (p < end) {
    AudioFrameHeader h;
    AudioFrameCheck c = ReadAudioFrameHeader(streamType, p, end, &h);
    // A single leftover byte is refused too but fails this length test, so it goes on to count as
    // one whole frame. Starting the new search at p + 1 keeps the loop moving.
    if (c == AudioFrameCheck::kRefused && end - p >= 2) {
      p = FindAudioFrame(streamType, p + 1, end, false);
      continue;
    }
    if (c == AudioFrameCheck::kValid) rate = h.rate, samples = h.samples;
    total += SamplesToTime(samples, rate);
    // With 1000 bytes of 768-byte AC-3 frames at 48 kHz, the first adds 320000 units, the second
    // has 232 bytes left, adds the same and ends the walk at 640000.
    if (c != AudioFrameCheck::kValid || size_t(end - p) <= h.bytes) break;
    p += h.bytes;
  }
  return total;
}
