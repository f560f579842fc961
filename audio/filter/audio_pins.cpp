// The pins of the audio decoder and its media types: what the input takes,
// the one output type (16-bit PCM), buffer sizes and the format state that
// streaming works with.
#include <algorithm>
#include <cstring>

#include "audio_filter.h"

namespace {

constexpr DWORD kDefaultRate = 48000;

// The format head of an input type: the first 18 bytes of its WAVEFORMATEX
// (of the MPEG1WAVEFORMAT for plain audio types). A type without a format
// block gives 48 kHz stereo 16-bit. False for a head no decoder can follow.
bool InputHeadOf(const CMediaType *mt, WAVEFORMATEX *head) {
  WAVEFORMATEX h{};
  h.nChannels = 2;
  h.nSamplesPerSec = kDefaultRate;
  h.wBitsPerSample = 16;
  if (mt->formattype == FORMAT_WaveFormatEx) {
    if (mt->cbFormat < sizeof(WAVEFORMATEX) || !mt->pbFormat) return false;
    std::memcpy(&h, mt->pbFormat, sizeof h);
  }
  if (h.nChannels < 1 || h.nChannels > 8 || h.nSamplesPerSec < 8000 || h.nSamplesPerSec > 192000) return false;
  *head = h;
  return true;
}

bool IsPlainMpegAudio(const CMediaType *mt) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx) return false;
  if (mt->cbFormat < sizeof(MPEG1WAVEFORMAT) || !mt->pbFormat) return false;
  MPEG1WAVEFORMAT f;
  std::memcpy(&f, mt->pbFormat, sizeof f);
  return (f.fwHeadLayer & (ACM_MPEG_LAYER1 | ACM_MPEG_LAYER2)) && !(f.fwHeadLayer & ACM_MPEG_LAYER3);
}

bool IsLpcmBits(int bits) { return bits == 16 || bits == 20 || bits == 24; }

