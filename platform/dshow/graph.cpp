// The filter graph and the system clock.
#include <filtergraph.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <new>

namespace {

// Keeps a set of filters, connects their pins, moves them together between stopped, paused and
// running, and collects the events they send. It also supplies a clock and a class factory for the
// standard allocator. The recursive m_stateLock guards the filter list, state and clock;
// m_eventLock guards the event queue and the completion record. Where both are needed, m_stateLock
// is taken first. Filters report through NotifyFrom, which takes only m_eventLock, so a streaming
// thread can send events during a state change. Starting from stopped records the renderers, and
// WaitForCompletion waits until they have all reported or an abort arrives.
class CSystemClock : public CUnknown, public IReferenceClock {
 public:
  CSystemClock() : CUnknown("system clock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetTime(REFERENCE_TIME *pTime) override {
    if (!pTime) return E_POINTER;
    // The steady clock doesn't jump when the system time is set. REFERENCE_TIME counts units of
    // 100 ns, so 1,500,000 ns becomes 15,000.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    *pTime = ns / 100;
    return S_OK;
  }
  // This clock can only be read: a filter that wants to wait for a time must do its own waiting
  // based on GetTime.
  STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR *) override { return E_NOTIMPL; }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR *) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// Returns the filter without a reference for the caller, or null if the pin gives none.
// QueryPinInfo hands out a counted pointer, which is released at once, so the result is good only
// while the graph keeps the filter.
IBaseFilter *OwnerOf(IPin *pin) {
  PIN_INFO info;
  if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
  IBaseFilter *f = info.pFilter;
  if (f) f->Release();  // the graph holds the filter
  return f;
}

// Calls fn for every pin of a filter.
void ForEachPin(IBaseFilter *f, const std::function<void(IPin *)> &fn) {
  IEnumPins *e = nullptr;
  // A filter whose pins can't be enumerated is treated as having none.
  if (FAILED(f->EnumPins(&e)) || !e) return;
  IPin *pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    // The pin is released right after the callback, so fn must take its own reference to keep it
    // longer.
    fn(pin);
    pin->Release();
  }
  e->Release();
}

// Serves CLSID_MemoryAllocator to CoCreateInstance in the process.
class CAllocatorFactory : public IClassFactory {
 public:
  // No AddRef is needed on the returned pointer, since the counts below are constants and no
  // Release can destroy the factory.
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory *>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives as long as the process
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must ask for IUnknown, because it needs the inner object's own
    // non-delegating one.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown *a = CMemAllocator::CreateInstance(outer, &hr);
    if (!a) return E_OUTOFMEMORY;
    // Holding a reference across the query means that a failed query frees the allocator in the
    // release below.
    a->NonDelegatingAddRef();
    hr = a->NonDelegatingQueryInterface(riid, ppv);
    a->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// On success the caller owns one reference to a new clock; each call makes a separate object.
HRESULT CreateSystemClock(IReferenceClock **ppClock) {
  if (!ppClock) return E_POINTER;
  CSystemClock *c = new (std::nothrow) CSystemClock;
  if (!c) return E_OUTOFMEMORY;
  c->NonDelegatingAddRef();
  HRESULT hr = c->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void **>(ppClock));
  c->NonDelegatingRelease();
  return hr;
}

// The event is manual-reset and starts unsignalled. It stays set while events are queued, until
// GetEventFrom takes the last one.
CFilterGraph::CFilterGraph()
    : CUnknown("filter graph", nullptr),
      m_state(State_Stopped),
      m_pClock(nullptr),
      m_abortCode(0),
      m_hEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

CFilterGraph::~CFilterGraph() {
  // Filters go first, because stopping them may still send events, and NotifyFrom signals
  // m_hEvent.
  Clear();
  if (m_pClock) m_pClock->Release();
  if (m_hEvent) CloseHandle(m_hEvent);
}

