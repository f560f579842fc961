// The audio input road: packs and elementary samples into the input buffer,
// input time stamps, frame by frame through the engine of the stream type
// or the LPCM conversion, and the stamped output samples.
#include <algorithm>
#include <cstring>

#include "ac3_decoder.h"
#include "audio_bitreader.h"
#include "audio_filter.h"
#include "mpeg_audio_decoder.h"

namespace {

// Output frames of one LPCM conversion call.
constexpr DWORD kLpcmOutputFrames = 80;

// LPCM gaps: how far a time stamp may be off its 90 kHz tick, and the
// longest gap filled with silence (a longer one is a jump in the stamps, not
// missing data).
constexpr REFERENCE_TIME kStampSlack = 3 * 10000000 / 90000 / 2;
constexpr REFERENCE_TIME kLpcmMaxGap = 10000000;

}  // namespace

void CAudioDecoderFilter::ResetDecoding() {
  if (m_ac3) m_ac3->Reset();
  if (m_mpeg) m_mpeg->Reset();
  m_read = m_end = m_buffer;
  m_frameSize = 0;
  m_lastFrame = AudioFrameHeader();
  m_atFrameEnd = false;
  m_damagedLength = 0;
  m_phase = 0;
  // Without a new stamp the times run on from the last output.
  m_stamp += SamplesToTime(m_offsetSamples, m_timeRate);
  m_offsetSamples = 0;
  m_timeRate = m_inputHead.nSamplesPerSec ? m_inputHead.nSamplesPerSec : 48000;
  m_resetPending = true;
  m_lpcmTimed = false;
  m_lpcmBytes = 0;
  m_lpcmLastPayload = 0;
}

REFERENCE_TIME CAudioDecoderFilter::LpcmBytesToTime(LONGLONG bytes) const {
  const LONGLONG perSecond = LONGLONG(m_lpcm.GroupBytes()) * m_inputHead.nSamplesPerSec / m_lpcm.GroupFrames();
  return perSecond ? bytes * 10000000 / perSecond : 0;
}

// A packet's stamp belongs to a unit that begins inside it, so it lies
// between the times of the packet's first and last bytes. A stamp later than
// that, counting every byte since the first stamp, means packets went
// missing: the fewest packets of the size before the gap that bring the
// stamp inside its own packet. Their bytes come back as zeros, which keeps
// the sample frames behind the gap whole (packets need not hold whole sample
// frames) and fills the gap with silence. A stamp earlier than the count
// says the first stamp was late within its packet: the count starts
// earlier.
HRESULT CAudioDecoderFilter::RealignLpcm(IMediaSample *sample, DWORD payloadBytes) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool stamped = sample->IsSyncPoint() == S_OK && SUCCEEDED(sample->GetTime(&start, &stop));
  HRESULT hr = S_OK;
  if (stamped && !m_lpcmTimed) {
    m_lpcmTimed = true;
    m_lpcmOrigin = start;
    m_lpcmBytes = 0;
  } else if (stamped) {
    const REFERENCE_TIME late = start - (m_lpcmOrigin + LpcmBytesToTime(m_lpcmBytes));
    const REFERENCE_TIME packet = LpcmBytesToTime(m_lpcmLastPayload);
    const REFERENCE_TIME beyond = late + kStampSlack - LpcmBytesToTime(payloadBytes);  // past this packet's end
    if (late < -kLpcmMaxGap || late > kLpcmMaxGap) {
      // A jump in the stamps: count afresh from here, with the sample frame
      // cut off before it dropped.
      m_end -= BufferedBytes() % m_lpcm.GroupBytes();
      m_lpcmOrigin = start;
      m_lpcmBytes = 0;
      NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, OVAUDIO_STREAM_ERROR_LPCM_REALIGNED);
    } else if (late < 0) {
      m_lpcmOrigin += late;
    } else if (packet > 0 && beyond > 0) {
      const LONGLONG missing = (beyond + packet - 1) / packet;
      const DWORD bytes = DWORD(missing * m_lpcmLastPayload);
      m_lpcmBytes += bytes;
      hr = FillLpcmGap(bytes);
      NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, OVAUDIO_STREAM_ERROR_LPCM_REALIGNED);
    }
  }
  m_lpcmBytes += payloadBytes;
  m_lpcmLastPayload = payloadBytes;
  return hr;
}

