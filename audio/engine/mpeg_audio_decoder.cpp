// The MPEG audio Layer I and II decoder: frame parsing, the subband loop
// through the synthesis filters, and the silence-and-resync failure path.
#include "mpeg_audio_decoder.h"

#include <emmintrin.h>

#include <cstring>

#include "audio_bitreader.h"

namespace {

// True when a frame can begin at p: a sync word and a usable header, and,
// when two bytes of the following frame are buffered, a sync word there too.
bool IsFrameAt(const BYTE *p, const BYTE *end) {
  MpegAudioHeader h;
  if (!ReadMpegAudioHeader(p, end, &h)) return false;
  if (static_cast<size_t>(end - p) < h.frameBytes + 2) return true;
  return IsMpegAudioSync(p + h.frameBytes);
}

// The validated sync search of Resync: the first frame from p on. Stops at a
// sync word with too few bytes behind it for a header, else at the last byte
// when it is 0xFF, else at end.
const BYTE *ScanForFrame(const BYTE *p, const BYTE *end) {
  for (; end - p >= 2; ++p) {
    if (!IsMpegAudioSync(p)) continue;
    if (end - p < 4 || IsFrameAt(p, end)) return p;
  }
  return (p < end && *p == 0xFF) ? p : end;
}

// Interleaves two channels of n samples (a multiple of 8) into out.
void InterleavePcm(const SHORT *left, const SHORT *right, int n, SHORT *out) {
  for (int i = 0; i < n; i += 8) {
    __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + i));
    __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi16(l, r));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
  }
}

}  // namespace

CMpegAudioDecoder::CMpegAudioDecoder(AudioDecoderOwner *owner) : owner_(owner) {
  filters_[0] = new CSynthesisFilter(0, 32768.0);
  filters_[1] = new CSynthesisFilter(1, 32768.0);
}

CMpegAudioDecoder::~CMpegAudioDecoder() {
  DeleteSubbands();
  delete filters_[0];
  delete filters_[1];
}

void CMpegAudioDecoder::Reset() { std::lock_guard<MpegAudioLock> hold(lock_); }

void CMpegAudioDecoder::DeleteSubbands() {
  for (CSubband *&s : subbands_) {
    delete s;
    s = nullptr;
  }
}

int CMpegAudioDecoder::FindSync() {
  AudioBitReaderState &r = AudioBitReader;
  r.bitOffset = 0;
  const BYTE *p = r.read;
  for (; r.end - p >= 2; ++p) {
    if (IsMpegAudioSync(p)) {
      r.read = p;
      return 1;
    }
  }
  r.read = (p < r.end && *p == 0xFF) ? p : r.end;
  return 0;
}

int CMpegAudioDecoder::Resync() {
  AudioBitReaderState &r = AudioBitReader;
  r.bitOffset = 0;
  if (r.end - r.read >= 2 && IsMpegAudioSync(r.read)) return 1;
  r.read = ScanForFrame(r.read, r.end);
  return (r.end - r.read >= 2) ? 1 : 0;
}

int CMpegAudioDecoder::ParseHeader() {
  AudioBitReaderState &r = AudioBitReader;
  parseStage_ = 0;
  if (!FindSync()) return 0;
  frameStart_ = r.read;
  parseStage_ = 1;
  if (r.end - r.read < 4) return 0;
  parseStage_ = 2;
  r.frameBits = 0;
  DWORD word = GetBitsCrc(32);
  MpegAudioHeader h;
  if (!ParseMpegAudioHeader(word, &h)) return 0;
  header_ = h;
  crcWord_ = h.protection ? 0 : static_cast<WORD>(GetBitsCrc(16));
  // The check word covers the header's last 16 bits and then the side
  // information up to the scale factors (the allocation, and for Layer II
  // the scale-factor selection), from a register of all ones.
  r.crc = 0xFFFF;
  UpdateCrc16(word & 0xFFFF, 16);
  parseStage_ = 3;
  return 1;
}

bool CMpegAudioDecoder::FrameIsWhole(const BYTE *start) const {
  const BYTE *end = AudioBitReader.end;
  if (static_cast<size_t>(end - start) < header_.frameBytes) return false;
  const BYTE *next = start + header_.frameBytes;
  if (next == end) return true;
  if (end - next == 1 ? *next == 0xFF : IsMpegAudioSync(next)) return true;
  // No sync word where the next frame should begin: the frame stands unless
  // another frame begins inside it, which means this one was cut short.
  for (const BYTE *q = start + 1; q < next; ++q)
    if (IsMpegAudioSync(q) && IsFrameAt(q, end)) return false;
  return true;
}

