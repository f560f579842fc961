// The MPEG audio Layer I and II decoder: one frame per call into 16-bit PCM,
// interleaved when the frame has two channels (1152 samples per channel for
// Layer II, 384 for Layer I). A frame that cannot be decoded (a refused
// header, side information that fails the frame's CRC or runs past its end)
// yields silence of its full length, the next frame starts from silence, and
// the reader moves on to the next frame.
//
// Contract with the owner: before DecodeFrames it places AudioBitReader's
// read pointer on a sync word and its end pointer at the end of the buffered
// data, and leaves room for kMpegMaxOutputBytes at the block's output
// pointer for each frame asked for. The decoder sets the block's bytes
// produced, writes the PCM at the output pointer without moving it, and
// leaves the read pointer on the next frame's sync word (or at the end of
// the data, one byte before it when the last byte may begin a sync word).
#pragma once

#include <windows.h>

#include <mutex>

#include "audio_decoder_owner.h"
#include "mpeg_audio_header.h"
#include "mpeg_audio_subbands.h"
#include "synthesis_filter.h"

// The decoder's own lock (taken only by Reset).
using MpegAudioLock = std::mutex;

class CMpegAudioDecoder {
 public:
  explicit CMpegAudioDecoder(AudioDecoderOwner *owner);
  virtual ~CMpegAudioDecoder();
  CMpegAudioDecoder(const CMpegAudioDecoder &) = delete;
  CMpegAudioDecoder &operator=(const CMpegAudioDecoder &) = delete;

  // Takes and releases the lock; the synthesis history runs on.
  void Reset();

  // Decodes the block's frames (the owner asks for one) with mute non-zero
  // writing zeros. Returns 0, or 2 when a frame met a fault (its subbands
  // could not be created): that frame is silence and the call ends at once.
  int DecodeFrames(AudioOutputBlock *block, DWORD mute);

  // Moves the read pointer to the next 0xFF followed by a byte of 0xF0 or
  // more and clears the bit offset; 1 when found.
  int FindSync();

  // Leaves the read pointer where it is when it is on a sync word; otherwise
  // moves it to the next sync word that begins a usable header whose
  // following frame (when buffered) also begins with a sync word. 1 when
  // found.
  int Resync();

  // FindSync, then reads the header (and the CRC word of a protected frame)
  // through the bit reader. 1 for a usable header.
  int ParseHeader();

  // The header of the frame parsed last.
  const MpegAudioHeader &Header() const { return header_; }
  // The CRC word of the frame parsed last (0 for a frame without one).
  WORD CrcWord() const { return crcWord_; }
  AudioDecoderOwner *Owner() const { return owner_; }

 private:
  enum FrameResult { kFrameDecoded, kFrameFailed, kFrameCrcFailed, kFrameFault };

  FrameResult DecodeFrame(DWORD *bytes);
  FrameResult DecodeSamples(const MpegAudioHeader &h);
  bool FrameIsWhole(const BYTE *start) const;
  void DeleteSubbands();

  MpegAudioLock lock_;
  AudioDecoderOwner *owner_;
  WORD crcWord_ = 0;
  CSubband *subbands_[32] = {};
  MpegAudioHeader header_;
  MpegFrameState frame_;
  CSynthesisFilter *filters_[2] = {};
  int channels_ = 2;
  SHORT staging_[kMpegMaxOutputBytes / 2] = {};
  SHORT channelPcm_[2][kMpegMaxOutputBytes / 4] = {};  // two channels before interleaving
  DWORD lastOutputBytes_ = kMpegMaxOutputBytes;        // silence for a frame without a usable header
  AudioOutputBlock *block_ = nullptr;
  DWORD mute_ = 0;
  // Where the header of the frame parsed last began, and how far the parse
  // got: 0 no sync word, 1 too few bytes for a header, 2 refused, 3 usable.
  const BYTE *frameStart_ = nullptr;
  int parseStage_ = 0;
};
