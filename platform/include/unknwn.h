// The root of every component interface: reference counting and interface
// discovery.
#pragma once

#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define PURE = 0
#define THIS_
#define THIS void
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void **object) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects go away through Release, never delete
};
typedef IUnknown *LPUNKNOWN;

#define interface struct

DEFINE_GUID(IID_IClassFactory, 0xf7f7837a, 0x5ef2, 0x4931, 0xb1, 0xff, 0x95, 0x2a, 0x55, 0x79, 0xa8, 0x35);
DEFINE_GUID(IID_IPersist, 0xbf96fb65, 0x68b6, 0x449a, 0xa4, 0x2e, 0x57, 0xfc, 0xd3, 0xfe, 0x8b, 0xfb);

// Makes the objects of one class.
interface IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppv) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};
typedef IClassFactory *LPCLASSFACTORY;

// An object that names its class.
interface IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID *pClassID) PURE;

 protected:
  ~IPersist() = default;
};