HRESULT CAudioDecoderFilter::FillLpcmGap(DWORD bytes) {
  static const BYTE kZeros[4096] = {};
  while (bytes && !IsStopped()) {
    const BYTE *zeros = kZeros;
    DWORD n = std::min<DWORD>(bytes, sizeof kZeros), left = n;
    AppendInput(&zeros, &left);
    bytes -= n - left;
    if (!left) continue;
    // The buffer is full: play what it holds to make room.
    const DWORD buffered = BufferedBytes();
    HRESULT hr = DecodeAndDeliver(DecodeGoal::kWholeFrame);
    if (FAILED(hr)) return hr;
    if (BufferedBytes() == buffered) break;
  }
  return S_OK;
}

DWORD CAudioDecoderFilter::LpcmCallGroups() const { return kLpcmOutputFrames * m_divider / m_lpcm.GroupFrames(); }

void CAudioDecoderFilter::StampInputTime(IMediaSample *sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return;  // a sync point without a time moves nothing
  // The stamp belongs to the first frame that begins in this sample; the
  // buffered frames play before it.
  REFERENCE_TIME before;
  if (m_owner.streamType == kAudioStreamLpcm) {
    const LONGLONG frames = LONGLONG(BufferedBytes()) / m_lpcm.GroupBytes() * m_lpcm.GroupFrames();
    before = SamplesToTime(frames, m_timeRate);
  } else {
    before = BufferedFrameTime(m_owner.streamType, m_read, m_end, m_timeRate);
  }
  m_stamp = start - before;
  m_offsetSamples = 0;
}

void CAudioDecoderFilter::AppendInput(const BYTE **source, DWORD *remaining) {
  const DWORD buffered = BufferedBytes();
  const DWORD n = std::min<DWORD>(*remaining, kAudioInputBufferBytes - buffered);
  const DWORD room = DWORD(m_buffer + kAudioInputBufferBytes - m_end);
  if (room < n + m_frameSize) {
    std::memmove(m_buffer, m_read, buffered);
    m_read = m_buffer;
    m_end = m_buffer + buffered;
  }
  if (n) std::memcpy(m_end, *source, n);
  m_end += n;
  *source += n;
  *remaining -= n;
}

bool CAudioDecoderFilter::FindFrameSync() {
  if (m_owner.streamType == kAudioStreamLpcm) return false;
  // Until a frame has been decoded the data may begin inside a frame: a
  // sync word there must be followed by another where its frame ends.
  BYTE *found = const_cast<BYTE *>(FindAudioFrame(m_owner.streamType, m_read, m_end, m_frameSize == 0));
  if (found != m_read) m_atFrameEnd = false;
  m_read = found;
  return m_end - m_read >= 2;
}