HRESULT CFilterGraph::Create(IFilterGraph **ppGraph) {
  if (!ppGraph) return E_POINTER;
  // Filters may ask COM for the standard allocator while in a graph.
  static const bool registered = [] {
    // The static initializer runs once per process, even when several threads create graphs. The
    // cookie is not kept because the factory is never revoked, and a failed registration doesn't
    // prevent the graph from being created.
    DWORD cookie = 0;
    return SUCCEEDED(CoRegisterClassObject(CLSID_MemoryAllocator, new CAllocatorFactory, CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie));
  }();
  (void)registered;
  CFilterGraph *g = new (std::nothrow) CFilterGraph;
  if (!g) return E_OUTOFMEMORY;
  g->NonDelegatingAddRef();
  HRESULT hr = g->NonDelegatingQueryInterface(IID_IFilterGraph, reinterpret_cast<void **>(ppGraph));
  g->NonDelegatingRelease();
  return hr;
}

HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph *>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl *>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent *>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink *>(this), ppv);
  if (riid == IID_IFilterEventSink) return GetInterface(static_cast<IFilterEventSink *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Stops the graph, breaks the connections and drops the references taken in AddFilter, leaving an
// empty list.
void CFilterGraph::Clear() {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  // Stop takes m_stateLock again on this thread, which is why the mutex is recursive.
  if (m_state != State_Stopped) Stop();
  // Connected pins hold each other: break every connection first.
  for (IBaseFilter *f : m_filters) ForEachPin(f, [](IPin *p) { p->Disconnect(); });
  for (IBaseFilter *f : m_filters) {
    // The filter is told to leave before the release, since somebody else may hold it beyond the
    // life of this graph.
    f->JoinFilterGraph(nullptr, nullptr);
    f->Release();
  }
  m_filters.clear();
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter *pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  // The check compares pointers, so it catches the same filter object being added twice.
  if (std::find(m_filters.begin(), m_filters.end(), pFilter) != m_filters.end()) return VFW_E_DUPLICATE_NAME;
  // Joining comes before the reference and the list entry, so a refusal leaves nothing to undo.
  HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph *>(this), pName);
  if (FAILED(hr)) return hr;
  pFilter->AddRef();
  m_filters.push_back(pFilter);
  // A filter added after the clock was set gets it here; those already present got it from
  // SetDefaultSyncSource.
  if (m_pClock) pFilter->SetSyncSource(m_pClock);
  return S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter *pFilter) {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  auto it = std::find(m_filters.begin(), m_filters.end(), pFilter);
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // Disconnect acts on one end only, so the peer in the other filter is disconnected as well;
  // otherwise it would still regard itself as connected.
  ForEachPin(pFilter, [](IPin *p) {
    IPin *peer = nullptr;
    if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
      peer->Disconnect();
      peer->Release();
    }
    p->Disconnect();
  });
  m_filters.erase(it);
  pFilter->JoinFilterGraph(nullptr, nullptr);
  // This may be the last reference, so it is dropped after the final use of the filter.
  pFilter->Release();
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters **) { return E_NOTIMPL; }

