// CBasePropertyPage: a property page over a dialog of the module's resources.
#pragma once

#include "combase.h"
#include "ocidl.h"
#include "platform/dialog.h"

// Holds up a property page whose window is a dialog, driven by its container through
// IPropertyPage. A derived page changes the behaviour by overriding the On... hooks, whose
// defaults succeed without doing anything, and OnReceiveMessage, whose result becomes that of the
// dialog procedure. The window handles, the site pointer and the dirty and object-set flags are
// protected state, so derived pages can reach them directly.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // Overridables.
  virtual HRESULT OnConnect(IUnknown *) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // The dialog's messages; the result is the dialog procedure's.
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite *pPageSite) override;
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(PROPPAGEINFO *pPageInfo) override;
  STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN *ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  // S_FALSE is a success code too, so a caller must compare the result with S_OK; SUCCEEDED would
  // be true for an unchanged page as well.
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG *) override { return E_NOTIMPL; }

 protected:
  void SetDirty();
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd;  // the page's dialog while active
  HWND m_Dlg;   // the same
  IPropertyPageSite *m_pPageSite;
  BOOL m_bDirty;
  BOOL m_bObjectSet;
  int m_TitleId;
  int m_DialogId;
};
