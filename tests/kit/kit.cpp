/*
 * Supplies the filters and helpers from which tests build a DirectShow graph and look at what
 * passes through it. A source pin either generates samples on its own thread or leaves the test to
 * push them with buffers from the connection's allocator; the sink pin turns accepted samples into
 * records. In the sink, m_receiveLock puts Receive, EndOfStream and Stop in sequence, while m_mu
 * guards just the records and the kept samples, so a test can read them during a slow Receive.
 * Where both are needed, the filter lock is taken before m_receiveLock.
 */
#include "kit.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace testkit {

TempRegistry::TempRegistry() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/ovdshowXXXXXX";
  if (mkdtemp(dir)) dir_ = dir;
  path_ = dir_ + "/registry";
  // The variable belongs to the whole process, so two of these objects alive at once would share
  // it: the later one wins, and whichever goes first unsets it. Only the path is set here; the
  // file itself is not created.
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

// The caller owns the one reference returned. With flags of 0, GetBuffer waits while all buffers
// are out, and fails once the allocator is decommitted.
IMediaSample *MakeSample(IMemAllocator *allocator, const SampleSpec &spec) {
  IMediaSample *s = nullptr;
  if (!allocator || FAILED(allocator->GetBuffer(&s, nullptr, nullptr, 0))) return nullptr;
  BYTE *p = nullptr;
  s->GetPointer(&p);
  // Copies the smaller of the two sizes: 100 bytes of data for a 64-byte buffer give a sample of
  // 64 bytes, and empty data gives a sample of length 0.
  const size_t n = spec.data.size() < size_t(s->GetSize()) ? spec.data.size() : size_t(s->GetSize());
  if (n) std::memcpy(p, spec.data.data(), n);
  s->SetActualDataLength(LONG(n));
  if (spec.timed) {
    REFERENCE_TIME start = spec.start;
    // A null stop makes the sample report a start time only, so its GetTime returns
    // VFW_S_NO_STOP_TIME.
    s->SetTime(&start, nullptr);
  }
  s->SetSyncPoint(spec.sync);
  s->SetDiscontinuity(spec.discontinuity);
  return s;
}

HRESULT Push(IMemInputPin *input, IMemAllocator *allocator, const SampleSpec &spec) {
  IMediaSample *s = MakeSample(allocator, spec);
  if (!s) return E_FAIL;
  HRESULT hr = input->Receive(s);
  // Drops the reference from MakeSample whatever Receive returned. A receiver that wants the
  // sample longer has to AddRef it.
  s->Release();
  return hr;
}

// Holds all the samples until ReceiveMultiple returns, so the allocator needs as many free buffers
// as there are specs; otherwise GetBuffer waits for one that this function itself holds. At the
// first sample that cannot be made the rest are dropped and the shorter batch is sent.
HRESULT PushBatch(IMemInputPin *input, IMemAllocator *allocator, const std::vector<SampleSpec> &specs,
                  LONG *processed) {
  std::vector<IMediaSample *> samples;
  for (const SampleSpec &spec : specs) {
    IMediaSample *s = MakeSample(allocator, spec);
    if (!s) break;
    samples.push_back(s);
  }
  LONG done = 0;
  HRESULT hr = input->ReceiveMultiple(samples.data(), LONG(samples.size()), &done);
  if (processed) *processed = done;
  for (IMediaSample *s : samples) s->Release();
  return hr;
}

// GetEvent removes what it returns, and the timeout of 0 ends the loop as soon as the queue is
// empty instead of waiting for more.
std::vector<Event> TakeEvents(IFilterGraph *graph) {
  IMediaEvent *e = nullptr;
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&e));
  std::vector<Event> all;
  Event ev;
  while (e->GetEvent(&ev.code, &ev.param1, &ev.param2, 0) == S_OK) all.push_back(ev);
  e->Release();
  return all;
}

std::vector<LONG> Codes(const std::vector<Event> &events) {
  std::vector<LONG> codes;
  for (const Event &e : events) codes.push_back(e.code);
  return codes;
}

// ---------------------------------------------------------------------------
// The source

