// The filter object: construction, settings, the display probe, pins and
// the state changes with the start and end of streaming.
#include "video_filter.h"

#include <ddraw.h>

#include <cstring>
#include <new>

#include "cpu_features.h"
#include "output_convert.h"
#include "registry_settings.h"
#include "stream_state.h"
#include "subpicture.h"

// Builds and tears down the decoder filter and drives its move between stopped and paused. The
// constructor sets defaults, reads the registry and probes DirectDraw, but leaves the pins to the
// first GetPin call and the engines and input buffer to the first StartStreaming. Pause starts
// streaming when it comes from the stopped state with both video pins connected. Stop first ends
// the waits of the decoding thread, then takes the receive lock and calls StopStreaming. Engines
// and input buffer outlive a stop and are reset for the next run; the destructor frees them.
const char g_SettingsKey[] = OVVIDEO_SETTINGS_KEY;

// Each entry is 10,000,000 divided by the frame rate: code 3 is 25 frames a second, so 400000.
// Entry 0 stands for the code without a rate.
const REFERENCE_TIME kFrameTimes[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};

CUnknown *WINAPI CVideoDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
  CVideoDecoderFilter *f = new (std::nothrow) CVideoDecoderFilter("OVVideo decoder", pUnk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

CVideoDecoderFilter::CVideoDecoderFilter(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr)
    : CBaseFilter(pName, pUnk, &m_filterLock, CLSID_OrvaneVideoDecoder, phr) {
  std::memset(&m_output.dd_caps, 0, sizeof m_output.dd_caps);
  m_request.letterbox_shift = 8;
  m_request.extra_lines = 20;
  // Auto-reset and initially unsignalled: one SetEvent releases one wait, and no explicit reset is
  // needed.
  m_stepCapture.capture_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);

  m_settings.deinterlace_mode = ReadRegistryDword("DeinterlaceMode", 1);
  m_rate.ignore_quality = ReadRegistryDword("IgnoreQMessages", 0);
  // The masks keep the two parts in separate bits, frames in bits 0 to 5 and quality in bits 28
  // and 29, so they can be joined with OR: 7 and 0x10000000 give 0x10000007.
  m_rate.frames_mask = ReadRegistryDword("VideoFramesDecoded", 7) & 0x3F;
  m_rate.quality_bits = ReadRegistryDword("VideoQuality", 0) & 0x30000000u;
  m_settings.grey_scale = ReadRegistryDword("GreyScale", 0) != 0;
  m_output.conversion_pair[0] = m_settings.grey_scale ? 13 : 11;
  m_output.conversion_pair[1] = m_settings.grey_scale ? 14 : 12;
  m_rate.decode_mode = m_rate.frames_mask | m_rate.quality_bits;
  m_request.decode_mode = m_rate.decode_mode;

  // The sub-picture properties start clear for this filter.
  std::memset(Subpicture.palette, 0, sizeof Subpicture.palette);
  Subpicture.highlight = SubpictureHighlight{};
  Subpicture.last_highlight = SubpictureHighlight{};
  Subpicture.composit_on = 0;

  ProbeDirectDraw();
  InitCpuFlags();
}

CVideoDecoderFilter::~CVideoDecoderFilter() {
  m_stepCapture.step_mode = 0;
  if (m_stepCapture.capture_event) CloseHandle(m_stepCapture.capture_event);
  m_stepCapture.capture_event = nullptr;
  // The exchange takes the handle out of the shared field in one step, so it cannot be closed
  // twice.
  if (HANDLE step = m_stepCapture.step_event.exchange(nullptr)) CloseHandle(step);
  delete m_videoIn;
  delete m_subpicIn;
  delete m_captionOut;
  delete m_videoOut;
  delete m_engine;
  delete m_subpic;
  delete[] m_input.base;
  DeleteTimestamps();
}

HRESULT CVideoDecoderFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IVideoDecoderControl) return GetInterface(static_cast<IVideoDecoderControl *>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages *>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoDecoderFilter::GetPages(CAUUID *pPages) {
  if (!pPages) return E_POINTER;
  // The count stays 0 until the allocation succeeds, so a failed call never announces pages. On
  // success the caller frees the array with CoTaskMemFree.
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pPages->pElems) return E_OUTOFMEMORY;
  pPages->cElems = 1;
  pPages->pElems[0] = CLSID_VideoDecoderPage;
  return S_OK;
}