// Returns the first filter with exactly this name, compared case-sensitively, with a reference for
// the caller.
STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter **ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  for (IBaseFilter *f : m_filters) {
    FILTER_INFO info;
    if (FAILED(f->QueryFilterInfo(&info))) continue;
    // QueryFilterInfo returns the graph pointer with a reference; without this release each search
    // would leak references to the graph.
    if (info.pGraph) info.pGraph->Release();
    if (lstrcmpW(info.achName, pName) == 0) {
      *ppFilter = f;
      f->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Works only while the graph is stopped. The output pin leads the connection, and the media type
// is passed on to it as given.
STDMETHODIMP CFilterGraph::ConnectDirect(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION d;
  if (FAILED(ppinOut->QueryDirection(&d)) || d != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin *) { return E_NOTIMPL; }

// Disconnects just the given pin; the caller has to do the same for the pin at the other end.
STDMETHODIMP CFilterGraph::Disconnect(IPin *ppin) {
  if (!ppin) return E_POINTER;
  return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  // An existing clock is reused, so repeated calls only hand it to the filters again.
  if (!m_pClock) {
    HRESULT hr = CreateSystemClock(&m_pClock);
    if (FAILED(hr)) return hr;
  }
  for (IBaseFilter *f : m_filters) f->SetSyncSource(m_pClock);
  return S_OK;
}

// Orders the filters so that each comes after those it feeds, by a depth-first walk along the
// output pins. For source, decoder, renderer the result is renderer, decoder, source. Receivers
// are thus ready before data reaches them. It takes no lock itself, so the caller must hold
// m_stateLock.
std::vector<IBaseFilter *> CFilterGraph::DownstreamFirst() {
  std::map<IBaseFilter *, std::vector<IBaseFilter *>> downstream;
  for (IBaseFilter *f : m_filters) {
    ForEachPin(f, [&](IPin *p) {
      PIN_DIRECTION d;
      IPin *peer = nullptr;
      if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_OUTPUT && SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        if (IBaseFilter *g = OwnerOf(peer)) downstream[f].push_back(g);
        peer->Release();
      }
    });
  }
  std::vector<IBaseFilter *> order;
  std::set<IBaseFilter *> seen;
  std::function<void(IBaseFilter *)> visit = [&](IBaseFilter *f) {
    // A filter reached by two paths is listed once, and a loop in the connections ends the
    // recursion instead of running forever.
    if (!seen.insert(f).second) return;
    // The nested visit may add map entries through downstream[g], but std::map keeps references to
    // existing entries valid, so this loop is not disturbed.
    for (IBaseFilter *g : downstream[f]) visit(g);
    order.push_back(f);
  };
  // Starting from each filter in turn also covers those with no connection.
  for (IBaseFilter *f : m_filters) visit(f);
  return order;
}

// Picks the filters expected to report completion: no output pin, and at least one connected pin.
// An unconnected one is left out, because WaitForCompletion would otherwise wait for a filter that
// receives no data.
std::set<IBaseFilter *> CFilterGraph::Renderers() {
  std::set<IBaseFilter *> out;
  for (IBaseFilter *f : m_filters) {
    bool hasOutput = false, connected = false;
    ForEachPin(f, [&](IPin *p) {
      PIN_DIRECTION d;
      IPin *peer = nullptr;
      if (SUCCEEDED(p->QueryDirection(&d)) && d == PINDIR_OUTPUT) hasOutput = true;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        connected = true;
        peer->Release();
      }
    });
    if (!hasOutput && connected) out.insert(f);
  }
  return out;
}

// Takes all filters to the target state and returns the first failure. tStart matters only for
// State_Running.
HRESULT CFilterGraph::ChangeState(FILTER_STATE target, REFERENCE_TIME tStart) {
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  if (target != State_Stopped && m_state == State_Stopped) {
    // The pins are asked under their filters' locks, which streaming threads
    // hold while they send events: never under the event lock.
    std::set<IBaseFilter *> renderers = Renderers();
    // Only the completion record is reset, and only when leaving the stopped state; going from
    // paused to running keeps it. Events still queued from before stay in m_events.
    std::lock_guard<std::mutex> events(m_eventLock);
    m_renderers = std::move(renderers);
    m_completed.clear();
    m_abortCode = 0;
  }
  HRESULT result = S_OK;
  // A failure doesn't cut the loop short, so when stopping, the remaining filters are still told
  // to stop.
  for (IBaseFilter *f : DownstreamFirst()) {
    HRESULT hr = target == State_Stopped ? f->Stop() : target == State_Paused ? f->Pause() : f->Run(tStart);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // A failed start leaves the graph stopped rather than half running.
  if (FAILED(result) && target != State_Stopped) {
    // Stop goes to every filter, including those that failed or had already started.
    for (IBaseFilter *f : DownstreamFirst()) f->Stop();
    m_state = State_Stopped;
    return result;
  }
  // When stopping, this is reached even if some filter reported an error, so the graph counts as
  // stopped either way.
  m_state = target;
  return result;
}

STDMETHODIMP CFilterGraph::Run() {
  // Held across both steps, so no other thread can change the state between pausing and running.
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  if (m_state == State_Running) return S_OK;
  if (m_state == State_Stopped) {
    // A stopped graph passes through paused first, so each filter has been paused before any of
    // them runs.
    HRESULT hr = ChangeState(State_Paused, 0);
    if (FAILED(hr)) return hr;
  }
  // Without a clock the filters are given a start time of 0.
  REFERENCE_TIME start = 0;
  if (m_pClock) {
    m_pClock->GetTime(&start);
    start += 10 * MILLISECONDS;  // a little time for the filters to start
  }
  return ChangeState(State_Running, start);
}

// Pausing a stopped graph starts it and so resets the completion record; pausing a running one
// does not.
STDMETHODIMP CFilterGraph::Pause() { return ChangeState(State_Paused, 0); }
STDMETHODIMP CFilterGraph::Stop() { return ChangeState(State_Stopped, 0); }

// The timeout is not used. The call may block on m_stateLock during a state change, then reports
// the last state set.
STDMETHODIMP CFilterGraph::GetState(LONG, OAFilterState *pfs) {
  if (!pfs) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lock(m_stateLock);
  *pfs = m_state;
  return S_OK;
}

STDMETHODIMP CFilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) { return NotifyFrom(nullptr, code, p1, p2); }

STDMETHODIMP CFilterGraph::NotifyFrom(IBaseFilter *sender, LONG code, LONG_PTR p1, LONG_PTR p2) {
  std::lock_guard<std::mutex> lock(m_eventLock);
  m_events.push_back(Event{code, p1, p2, sender});
  if (code == EC_COMPLETE) {
    // For EC_COMPLETE the second parameter names the filter that finished, and that one is
    // counted, not the sender argument.
    IBaseFilter *sender = reinterpret_cast<IBaseFilter *>(p2);
    // Being a set, m_completed counts a repeated report once, and filters not recorded as
    // renderers are ignored. With two renderers, the first report gives 1 of 2 and the wait goes
    // on.
    if (m_renderers.count(sender)) m_completed.insert(sender);
  } else if ((code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) && !m_abortCode) {
    // The first abort code is kept until the graph is next started from stopped.
    m_abortCode = code;
  }
  SetEvent(m_hEvent);
  // GetEventFrom and WaitForCompletion wait on the same condition for different things; waking a
  // single thread could pick one that can't proceed.
  m_eventArrived.notify_all();
  return S_OK;
}

// The handle still belongs to the graph, which closes it in its destructor; callers must not close
// it.
STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT *hEvent) {
  if (!hEvent) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG *code, LONG_PTR *p1, LONG_PTR *p2, LONG msTimeout) {
  IBaseFilter *sender;
  return GetEventFrom(code, p1, p2, &sender, msTimeout);
}

