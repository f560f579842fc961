// Control helpers: IMediaPosition and IMediaSeeking implementations, and the
// position pass-through that a filter's output pin hands out for the
// upstream filter.
#pragma once

#include "amfilter.h"

// IDispatch methods for the stand-in, which has no automation.
#define DECLARE_NO_DISPATCH                                                                           \
  STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override {                                             \
    if (pctinfo) *pctinfo = 0;                                                                        \
    return E_NOTIMPL;                                                                                 \
  }                                                                                                   \
  STDMETHODIMP GetTypeInfo(UINT, LCID, void **) override { return E_NOTIMPL; }                        \
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; } \
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, void *, void *, void *, UINT *) override { return E_NOTIMPL; }

// A base for objects that implement IMediaPosition.
class CMediaPosition : public IMediaPosition, public CUnknown {
 public:
  CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}
  CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr) : CUnknown(pName, pUnk, phr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  DECLARE_NO_DISPATCH
};

// Passes IMediaSeeking and IMediaPosition calls on to the pin connected to
// a given input pin (the upstream filter, which knows the positions).
class CPosPassThru : public IMediaSeeking, public CMediaPosition {
 public:
  CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, IPin *pPin);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
  STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
  STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
  STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
  STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
  STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                 const GUID *pSourceFormat) override;
  STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
  STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
  STDMETHODIMP SetRate(double dRate) override;
  STDMETHODIMP GetRate(double *pdRate) override;
  STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override;

  // IMediaPosition
  STDMETHODIMP get_Duration(REFTIME *plength) override;
  STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
  STDMETHODIMP get_CurrentPosition(REFTIME *pllTime) override;
  STDMETHODIMP get_StopTime(REFTIME *pllTime) override;
  STDMETHODIMP put_StopTime(REFTIME llTime) override;
  STDMETHODIMP get_PrerollTime(REFTIME *pllTime) override;
  STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
  STDMETHODIMP put_Rate(double dRate) override;
  STDMETHODIMP get_Rate(double *pdRate) override;
  STDMETHODIMP CanSeekForward(LONG *pCanSeekForward) override;
  STDMETHODIMP CanSeekBackward(LONG *pCanSeekBackward) override;

 protected:
  // The upstream pin's interface, AddRef'd; E_NOTIMPL when it has none.
  HRESULT GetPeer(IMediaPosition **ppMP);
  HRESULT GetPeerSeeking(IMediaSeeking **ppMS);

 private:
  IPin *m_pPin;  // our filter's input pin (not AddRef'd: the filter owns both)
};

// Creates a CPosPassThru aggregated by pAgg and returns its inner IUnknown.
HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin *pPin, IUnknown **ppPassThru);
