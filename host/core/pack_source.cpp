/*
 * Feeds a parsed program stream to DirectShow decoders, with one output pin for each kind of unit.
 * The free functions turn the stream's description into media types, which each pin offers in
 * order and checks proposals against. Pause starts a thread running Stream, which reads units,
 * copies them into samples of the matching connected pin, times them by a StreamClock and delivers
 * them in batches. Stop raises m_stop, lets the base class release a waiting buffer request and
 * joins the thread.
 */
#include "pack_source.h"

#include <cstring>
#include <new>

namespace host {
namespace {

const REFERENCE_TIME kFrameTimes[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};

void FillVideoHeader(const StreamInfo &info, RECT *source, RECT *target, DWORD *bitRate, REFERENCE_TIME *frameTime,
                     BITMAPINFOHEADER *bmi) {
  *source = RECT{0, 0, info.width, info.height};
  *target = *source;
  *bitRate = info.bitRate;
  *frameTime = VideoFrameTime(info);
  bmi->biSize = sizeof(BITMAPINFOHEADER);
  bmi->biWidth = info.width;
  bmi->biHeight = info.height;
}

CMediaType WaveType(const GUID &major, const GUID &sub, const StreamInfo &info) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(info.dvd ? 2048 : 0);
  if (info.audio == AudioCoding::Mpeg) {
    MPEG1WAVEFORMAT *w = reinterpret_cast<MPEG1WAVEFORMAT *>(mt.AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
    if (!w) return mt;
    w->wfx.wFormatTag = WAVE_FORMAT_MPEG;
    w->wfx.nChannels = WORD(info.channels ? info.channels : 2);
    w->wfx.nSamplesPerSec = DWORD(info.sampleRate ? info.sampleRate : 48000);
    // Bits to bytes: 224000 bits a second give 28000. The cbSize below counts only the bytes that
    // follow the WAVEFORMATEX part.
    w->wfx.nAvgBytesPerSec = info.mpegBitRate / 8;
    w->wfx.nBlockAlign = 1;
    w->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    w->fwHeadLayer = WORD(info.mpegLayer == 1   ? ACM_MPEG_LAYER1
                          : info.mpegLayer == 3 ? ACM_MPEG_LAYER3
                                                : ACM_MPEG_LAYER2);
    w->dwHeadBitrate = info.mpegBitRate;
    w->fwHeadMode = WORD(info.channels == 1 ? ACM_MPEG_SINGLECHANNEL : ACM_MPEG_STEREO);
    return mt;
  }
  WAVEFORMATEX *w = reinterpret_cast<WAVEFORMATEX *>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!w) return mt;
  // For codings other than LPCM the tag is 0 and the subtype has to name the coding. With the
  // default figures a block is 4 bytes and a second 192000.
  w->wFormatTag = info.audio == AudioCoding::Lpcm ? WAVE_FORMAT_PCM : 0;
  w->nChannels = WORD(info.channels ? info.channels : 2);
  w->nSamplesPerSec = DWORD(info.sampleRate ? info.sampleRate : 48000);
  w->wBitsPerSample = WORD(info.bitsPerSample ? info.bitsPerSample : 16);
  w->nBlockAlign = WORD(w->nChannels * w->wBitsPerSample / 8);
  w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
  return mt;
}

}  // namespace

// Code 8 is looked up as it stands, because 8 & 7 is 0 and would lose its time; code 9 reads entry
// 1.
REFERENCE_TIME VideoFrameTime(const StreamInfo &info) {
  int code = info.frameRateCode & 7;  // codes 9..15 read with bit 3 cleared, as decoders do
  return kFrameTimes[info.frameRateCode <= 8 ? info.frameRateCode : code];
}

