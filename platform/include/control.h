// Graph control interfaces: IMediaControl, IMediaEvent and IMediaPosition,
// over a minimal IDispatch (the stand-in has no automation; its methods
// answer E_NOTIMPL).
#pragma once

#include "strmif.h"

typedef LONG OAFilterState;
typedef LONG_PTR OAEVENT;
typedef LONG DISPID;

DEFINE_GUID(IID_IDispatch, 0x2fbf23f7, 0xa71a, 0x4548, 0xa9, 0x34, 0x08, 0x0e, 0xbb, 0xa9, 0x3d, 0xb6);
DEFINE_GUID(IID_IMediaPosition, 0x0e52f21a, 0xb607, 0x48d8, 0x9a, 0x8e, 0xf0, 0x43, 0xca, 0xb4, 0x70, 0xee);
DEFINE_GUID(IID_IMediaControl, 0xa9f998b7, 0x3a83, 0x4adf, 0x97, 0x66, 0xe1, 0xa6, 0x56, 0x41, 0xda, 0x42);
DEFINE_GUID(IID_IMediaEvent, 0x933abece, 0xc0f4, 0x4ad6, 0x9b, 0x3d, 0x44, 0x3d, 0xc4, 0x80, 0x14, 0x91);

interface IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT *pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, void **ppTInfo) PURE;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid, DISPID *rgDispId) PURE;
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, void *pDispParams, void *pVarResult, void *pExcepInfo,
   UINT *puArgErr) PURE;

 protected:
  ~IDispatch() = default;
};

interface IMediaControl : public IDispatch {
  STDMETHOD(Run)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Stop)() PURE;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState *pfs) PURE;

 protected:
  ~IMediaControl() = default;
};

interface IMediaEvent : public IDispatch {
  // A manual-reset event handle, signalled while events wait to be taken.
  STDMETHOD(GetEventHandle)(OAEVENT *hEvent) PURE;
  // The oldest event; E_ABORT when none arrives within msTimeout.
  STDMETHOD(GetEvent)(LONG *lEventCode, LONG_PTR *lParam1, LONG_PTR *lParam2, LONG msTimeout) PURE;
  // Waits until every renderer has completed (or the graph aborted).
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG *pEvCode) PURE;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

 protected:
  ~IMediaEvent() = default;
};

interface IMediaPosition : public IDispatch {
  STDMETHOD(get_Duration)(REFTIME *plength) PURE;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
  STDMETHOD(get_CurrentPosition)(REFTIME *pllTime) PURE;
  STDMETHOD(get_StopTime)(REFTIME *pllTime) PURE;
  STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
  STDMETHOD(get_PrerollTime)(REFTIME *pllTime) PURE;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
  STDMETHOD(put_Rate)(double dRate) PURE;
  STDMETHOD(get_Rate)(double *pdRate) PURE;
  STDMETHOD(CanSeekForward)(LONG *pCanSeekForward) PURE;
  STDMETHOD(CanSeekBackward)(LONG *pCanSeekBackward) PURE;

 protected:
  ~IMediaPosition() = default;
};