CAudioDecoderFilter::Damage CAudioDecoderFilter::CheckDamagedFrame(DecodeGoal goal, AudioFrameHeader *h) {
  m_damagedLength = 0;
  const DWORD type = m_owner.streamType;
  if (!m_atFrameEnd || !m_lastFrame.bytes || m_end - m_read < 2) return Damage::kNone;
  if (IsAudioSync(type, m_read)) {
    AudioFrameHeader here;
    const AudioFrameCheck c = ReadAudioFrameHeader(type, m_read, m_end, &here);
    if (c == AudioFrameCheck::kIncomplete) return goal == DecodeGoal::kDrain ? Damage::kNone : Damage::kWait;
    if (c == AudioFrameCheck::kValid && here.rate == m_lastFrame.rate) return Damage::kNone;
  }
  // Frames like the last one (their lengths may differ by a padding slot or
  // a word) must follow, the first whole one at the old rate; up to two more
  // damaged ones may come between. Where no sync word is near the end of a
  // frame like the last one, that frame lost its sync word.
  constexpr int kSlack = 4, kLook = 3;
  const BYTE *p = m_read;
  DWORD length = 0;
  for (int k = 0; k < kLook; ++k) {
    if (size_t(m_end - p) < size_t(m_lastFrame.bytes) + kSlack + 6)
      return goal == DecodeGoal::kDrain ? Damage::kNone : Damage::kWait;
    const BYTE *sync = nullptr;
    bool confirmed = false;
    for (int d = 0; d <= 2 * kSlack && !confirmed; ++d) {
      const BYTE *q = p + int(m_lastFrame.bytes) + (d & 1 ? (d + 1) / 2 : -(d / 2));
      if (!IsAudioSync(type, q)) continue;
      AudioFrameHeader next;
      confirmed =
          ReadAudioFrameHeader(type, q, m_end, &next) == AudioFrameCheck::kValid && next.rate == m_lastFrame.rate;
      if (confirmed || !sync) sync = q;
    }
    if (!sync && !IsAudioSync(type, p + m_lastFrame.bytes - 1) && !IsAudioSync(type, p + m_lastFrame.bytes + 1))
      sync = p + m_lastFrame.bytes;
    if (!sync) return Damage::kNone;
    if (k == 0) length = DWORD(sync - m_read);
    if (confirmed) {
      *h = m_lastFrame;
      h->bytes = length;
      m_damagedLength = length;
      return Damage::kDamaged;
    }
    p = sync;
  }
  return Damage::kNone;
}

const BYTE *CAudioDecoderFilter::ParsePack(const BYTE *data, DWORD *length, DWORD *streamType) {
  AudioPackPayload p;
  if (!ParseAudioPack(data, *length, &p)) {
    *length = 0;
    return nullptr;
  }
  *length = p.length;
  *streamType = p.streamType;
  return p.data;
}

CAudioDecoderFilter::Take CAudioDecoderFilter::TakePayload(IMediaSample *sample, bool lastPackOfLongSample,
                                                           const BYTE **payload, DWORD *length, HRESULT *hr) {
  *hr = S_OK;
  BYTE *data = nullptr;
  if (FAILED(*hr = sample->GetPointer(&data)) || !data) {
    if (SUCCEEDED(*hr)) *hr = E_POINTER;
    return Take::kEnd;
  }
  const LONG size = std::min(sample->GetActualDataLength(), sample->GetSize());
  if (size <= 0) return Take::kEnd;
  // A pack, or elementary data of the current stream type.
  const bool pack = lastPackOfLongSample ? size >= kAudioPackBytes : size == kAudioPackBytes;
  if (!pack) {
    *payload = data;
    *length = DWORD(size);
    return Take::kPayload;
  }
  DWORD type = m_owner.streamType, bytes = kAudioPackBytes;
  const BYTE *p = ParsePack(data + (size - kAudioPackBytes), &bytes, &type);
  if (!p) {
    NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_INVALIDARG, 0);
    return Take::kDropped;
  }
  if (type != m_owner.streamType) {
    *hr = RestartForStreamType(type);
    if (FAILED(*hr)) return Take::kEnd;
  }
  *payload = p;
  *length = bytes;
  return Take::kPayload;
}