void CVideoDecoderFilter::ProbeDirectDraw() {
  IDirectDraw *dd = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &dd, nullptr)) || !dd) return;
  IDirectDraw2 *dd2 = nullptr;
  if (FAILED(dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void **>(&dd2))) || !dd2) {
    dd->Release();
    return;
  }
  if (SUCCEEDED(dd2->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    // DirectDraw requires dwSize to be set before the call. The member copy is written only on
    // success, so its dwSize remains 0 after any failure and serves below as the sign that the
    // probe worked.
    caps.dwSize = sizeof caps;
    if (SUCCEEDED(dd2->GetCaps(&caps, nullptr))) m_output.dd_caps = caps;
  }
  dd2->Release();
  dd->Release();
  if (m_output.dd_caps.dwSize == 0) return;
  const DWORD overlay = DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC;
  // Both capability bits must be present; overlay support without FOURCC formats does not count.
  m_output.fourcc_overlay = (m_output.dd_caps.dwCaps & overlay) == overlay;
  m_output.stride_align = m_output.dd_caps.dwAlignStrideAlign;
}

// ---------------------------------------------------------------------------
// Pins

CBasePin *CVideoDecoderFilter::GetPin(int n) {
  // The four pins are made together, so m_videoIn alone tells whether they exist. If one
  // allocation fails, all are deleted and nulled, which keeps that test true and lets a later call
  // try again.
  if (!m_videoIn) {
    HRESULT hr = S_OK;
    m_videoIn = new (std::nothrow) CVideoInputPin(this, &hr);
    m_subpicIn = new (std::nothrow) CSubpicInputPin(this, &hr);
    m_videoOut = new (std::nothrow) CVideoOutputPin(this, &hr);
    m_captionOut = new (std::nothrow) CCaptionOutputPin(this, &hr);
    if (!m_videoIn || !m_subpicIn || !m_videoOut || !m_captionOut) {
      delete m_videoIn;
      delete m_subpicIn;
      delete m_videoOut;
      delete m_captionOut;
      m_videoIn = nullptr;
      m_subpicIn = nullptr;
      m_videoOut = nullptr;
      m_captionOut = nullptr;
      return nullptr;
    }
  }
  // These numbers must match the order of kIds in FindPin, which passes its table index here.
  switch (n) {
    case 0: return m_videoIn;
    case 1: return m_subpicIn;
    case 2: return m_videoOut;
    case 3: return m_captionOut;
    default: return nullptr;
  }
}

STDMETHODIMP CVideoDecoderFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return VFW_E_NOT_FOUND;
  static const char *const kIds[4] = {"VidIn", "SubIn", "Out", "L21Out"};
  const std::string id = platform::WideToUtf8(Id);
  for (int i = 0; i < 4; ++i) {
    if (id != kIds[i]) continue;
    CBasePin *pin = GetPin(i);
    if (!pin) return E_OUTOFMEMORY;
    *ppPin = pin;
    // The caller receives its own reference and must release it.
    pin->AddRef();
    return S_OK;
  }
  return VFW_E_NOT_FOUND;
}

HRESULT CVideoDecoderFilter::CheckConnect(PIN_DIRECTION, IPin *) { return S_OK; }
HRESULT CVideoDecoderFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CVideoDecoderFilter::CompleteConnect(PIN_DIRECTION, IPin *) { return S_OK; }

// ---------------------------------------------------------------------------
// State changes

STDMETHODIMP CVideoDecoderFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Paused) return S_OK;
  // With no input connected no stream will arrive to end, so the outputs are told here. The flag
  // limits this to once until Stop clears it.
  if (!m_videoIn || !m_videoIn->IsConnected()) {
    if (m_videoOut && !m_output.end_of_stream_sent) {
      m_videoOut->DeliverEndOfStream();
      if (m_captionOut) m_captionOut->DeliverEndOfStream();
      m_output.end_of_stream_sent = 1;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!m_videoOut || !m_videoOut->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  HRESULT hr = S_OK;
  // Only a start from stopped sets up streaming; a pause while running keeps the engine and the
  // buffered input.
  if (m_State == State_Stopped) hr = StartStreaming();
  if (m_stepCapture.step_mode)
    if (HANDLE step = m_stepCapture.step_event.load()) SetEvent(step);
  // The base class activates the pins, so it is called after StartStreaming has made the engine
  // and buffer. If that failed, the state stays stopped.
  if (SUCCEEDED(hr)) return CBaseFilter::Pause();
  return hr;
}

STDMETHODIMP CVideoDecoderFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  if (m_videoIn && m_videoIn->IsConnected() && m_videoOut && m_videoOut->IsConnected()) {
    m_videoIn->Inactive();
    // A decode step may wait for the step event or for an output buffer
    // while holding the receive lock: end both waits first.
    m_stepCapture.step_abort = true;
    if (HANDLE step = m_stepCapture.step_event.load()) SetEvent(step);
    m_videoOut->Inactive();
    if (m_captionOut && m_captionOut->IsConnected()) m_captionOut->Inactive();
    if (m_subpicIn && m_subpicIn->IsConnected()) m_subpicIn->Inactive();
    // Taken only now, since a decode step still waiting would hold this lock and Stop would never
    // get it.
    CAutoLock receive(&m_receiveLock);
    HRESULT hr = StopStreaming();
    if (SUCCEEDED(hr)) {
      m_State = State_Stopped;
      m_output.end_of_stream_sent = 0;
    }
    return hr;
  }
  m_State = State_Stopped;
  m_output.end_of_stream_sent = 0;
  return S_OK;
}