// The list is empty when there is no video or no memory for the format block; a pin given an empty
// list accepts no type.
std::vector<CMediaType> VideoTypes(const StreamInfo &info) {
  std::vector<CMediaType> out;
  if (!info.hasVideo) return out;
  CMediaType mt;
  mt.SetType(info.dvd ? &MEDIATYPE_DVD_ENCRYPTED_PACK : &MEDIATYPE_Video);
  ULONG seq = ULONG(info.sequenceHeader.size());
  if (info.dvd) {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    mt.SetSampleSize(2048);
    // dwSequenceHeader is an array of DWORDs, so its room is rounded up to four bytes: a header of
    // 150 bytes gets 152, while cbSequenceHeader keeps the exact 150.
    ULONG bytes = ULONG(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + (seq + 3) / 4 * 4;
    MPEG2VIDEOINFO *v = reinterpret_cast<MPEG2VIDEOINFO *>(mt.AllocFormatBuffer(bytes));
    if (!v) return out;
    FillVideoHeader(info, &v->hdr.rcSource, &v->hdr.rcTarget, &v->hdr.dwBitRate, &v->hdr.AvgTimePerFrame,
                    &v->hdr.bmiHeader);
    v->hdr.dwPictAspectRatioX = info.aspectCode == 3 ? 16 : 4;
    v->hdr.dwPictAspectRatioY = info.aspectCode == 3 ? 9 : 3;
    v->cbSequenceHeader = seq;
    std::memcpy(v->dwSequenceHeader, info.sequenceHeader.data(), seq);
  } else {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Packet);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    mt.SetVariableSize();
    ULONG bytes = ULONG(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + seq;
    MPEG1VIDEOINFO *v = reinterpret_cast<MPEG1VIDEOINFO *>(mt.AllocFormatBuffer(bytes));
    if (!v) return out;
    FillVideoHeader(info, &v->hdr.rcSource, &v->hdr.rcTarget, &v->hdr.dwBitRate, &v->hdr.AvgTimePerFrame,
                    &v->hdr.bmiHeader);
    v->cbSequenceHeader = seq;
    std::memcpy(v->bSequenceHeader, info.sequenceHeader.data(), seq);
  }
  out.push_back(mt);
  return out;
}

std::vector<CMediaType> AudioTypes(const StreamInfo &info) {
  std::vector<CMediaType> out;
  if (!info.hasAudio) return out;
  // DVD packs whole; from an MPEG-1 system stream AC-3 and LPCM as the
  // payload of their substream, MPEG audio as elementary audio.
  if (info.dvd || info.audio != AudioCoding::Mpeg) {
    // GetMediaType hands these out in list order, so AC-3 is proposed under its own subtype before
    // the null one.
    switch (info.audio) {
      case AudioCoding::Ac3:
        out.push_back(WaveType(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3, info));
        out.push_back(WaveType(MEDIATYPE_DVD_ENCRYPTED_PACK, GUID_NULL, info));
        break;
      case AudioCoding::Lpcm:
        out.push_back(WaveType(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_LPCM_AUDIO, info));
        break;
      default: out.push_back(WaveType(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_AUDIO, info)); break;
    }
  } else {
    out.push_back(WaveType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO, info));
    out.push_back(WaveType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, info));
  }
  return out;
}

std::vector<CMediaType> SubpictureTypes(const StreamInfo &info) {
  std::vector<CMediaType> out;
  // A title's first sub-picture may come at any time, long after the head
  // of the stream: a DVD stream with video always has the pin.
  if (!info.dvd || !info.hasVideo) return out;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_DVD_ENCRYPTED_PACK);
  mt.SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(2048);
  out.push_back(mt);
  return out;
}

// Pairs of major type and subtype, wider than what the pin offers: VideoTypes has neither the
// plain MEDIATYPE_Video pair for DVD nor the payload subtype for MPEG-1.
std::vector<std::pair<GUID, GUID>> VideoRegistrations(const StreamInfo &info) {
  if (info.dvd)
    return {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO}, {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}};
  return {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet}, {MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload}};
}