CTestSourcePin::CTestSourcePin(CTestSource *filter, HRESULT *phr)
    : CBaseOutputPin("test source pin", filter, &filter->m_lock, phr, OLESTR("Out")), m_source(filter) {}

HRESULT CTestSourcePin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // The pin has two base classes with COM interfaces, and the cast selects the IMediaPosition one
  // for the caller.
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition *>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Compares major type and subtype only, so a type with another format block still passes. It looks
// through all of m_types, including those that m_proposals keeps GetMediaType from offering.
HRESULT CTestSourcePin::CheckMediaType(const CMediaType *pmt) {
  for (const CMediaType &t : m_source->m_types)
    if (t.majortype == pmt->majortype && t.subtype == pmt->subtype) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSourcePin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  // The default m_proposals is the largest size_t and sets no limit. With three types and
  // m_proposals of 1, position 0 is offered and position 1 ends the list.
  if (size_t(iPosition) >= m_source->m_types.size() || size_t(iPosition) >= m_source->m_proposals)
    return VFW_S_NO_MORE_ITEMS;
  *pmt = m_source->m_types[size_t(iPosition)];
  return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) {
  // Saved before the source's own values replace the count and size, so a test can see what was
  // asked for. Alignment and prefix are passed on as requested.
  lastRequest = *pProps;
  ALLOCATOR_PROPERTIES want = *pProps, actual;
  want.cBuffers = m_source->m_buffers;
  want.cbBuffer = m_source->m_bytes;
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

HRESULT CTestSourcePin::Active() {
  // The base class commits the allocator, which has to happen before the thread asks for its first
  // buffer.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Inactive leaves this flag set, so a restart must clear it before the thread looks at it.
  m_source->m_stop = false;
  if (m_source->m_fed) return S_OK;
  m_thread = CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr);
  return m_thread ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTestSourcePin::Inactive() {
  // The order matters: raise the flag, let the base class decommit the allocator, then join.
  // Waiting for the thread first could hang, since it may be blocked in GetDeliveryBuffer.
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

// Runs on the pin's thread until the count is reached, a stop is seen or a call fails. A stop also
// ends a hold, so a held source can still be joined.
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
    // Fills the buffer with the low eight bits of the index, so the receiver can tell samples
    // apart: sample 3 is all 0x03, and sample 256 is all 0x00 again.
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
    // A success code other than S_OK, such as the S_FALSE of a flushing receiver, counts neither
    // as delivered nor as a failure, and the loop goes on to the next sample.
    if (hr == S_OK) {
      ++m_source->m_delivered;
      m_source->NotifyEvent(EC_USER + 1, i, 0);
    }
  }
  // Reached by running out of samples or by a stop; the failure paths return earlier and send no
  // end of stream. A count of 0 sends it at once.
  if (!m_source->m_stop) DeliverEndOfStream();
}

CTestSource::CTestSource(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers)
    : CBaseFilter("test source", nullptr, &m_lock, GUID_NULL),
      m_pin(nullptr),
      m_types(std::move(types)),
      m_count(count),
      m_bytes(bytes),
      m_buffers(buffers) {
  // The pin is made in the body because its constructor takes the address of m_lock, and by then
  // the members exist.
  HRESULT hr = S_OK;
  m_pin = new CTestSourcePin(this, &hr);
}

CTestSource *CTestSource::Create(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers) {
  CTestSource *s = new CTestSource(std::move(types), count, bytes, buffers);
  // A new CBaseFilter starts with a count of zero, so this is the reference that the caller has to
  // release.
  s->AddRef();
  return s;
}

CTestSource *CTestSource::Fed(const CMediaType &type, LONG bytes, LONG buffers) {
  CTestSource *s = Create({type}, 0, bytes, buffers);
  // Makes Active return before it creates a thread, so the sample count of 0 is never used.
  s->m_fed = true;
  return s;
}

// ---------------------------------------------------------------------------
// The sink

