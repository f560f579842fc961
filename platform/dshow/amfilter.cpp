// CBaseFilter, CBasePin, the enumerators and the input and output pins.
#include <streams.h>

#include <cstring>
#include <new>

namespace {
// Returns a private copy that the caller must delete[]. Null input and a failed allocation both
// give null, so a null name can mean either.
WCHAR *CopyWide(LPCWSTR s) {
  if (!s) return nullptr;
  int n = lstrlenW(s);
  WCHAR *p = new (std::nothrow) WCHAR[n + 1];
  // The copy takes n + 1 characters so that the terminator comes along: "Out" has n = 3 and copies
  // 4.
  if (p) std::memcpy(p, s, (n + 1) * sizeof(WCHAR));
  return p;
}

// Refusals that mean "not this type" rather than "not at all".
HRESULT AsTypeRefusal(HRESULT hr) {
  // S_FALSE from CheckMediaType is a success code, so it has to be turned into a failure here or
  // the caller would take the refusal for a connection. E_FAIL and E_INVALIDARG are folded in as
  // well, while E_OUTOFMEMORY, for one, passes through unchanged.
  if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) return VFW_E_TYPE_NOT_ACCEPTED;
  return hr;
}
}  // namespace

// The result comes from CoTaskMemAlloc, so the receiver frees it with CoTaskMemFree. A null psz
// yields an allocated empty string rather than a null pointer.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR *ppszReturn) {
  if (!ppszReturn) return E_POINTER;
  *ppszReturn = nullptr;
  size_t bytes = (size_t(lstrlenW(psz)) + 1) * sizeof(WCHAR);
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*ppszReturn) return E_OUTOFMEMORY;
  if (psz)
    std::memcpy(*ppszReturn, psz, bytes);
  else
    (*ppszReturn)[0] = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseFilter

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_pSinkFrom(nullptr),
      m_PinVersion(1) {}

// The trailing HRESULT pointer is ignored; nothing is reported through it.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// Only the name and the clock are owned. The graph and sink pointers carry no reference and must
// not be released here.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter *>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter *>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID *pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// Deactivates connected pins only, and ends in State_Stopped even when a pin reports an error.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin *pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT h = pin->Inactive();
        // Keeps the first failure and carries on, so one failing pin does not leave the later ones
        // active.
        if (FAILED(h) && SUCCEEDED(hr)) hr = h;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Pins are activated only on the way up from State_Stopped. Coming down from State_Running changes
// nothing but the state.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin *pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  // Reached from State_Stopped only after every connected pin has accepted Active; a failure
  // returns earlier with the state unchanged.
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before any pin is started, so that StreamTime already works from the new start time
  // inside a pin's Active or Run.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again on the same thread, so the lock has to be re-entrant. It leaves
    // m_State at State_Paused, which lets the next block run the pins.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin *pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The timeout is ignored because the state is set within Stop, Pause and Run themselves, leaving
// no pending transition to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE *State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock *pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released. If both are the same object and
  // this filter holds its last reference, the other order would destroy it.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock **pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The reference belongs to the caller. With no clock set the call still succeeds and hands back
  // null.
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime &rtStream) {
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // Both times are in 100 ns units: a clock reading of 15000000 with a start of 5000000 gives
  // 10000000, one second into the stream.
  rtStream = now - m_tStart;
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins **ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this);
  // Enumerators are built with a count of zero, so the AddRef that follows creates the caller's
  // first reference.
  if (!*ppEnum) return E_OUTOFMEMORY;
  (*ppEnum)->AddRef();
  return S_OK;
}