// The stream type an input type announces; DVD packs say AC-3 until their
// contents tell otherwise.
DWORD StreamTypeOf(const CMediaType *mt) {
  if (mt->subtype == MEDIASUBTYPE_MPEG2_AUDIO || IsPlainMpegAudio(mt)) return kAudioStreamMpeg;
  if (mt->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) return kAudioStreamLpcm;
  return kAudioStreamAc3;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter operations on media types

HRESULT CAudioDecoderFilter::CheckInputType(const CMediaType *in) {
  if (!in) return E_POINTER;
  // AC-3 arrives inside DVD packs.
  if (in->subtype == MEDIASUBTYPE_DOLBY_AC3) return E_INVALIDARG;
  WAVEFORMATEX head;
  if (in->subtype == MEDIASUBTYPE_MPEG2_AUDIO || in->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO ||
      in->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK) {
    if (!InputHeadOf(in, &head)) return E_INVALIDARG;
    if (in->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO && !IsLpcmBits(head.wBitsPerSample)) return E_INVALIDARG;
    return S_OK;
  }
  if (in->majortype == MEDIATYPE_Stream) return S_OK;
  if (in->formattype != FORMAT_WaveFormatEx || in->majortype != MEDIATYPE_Audio) return E_INVALIDARG;
  // Layer I or II: Layer III is not decoded here.
  if (!IsPlainMpegAudio(in) || !InputHeadOf(in, &head)) return E_INVALIDARG;
  return S_OK;
}

void CAudioDecoderFilter::KeepInputFormat(const CMediaType *in) {
  WAVEFORMATEX head;
  if (InputHeadOf(in, &head)) m_inputHead = head;
  m_haveMpegFormat = IsPlainMpegAudio(in);
  if (m_haveMpegFormat) std::memcpy(&m_mpegFormat, in->pbFormat, sizeof m_mpegFormat);
}

HRESULT CAudioDecoderFilter::CheckTransform(const CMediaType *in, const CMediaType *out) {
  if (!in || !out) return E_POINTER;
  if (in->subtype == MEDIASUBTYPE_DOLBY_AC3) return VFW_E_TYPE_NOT_ACCEPTED;
  DWORD type;
  if (in->subtype == MEDIASUBTYPE_MPEG2_AUDIO || IsPlainMpegAudio(in))
    type = kAudioStreamMpeg;
  else if (in->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO)
    type = kAudioStreamLpcm;
  else if (in->majortype == MEDIATYPE_DVD_ENCRYPTED_PACK)
    type = m_owner.streamType;
  else
    return VFW_E_TYPE_NOT_ACCEPTED;
  WAVEFORMATEX head;
  if (!InputHeadOf(in, &head)) return VFW_E_TYPE_NOT_ACCEPTED;
  {
    CAutoLock receive(&m_receiveLock);
    SetStreamType(type);
  }
  CMediaType want;
  if (OutputTypeFor(head, type, &want) != S_OK || !(*out == want)) return VFW_E_TYPE_NOT_ACCEPTED;
  UpdateStreamFormat();
  if (!IsStopped()) return CreateDecoders();
  return S_OK;
}

HRESULT CAudioDecoderFilter::SetMediaType(PIN_DIRECTION dir, const CMediaType *pmt) {
  if (!pmt) return E_POINTER;
  if (dir == PINDIR_OUTPUT) {
    if (pmt->formattype == FORMAT_WaveFormatEx && pmt->cbFormat >= sizeof(WAVEFORMATEX) && pmt->pbFormat) {
      WAVEFORMATEX head;
      std::memcpy(&head, pmt->pbFormat, sizeof head);
      SetOutputFormat(head);
    }
    return S_OK;
  }
  CAutoLock receive(&m_receiveLock);
  KeepInputFormat(pmt);
  SetStreamType(StreamTypeOf(pmt));
  UpdateStreamFormat();
  return S_OK;
}

void CAudioDecoderFilter::SetOutputFormat(const WAVEFORMATEX &head) {
  CAutoLock receive(&m_receiveLock);
  m_outputHead = head;
  if (m_outputHead.wBitsPerSample != 8) m_outputHead.wBitsPerSample = 16;
  UpdateStreamFormat();
}

DWORD CAudioDecoderFilter::DividerFor(DWORD streamType, DWORD sourceRate) const {
  // 96 kHz LPCM always leaves at 48 kHz.
  if (streamType == kAudioStreamLpcm && sourceRate == 96000) return 2;
  return m_settings.freqDivider;
}

void CAudioDecoderFilter::UpdateStreamFormat() {
  CAutoLock receive(&m_receiveLock);
  m_divider = DividerFor(m_owner.streamType, m_inputHead.nSamplesPerSec);
  m_lpcm.channels = m_inputHead.nChannels;
  m_lpcm.bits = IsLpcmBits(m_inputHead.wBitsPerSample) ? m_inputHead.wBitsPerSample : 16;
}

HRESULT CAudioDecoderFilter::BuildOutputType(DWORD channels, DWORD rate, CMediaType *pmt) const {
  pmt->ResetFormatBuffer();
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(kAudioOutputSampleBytes);
  WAVEFORMATEX *w = reinterpret_cast<WAVEFORMATEX *>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!w) return E_OUTOFMEMORY;
  w->wFormatTag = WAVE_FORMAT_PCM;
  w->nChannels = WORD(channels);
  w->nSamplesPerSec = rate;
  w->wBitsPerSample = 16;
  w->nBlockAlign = WORD(channels * 2);
  w->nAvgBytesPerSec = rate * w->nBlockAlign;
  w->cbSize = 0;
  return S_OK;
}

HRESULT CAudioDecoderFilter::OutputTypeFor(const WAVEFORMATEX &source, DWORD streamType, CMediaType *pmt) const {
  if (m_settings.bits == 8) return VFW_S_NO_MORE_ITEMS;
  // The engines produce at most two channels.
  DWORD channels = std::min<DWORD>(std::min<DWORD>(m_settings.channels, source.nChannels), 2);
  if (channels < 1) channels = 1;
  const DWORD rate = source.nSamplesPerSec / DividerFor(streamType, source.nSamplesPerSec);
  return BuildOutputType(channels, rate, pmt);
}

HRESULT CAudioDecoderFilter::GetMediaType(int iPosition, CMediaType *pmt) {
  if (!pmt) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return OutputTypeFor(m_inputHead, m_owner.streamType, pmt);
}

HRESULT CAudioDecoderFilter::ChangeOutputRate(IMediaSample *sample, DWORD newRate) {
  CMediaType mt;
  const DWORD rate = newRate / m_divider;
  HRESULT hr = BuildOutputType(OutputChannels(), rate, &mt);
  if (FAILED(hr)) return hr;
  std::memcpy(&m_outputHead, mt.pbFormat, sizeof m_outputHead);
  sample->SetMediaType(&mt);
  sample->SetDiscontinuity(TRUE);
  return S_OK;
}

HRESULT CAudioDecoderFilter::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  if (!pAlloc || !pProps) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *pProps, actual{};
  want.cBuffers = kAudioOutputBuffers;
  want.cbBuffer = kAudioOutputSampleBytes;
  want.cbAlign = 4;
  want.cbPrefix = 0;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer) return E_INVALIDARG;
  return S_OK;
}