std::vector<std::pair<GUID, GUID>> AudioRegistrations(const StreamInfo &info) {
  const GUID &sub = info.audio == AudioCoding::Ac3    ? MEDIASUBTYPE_DOLBY_AC3
                    : info.audio == AudioCoding::Lpcm ? MEDIASUBTYPE_DVD_LPCM_AUDIO
                                                      : MEDIASUBTYPE_MPEG2_AUDIO;
  if (info.dvd || info.audio != AudioCoding::Mpeg) return {{MEDIATYPE_DVD_ENCRYPTED_PACK, sub}, {MEDIATYPE_Audio, sub}};
  return {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO}, {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}};
}

// ---------------------------------------------------------------------------

CPackPin::CPackPin(CPackSource *source, HRESULT *phr, LPCWSTR name, UnitKind kind, std::vector<CMediaType> types,
                   LONG bufferBytes, LONG buffers)
    : CBaseOutputPin("pack source pin", source, source->Lock(), phr, name),
      m_source(source),
      m_kind(kind),
      m_types(std::move(types)),
      m_bufferBytes(bufferBytes),
      m_buffers(buffers) {}

// Adds IMediaPosition to what the base pin answers, so that position queries from downstream can
// be answered here.
HRESULT CPackPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition *>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts only a type equal to one the pin offers, format block included, so a decoder cannot
// settle on a changed variant.
HRESULT CPackPin::CheckMediaType(const CMediaType *pmt) {
  for (const CMediaType &t : m_types)
    if (t == *pmt && t.subtype == pmt->subtype && t.majortype == pmt->majortype) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPackPin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_types[size_t(iPosition)];
  return S_OK;
}

HRESULT CPackPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  ALLOCATOR_PROPERTIES want = *pProps, actual;
  // The other side's wishes are raised, never lowered. An allocator that then grants buffers too
  // small for a whole pack or unit is refused.
  if (want.cBuffers < m_buffers) want.cBuffers = m_buffers;
  if (want.cbBuffer < m_bufferBytes) want.cbBuffer = m_bufferBytes;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < m_bufferBytes || actual.cBuffers < 1 ? E_INVALIDARG : S_OK;
}

// The caller keeps its references and must release the samples afterwards, whatever the result.
HRESULT CPackPin::DeliverBatch(IMediaSample **samples, LONG count) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  if (count == 1) return m_pInputPin->Receive(samples[0]);
  LONG done = 0;
  return m_pInputPin->ReceiveMultiple(samples, count, &done);
}

STDMETHODIMP CPackPin::get_Duration(REFTIME *p) {
  if (!p) return E_POINTER;
  *p = double(m_source->Duration()) / UNITS;
  return S_OK;
}
// The samples' times count from the start of the one segment played, the
// start of the stream: that is where the position stands.
STDMETHODIMP CPackPin::get_CurrentPosition(REFTIME *p) {
  if (!p) return E_POINTER;
  *p = 0;
  return S_OK;
}
// The whole stream plays, to wherever it ends: there is no stop position.
// (The duration is only an estimate, and a decoder would show no sample
// times beyond a stop it was given.)
STDMETHODIMP CPackPin::get_StopTime(REFTIME *p) {
  if (!p) return E_POINTER;
  return E_NOTIMPL;
}
STDMETHODIMP CPackPin::get_PrerollTime(REFTIME *p) {
  if (!p) return E_POINTER;
  *p = 0;
  return S_OK;
}
STDMETHODIMP CPackPin::get_Rate(double *p) {
  if (!p) return E_POINTER;
  *p = 1.0;
  return S_OK;
}
STDMETHODIMP CPackPin::CanSeekForward(LONG *p) {
  if (!p) return E_POINTER;
  *p = 0;
  return S_OK;
}
STDMETHODIMP CPackPin::CanSeekBackward(LONG *p) { return CanSeekForward(p); }

// ---------------------------------------------------------------------------