HRESULT CAudioDecoderFilter::Receive(IMediaSample *pSample) {
  if (!pSample) return E_POINTER;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (pSample->IsDiscontinuity() == S_OK) OnDiscontinuity();
  const BYTE *payload = nullptr;
  DWORD length = 0;
  HRESULT hr;
  Take take = TakePayload(pSample, true, &payload, &length, &hr);
  if (take != Take::kPayload) return hr;
  if (!EngineReady()) return E_UNEXPECTED;
  if (m_owner.streamType == kAudioStreamLpcm && FAILED(hr = RealignLpcm(pSample, length))) return hr;
  if (pSample->IsSyncPoint() == S_OK) StampInputTime(pSample);
  for (;;) {
    const DWORD before = length;
    AppendInput(&payload, &length);
    if (m_resetPending) {
      // Right after a reset the sample is only buffered.
      m_resetPending = false;
      if (!length) break;
    }
    const DWORD buffered = BufferedBytes();
    hr = DecodeAndDeliver(DecodeGoal::kWholeFrame);
    if (FAILED(hr)) return hr;
    if (!length || IsStopped()) break;
    // A full buffer that no decoding could shrink holds nothing usable.
    if (before == length && buffered == BufferedBytes()) m_read = m_end;
  }
  return S_OK;
}

