// IUnknown and IClassFactory: the root of every COM interface.
#pragma once

#include "guiddef.h"
#include "windef.h"
#include "winerror.h"

#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define PURE = 0
#define THIS_
#define THIS void
#define interface struct
#define DECLARE_INTERFACE(iface) interface iface
#define DECLARE_INTERFACE_(iface, base) interface iface : public base

DEFINE_GUID(IID_IUnknown, 0x5df12d5c, 0x5fb7, 0x4c75, 0x81, 0x84, 0x6b, 0xb5, 0xe2, 0xe0, 0x8d, 0xa3);
DEFINE_GUID(IID_IClassFactory, 0xf7f7837a, 0x5ef2, 0x4931, 0xb1, 0xff, 0x95, 0x2a, 0x55, 0x79, 0xa8, 0x35);
DEFINE_GUID(IID_IPersist, 0xbf96fb65, 0x68b6, 0x449a, 0xa4, 0x2e, 0x57, 0xfc, 0xd3, 0xfe, 0x8b, 0xfb);

interface IUnknown {
  STDMETHOD(QueryInterface)(REFIID riid, void **ppv) PURE;
  STDMETHOD_(ULONG, AddRef)() PURE;
  STDMETHOD_(ULONG, Release)() PURE;

 protected:
  ~IUnknown() = default;  // objects go through Release
};
typedef IUnknown *LPUNKNOWN;

interface IClassFactory : public IUnknown {
  STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppv) PURE;
  STDMETHOD(LockServer)(BOOL fLock) PURE;

 protected:
  ~IClassFactory() = default;
};
typedef IClassFactory *LPCLASSFACTORY;

interface IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID *pClassID) PURE;

 protected:
  ~IPersist() = default;
};