CMpegAudioDecoder::FrameResult CMpegAudioDecoder::DecodeFrame(DWORD *bytes) {
  AudioBitReaderState &r = AudioBitReader;
  *bytes = lastOutputBytes_;
  if (!ParseHeader()) {
    if (parseStage_ == 1) {
      r.read = r.end;  // a header cut off by the end of the data
    } else if (parseStage_ == 2) {
      r.read = ScanForFrame(frameStart_ + 1, r.end);
    }
    r.bitOffset = 0;
    return kFrameFailed;
  }
  const MpegAudioHeader h = header_;
  *bytes = lastOutputBytes_ = h.OutputBytes();
  if (!FrameIsWhole(frameStart_)) {
    r.read = ScanForFrame(frameStart_ + 1, r.end);
    r.bitOffset = 0;
    return kFrameFailed;
  }
  FrameResult result = DecodeSamples(h);
  DeleteSubbands();
  // The frame's length comes from its header, so nothing inside it (samples
  // or ancillary data) is taken for the next sync word.
  r.read = frameStart_ + (result == kFrameFault ? 1 : h.frameBytes);
  r.bitOffset = 0;
  return result;
}

CMpegAudioDecoder::FrameResult CMpegAudioDecoder::DecodeSamples(const MpegAudioHeader &h) {
  const bool single = h.mode == kMpegSingleChannel;
  const int selection = single ? kStoreFirst : kStoreBoth;
  channels_ = h.channels;
  frame_ = MpegFrameState();
  frame_.header = &header_;
  // One channel goes straight into the staging buffer; two are written
  // apart and interleaved at the end of the frame.
  filters_[0]->Reset();
  filters_[1]->Reset();
  filters_[0]->SetOutput(channels_ == 2 ? channelPcm_[0] : staging_, 1);
  filters_[1]->SetOutput(channels_ == 2 ? channelPcm_[1] : nullptr, 1);

  for (int sb = 0; sb < h.sblimit; ++sb) {
    MpegSubbandKind kind = single ? kSubbandSingle : sb < h.bound ? kSubbandStereo : kSubbandIntensity;
    subbands_[sb] = CreateMpegSubband(h.layer, kind, sb, &frame_);
    if (!subbands_[sb]) return kFrameFault;
  }
  ReadSideInformation(subbands_, h.sblimit, h.layer);
  if (!h.protection && AudioBitReader.crc != crcWord_) return kFrameCrcFailed;

  // A forbidden allocation, or samples that would run past the frame's
  // end, fail the frame before it touches the synthesis history.
  DWORD bits = AudioBitReader.frameBits;
  CSubband *coded[32];
  int codedCount = 0;
  for (int sb = 0; sb < h.sblimit; ++sb) {
    DWORD b = subbands_[sb]->SampleBits();
    bits += b;
    if (b) coded[codedCount++] = subbands_[sb];
  }
  if (frame_.invalid || bits > h.frameBytes * 8) return kFrameFailed;

  // Twelve rounds: each reads and stores one sample (Layer I) or one granule
  // of three (Layer II) per subband and runs one synthesis step per sample.
  // Subbands without samples have nothing to read or store and are left out.
  const int perRound = h.samples / (32 * 12);
  for (int round = 0; round < 12; ++round) {
    ReadAndStoreSamples(coded, codedCount, selection, filters_[0], filters_[1]);
    filters_[0]->Synthesize(perRound);
    if (!single) filters_[1]->Synthesize(perRound);
  }
  if (channels_ == 2) InterleavePcm(channelPcm_[0], channelPcm_[1], h.samples, staging_);
  return kFrameDecoded;
}

int CMpegAudioDecoder::DecodeFrames(AudioOutputBlock *block, DWORD mute) {
  block_ = block;
  mute_ = mute;
  DWORD produced = 0;
  for (DWORD i = 0; i < block->framesToDecode; ++i) {
    BYTE *out = block->output + produced;
    DWORD bytes = 0;
    FrameResult result = DecodeFrame(&bytes);
    if (owner_)
      owner_->frameError = result == kFrameDecoded     ? kAudioFrameOk
                           : result == kFrameCrcFailed ? kAudioFrameCrc
                                                       : kAudioFrameInvalid;
    if (result != kFrameDecoded) {
      std::memset(staging_, 0, sizeof staging_);
      std::memset(out, 0, bytes);
    } else if (mute) {
      std::memset(out, 0, bytes);
    } else {
      std::memcpy(out, staging_, bytes);
    }
    if (result == kFrameCrcFailed) {
      // A frame of the stream whose samples are lost: the next frame starts
      // from silence, as it would behind a frame of silence, rather than
      // from the history of the frame before it.
      filters_[0]->ClearHistory();
      filters_[1]->ClearHistory();
    }
    produced += bytes;
    block->bytesProduced = produced;
    if (result == kFrameFault) return 2;
  }
  Resync();
  return 0;
}
