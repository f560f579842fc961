// Property pages: ISpecifyPropertyPages, IPropertyPage and the page site.
#pragma once

#include "objbase.h"

// Both TranslateAccelerator methods take only a pointer to it, so the incomplete type is enough
// here.
struct MSG;  // a window message (the user layer's)

// Filled by GetPages with one class identifier per page; the caller then owns pElems and releases
// it with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID *pElems;  // CoTaskMemAlloc'd
};

struct PROPPAGEINFO {
  ULONG cb;
  // The caller of GetPageInfo takes over the strings and must free them.
  LPOLESTR pszTitle;  // CoTaskMemAlloc'd
  SIZE size;          // pixels
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

// A bit mask for OnStatusChange, so both flags can go in one call.
#define PROPPAGESTATUS_DIRTY 0x1u
#define PROPPAGESTATUS_VALIDATE 0x2u

DEFINE_GUID(IID_ISpecifyPropertyPages, 0xb81db64c, 0x6952, 0x4198, 0xb6, 0x5b, 0x1c, 0x7b, 0xc4, 0x33, 0x78, 0xbb);
DEFINE_GUID(IID_IPropertyPage, 0xa51de8ba, 0xcd4c, 0x410b, 0x86, 0xc4, 0x0c, 0x2e, 0x24, 0x0b, 0x59, 0x9d);
DEFINE_GUID(IID_IPropertyPageSite, 0xb109831a, 0x8235, 0x4132, 0xb5, 0x5d, 0xb7, 0x9d, 0x9e, 0x99, 0xbf, 0xed);

// The protected destructor stops a delete through the interface pointer; lifetime runs through
// AddRef and Release.
interface ISpecifyPropertyPages : public IUnknown {
  STDMETHOD(GetPages)(CAUUID *pPages) PURE;

 protected:
  ~ISpecifyPropertyPages() = default;
};

interface IPropertyPageSite : public IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
  STDMETHOD(GetLocaleID)(DWORD *pLocaleID) PURE;
  STDMETHOD(GetPageContainer)(IUnknown **ppUnk) PURE;
  STDMETHOD(TranslateAccelerator)(MSG *pMsg) PURE;

 protected:
  ~IPropertyPageSite() = default;
};

// A frame hands over the site and the objects before Activate. IsPageDirty answers S_OK for dirty
// and S_FALSE for clean, so SUCCEEDED cannot tell them apart.
interface IPropertyPage : public IUnknown {
  STDMETHOD(SetPageSite)(IPropertyPageSite *pPageSite) PURE;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO *pPageInfo) PURE;
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown **ppUnk) PURE;
  STDMETHOD(Show)(UINT nCmdShow) PURE;
  STDMETHOD(Move)(LPCRECT pRect) PURE;
  STDMETHOD(IsPageDirty)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
  STDMETHOD(TranslateAccelerator)(MSG *pMsg) PURE;

 protected:
  ~IPropertyPage() = default;
};