HRESULT CFilterGraph::GetEventFrom(LONG *code, LONG_PTR *p1, LONG_PTR *p2, IBaseFilter **sender, LONG msTimeout) {
  if (!code || !p1 || !p2 || !sender) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_eventLock);
  auto ready = [this] { return !m_events.empty(); };
  // A negative timeout waits without limit, and 0 only looks at the queue. On timeout the outputs
  // are left untouched.
  if (msTimeout < 0)
    m_eventArrived.wait(lock, ready);
  else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), ready))
    return E_ABORT;
  Event e = m_events.front();
  m_events.pop_front();
  // Resetting under the lock means an event arriving at the same moment can't have its signal
  // wiped out.
  if (m_events.empty()) ResetEvent(m_hEvent);
  *code = e.code;
  *p1 = e.p1;
  *p2 = e.p2;
  *sender = e.sender;
  return S_OK;
}

// Takes nothing from the queue, so the same events can still be read with GetEvent.
STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG *pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  std::unique_lock<std::mutex> lock(m_eventLock);
  if (m_renderers.empty()) return E_UNEXPECTED;  // not started, or nothing renders
  // An abort ends the wait even if renderers are still outstanding, and its code is returned in
  // place of EC_COMPLETE.
  auto done = [this] { return m_abortCode != 0 || m_completed.size() == m_renderers.size(); };
  if (msTimeout < 0)
    m_eventArrived.wait(lock, done);
  else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), done))
    return E_ABORT;
  *pEvCode = m_abortCode ? m_abortCode : EC_COMPLETE;
  return S_OK;
}