// Matches on the string from QueryId, which for CBasePin is the pin name. If two pins share a
// name, the one with the lower index is found.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  CAutoLock lock(m_pLock);
  for (int i = 0, n = GetPinCount(); i < n; ++i) {
    CBasePin *pin = GetPin(i);
    if (!pin) continue;
    LPWSTR pinId = nullptr;
    if (SUCCEEDED(pin->QueryId(&pinId))) {
      bool match = lstrcmpW(pinId, Id) == 0;
      // QueryId allocates a fresh string for each pin, so it is freed before the match is acted on
      // and no exit path leaks it.
      CoTaskMemFree(pinId);
      if (match) {
        *ppPin = pin;
        pin->AddRef();
        return S_OK;
      }
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO *pInfo) {
  if (!pInfo) return E_POINTER;
  if (m_pName)
    lstrcpynW(pInfo->achName, m_pName, MAX_FILTER_NAME);
  else
    pInfo->achName[0] = 0;
  pInfo->pGraph = m_pGraph;
  // The caller receives its own reference to the graph and must release it, although the filter
  // itself holds none.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  // Cleared before the queries, so that leaving the graph with a null pGraph, or joining one
  // without these interfaces, keeps no sink from the previous graph.
  m_pSink = nullptr;
  m_pSinkFrom = nullptr;
  if (pGraph) {
    // The graph keeps the filter; the filter does not keep the graph.
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&m_pSink)))) m_pSink->Release();
    if (SUCCEEDED(pGraph->QueryInterface(IID_IFilterEventSink, reinterpret_cast<void **>(&m_pSinkFrom))))
      m_pSinkFrom->Release();
  }
  delete[] m_pName;
  // A null name or a failed copy both leave m_pName null, which QueryFilterInfo reports as an
  // empty name; the join succeeds either way.
  m_pName = CopyWide(pName);
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR *) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink *sink = m_pSink;
  // Outside a graph, or in one without an event sink, events are dropped and reported as success.
  if (!sink) return S_OK;
  if (EventCode == EC_COMPLETE && EventParam2 == 0) {
    // Tell the graph which filter completed.
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
  }
  // IFilterEventSink is preferred when the graph has it, because its call also carries the sending
  // filter. It is consulted only if m_pSink was found too.
  if (IFilterEventSink *from = m_pSinkFrom) return from->NotifyFrom(this, EventCode, EventParam1, EventParam2);
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// ---------------------------------------------------------------------------
// CBasePin

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(CopyWide(pName)),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(FALSE),
      m_bCanReconnectWhenActive(FALSE),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(REFERENCE_TIME(0x7FFFFFFFFFFFFFFFll)),
      m_dRate(1.0) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin *>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no count of its own: references to it are counted on the filter. Holding a pin
// therefore keeps the whole filter alive, and releasing a pin never deletes the pin by itself.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::SetMediaType(const CMediaType *pmt) {
  HRESULT hr = m_mt.Set(*pmt);
  // Any success code from the copy becomes plain S_OK.
  return FAILED(hr) ? hr : S_OK;
}

// Two pins can connect only if their directions differ, so an output offered another output gets
// VFW_E_INVALID_DIRECTION.
HRESULT CBasePin::CheckConnect(IPin *pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin *) { return S_OK; }
// The base pin proposes no types. VFW_S_NO_MORE_ITEMS is a success code, so callers have to
// compare with S_OK instead of using SUCCEEDED.
HRESULT CBasePin::GetMediaType(int iPosition, CMediaType *) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Starts a connection from this side. A null pmt leaves the type open, a partial one narrows the
// choice, and a complete one is the only type tried.
STDMETHODIMP CBasePin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  CMediaType partial;
  if (pmt) {
    HRESULT hr = partial.Set(*pmt);
    if (FAILED(hr)) return hr;
  }
  return AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
}

// Makes one full try with one type. It either returns S_OK with both pins connected or undoes this
// pin's half before returning. refused is set only when CheckConnect fails, meaning that no other
// type could help.
HRESULT CBasePin::AttemptConnection(IPin *pReceivePin, const CMediaType *pmt, bool *refused) {
  *refused = false;
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    *refused = true;
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Anything but S_OK is a refusal, S_FALSE included, so SUCCEEDED would be too weak a test here.
  if (hr != S_OK) {
    BreakConnect();
    return AsTypeRefusal(hr);
  }
  // Set before SetMediaType, ReceiveConnection and CompleteConnect so that overrides and the peer
  // already see this pin as connected. Every failure below has to take it back.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return S_OK;
      // The peer has accepted and holds a reference to this pin by now, so it must be told to let
      // go as well.
      pReceivePin->Disconnect();
    }
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  // A generic failure is turned into a type refusal, which lets TryMediaTypes go on to the next
  // candidate without recording it as a more telling error.
  return AsTypeRefusal(hr);
}