CPackSource::CPackSource(ProgramStream *stream, int batch)
    : CBaseFilter("pack source", nullptr, &m_lock, GUID_NULL),
      m_stream(stream),
      m_batch(batch < 1    ? 1
              : batch > 64 ? 64
                           : batch) {
  const StreamInfo &info = stream->Info();
  // Both values are 90 kHz ticks; an end that is not after the first clock reference gives 0
  // rather than a negative length.
  m_duration = info.endPts > info.firstScr ? TicksToReferenceTime(info.endPts - info.firstScr) : 0;
  LONG bytes = info.dvd ? 2048 : LONG(info.largestUnit < 2048 ? 2048 : info.largestUnit);
  // Stream may hold nearly a whole batch undelivered for a pin, so the two extra buffers allow for
  // samples still in use downstream: a batch of 16 asks for 18.
  LONG buffers = LONG(m_batch) + 2;
  HRESULT hr = S_OK;
  if (info.hasVideo)
    m_pins.push_back(new CPackPin(this, &hr, OLESTR("Video"), UnitKind::Video, VideoTypes(info), bytes, buffers));
  if (info.hasAudio)
    m_pins.push_back(new CPackPin(this, &hr, OLESTR("Audio"), UnitKind::Audio, AudioTypes(info), bytes, buffers));
  if (!SubpictureTypes(info).empty())
    m_pins.push_back(
        new CPackPin(this, &hr, OLESTR("SubPicture"), UnitKind::Subpicture, SubpictureTypes(info), bytes, buffers));
}

CPackSource::~CPackSource() {
  // The pins share the filter's reference count, so they are deleted, not released.
  for (CPackPin *p : m_pins) delete p;
}

CPackSource *CPackSource::Create(ProgramStream *stream, int batch) {
  // Base-class objects start with a count of 0; the AddRef gives the caller the one reference it
  // owns. Null means there was no memory.
  CPackSource *s = new (std::nothrow) CPackSource(stream, batch);
  if (s) s->AddRef();
  return s;
}

CPackPin *CPackSource::PinFor(UnitKind kind) {
  for (CPackPin *p : m_pins)
    if (p->Kind() == kind) return p;
  return nullptr;
}

