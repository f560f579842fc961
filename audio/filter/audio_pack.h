// What arrives on the audio input: DVD packs, and the audio frames that
// their payloads build up in the input buffer.
//
// Everything here reads only inside the byte ranges it is given.
#pragma once

#include <windows.h>
#include <strmif.h>

#include "audio_decoder_owner.h"

// The audio payload of one pack.
struct AudioPackPayload {
  const BYTE *data = nullptr;
  DWORD length = 0;
  DWORD streamType = kAudioStreamAc3;
};

// Finds the audio packet of a DVD pack: private stream 1 with an AC-3
// (0x80..0x87) or LPCM (0xA0..0xA7) substream, or an MPEG audio stream
// (0xC0..0xC7, 0xD0..0xD7). Pack headers, end codes and the packets of
// other streams (padding, private stream 2, video, ...) are stepped over.
// The payload starts behind the PES header and, for private stream 1, behind
// the substream header (4 bytes for AC-3, 7 for LPCM). A packet whose length
// runs past the pack is cut at the pack's end. False when the pack holds
// none of these streams, meets another kind of start code first, or its
// audio packet is malformed (an MPEG-1 header, or headers that do not fit
// inside the packet).
bool ParseAudioPack(const BYTE *pack, DWORD size, AudioPackPayload *out);

// The header of a frame in the input buffer.
struct AudioFrameHeader {
  DWORD bytes = 0;     // the whole frame
  DWORD rate = 0;      // Hz
  DWORD samples = 0;   // sample frames it decodes to
  DWORD channels = 0;  // channels of the engine's output for it
};

enum class AudioFrameCheck {
  kIncomplete,  // the header is not all buffered yet
  kRefused,     // a sync word, but no frame the engines decode
  kValid,
};

// Reads the header of the AC-3 or MPEG audio frame whose sync word is at p.
AudioFrameCheck ReadAudioFrameHeader(DWORD streamType, const BYTE *p, const BYTE *end, AudioFrameHeader *h);

// True when p (with at least two bytes before end) holds the stream type's
// sync word.
bool IsAudioSync(DWORD streamType, const BYTE *p);

// The first position from p at which a frame of the stream type may begin:
// a sync word with a usable header, or one whose header is not all there
// yet. With checkNext, a frame whose successor is buffered must be followed
// by a sync word as well (used while no frame has been decoded, when the
// data may begin inside a frame). Without one: end, or end - 1 when the last
// byte may begin a sync word.
const BYTE *FindAudioFrame(DWORD streamType, const BYTE *p, const BYTE *end, bool checkNext);

// The playing time of the frames that begin in [p, end), a frame cut off at
// the end counting whole (with the last frame's length, or the defaults
// when none was read). Bytes before the first sync word count nothing.
REFERENCE_TIME BufferedFrameTime(DWORD streamType, const BYTE *p, const BYTE *end, DWORD defaultRate);

// 100-ns units of `samples` sample frames at `rate` (0 for a rate of 0).
inline REFERENCE_TIME SamplesToTime(LONGLONG samples, DWORD rate) {
  return rate ? samples * 10000000 / LONGLONG(rate) : 0;
}