// Tries the enumerated types in order until one connects. When they run out it returns the last
// specific failure: type refusal, VFW_E_NO_ALLOCATOR, type refusal ends as VFW_E_NO_ALLOCATOR.
HRESULT CBasePin::TryMediaTypes(IPin *pReceivePin, const CMediaType *pmt, IEnumMediaTypes *pEnum, bool *refused) {
  *refused = false;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  if (FAILED(pEnum->Reset())) return failure;
  for (;;) {
    AM_MEDIA_TYPE *pt = nullptr;
    ULONG got = 0;
    if (pEnum->Next(1, &pt, &got) != S_OK || got != 1 || !pt) return failure;
    CMediaType candidate(*pt);
    // The candidate has its own copy, so the enumerator's allocation can go before the attempt and
    // is not leaked by the continue or the returns below.
    DeleteMediaType(pt);
    if (pmt && !candidate.MatchesPartial(pmt)) continue;
    HRESULT hr = AttemptConnection(pReceivePin, &candidate, refused);
    if (SUCCEEDED(hr)) return hr;
    // The peer itself was refused, so the remaining types are not worth trying.
    if (*refused) return hr;
    if (hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_INVALIDMEDIATYPE) failure = hr;
  }
}

HRESULT CBasePin::AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt) {
  bool refused = false;
  // A complete type leaves nothing to negotiate, so neither pin's list is read.
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt, &refused);
  // A pin that cannot connect at all says so whatever the types.
  HRESULT check = CheckConnect(pReceivePin);
  // The check was only a probe. CBaseOutputPin::CheckConnect keeps the peer's IMemInputPin, and
  // this drops it again before the real attempts begin.
  BreakConnect();
  if (FAILED(check)) return check;
  HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
  // This pin's own proposals first, in order; then the receiving pin's.
  for (int round = 0; round < 2; ++round) {
    IEnumMediaTypes *pEnum = nullptr;
    HRESULT hr = round == 0 ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
    // A pin that cannot list its types only forfeits its round; the other pin's list is still
    // tried.
    if (FAILED(hr) || !pEnum) continue;
    hr = TryMediaTypes(pReceivePin, pmt, pEnum, &refused);
    pEnum->Release();
    if (SUCCEEDED(hr)) return hr;
    if (refused) return hr;
    // The general code from the second round must not hide a more specific failure found in the
    // first.
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) failure = hr;
  }
  return failure;
}

// The receiving half of AttemptConnection, called by the peer while it already counts itself
// connected. It makes the same checks in the same order, but starts no negotiation of its own.
STDMETHODIMP CBasePin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type;
  hr = type.Set(*pmt);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return AsTypeRefusal(hr);
  }
  // As on the connecting side, the peer is recorded before the hooks run and is released again if
  // either of them fails.
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  // Returned as it is; the connecting pin translates it with AsTypeRefusal.
  return hr;
}

// Takes no lock and does not check the filter state, so both are up to the caller. S_FALSE means
// there was nothing to disconnect.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  // Runs while m_Connected is still valid, so an override can reach the peer. If it fails, the
  // connection stays in place.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  // Unlike Connect, this does not consult m_bCanReconnectWhenActive: the filter has to be stopped.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin **pPin) {
  if (!pPin) return E_POINTER;
  IPin *p = m_Connected;
  *pPin = p;
  // The caller's pointer has already been set to null at this point, so it holds no stale value
  // when the error is returned.
  if (!p) return VFW_E_NOT_CONNECTED;
  p->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Zeroed so that the caller finds no stale format pointer or length in the structure.
    std::memset(pmt, 0, sizeof *pmt);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO *pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller must release pFilter, even if it wanted only the name or the direction.
  m_pFilter->AddRef();
  if (m_pName)
    lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
  else
    pInfo->achName[0] = 0;
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION *pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