// ---------------------------------------------------------------------------
// "Audio In"

CAudioInputPin::CAudioInputPin(CAudioDecoderFilter *filter, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin("Audio In", filter, lock, phr, OLESTR("Audio In")), m_filter(filter) {}

STDMETHODIMP CAudioInputPin::QueryId(LPWSTR *Id) {
  if (!Id) return E_POINTER;
  return AMGetWideString(OLESTR("In"), Id);
}

HRESULT CAudioInputPin::CheckMediaType(const CMediaType *pmt) {
  HRESULT hr = m_filter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  CAudioOutputPin *out = m_filter->OutputPin();
  if (out && out->IsConnected()) return m_filter->CheckTransform(pmt, &out->CurrentType());
  return S_OK;
}

HRESULT CAudioInputPin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  m_filter->SetMediaType(PINDIR_INPUT, pmt);
  return S_OK;
}

HRESULT CAudioInputPin::CheckConnect(IPin *pPin) {
  HRESULT hr = m_filter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CAudioInputPin::BreakConnect() {
  m_filter->BreakConnect(PINDIR_INPUT);
  CBaseInputPin::BreakConnect();
  return S_OK;
}

HRESULT CAudioInputPin::CompleteConnect(IPin *pReceivePin) {
  HRESULT hr = m_filter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CAudioInputPin::CheckStreaming() {
  CAudioOutputPin *out = m_filter->OutputPin();
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CAudioInputPin::Receive(IMediaSample *pSample) {
  CAutoLock lock(m_filter->ReceiveLock());
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_filter->Receive(pSample);
}

STDMETHODIMP CAudioInputPin::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) {
  CAutoLock lock(m_filter->ReceiveLock());
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  *nSamplesProcessed = 0;
  if (IsFlushing()) return S_FALSE;
  return m_filter->ReceiveMultiple(pSamples, nSamples, nSamplesProcessed);
}

STDMETHODIMP CAudioInputPin::EndOfStream() {
  CAutoLock lock(m_filter->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_filter->EndOfStream();
}

STDMETHODIMP CAudioInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  CAudioOutputPin *out = m_filter->OutputPin();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  CBaseInputPin::BeginFlush();
  return m_filter->BeginFlush();
}

STDMETHODIMP CAudioInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  CAudioOutputPin *out = m_filter->OutputPin();
  if (!IsConnected() || !out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_filter->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CAudioInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  return m_filter->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// "Audio Out"

CAudioOutputPin::CAudioOutputPin(CAudioDecoderFilter *filter, CCritSec *lock, HRESULT *phr)
    : CBaseOutputPin("Audio Out", filter, lock, phr, OLESTR("Audio Out")), m_filter(filter) {}

CAudioOutputPin::~CAudioOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CAudioOutputPin::QueryId(LPWSTR *Id) {
  if (!Id) return E_POINTER;
  return AMGetWideString(OLESTR("Out"), Id);
}

HRESULT CAudioOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_filter->InputPin(), &m_pPosition);
      if (FAILED(hr)) return hr;
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAudioOutputPin::CheckConnect(IPin *pPin) {
  CAudioInputPin *in = m_filter->InputPin();
  if (!in || !in->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_filter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CAudioOutputPin::BreakConnect() {
  m_filter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CAudioOutputPin::CompleteConnect(IPin *pReceivePin) {
  HRESULT hr = m_filter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CAudioOutputPin::CheckMediaType(const CMediaType *pmt) {
  CAudioInputPin *in = m_filter->InputPin();
  if (!in || !in->IsConnected()) return E_INVALIDARG;
  return m_filter->CheckTransform(&in->CurrentType(), pmt);
}

HRESULT CAudioOutputPin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  m_filter->SetMediaType(PINDIR_OUTPUT, pmt);
  return S_OK;
}

HRESULT CAudioOutputPin::GetMediaType(int iPosition, CMediaType *pmt) {
  CAutoLock lock(m_pLock);
  CAudioInputPin *in = m_filter->InputPin();
  if (!in || !in->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_filter->GetMediaType(iPosition, pmt);
}

HRESULT CAudioOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  return m_filter->DecideBufferSize(pAlloc, pProps);
}

HRESULT CAudioOutputPin::InitAllocator(IMemAllocator **ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

STDMETHODIMP CAudioOutputPin::Notify(IBaseFilter *, Quality q) { return m_filter->AlterQuality(q); }