HRESULT CAudioDecoderFilter::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) {
  *nSamplesProcessed = 0;
  if (IsStopped()) return S_OK;
  for (LONG i = 0; i < nSamples; ++i) {
    IMediaSample *sample = pSamples[i];
    if (!sample) break;
    if (sample->IsDiscontinuity() == S_OK) OnDiscontinuity();
    const BYTE *payload = nullptr;
    DWORD length = 0;
    HRESULT hr;
    Take take = TakePayload(sample, false, &payload, &length, &hr);
    if (take == Take::kEnd) break;
    ++*nSamplesProcessed;
    if (take == Take::kDropped) continue;
    if (!EngineReady()) return E_UNEXPECTED;
    m_resetPending = false;
    if (m_owner.streamType == kAudioStreamLpcm && FAILED(hr = RealignLpcm(sample, length))) return hr;
    if (sample->IsSyncPoint() == S_OK) StampInputTime(sample);
    if (kAudioInputBufferBytes - BufferedBytes() < length) DecodeAndDeliver(DecodeGoal::kBatch);
    for (;;) {
      const DWORD before = length;
      AppendInput(&payload, &length);
      if (!length || IsStopped()) break;
      const DWORD buffered = BufferedBytes();
      hr = DecodeAndDeliver(DecodeGoal::kWholeFrame);
      if (FAILED(hr)) return hr;
      if (before == length && buffered == BufferedBytes()) m_read = m_end;
    }
  }
  HRESULT hr = DecodeAndDeliver(DecodeGoal::kBatch);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CAudioDecoderFilter::EndOfStream() {
  // What is buffered still plays: every whole frame, then the reset.
  DecodeAndDeliver(DecodeGoal::kDrain);
  ResetDecoding();
  return m_output ? m_output->DeliverEndOfStream() : S_OK;
}

HRESULT CAudioDecoderFilter::BeginFlush() { return m_output ? m_output->DeliverBeginFlush() : S_OK; }

HRESULT CAudioDecoderFilter::EndFlush() {
  CAutoLock receive(&m_receiveLock);
  ResetDecoding();
  return m_output ? m_output->DeliverEndFlush() : S_OK;
}

HRESULT CAudioDecoderFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_output ? m_output->DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

// ---------------------------------------------------------------------------
// Decoding

bool CAudioDecoderFilter::FrameReady(DecodeGoal goal, AudioFrameHeader *h) {
  if (m_owner.streamType == kAudioStreamLpcm) {
    const DWORD groups = BufferedBytes() / m_lpcm.GroupBytes();
    h->rate = m_inputHead.nSamplesPerSec;
    return goal == DecodeGoal::kDrain ? groups > 0 : groups >= LpcmCallGroups();
  }
  if (!EngineReady()) return false;
  const Damage damage = CheckDamagedFrame(goal, h);
  if (damage == Damage::kWait) return false;
  if (damage == Damage::kNone) {
    if (!FindFrameSync()) return false;
    if (ReadAudioFrameHeader(m_owner.streamType, m_read, m_end, h) != AudioFrameCheck::kValid) return false;
  }
  // While streaming a frame waits for one byte behind it: the sign that the
  // packet that ends it has arrived whole.
  const size_t buffered = size_t(m_end - m_read);
  return goal == DecodeGoal::kDrain ? buffered >= h->bytes : buffered > h->bytes;
}

DWORD CAudioDecoderFilter::RoomForFrame() const {
  switch (m_owner.streamType) {
    case kAudioStreamAc3: return kAc3OutputBytes;
    case kAudioStreamMpeg: return kMpegMaxOutputBytes;
    default: return (kLpcmOutputFrames + 1) * 2 * OutputChannels();
  }
}

CAudioDecoderFilter::FrameResult CAudioDecoderFilter::ConvertLpcm(BYTE *out, DecodeGoal goal) {
  FrameResult r;
  const DWORD groupBytes = m_lpcm.GroupBytes();
  const DWORD groups = std::min(LpcmCallGroups(), BufferedBytes() / groupBytes);
  if (goal != DecodeGoal::kDrain && groups < LpcmCallGroups()) return r;
  const DWORD frames = ConvertLpcmGroups(m_lpcm, m_read, groups, out, int(OutputChannels()), m_divider, &m_phase);
  r.bytes = frames * 2 * OutputChannels();
  if (m_mute) std::memset(out, 0, r.bytes);
  r.samples = groups * m_lpcm.GroupFrames();
  m_read += size_t(groups) * groupBytes;
  m_frameSize = LpcmCallGroups() * groupBytes;
  return r;
}

CAudioDecoderFilter::FrameResult CAudioDecoderFilter::DecodeFrame(BYTE *out, const AudioFrameHeader &h,
                                                                  DecodeGoal goal) {
  if (m_owner.streamType == kAudioStreamLpcm) return ConvertLpcm(out, goal);
  FrameResult r;
  const DWORD mute = m_mute.load();
  AudioBitReaderSet(m_read, m_end);
  m_block.bytesProduced = 0;
  m_block.bytesFree = RoomForFrame();
  m_block.framesToDecode = 1;
  m_block.output = out;
  int sourceChannels = 2;
  bool passThrough = false;
  // A damaged frame is all the engine sees, so that it gives its silence
  // whether or not its sync word survived.
  if (m_damagedLength) AudioBitReaderSet(m_read, m_read + m_damagedLength);
  m_owner.frameError = kAudioFrameOk;
  if (m_owner.streamType == kAudioStreamAc3) {
    ApplyModeToEngine();
    passThrough = m_ac3->PassThrough() != 0;
    r.status = m_ac3->DecodeFrame(&m_block, mute);
  } else {
    r.status = m_mpeg->DecodeFrames(&m_block, mute);
    sourceChannels = m_mpeg->Header().channels == 1 ? 1 : 2;
  }
  // The engines leave the reader on the next sync word, inside the data; a
  // damaged frame ends where the frame found behind it begins.
  const BYTE *next = AudioBitReader.read;
  if (next < m_read || next > m_end) next = m_end;
  if (m_damagedLength) {
    next = m_read + m_damagedLength;
  } else if (size_t(next - m_read) > size_t(h.bytes) + 4 && size_t(m_end - m_read) >= h.bytes) {
    // The engine searched on behind the end its header gives: what follows
    // is judged from there (a frame whose sync word is damaged still takes
    // its place as silence).
    next = m_read + h.bytes;
  }
  const DWORD moved = DWORD(next - m_read);
  m_atFrameEnd = moved + 4 >= h.bytes && moved <= h.bytes + 4;
  m_read = const_cast<BYTE *>(next);
  m_frameSize = h.bytes;
  m_lastFrame = h;
  m_damagedLength = 0;
  if (m_owner.frameError == kAudioFrameCrc)
    r.concealed = OVAUDIO_STREAM_ERROR_CRC;
  else if (m_owner.frameError != kAudioFrameOk)
    r.concealed = OVAUDIO_STREAM_ERROR_FRAME_MUTED;
  const DWORD produced = std::min(m_block.bytesProduced, RoomForFrame());
  r.samples = produced / DWORD(2 * sourceChannels);
  r.bytes =
      passThrough ? produced : ConformPcm(out, r.samples, sourceChannels, int(OutputChannels()), m_divider, &m_phase);
  return r;
}

void CAudioDecoderFilter::DropSampleMediaType(IMediaSample *sample) {
  AM_MEDIA_TYPE *pmt = nullptr;
  if (sample->GetMediaType(&pmt) == S_OK && pmt) {
    DeleteMediaType(pmt);
    sample->SetMediaType(nullptr);
  }
}

HRESULT CAudioDecoderFilter::DeliverOutput(IMediaSample *sample, LONGLONG startSamples, LONGLONG samples, DWORD length,
                                           DWORD rate) {
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(LONG(length));
  REFERENCE_TIME start = m_stamp + SamplesToTime(startSamples, rate);
  REFERENCE_TIME stop = m_stamp + SamplesToTime(startSamples + samples, rate);
  sample->SetTime(&start, &stop);
  m_offsetSamples = startSamples + samples;
  return m_output->Deliver(sample);
}

HRESULT CAudioDecoderFilter::DecodeAndDeliver(DecodeGoal goal) {
  bool stop = false;
  while (!stop && !IsStopped() && m_output) {
    if (goal == DecodeGoal::kBatch && BufferedBytes() < 4 * m_frameSize) break;
    AudioFrameHeader h;
    if (!FrameReady(goal, &h)) break;
    IMediaSample *sample = nullptr;
    HRESULT hr = m_output->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (hr != S_OK || !sample) {
      if (sample) sample->Release();
      if (IsStopped()) return VFW_E_WRONG_STATE;  // stopping: the allocator let go of us
      NotifyEvent(hr == S_FALSE ? EC_COMPLETE : EC_ERRORABORT, hr, 0);
      return FAILED(hr) ? hr : E_FAIL;
    }
    DropSampleMediaType(sample);
    BYTE *base = nullptr;
    if (FAILED(sample->GetPointer(&base)) || !base) {
      sample->Release();
      return E_FAIL;
    }
    BYTE *write = base, *const limit = base + std::max<LONG>(sample->GetSize(), 0);

    // One output sample holds frames of one rate.
    const DWORD rate = h.rate ? h.rate : m_timeRate;
    if (rate != m_timeRate) {
      m_stamp += SamplesToTime(m_offsetSamples, m_timeRate);
      m_offsetSamples = 0;
      m_timeRate = rate;
    }
    if (rate / m_divider != m_outputHead.nSamplesPerSec) ChangeOutputRate(sample, rate);
    const LONGLONG startSamples = m_offsetSamples;
    LONGLONG samples = 0;
    do {
      if (size_t(limit - write) < RoomForFrame()) break;
      FrameResult r = DecodeFrame(write, h, goal);
      if (!r.samples && !r.bytes) break;
      write += r.bytes;
      samples += r.samples;
      if (r.status == 0 && r.concealed) NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, r.concealed);
      if (r.status != 0) {
        // The engine met a fault it could not step over: what is buffered is dropped.
        m_read = m_end;
        NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_INVALIDARG, 0);
        stop = true;
        break;
      }
    } while (!IsStopped() && FrameReady(goal, &h) && (h.rate ? h.rate : m_timeRate) == rate);

    if (!samples) {
      sample->Release();
      if (size_t(limit - base) < RoomForFrame()) {
        NotifyEvent(EC_ERRORABORT, VFW_E_BUFFER_OVERFLOW, 0);
        return VFW_E_BUFFER_OVERFLOW;
      }
      break;
    }
    hr = DeliverOutput(sample, startSamples, samples, DWORD(write - base), rate);
    sample->Release();
    if (FAILED(hr)) break;  // downstream refused it: the sample is gone, decoding ends here
  }
  return S_OK;
}