// The name doubles as the identifier, so FindPin can tell pins apart only if their names differ
// within a filter.
STDMETHODIMP CBasePin::QueryId(LPWSTR *Id) { return AMGetWideString(m_pName, Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE *pmt) {
  if (!pmt) return E_POINTER;
  CMediaType type;
  // A type that cannot be copied is reported as not accepted, not as an error.
  if (FAILED(type.Set(*pmt))) return S_FALSE;
  HRESULT hr = CheckMediaType(&type);
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes **ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
  if (!*ppEnum) return E_OUTOFMEMORY;
  (*ppEnum)->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Only records the segment. Passing it downstream is a separate call, DeliverNewSegment on the
// output pin.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter *, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl *piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;  // not AddRef'd, as the sink outlives the pin
  return S_OK;
}

// ---------------------------------------------------------------------------
// Enumerators

CEnumPins::CEnumPins(CBaseFilter *pFilter, ULONG position) : m_pFilter(pFilter), m_Position(position), m_cRef(0) {
  // The reference keeps the filter, and with it the pins, alive for as long as the enumerator is
  // held.
  m_pFilter->AddRef();
}
CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IEnumPins) return E_NOINTERFACE;
  *ppv = static_cast<IEnumPins *>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return ++m_cRef; }
STDMETHODIMP_(ULONG) CEnumPins::Release() {
  ULONG r = --m_cRef;
  if (r == 0) delete this;
  return r;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) {
  if (!ppPins) return E_POINTER;
  // The count may be left out only when asking for a single pin, where the return code alone tells
  // whether one was delivered.
  if (cPins > 1 && !pcFetched) return E_INVALIDARG;
  ULONG got = 0;
  int count = m_pFilter->GetPinCount();
  while (got < cPins && int(m_Position) < count) {
    // The position moves on even when GetPin returns null. With three pins of which the second is
    // null, Next(3) delivers two and returns S_FALSE.
    CBasePin *pin = m_pFilter->GetPin(int(m_Position++));
    if (!pin) continue;
    ppPins[got] = pin;
    pin->AddRef();
    ++got;
  }
  if (pcFetched) *pcFetched = got;
  return got == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  m_Position += cPins;
  // Landing exactly on the end still counts as success: with three pins, Skip(3) from the start
  // gives S_OK and Skip(4) gives S_FALSE.
  return int(m_Position) <= m_pFilter->GetPinCount() ? S_OK : S_FALSE;
}
STDMETHODIMP CEnumPins::Reset() {
  m_Position = 0;
  return S_OK;
}
STDMETHODIMP CEnumPins::Clone(IEnumPins **ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, m_Position);
  if (!*ppEnum) return E_OUTOFMEMORY;
  (*ppEnum)->AddRef();
  return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin *pPin, ULONG position) : m_pPin(pPin), m_Position(position), m_cRef(0) {
  // This ends up as a reference on the pin's filter, so an open type enumerator keeps the filter
  // alive too.
  m_pPin->AddRef();
}
CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IEnumMediaTypes) return E_NOINTERFACE;
  *ppv = static_cast<IEnumMediaTypes *>(this);
  AddRef();
  return S_OK;
}
STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return ++m_cRef; }
STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
  ULONG r = --m_cRef;
  if (r == 0) delete this;
  return r;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
  ULONG got = 0;
  while (got < cMediaTypes) {
    CMediaType mt;
    // Types have no count up front; the first index that does not answer S_OK ends the list.
    if (m_pPin->GetMediaType(int(m_Position), &mt) != S_OK) break;
    ++m_Position;
    AM_MEDIA_TYPE *p = CreateMediaType(&mt);
    if (!p) break;
    // Each entry is a separate allocation which the caller frees with DeleteMediaType, as
    // TryMediaTypes does.
    ppMediaTypes[got++] = p;
  }
  if (pcFetched) *pcFetched = got;
  return got == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  m_Position += cMediaTypes;
  CMediaType mt;
  // Probes the last type skipped over: Skip(2) from the start asks for index 1, and S_OK there
  // means that both existed.
  return m_pPin->GetMediaType(int(m_Position) - 1, &mt) == S_OK ? S_OK : S_FALSE;
}
STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  return S_OK;
}
STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes **ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, m_Position);
  if (!*ppEnum) return E_OUTOFMEMORY;
  (*ppEnum)->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseOutputPin

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(nullptr), m_pInputPin(nullptr) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // The check runs again for each candidate type, so a pointer left from an earlier run is
  // released before the query overwrites it.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_pInputPin));
  // Samples are pushed through IMemInputPin, so a peer without it cannot be used whatever the
  // type.
  return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

