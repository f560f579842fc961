#include "support.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace testing_dshow {

TempRegistry::TempRegistry() {
  char dir[] = "/tmp/ovdshowXXXXXX";
  if (mkdtemp(dir)) dir_ = dir;
  path_ = dir_ + "/registry";
  setenv("OV_REGISTRY", path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
  unsetenv("OV_REGISTRY");
  std::string cmd = "rm -rf '" + dir_ + "'";
  (void)std::system(cmd.c_str());
}

std::string BinDir() { return std::string(OV_BINARY_DIR) + "/bin"; }

CMediaType MakeType(const GUID &major, const GUID &sub, ULONG sampleSize) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_None);
  mt.SetSampleSize(sampleSize);
  return mt;
}

// ---------------------------------------------------------------------------

CTestSourcePin::CTestSourcePin(CTestSource *filter, HRESULT *phr)
    : CBaseOutputPin("test source pin", filter, &filter->m_lock, phr, OLESTR("Out")), m_source(filter) {}

HRESULT CTestSourcePin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition *>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTestSourcePin::CheckMediaType(const CMediaType *pmt) {
  for (const CMediaType &t : m_source->m_types)
    if (t.majortype == pmt->majortype && t.subtype == pmt->subtype) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSourcePin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_source->m_types.size() || size_t(iPosition) >= m_source->m_proposals)
    return VFW_S_NO_MORE_ITEMS;
  *pmt = m_source->m_types[size_t(iPosition)];
  return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  lastRequest = *pProps;
  ALLOCATOR_PROPERTIES want = *pProps, actual;
  want.cBuffers = m_source->m_buffers;
  want.cbBuffer = m_source->m_bytes;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

HRESULT CTestSourcePin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  m_source->m_stop = false;
  m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  return m_thread ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTestSourcePin::Inactive() {
  m_source->m_stop = true;
  HRESULT hr = CBaseOutputPin::Inactive();  // releases a GetBuffer that waits
  if (m_thread) {
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  return hr;
}

DWORD WINAPI CTestSourcePin::ThreadProc(LPVOID self) {
  static_cast<CTestSourcePin *>(self)->Stream();
  return 0;
}

void CTestSourcePin::Stream() {
  for (int i = 0; i < m_source->m_count && !m_source->m_stop; ++i) {
    while (m_source->m_hold && !m_source->m_stop) Sleep(1);
    IMediaSample *s = nullptr;
    REFERENCE_TIME start = REFERENCE_TIME(i) * 1000, stop = start + 1000;
    HRESULT hr = GetDeliveryBuffer(&s, &start, &stop, 0);
    if (FAILED(hr)) {
      ++m_source->m_failures;
      return;  // decommitted: we are stopping
    }
    BYTE *p = nullptr;
    s->GetPointer(&p);
    std::memset(p, i & 0xFF, size_t(s->GetSize()));
    s->SetActualDataLength(s->GetSize());
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(i == 0);
    hr = Deliver(s);
    s->Release();
    if (FAILED(hr)) {
      ++m_source->m_failures;
      return;
    }
    if (hr == S_OK) {
      ++m_source->m_delivered;
      m_source->NotifyEvent(EC_USER + 1, i, 0);
    }
  }
  if (!m_source->m_stop) DeliverEndOfStream();
}

CTestSource::CTestSource(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers)
    : CBaseFilter("test source", nullptr, &m_lock, GUID_NULL),
      m_pin(nullptr),
      m_types(std::move(types)),
      m_count(count),
      m_bytes(bytes),
      m_buffers(buffers) {
  HRESULT hr = S_OK;
  m_pin = new CTestSourcePin(this, &hr);
}

CTestSource *CTestSource::Create(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers) {
  CTestSource *s = new CTestSource(std::move(types), count, bytes, buffers);
  s->AddRef();
  return s;
}

// ---------------------------------------------------------------------------

CTestSinkPin::CTestSinkPin(CTestSink *filter, HRESULT *phr)
    : CBaseInputPin("test sink pin", filter, &filter->m_lock, phr, OLESTR("In")), m_sink(filter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType *pmt) {
  if (m_sink->m_acceptSubtypes.empty()) return S_OK;
  for (const GUID &g : m_sink->m_acceptSubtypes)
    if (pmt->subtype == g) return S_OK;
  return S_FALSE;
}

HRESULT CTestSinkPin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_sink->m_proposals.size()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_sink->m_proposals[size_t(iPosition)];
  return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator **ppAllocator) {
  if (!m_sink->m_offerAllocator) {
    if (ppAllocator) *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
  return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) {
  if (!m_sink->m_requirements) return E_NOTIMPL;
  *pProps = m_sink->m_required;
  return S_OK;
}

STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) {
  m_sink->m_notified = pAllocator;
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample *pSample) {
  CAutoLock lock(&m_sink->m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  Record r;
  r.timed = SUCCEEDED(pSample->GetTime(&r.start, &r.stop));
  r.sync = pSample->IsSyncPoint() == S_OK;
  r.discontinuity = pSample->IsDiscontinuity() == S_OK;
  r.length = pSample->GetActualDataLength();
  BYTE *p = nullptr;
  pSample->GetPointer(&p);
  if (p && r.length > 0) r.first = p[0];
  {
    std::lock_guard<std::mutex> l(m_sink->m_mu);
    m_sink->m_records.push_back(r);
  }
  if (m_sink->m_delayMs) Sleep(m_sink->m_delayMs);
  return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
  CAutoLock lock(&m_sink->m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  ++m_sink->m_eos;
  return m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

STDMETHODIMP CTestSinkPin::BeginFlush() {
  ++m_sink->m_beginFlush;
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CTestSinkPin::EndFlush() {
  CAutoLock lock(&m_sink->m_receiveLock);
  ++m_sink->m_endFlush;
  return CBaseInputPin::EndFlush();
}

CTestSink::CTestSink() : CBaseFilter("test sink", nullptr, &m_lock, GUID_NULL), m_pin(nullptr) {
  HRESULT hr = S_OK;
  m_pin = new CTestSinkPin(this, &hr);
}

CTestSink *CTestSink::Create() {
  CTestSink *s = new CTestSink;
  s->AddRef();
  return s;
}

IFilterGraph *MakeGraph(std::vector<IBaseFilter *> filters) {
  IFilterGraph *g = nullptr;
  if (FAILED(CFilterGraph::Create(&g))) return nullptr;
  int n = 0;
  for (IBaseFilter *f : filters) {
    std::string name = "filter " + std::to_string(n++);
    g->AddFilter(f, platform::Utf8ToWide(name.c_str()).c_str());
  }
  return g;
}

IPin *PinOf(IBaseFilter *filter, int index) {
  IEnumPins *e = nullptr;
  filter->EnumPins(&e);
  e->Skip(ULONG(index));
  IPin *p = nullptr;
  ULONG got = 0;
  e->Next(1, &p, &got);
  e->Release();
  return got == 1 ? p : nullptr;
}

}  // namespace testing_dshow
