// The audio decoder filter object: creation, settings, pins, state changes,
// the engines and the settings interface.
#include "audio_filter.h"

#include <new>

#include "ac3_decoder.h"
#include "audio_cpu.h"
#include "mpeg_audio_decoder.h"
#include "registry_settings.h"

// The key of the audio decoder's settings under HKEY_LOCAL_MACHINE.
const char g_SettingsKey[] = "Software\\Orvane\\DiscDeck\\OVAudio";

CUnknown *WINAPI CAudioDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
  CAudioDecoderFilter *filter = new (std::nothrow) CAudioDecoderFilter(pUnk, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CAudioDecoderFilter::CAudioDecoderFilter(LPUNKNOWN pUnk, HRESULT *phr)
    : CBaseFilter("Orvane DVD Audio Decoder", pUnk, &m_filterLock, CLSID_AudioDecoderFilter, phr) {
  ReadSettings();
  m_mode = 1;
  m_owner.streamType = kAudioStreamLpcm;
  m_reportedType = kAudioStreamLpcm;
  ovaudio::InitCpuFlags();
  m_block.framesToDecode = 1;
  m_inputHead.nChannels = 2;
  m_inputHead.nSamplesPerSec = 48000;
  m_inputHead.wBitsPerSample = 16;
  UpdateStreamFormat();
}

CAudioDecoderFilter::~CAudioDecoderFilter() {
  delete m_input;
  delete m_output;
  delete m_mpeg;
  delete m_ac3;
}

void CAudioDecoderFilter::ReadSettings() {
  Settings &s = m_settings;
  s.freqDivider = ReadRegistryDword("AudioFreqDivider", 1);
  s.channels = ReadRegistryDword("AudioChannels", 2);
  s.quality = ReadRegistryDword("AudioQuality", 0);
  s.quarterInt = ReadRegistryDword("AudioQuarterInt", 0);
  s.bits = ReadRegistryDword("AudioBits", 16);
  // A divider keeps one sample frame in so many; beyond 8 the output is no
  // longer audio worth the name, and 0 would divide by zero.
  if (s.freqDivider < 1 || s.freqDivider > 8) s.freqDivider = 1;
  if (s.quarterInt) s.freqDivider = 4;
  if (s.channels < 1) s.channels = 2;
  s.dualMono = ReadRegistryDword("DualMonoChannel", 2);
  if (s.dualMono > 3) s.dualMono = 2;
}

HRESULT CAudioDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAudioDecoderSettings) return GetInterface(static_cast<IAudioDecoderSettings *>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

bool CAudioDecoderFilter::MakePins() {
  if (m_input) return true;
  HRESULT hr = S_OK;
  m_input = new (std::nothrow) CAudioInputPin(this, &m_filterLock, &hr);
  if (!m_input) return false;
  m_output = new (std::nothrow) CAudioOutputPin(this, &m_filterLock, &hr);
  if (!m_output) {
    delete m_input;
    m_input = nullptr;
    return false;
  }
  return true;
}

CBasePin *CAudioDecoderFilter::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (!MakePins()) return nullptr;
  if (n == 0) return m_input;
  if (n == 1) return m_output;
  return nullptr;
}

STDMETHODIMP CAudioDecoderFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return VFW_E_NOT_FOUND;
  CAutoLock lock(&m_filterLock);
  if (!MakePins()) return E_OUTOFMEMORY;
  CBasePin *pin = nullptr;
  if (lstrcmpW(Id, OLESTR("In")) == 0) pin = m_input;
  if (lstrcmpW(Id, OLESTR("Out")) == 0) pin = m_output;
  if (!pin) return VFW_E_NOT_FOUND;
  *ppPin = pin;
  pin->AddRef();
  return S_OK;
}

STDMETHODIMP CAudioDecoderFilter::GetPages(CAUUID *pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) return E_OUTOFMEMORY;
  pPages->cElems = 1;
  pPages->pElems[0] = CLSID_AudioDecoderPage;
  return S_OK;
}

// ---------------------------------------------------------------------------
// State changes