STDMETHODIMP CPackSource::Pause() {
  CAutoLock lock(&m_lock);
  // Read before the base call changes m_State. Only the step out of the stopped state starts a
  // thread; pausing a running filter must not start a second one.
  bool starting = m_State == State_Stopped;
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !starting) return hr;
  // The base Pause has already committed the pins' allocators, so the thread can get buffers at
  // once. m_stop must be cleared before the thread starts, or a restart would end immediately.
  m_stop = false;
  m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  if (!m_thread) {
    CBaseFilter::Stop();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CPackSource::Stop() {
  CAutoLock lock(&m_lock);
  // Set before the base Stop, so that a delivery failing because of the stop is not recorded as
  // the decoder's refusal.
  m_stop = true;
  HRESULT hr = CBaseFilter::Stop();  // decommits: a waiting GetBuffer returns
  if (m_thread) {
    // m_lock is held during this wait, so nothing the thread runs may take it, or both would wait
    // for ever.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  return hr;
}

DWORD WINAPI CPackSource::ThreadProc(LPVOID self) {
  static_cast<CPackSource *>(self)->Stream();
  return 0;
}

void CPackSource::Stream() {
  // A connected pin with its undelivered samples, each holding a reference. Unconnected pins get
  // no lane.
  struct Lane {
    CPackPin *pin;
    std::vector<IMediaSample *> pending;
    bool discontinuity = true;
    bool dead = false;
  };
  std::vector<Lane> lanes;
  for (CPackPin *p : m_pins)
    if (p->IsConnected()) lanes.push_back(Lane{p, {}, true, false});
  // Delivers a lane's batch and empties it. The references are released whatever the result, and a
  // dead lane is only emptied.
  auto flush = [&](Lane &lane) {
    if (lane.pending.empty()) return;
    HRESULT hr = lane.dead ? S_OK : lane.pin->DeliverBatch(lane.pending.data(), LONG(lane.pending.size()));
    if (FAILED(hr) && !m_stop) {
      lane.dead = true;  // the decoder refused the stream: stop feeding it
      lane.pin->m_error = hr;
    } else if (!lane.dead) {
      lane.pin->m_delivered += long(lane.pending.size());
    }
    for (IMediaSample *s : lane.pending) s->Release();
    lane.pending.clear();
  };
  const StreamInfo &info = m_stream->Info();
  for (Lane &lane : lanes) lane.pin->DeliverNewSegment(0, m_duration, 1.0);

  Unit unit;
  StreamClock clock(info.firstScr);
  // 9 / 1000 turns 100 ns units into 90 kHz ticks: 333667 becomes 3003.
  const int64_t picturePeriod = VideoFrameTime(info) * 9 / 1000;  // 90 kHz
  m_stream->Rewind();  // the stream is read by this thread only while streaming
  while (!m_stop && m_stream->Next(&unit)) {
    Lane *lane = nullptr;
    for (Lane &l : lanes)
      if (l.pin->Kind() == unit.kind) lane = &l;
    // The clock broke: the pictures start anew (the references and display
    // order of the stream before do not carry over), at times that run on.
    // The audio decoder would drop what it holds at a discontinuity, the
    // last frames before the break: the times running on are all it needs.
    if (clock.Pack(unit.scr)) {
      for (Lane &l : lanes)
        if (l.pin->Kind() != UnitKind::Audio) l.discontinuity = true;
    }
    const REFERENCE_TIME time =
        unit.hasPts ? TicksToReferenceTime(clock.Time(unit.pts, unit.kind == UnitKind::Video ? picturePeriod : 0)) : 0;
    // Tested only here, after the clock has seen the unit: dropping units of unconnected pins
    // earlier could let a break in the clock go unnoticed.
    if (!lane || lane->dead) continue;
    // An elementary audio payload of exactly one pack's size would be taken
    // for a pack downstream: it goes in two samples.
    size_t parts = (!info.dvd && unit.kind == UnitKind::Audio && unit.size == 2048) ? 2 : 1;
    size_t offset = 0;
    for (size_t part = 0; part < parts && !m_stop; ++part) {
      size_t n = parts == 1 ? unit.size : part == 0 ? 2047 : 1;
      IMediaSample *s = nullptr;
      // Waits for a free sample and fails once the allocator is decommitted; m_stop then ends the
      // outer loop as well.
      if (FAILED(lane->pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0))) break;  // stopping
      BYTE *p = nullptr;
      s->GetPointer(&p);
      // A unit larger than the sample is cut to fit, so the copy cannot run past the buffer.
      if (LONG(n) > s->GetSize()) n = size_t(s->GetSize());
      std::memcpy(p, unit.data + offset, n);
      offset += n;
      s->SetActualDataLength(LONG(n));
      // The time belongs to the start of the unit, so a second part goes without one. The 0 used
      // when there is no pts never reaches a sample.
      if (unit.hasPts && part == 0) {
        REFERENCE_TIME t = time;
        s->SetTime(&t, nullptr);
        s->SetSyncPoint(TRUE);
      }
      // Only a lane's first sample after the start or a break carries the flag; audio carries it
      // at the start alone.
      s->SetDiscontinuity(lane->discontinuity);
      lane->discontinuity = false;
      lane->pending.push_back(s);
      // Sub-pictures are few and go at once, so that they wait for their time
      // downstream rather than here.
      if (int(lane->pending.size()) >= m_batch || unit.kind == UnitKind::Subpicture) flush(*lane);
    }
  }
  for (Lane &lane : lanes) {
    if (m_stop) {
      // On a stop the pending samples are dropped undelivered, but each still needs its release to
      // return to its allocator.
      for (IMediaSample *s : lane.pending) s->Release();
      lane.pending.clear();
      continue;
    }
    // A last batch shorter than m_batch is still waiting here and must go out before the end of
    // stream.
    flush(lane);
    lane.pin->DeliverEndOfStream();  // also after a refusal, so the stream still ends
  }
}

}  // namespace host