// Relies on CheckConnect having stored m_pInputPin earlier in the same attempt.
HRESULT CBaseOutputPin::CompleteConnect(IPin *) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Undoes both CheckConnect and CompleteConnect. It may run after either one or repeatedly, hence
// the null checks and resets.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

// Offers the input pin's allocator first and falls back to one made here. On success *ppAlloc
// holds a reference that the pin keeps; on failure it is null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) {
  if (!pPin || !ppAlloc) return E_POINTER;
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES prop;
  std::memset(&prop, 0, sizeof prop);
  pPin->GetAllocatorRequirements(&prop);  // E_NOTIMPL leaves them zero
  // Zero means that the peer stated no alignment, and 1 expresses the same as a usable value.
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr) && *ppAlloc) {
    // DecideBufferSize gets a copy because it may change the request; the second allocator must
    // start again from the peer's original wishes.
    ALLOCATOR_PROPERTIES request = prop;
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  // Reached when the peer had no allocator, the sizes could not be agreed or the peer declined the
  // notification. Its allocator is dropped before the fallback overwrites the pointer.
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES request = prop;
    hr = DecideBufferSize(*ppAlloc, &request);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// Committing is what makes buffers available; GetBuffer on the allocator fails before that.
HRESULT CBaseOutputPin::Active() {
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  // Decommitting also wakes a thread blocked in GetBuffer, so a streaming thread can notice the
  // stop.
  return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                                          DWORD dwFlags) {
  if (!ppSample) return E_POINTER;
  *ppSample = nullptr;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  // Samples travel through IMemInputPin, while end of stream, flush and segment calls go through
  // the peer's IPin in m_Connected.
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// CBaseInputPin

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin *>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator **ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Created on first demand and then kept, so repeated calls return the same allocator until
  // NotifyAllocator replaces it or BreakConnect drops it.
  if (!m_pAllocator) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // The allocator passed in is often the one GetAllocator handed out, so it is referenced before
  // the old pointer is released.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) { return E_NOTIMPL; }

// S_OK is the only answer that lets a sample through. Flushing is tested before the run-time
// error, so samples arriving during a flush get S_FALSE, a quiet refusal, and not an error.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks the stream state and any type change attached to the sample; it does not process the
// data.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample *pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE *pmt = nullptr;
  // A sample carries a type only when the format changes, so the usual case skips this block.
  if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
    CMediaType changed(*pmt);
    DeleteMediaType(pmt);
    if (CheckMediaType(&changed) != S_OK) {
      // A type we cannot take: end our stream here.
      EndOfStream();
      // Makes CheckStreaming reject later samples until EndFlush or Inactive clears the flag.
      m_bRunTimeError = TRUE;
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    // The running count doubles as the index. If the third of five samples is refused, the count
    // stays at 2 and the refusal's code is returned.
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// S_OK tells the upstream pin that Receive may block; S_FALSE would promise that it does not.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

// Sets the flag for this pin only; nothing is passed downstream from here.
STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // A flush starts the stream afresh, so an earlier type error no longer blocks it.
  m_bRunTimeError = FALSE;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = FALSE;
  // Stopping also ends a flush that never received its EndFlush, so the next run does not begin by
  // refusing samples.
  m_bFlushing = FALSE;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}
