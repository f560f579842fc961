// The pass-through test filter.
#include "passthru.h"

#include <streams.h>

#include <cstring>
#include <new>

namespace {

class CPassThru;

// The upstream end and the place where the work is done: samples, end of stream, flushes and
// segments arrive here and are passed to the output pin on the calling thread. There is no queue
// between the two pins.
class CPassInput : public CBaseInputPin {
 public:
  CPassInput(CPassThru *filter, CCritSec *lock, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  const CMediaType &Type() const { return m_mt; }
  IMemAllocator *Allocator() const { return m_pAllocator; }

 private:
  CPassThru *m_filter;
};

// The downstream end, which has no type of its own. Its type and buffer size follow from the
// input's connection, so the input must be connected first.
class CPassOutput : public CBaseOutputPin {
 public:
  CPassOutput(CPassThru *filter, CCritSec *lock, HRESULT *phr);
  ~CPassOutput() override {
    if (m_pPosition) m_pPosition->Release();
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;

 private:
  CPassThru *m_filter;
  IUnknown *m_pPosition = nullptr;
};

// Owns both pins and the two locks they share. m_filterLock covers state changes and flushes,
// m_receiveLock the stream of samples; code that needs both takes m_filterLock first, as Stop and
// EndFlush do. Taking them the other way round could deadlock.
class CPassThru : public CBaseFilter {
 public:
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
    CPassThru *f = new (std::nothrow) CPassThru(pUnk, phr);
    if (!f && phr) *phr = E_OUTOFMEMORY;
    return f;
  }
  ~CPassThru() override {
    delete m_input;
    delete m_output;
  }
  int GetPinCount() override { return 2; }
  CBasePin *GetPin(int n) override {
    // The pins are made together on the first call, and if one allocation fails both are dropped.
    // The pins rely on this pairing: each reaches the other through the filter without a null
    // check.
    if (!m_input) {
      HRESULT hr = S_OK;
      m_input = new (std::nothrow) CPassInput(this, &m_filterLock, &hr);
      m_output = new (std::nothrow) CPassOutput(this, &m_filterLock, &hr);
      if (!m_input || !m_output) {
        delete m_input;
        delete m_output;
        m_input = nullptr;
        m_output = nullptr;
        return nullptr;
      }
    }
    return n == 0 ? static_cast<CBasePin *>(m_input) : n == 1 ? static_cast<CBasePin *>(m_output) : nullptr;
  }
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_filterLock);
    if (m_State == State_Stopped) return S_OK;
    // The input goes first, which decommits its allocator, so upstream gets no more buffers from
    // it. The output is shut down only under m_receiveLock, when no Receive is using it. A Receive
    // that gets the lock later finds the filter stopped and is refused by the base class.
    if (m_input && m_input->IsConnected()) m_input->Inactive();
    CAutoLock receive(&m_receiveLock);  // waits for a Receive in progress
    if (m_output && m_output->IsConnected()) m_output->Inactive();
    m_State = State_Stopped;
    return S_OK;
  }

  CPassInput *m_input = nullptr;
  CPassOutput *m_output = nullptr;
  CCritSec m_filterLock;
  CCritSec m_receiveLock;

 private:
  CPassThru(LPUNKNOWN pUnk, HRESULT *phr)
      : CBaseFilter("pass-through test filter", pUnk, &m_filterLock, CLSID_PassThruTest, phr) {}
};