CTestSinkPin::CTestSinkPin(CTestSink *filter, HRESULT *phr)
    : CBaseInputPin("test sink pin", filter, &filter->m_lock, phr, OLESTR("In")), m_sink(filter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType *pmt) {
  // The predicate, when set, decides alone and the subtype list is not consulted. Without it an
  // empty list accepts any type.
  if (m_sink->m_accept) return m_sink->m_accept(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  if (m_sink->m_acceptSubtypes.empty()) return S_OK;
  for (const GUID &g : m_sink->m_acceptSubtypes)
    if (pmt->subtype == g) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSinkPin::GetMediaType(int iPosition, CMediaType *pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (size_t(iPosition) >= m_sink->m_proposals.size()) return VFW_S_NO_MORE_ITEMS;
  *pmt = m_sink->m_proposals[size_t(iPosition)];
  return S_OK;
}

HRESULT CTestSinkPin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  // Updated only after the base class has taken the type. Receive reads picture sizes and the
  // subtype from this copy.
  if (SUCCEEDED(hr)) m_sink->m_type = *pmt;
  return hr;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator **ppAllocator) {
  if (!m_sink->m_offerAllocator) {
    // Clears the caller's pointer along with the refusal, so the output pin has to bring an
    // allocator of its own.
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
  // Noted before the base class judges the allocator, so a refused one is recorded too.
  m_sink->m_notified = pAllocator;
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample *pSample) {
  CAutoLock lock(&m_sink->m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class answers with something other than S_OK when the sink is stopped or flushing.
  // Such a sample leaves no record.
  if (hr != S_OK) return hr;
  Record r;
  AM_MEDIA_TYPE *changed = nullptr;
  if (pSample->GetMediaType(&changed) == S_OK && changed) {
    // A sample brings a type only when it changes, so the new one is stored and also describes the
    // samples that follow. It has to happen before the subtype and picture size are read below.
    m_sink->m_type = *changed;
    r.typeChanged = true;
    if (changed->formattype == FORMAT_WaveFormatEx && changed->cbFormat >= sizeof(WAVEFORMATEX))
      std::memcpy(&r.format, changed->pbFormat, sizeof r.format);
    // GetMediaType handed out an allocated copy, which the receiver must free.
    DeleteMediaType(changed);
  }
  // VFW_S_NO_STOP_TIME is a success code, so a sample with only a start time counts as timed.
  r.timed = SUCCEEDED(pSample->GetTime(&r.start, &r.stop));
  r.sync = pSample->IsSyncPoint() == S_OK;
  r.discontinuity = pSample->IsDiscontinuity() == S_OK;
  r.length = pSample->GetActualDataLength();
  BYTE *p = nullptr;
  pSample->GetPointer(&p);
  if (p && r.length > 0) {
    r.first = p[0];
    r.bytes.assign(p, p + r.length);
  }
  const CMediaType &type = m_sink->m_type;
  r.subtype = type.subtype;
  // The size check comes before the cast, as a type can name a format and carry a shorter block.
  // For other formats width and height stay 0; a negative biHeight is recorded with its sign.
  if (type.pbFormat && type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    const BITMAPINFOHEADER &bmi = reinterpret_cast<const VIDEOINFOHEADER2 *>(type.pbFormat)->bmiHeader;
    r.width = bmi.biWidth, r.height = bmi.biHeight;
  } else if (type.pbFormat && type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    const BITMAPINFOHEADER &bmi = reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat)->bmiHeader;
    r.width = bmi.biWidth, r.height = bmi.biHeight;
  }
  IMediaSample *released = nullptr;
  {
    std::lock_guard<std::mutex> l(m_sink->m_mu);
    m_sink->m_records.push_back(std::move(r));
    // Read once, because a test may change the atomic while this sample is being handled.
    const CTestSink::Keep keep = m_sink->m_keep;
    if (keep != CTestSink::Keep::None) {
      // The sink's own reference, which keeps the buffer out of the allocator's pool after the
      // caller releases the sample.
      pSample->AddRef();
      if (keep == CTestSink::Keep::Last && !m_sink->m_kept.empty()) {
        released = m_sink->m_kept.back();
        m_sink->m_kept.clear();
      }
      m_sink->m_kept.push_back(pSample);
    }
  }
  // Released outside m_mu, because handing a buffer back runs allocator code and may wake an
  // upstream thread.
  if (released) released->Release();
  // m_receiveLock is still held here, so Stop and EndOfStream wait out the delay too.
  if (DWORD delay = m_sink->m_delayMs) Sleep(delay);
  return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
  // Lets a Receive in progress finish first, so the end of stream is counted after the last
  // sample.
  CAutoLock lock(&m_sink->m_receiveLock);
  if (m_sink->m_eosOnlyWhileStreaming) {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
  }
  ++m_sink->m_eos;
  return m_sink->m_completeOnEos ? m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0) : S_OK;
}

STDMETHODIMP CTestSinkPin::BeginFlush() {
  // Takes no m_receiveLock: a flush has to get through while a Receive is still in progress.
  ++m_sink->m_beginFlush;
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CTestSinkPin::EndFlush() {
  {
    // Not held across the base class's EndFlush, which takes the filter lock:
    // Stop takes the two the other way round.
    CAutoLock lock(&m_sink->m_receiveLock);
    // Getting the lock means that a Receive in progress has returned, so no old sample is still
    // being recorded when the base class ends the flush.
    ++m_sink->m_endFlush;
  }
  return CBaseInputPin::EndFlush();
}

CTestSink::CTestSink() : CBaseFilter("test sink", nullptr, &m_lock, GUID_NULL), m_pin(nullptr) {
  HRESULT hr = S_OK;
  m_pin = new CTestSinkPin(this, &hr);
}

CTestSink::~CTestSink() {
  ReleaseKept();
  delete m_pin;
}

CTestSink *CTestSink::Create() {
  CTestSink *s = new CTestSink;
  s->AddRef();
  return s;
}

CTestSink *CTestSink::Create(std::vector<GUID> accept, std::vector<CMediaType> proposals) {
  CTestSink *s = Create();
  s->m_acceptSubtypes = std::move(accept);
  s->m_proposals = std::move(proposals);
  return s;
}

STDMETHODIMP CTestSink::Stop() {
  CAutoLock lock(&m_lock);
  if (m_pin->IsConnected()) m_pin->Inactive();  // releases an upstream filter waiting for a buffer
  // Stopped before waiting for a Receive in progress: an end of stream that
  // comes in meanwhile is one of a stopped sink.
  m_State = State_Stopped;
  // Kept samples are released only after a Receive in progress is over, or it could add another
  // one behind ReleaseKept.
  CAutoLock receive(&m_receiveLock);
  ReleaseKept();
  return S_OK;
}

void CTestSink::ReleaseKept() {
  std::vector<IMediaSample *> kept;
  {
    std::lock_guard<std::mutex> l(m_mu);
    // The swap empties the list under the lock and the releases follow outside it, for the same
    // reason as in Receive. A second call finds an empty list and does nothing.
    kept.swap(m_kept);
  }
  for (IMediaSample *s : kept) s->Release();
}

IFilterGraph *MakeGraph(std::vector<IBaseFilter *> filters) {
  IFilterGraph *g = nullptr;
  if (FAILED(CFilterGraph::Create(&g))) return nullptr;
  int n = 0;
  for (IBaseFilter *f : filters) {
    // The names number the filters in the order given, from "filter 0", which keeps them distinct
    // within the graph.
    std::string name = "filter " + std::to_string(n++);
    g->AddFilter(f, platform::Utf8ToWide(name.c_str()).c_str());
  }
  return g;
}

IMemInputPin *MemInput(IBaseFilter *filter, int index) {
  IPin *pin = PinOf(filter, index);
  IMemInputPin *in = nullptr;
  if (pin) {
    pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&in));
    // The interface holds a reference of its own, so the one from PinOf can go. The result stays
    // null when there is no such pin or it lacks IMemInputPin.
    pin->Release();
  }
  return in;
}

IPin *PinOf(IBaseFilter *filter, int index) {
  IEnumPins *e = nullptr;
  filter->EnumPins(&e);
  // The index counts from 0: index 1 skips one pin and fetches the next. Past the last pin nothing
  // is fetched and the result is null.
  e->Skip(ULONG(index));
  IPin *p = nullptr;
  ULONG got = 0;
  e->Next(1, &p, &got);
  e->Release();
  return got == 1 ? p : nullptr;
}

}  // namespace testkit
