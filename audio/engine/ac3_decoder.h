// The AC-3 engine: one sync frame per call into 6144 bytes of 16-bit stereo
// PCM (six blocks of 256 sample pairs), or into one 6144-byte IEC 61937
// burst in pass-through mode. A frame that cannot be decoded yields 6144
// bytes of silence and the reader moves on to the next sync word.
//
// Before each DecodeFrame the owner places AudioBitReader on a sync word and
// its end pointer at the end of the buffered data, with 6144 bytes of room at
// the block's output pointer. The decoding state is process-wide: one AC-3
// decode at a time in a process.
#pragma once

#include <windows.h>
#include <wxutil.h>

#include "audio_decoder_owner.h"

// Bytes of output per frame, PCM or burst.
constexpr DWORD kAc3OutputBytes = 6144;

class CAc3Decoder {
 public:
  CAc3Decoder(AudioDecoderOwner *owner, CMpegAudioDecoder *mpeg);
  ~CAc3Decoder();
  CAc3Decoder(const CAc3Decoder &) = delete;
  CAc3Decoder &operator=(const CAc3Decoder &) = delete;

  // Rebuilds the transform tables, clears the delay lines, the header and
  // the block state. Returns 0.
  int Reset();

  // Decodes the frame at AudioBitReader's read pointer into block; mute
  // non-zero yields silence. Returns 0. The read pointer is left on the next
  // sync word (or at the end of the data). The owner's frameError says why a
  // frame gave silence (a failed CRC, or data the engine refuses); mute
  // alone is no error.
  int DecodeFrame(AudioOutputBlock *block, DWORD mute);

  // Moves the read pointer to the next sync word of the owner's stream type;
  // 1 when found.
  int Resync();

  // True when the CRC of the frame just read checks (its register is 0).
  static bool IsCrcValid();

  void SetPassThrough(DWORD on) { passThrough_ = on; }
  DWORD PassThrough() const { return passThrough_; }
  void SetSurround(WORD on) { surround_ = on; }
  // 0 first channel, 1 second, 2 both as stereo, 3 both mixed.
  void SetDualMonoChannel(WORD channel) { dualMono_ = channel; }

 private:
  int DecodeSyncFrame();
  void WriteIecBurst(const BYTE *sync);

  CCritSec lock_;  // taken only by Reset
  AudioDecoderOwner *owner_;
  AudioOutputBlock *block_ = nullptr;
  [[maybe_unused]] DWORD reserved_ = 0;
  DWORD passThrough_ = 0;
  [[maybe_unused]] CMpegAudioDecoder *mpeg_;  // kept, not used
  DWORD mute_ = 0;
  AudioFrameError frameError_ = kAudioFrameOk;  // of the frame decoded last
  WORD surround_ = 0;
  WORD dualMono_ = 2;
};

// Length in bytes of the AC-3 frame whose sync word is at p, from its own
// header; 0 when the header is not complete before end, or names a sample
// rate, frame size or version this engine refuses. The owner decides from
// this whether a whole frame is buffered.
DWORD Ac3FrameBytes(const BYTE *p, const BYTE *end);