CPassInput::CPassInput(CPassThru *filter, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin("pass-through input", filter, lock, phr, OLESTR("In")), m_filter(filter) {}

HRESULT CPassInput::CheckMediaType(const CMediaType *pmt) {
  if (!pmt->IsValid()) return VFW_E_TYPE_NOT_ACCEPTED;
  // While the output is connected, a reconnect of the input may not change the type, because
  // downstream has already agreed to the old one.
  if (m_filter->m_output->IsConnected()) {
    // Only the type the output already carries.
    return *pmt == m_filter->m_output->CurrentType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// Copies the sample into a buffer of the output connection, looks for the two test marks, carries
// over times and flags, and delivers. m_receiveLock is held throughout, downstream's Receive
// included.
STDMETHODIMP CPassInput::Receive(IMediaSample *in) {
  CAutoLock lock(&m_filter->m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(in);
  if (hr != S_OK) return hr;
  IMediaSample *out = nullptr;
  hr = m_filter->m_output->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE *src = nullptr, *dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  LONG n = in->GetActualDataLength();
  // Cuts data that does not fit: 3000 bytes for a 2048-byte buffer are passed on as 2048. The
  // searches below see only the part that was copied.
  if (n > out->GetSize()) n = out->GetSize();
  if (n > 0) std::memcpy(dst, src, size_t(n));
  out->SetActualDataLength(n);
  static const char kMark[] = PASSTHRU_STREAM_ERROR_MARK;
  // The length leaves out the literal's terminating zero. The search covers one sample, so a mark
  // split over two is not found. The marked data is still delivered.
  if (n > 0 && memmem(src, size_t(n), kMark, sizeof kMark - 1))
    m_filter->NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, 0);
  static const char kConcealed[] = PASSTHRU_CONCEALED_ERROR_MARK;
  const void *concealed = n > 0 ? memmem(src, size_t(n), kConcealed, sizeof kConcealed - 1) : nullptr;
  if (concealed) {
    const BYTE *kind = static_cast<const BYTE *>(concealed) + sizeof kConcealed - 1;
    // The byte after the mark selects the event's second parameter: '3' sends 3. A mark at the
    // very end of the data, or one followed by another character, sends nothing. As '0' is
    // excluded, the parameter is never the 0 that the first mark sends.
    if (kind < src + n && *kind >= '1' && *kind <= '9')
      m_filter->NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, LONG_PTR(*kind - '0'));
  }
  REFERENCE_TIME start, stop;
  // The result decides which values are valid: both times, the start alone, or neither, in which
  // case SetTime is not called.
  hr = in->GetTime(&start, &stop);
  if (hr == S_OK)
    out->SetTime(&start, &stop);
  else if (hr == VFW_S_NO_STOP_TIME)
    out->SetTime(&start, nullptr);
  // These queries answer no with S_FALSE, which is a success code, so the comparison has to be
  // with S_OK.
  out->SetSyncPoint(in->IsSyncPoint() == S_OK);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
  out->SetPreroll(in->IsPreroll() == S_OK);
  // The result goes back upstream unchanged, so a downstream refusal reaches the sender.
  hr = m_filter->m_output->Deliver(out);
  out->Release();
  return hr;
}

STDMETHODIMP CPassInput::EndOfStream() {
  // Keeps the end of stream behind a sample that is still being delivered.
  CAutoLock lock(&m_filter->m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_filter->m_output->DeliverEndOfStream();
}

STDMETHODIMP CPassInput::BeginFlush() {
  CAutoLock lock(m_pLock);
  // The input is set to flushing before downstream hears of it, so new samples are refused.
  // m_receiveLock is not taken, because a Receive in progress may be blocked downstream and this
  // very flush has to release it.
  CBaseInputPin::BeginFlush();
  return m_filter->m_output->DeliverBeginFlush();
}

STDMETHODIMP CPassInput::EndFlush() {
  CAutoLock lock(m_pLock);
  {
    // Waits for the last Receive to leave before downstream ends its flush. The input accepts
    // samples again only after that, so none can arrive downstream while it is still flushing.
    CAutoLock receive(&m_filter->m_receiveLock);
    m_filter->m_output->DeliverEndFlush();
  }
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CPassInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_filter->m_output->DeliverNewSegment(tStart, tStop, dRate);
}

CPassOutput::CPassOutput(CPassThru *filter, CCritSec *lock, HRESULT *phr)
    : CBaseOutputPin("pass-through output", filter, lock, phr, OLESTR("Out")), m_filter(filter) {}

HRESULT CPassOutput::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      // Made on the first request and kept for the pin's life. It forwards position and seeking
      // calls through the input pin to the upstream filter. Being aggregated with the pin's owner,
      // the interfaces it returns share the pin's identity and reference count.
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_filter->m_input, &m_pPosition);
      if (FAILED(hr)) return hr;
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPassOutput::CheckConnect(IPin *pPin) {
  if (!m_filter->m_input->IsConnected()) return E_UNEXPECTED;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CPassOutput::CheckMediaType(const CMediaType *pmt) {
  if (!m_filter->m_input->IsConnected()) return E_INVALIDARG;
  // Compares whole types, format block included, since the data is copied without conversion.
  return *pmt == m_filter->m_input->Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPassOutput::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0 || !m_filter->m_input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_filter->m_input->Type();
  return S_OK;
}

// Takes the largest of the downstream request, the input type's sample size, the upstream buffer
// size and 2048, with at least four buffers. A request for 1 buffer of 1024 with upstream buffers
// of 4096 becomes 4 of 4096. Without an upstream allocator the zeroed structure has no effect.
HRESULT CPassOutput::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  ALLOCATOR_PROPERTIES upstream{};
  if (IMemAllocator *a = m_filter->m_input->Allocator()) a->GetProperties(&upstream);
  ALLOCATOR_PROPERTIES want = *pProps;
  if (want.cBuffers < 4) want.cBuffers = 4;
  LONG size = LONG(m_filter->m_input->Type().GetSampleSize());
  if (upstream.cbBuffer > size) size = upstream.cbBuffer;
  if (size < 2048) size = 2048;
  if (want.cbBuffer < size) want.cbBuffer = size;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // Fewer buffers than requested are accepted as long as there is one, but a smaller buffer is
  // not, as Receive would then cut samples.
  return actual.cbBuffer < want.cbBuffer || actual.cBuffers < 1 ? E_INVALIDARG : S_OK;
}

// Used for registration only; CheckMediaType on the input takes any valid type. The pin table
// states the number of entries by hand, so it has to change along with this list.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &GUID_NULL},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&GUID_NULL, &GUID_NULL}};

}  // namespace

// Referred to by the module's class table and registration.
static const AMOVIESETUP_PIN kPins[] = {
    {OLESTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, OLESTR("Output"), 3, kInputTypes},
    {OLESTR("Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, OLESTR("Input"), 1, kOutputTypes},
};
static const AMOVIESETUP_FILTER kSetup = {&CLSID_PassThruTest, OLESTR("Pass Through Test Filter"), MERIT_NORMAL, 2,
                                          kPins};

// The base classes' DLL code finds the filter through this table and g_cTemplates, so both names
// are fixed and the count must match the number of entries.
CFactoryTemplate g_Templates[] = {
    {OLESTR("Pass Through Test Filter"), &CLSID_PassThruTest, CPassThru::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = 1;

// The flag picks the direction: TRUE registers what the table's setup data describes, FALSE
// removes it.
HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
