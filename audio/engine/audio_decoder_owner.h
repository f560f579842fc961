// What the audio engines share with the filter that owns them.
//
// The filter sets the bit reader's pointers, hands an AudioOutputBlock to
// each decode call and reads back what the engine wrote into its
// AudioDecoderOwner: the size and duration of the frame just parsed, the
// input sample rate, and why the frame just decoded gave silence. The engines read the stream type to know which sync
// word to look for. The filter may derive from AudioDecoderOwner or hold one.
#pragma once

#include <windows.h>

class CMpegAudioDecoder;

// Stream types of the audio road.
constexpr DWORD kAudioStreamAc3 = 0;
constexpr DWORD kAudioStreamMpeg = 1;
constexpr DWORD kAudioStreamLpcm = 2;

// Why a decode call gave silence in place of its frame.
enum AudioFrameError : DWORD {
  kAudioFrameOk = 0,       // decoded (or silenced on request: mute)
  kAudioFrameInvalid = 1,  // a header or side information the decoder refuses, or samples past its end
  kAudioFrameCrc = 2,      // the frame fails its CRC
};

struct AudioDecoderOwner {
  DWORD streamType = kAudioStreamLpcm;         // read by the engines
  DWORD frameSize = 0;                         // bytes of the last frame header parsed, 0 = unknown
  DWORD inputSampleRate = 0;                   // Hz, from the last frame header
  LONGLONG frameDuration = 0;                  // 100-ns units, from the last frame header
  AudioFrameError frameError = kAudioFrameOk;  // set by every decode call
};

// One decode call's output: the engine appends at output and counts what it
// wrote in bytesProduced (the filter clears it before the call).
struct AudioOutputBlock {
  DWORD bytesProduced = 0;
  DWORD bytesFree = 0;  // room behind output, kept by the filter
  DWORD scratch = 0;
  DWORD reserved = 0;
  DWORD framesToDecode = 1;  // always 1
  BYTE *output = nullptr;    // write pointer, advanced by the engine
};
