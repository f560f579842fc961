// CMediaPosition and the position pass-through.
#include <streams.h>

#include <new>

// Lets one object answer seeking and position requests by handing them to whatever its pin is
// connected to. Each forwarded call looks up the connected pin afresh through GetPeer or
// GetPeerSeeking, calls the interface found there and releases it, so a changed connection takes
// effect on the next call. CreatePosPassThru builds such an object and hands back its IUnknown,
// from which the other interfaces are queried.
HRESULT CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition *>(this), ppv);
  if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// There is no AddRef on the pin here, so the creator has to keep the pin alive for as long as this
// object is used.
CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, IPin *pPin)
    : CMediaPosition(pName, pUnk, phr), m_pPin(pPin) {}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Only IMediaSeeking is added at this level; IMediaPosition and IDispatch are answered by the
  // base class.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns a reference to the returned interface and must release it. A peer
// that lacks the interface is reported as E_NOTIMPL, whatever code its own QueryInterface gave.
HRESULT CPosPassThru::GetPeer(IMediaPosition **ppMP) {
  *ppMP = nullptr;
  IPin *peer = nullptr;
  // A successful call that yields a null peer also counts as not connected.
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  HRESULT hr = peer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(ppMP));
  // The reference from ConnectedTo is no longer needed, because the interface obtained through the
  // query carries its own.
  peer->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Works like GetPeer but asks for IMediaSeeking; a peer may offer one of the two interfaces
// without the other.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking **ppMS) {
  *ppMS = nullptr;
  IPin *peer = nullptr;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(ppMS));
  peer->Release();
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Each method: find the peer interface, call it, release it.
#define OV_PASS_SEEKING(call)      \
  IMediaSeeking *p;                \
  HRESULT hr = GetPeerSeeking(&p); \
  if (FAILED(hr)) return hr;       \
  hr = p->call;                    \
  p->Release();                    \
  return hr
// Declares p and hr and ends in a return without a semicolon, so it has to be the whole body of a
// method, which supplies the semicolon. When GetPeer fails there is no interface to release, hence
// the early return.
#define OV_PASS_POSITION(call) \
  IMediaPosition *p;           \
  HRESULT hr = GetPeer(&p);    \
  if (FAILED(hr)) return hr;   \
  hr = p->call;                \
  p->Release();                \
  return hr

// Arguments go to the peer unchanged and its result comes back unchanged, S_FALSE included.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD *a) { OV_PASS_SEEKING(GetCapabilities(a)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD *a) { OV_PASS_SEEKING(CheckCapabilities(a)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID *a) { OV_PASS_SEEKING(IsFormatSupported(a)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID *a) { OV_PASS_SEEKING(QueryPreferredFormat(a)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID *a) { OV_PASS_SEEKING(GetTimeFormat(a)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID *a) { OV_PASS_SEEKING(IsUsingTimeFormat(a)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID *a) { OV_PASS_SEEKING(SetTimeFormat(a)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG *a) { OV_PASS_SEEKING(GetDuration(a)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG *a) { OV_PASS_SEEKING(GetStopPosition(a)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG *a) { OV_PASS_SEEKING(GetCurrentPosition(a)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG *a, const GUID *b, LONGLONG c, const GUID *d) {
  OV_PASS_SEEKING(ConvertTimeFormat(a, b, c, d));
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG *a, DWORD b, LONGLONG *c, DWORD d) {
  OV_PASS_SEEKING(SetPositions(a, b, c, d));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG *a, LONGLONG *b) { OV_PASS_SEEKING(GetPositions(a, b)); }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG *a, LONGLONG *b) { OV_PASS_SEEKING(GetAvailable(a, b)); }
STDMETHODIMP CPosPassThru::SetRate(double a) { OV_PASS_SEEKING(SetRate(a)); }
STDMETHODIMP CPosPassThru::GetRate(double *a) { OV_PASS_SEEKING(GetRate(a)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG *a) { OV_PASS_SEEKING(GetPreroll(a)); }

// From here on the calls travel over IMediaPosition, whose times are REFTIME values in seconds
// rather than LONGLONG values in the current time format.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME *a) { OV_PASS_POSITION(get_Duration(a)); }
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME a) { OV_PASS_POSITION(put_CurrentPosition(a)); }
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME *a) { OV_PASS_POSITION(get_CurrentPosition(a)); }
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME *a) { OV_PASS_POSITION(get_StopTime(a)); }
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME a) { OV_PASS_POSITION(put_StopTime(a)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME *a) { OV_PASS_POSITION(get_PrerollTime(a)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME a) { OV_PASS_POSITION(put_PrerollTime(a)); }
STDMETHODIMP CPosPassThru::put_Rate(double a) { OV_PASS_POSITION(put_Rate(a)); }
STDMETHODIMP CPosPassThru::get_Rate(double *a) { OV_PASS_POSITION(get_Rate(a)); }
STDMETHODIMP CPosPassThru::CanSeekForward(LONG *a) { OV_PASS_POSITION(CanSeekForward(a)); }
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG *a) { OV_PASS_POSITION(CanSeekBackward(a)); }

HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL, IPin *pPin, IUnknown **ppPassThru) {
  if (!ppPassThru) return E_POINTER;
  *ppPassThru = nullptr;
  // The output is already null at this point, so this failure and the allocation failure below
  // both leave the caller with a null pointer.
  if (!pPin) return E_POINTER;
  HRESULT hr = S_OK;
  CPosPassThru *p = new (std::nothrow) CPosPassThru("position pass-through", pAgg, &hr, pPin);
  if (!p) return E_OUTOFMEMORY;
  // The temporary reference keeps the object alive during the query. If the query fails, the
  // release below destroys the object; if it succeeds, the caller's reference remains.
  p->NonDelegatingAddRef();
  hr = p->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void **>(ppPassThru));
  p->NonDelegatingRelease();
  return hr;
}