HRESULT CVideoDecoderFilter::StartStreaming() {
  if (HANDLE old = m_stepCapture.step_event.exchange(nullptr)) CloseHandle(old);
  // Opens an event that must already exist under this name. A null result is no error; the code
  // that signals the event tests the handle first.
  m_stepCapture.step_event = OpenEventA(EVENT_ALL_ACCESS, TRUE, OVVIDEO_STEP_EVENT);
  m_stepCapture.step_abort = false;
  if (!m_engine) {
    HRESULT hr = S_OK;
    m_engine = new (std::nothrow) CMpeg2Decoder(this, &hr);
    if (!m_engine) return E_OUTOFMEMORY;
    // The constructor reports failure through hr, so a half-made engine is dropped and the next
    // start builds a new one.
    if (FAILED(hr)) {
      delete m_engine;
      m_engine = nullptr;
      return hr;
    }
    m_engine->SetConverter(&m_subpicConverter);
  }
  m_engine->Reset();
  if (!m_subpic) m_subpic = new (std::nothrow) CSubpicDecoder(this);
  if (!m_input.base) {
    // The slack lies beyond the recorded capacity, so bit reads past the last buffered byte stay
    // inside the allocation. The trailing parentheses zero the memory.
    m_input.base = new (std::nothrow) BYTE[kInputCapacity + kInputSlack]();
    m_input.capacity = m_input.base ? kInputCapacity : 0;
  }
  if (!m_input.base || !m_subpic || !m_subpic->Ready()) {
    delete m_engine;
    m_engine = nullptr;
    return E_OUTOFMEMORY;
  }
  m_output.applied_aspect_x = 4;
  m_output.applied_aspect_y = 3;
  m_rate.decode_mode = m_rate.frames_mask | m_rate.quality_bits;
  m_request.decode_mode = m_rate.decode_mode;
  // The negotiated output type decides the rows; the stream's size stands in
  // only while none has been chosen.
  m_request.output_width = LONG(StreamWidth());
  if (m_output.output_stride == 0) m_request.output_height = LONG(StreamHeight());
  ResetStreamState();
  m_subpic->Reset();
  m_rate.votes[0] = m_rate.votes[1] = m_rate.votes[2] = 0;
  m_rate.last_i_interval = m_rate.interval_sum = 0;
  m_rate.field_sum = 0;
  m_rate.pictures_since_i = m_rate.fields_since_i = 0;
  m_rate.last_i_time = 0;
  m_rate.have_last_i = false;
  m_rate.quality_level = 3;
  m_times.last_stop_time = 0;
  // The largest signed 64-bit value, in effect no limit.
  m_times.remaining_span = 0x7FFFFFFFFFFFFFFFll;
  const DWORD mode = m_settings.requested_output_mode;
  if (!Mpeg2() && (mode == OVVIDEO_OUTPUT_TWO_IMAGES || mode == OVVIDEO_OUTPUT_TWO_FIELDS))
    m_output.format_may_change = 1;
  return S_OK;
}

HRESULT CVideoDecoderFilter::StopStreaming() {
  HANDLE step = m_stepCapture.step_event.exchange(nullptr);
  if (step) {
    if (m_stepCapture.step_mode) {
      SetEvent(step);
      // Gives a thread woken by the event time to finish with the handle before it is closed.
      Sleep(100);
    }
    CloseHandle(step);
  }
  DeleteTimestamps();
  return S_OK;
}

void CVideoDecoderFilter::DeleteTimestamps() {
  while (TimestampNode *n = m_times.queue.RemoveHead()) delete n;
  // Cleared along with the queue, so no stamp of the ended run carries over.
  m_times.open_stamp = nullptr;
}
