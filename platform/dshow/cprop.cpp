// CBasePropertyPage.
#include <cprop.h>
#include <streams.h>

#include <cstring>

namespace {
// The module this copy of the base classes is linked into: the page's own.
HMODULE ThisModule() { return platform::ModuleOfAddress(reinterpret_cast<const void *>(&ThisModule)); }
}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(nullptr),
      m_Dlg(nullptr),
      m_pPageSite(nullptr),
      m_bDirty(FALSE),
      m_bObjectSet(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  // Only the window is destroyed here. OnDeactivate is not run, since the derived part of the
  // object is already gone when this destructor executes.
  if (m_hwnd) platform::DestroyDialog(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Maps a window back to its page. WM_INITDIALOG brings the page pointer in lParam, and storing it
// lets later messages find the page; anything arriving earlier gets FALSE.
INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    platform::SetDialogUserData(hwnd, lParam);
    CBasePropertyPage *page = reinterpret_cast<CBasePropertyPage *>(lParam);
    if (!page) return TRUE;
    // Set here because the dialog handles this message before Activate gets the handle back.
    page->m_hwnd = page->m_Dlg = hwnd;
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
  }
  CBasePropertyPage *page = reinterpret_cast<CBasePropertyPage *>(platform::DialogUserData(hwnd));
  return page ? page->OnReceiveMessage(hwnd, uMsg, wParam, lParam) : FALSE;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite *pPageSite) {
  if (pPageSite) {
    // A site must be cleared with null before another can be set, and clearing twice is an error
    // too.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT, BOOL) {
  // Needs a successful SetObjects first, and refuses a second window while one is open.
  if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
  HWND h = platform::CreateDialogFromResource(ThisModule(), m_DialogId, hwndParent, DialogProc,
                                              reinterpret_cast<LPARAM>(this));
  if (!h) return E_OUTOFMEMORY;
  m_hwnd = m_Dlg = h;
  HRESULT hr = OnActivate();
  // Removes the window again, so a failed activation can be retried. OnDeactivate runs on this
  // path as well.
  if (FAILED(hr)) Deactivate();
  return hr;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  // Called while the window still exists, so an override can still read its controls. The window
  // is destroyed whatever this returns.
  HRESULT hr = OnDeactivate();
  platform::DestroyDialog(m_hwnd);
  m_hwnd = m_Dlg = nullptr;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO *pPageInfo) {
  if (!pPageInfo) return E_POINTER;
  std::memset(pPageInfo, 0, sizeof *pPageInfo);
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  // A missing title becomes an empty string, and a missing dialog resource leaves the size at
  // zero; neither fails the call.
  const char *title = platform::FindStringResource(ThisModule(), UINT(m_TitleId));
  std::basic_string<WCHAR> wide = platform::Utf8ToWide(title ? title : "");
  HRESULT hr = AMGetWideString(wide.c_str(), &pPageInfo->pszTitle);
  if (FAILED(hr)) return hr;
  if (const platform::DialogResource *d = platform::FindDialogResource(ThisModule(), m_DialogId)) {
    // Dialog units of an 8-point sans face: 4 units a character across, 8 down.
    pPageInfo->size.cx = d->cx * 6 / 4;
    // Multiplying first keeps the precision: 100 units give 1300 / 8 = 162, whereas 13 / 8 in
    // integers would be 1 and give 100.
    pPageInfo->size.cy = d->cy * 13 / 8;
  }
  return S_OK;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN *ppUnk) {
  if (cObjects == 1) {
    if (!ppUnk || !*ppUnk) return E_POINTER;
    // The previous object is let go before the new one is connected, so OnConnect never runs on
    // top of an existing connection.
    if (m_bObjectSet) OnDisconnect();
    m_bObjectSet = TRUE;
    HRESULT hr = OnConnect(*ppUnk);
    // A failed connection leaves the page without an object, so Activate and Apply refuse to run.
    if (FAILED(hr)) m_bObjectSet = FALSE;
    return hr;
  }
  if (cObjects == 0) {
    if (m_bObjectSet) {
      m_bObjectSet = FALSE;
      return OnDisconnect();
    }
    return S_OK;
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT) { return m_hwnd ? S_OK : E_UNEXPECTED; }
STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) { return prect ? S_OK : E_POINTER; }

STDMETHODIMP CBasePropertyPage::Apply() {
  if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  // Cleared only on success, so changes that failed to apply stay pending for another try.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

void CBasePropertyPage::SetDirty() {
  // Set before the site is told, so a site that calls Apply straight from the notification finds
  // the change.
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