STDMETHODIMP CAudioDecoderFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  const bool inputConnected = m_input && m_input->IsConnected();
  const bool outputConnected = m_output && m_output->IsConnected();
  if (!inputConnected) {
    // Nothing will arrive: downstream learns at once that the stream is over.
    if (m_output && !m_eosDelivered) {
      m_output->DeliverEndOfStream();
      m_eosDelivered = TRUE;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!outputConnected) {
    m_State = State_Paused;
    return S_OK;
  }
  if (m_State == State_Stopped) {
    HRESULT hr;
    {
      CAutoLock receive(&m_receiveLock);
      hr = StartStreaming();
    }
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CAudioDecoderFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  m_State = State_Stopped;
  if (!(m_input && m_input->IsConnected() && m_output && m_output->IsConnected())) {
    m_eosDelivered = FALSE;
    return S_OK;
  }
  m_input->Inactive();
  // Decommitting the output's allocator first releases a streaming call
  // that waits for an output buffer, so that the receive lock comes free.
  m_output->Inactive();
  CAutoLock receive(&m_receiveLock);
  if (SUCCEEDED(StopStreaming())) m_eosDelivered = FALSE;
  return S_OK;
}

HRESULT CAudioDecoderFilter::StartStreaming() {
  HRESULT hr = CreateDecoders();
  if (FAILED(hr)) return hr;
  if (m_owner.streamType == kAudioStreamMpeg && m_ac3) {
    delete m_ac3;
    m_ac3 = nullptr;
  }
  ResetDecoding();
  return S_OK;
}

HRESULT CAudioDecoderFilter::CreateDecoders() {
  CAutoLock receive(&m_receiveLock);
  switch (m_owner.streamType) {
    case kAudioStreamAc3:
      if (!m_ac3) m_ac3 = new (std::nothrow) CAc3Decoder(&m_owner, m_mpeg);
      if (!m_ac3) return E_OUTOFMEMORY;
      ApplyModeToEngine();
      break;
    case kAudioStreamMpeg:
      if (!m_mpeg) {
        try {
          m_mpeg = new CMpegAudioDecoder(&m_owner);
        } catch (const std::bad_alloc &) {
          m_mpeg = nullptr;
        }
      }
      if (!m_mpeg) return E_OUTOFMEMORY;
      break;
    default: break;
  }
  return S_OK;
}

HRESULT CAudioDecoderFilter::StopStreaming() {
  // Both locks are held by Stop: no streaming call is in progress, and the
  // engines live on until the filter goes.
  return S_OK;
}

HRESULT CAudioDecoderFilter::RestartForStreamType(DWORD type) {
  // Called on the streaming thread, which holds the receive lock once. The
  // engines change under the filter lock, which must come first: let go of
  // the receive lock, take both in order, and see whether streaming was
  // stopped meanwhile.
  m_receiveLock.Unlock();
  m_filterLock.Lock();
  m_receiveLock.Lock();
  HRESULT hr = VFW_E_WRONG_STATE;
  if (!IsStopped()) {
    SetStreamType(type);
    UpdateStreamFormat();
    hr = StartStreaming();
  }
  m_filterLock.Unlock();
  return hr;
}

bool CAudioDecoderFilter::EngineReady() const {
  switch (m_owner.streamType) {
    case kAudioStreamAc3: return m_ac3 != nullptr;
    case kAudioStreamMpeg: return m_mpeg != nullptr;
    default: return true;
  }
}

void CAudioDecoderFilter::ApplyModeToEngine() {
  if (!m_ac3) return;
  const DWORD mode = m_mode.load();
  m_ac3->SetPassThrough(mode & kAudioModePassThrough);
  m_ac3->SetSurround(WORD(mode & kAudioModeSurround));
  m_ac3->SetDualMonoChannel(WORD(m_settings.dualMono));
}

void CAudioDecoderFilter::SetStreamType(DWORD type) {
  m_owner.streamType = type;
  m_reportedType = type;
}

// ---------------------------------------------------------------------------
// Connection hooks and quality

HRESULT CAudioDecoderFilter::CheckConnect(PIN_DIRECTION, IPin *) { return S_OK; }
HRESULT CAudioDecoderFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CAudioDecoderFilter::CompleteConnect(PIN_DIRECTION, IPin *) { return S_OK; }
HRESULT CAudioDecoderFilter::AlterQuality(Quality) { return S_OK; }

// ---------------------------------------------------------------------------
// IAudioDecoderSettings

STDMETHODIMP CAudioDecoderFilter::GetMute(DWORD *pMute) {
  if (!pMute) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *pMute = m_mute.load();
  return S_OK;
}

STDMETHODIMP CAudioDecoderFilter::SetMute(DWORD mute) {
  CAutoLock lock(&m_filterLock);
  m_mute = mute;
  return S_OK;
}

STDMETHODIMP CAudioDecoderFilter::GetMode(DWORD *pMode) {
  if (!pMode) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  *pMode = m_mode.load() | ((m_reportedType.load() & 7) << 1);
  return S_OK;
}

STDMETHODIMP CAudioDecoderFilter::SetMode(DWORD mode) {
  CAutoLock lock(&m_filterLock);
  // The streaming thread hands the mode to the AC-3 engine before each
  // frame, so the next frame follows it.
  m_mode = mode;
  return S_OK;
}
