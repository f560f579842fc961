/*
 * Takes a property page from connecting through clicks to disconnecting, against a small settings
 * object and a dialog built from the resource tables below. A click reaches the page as
 * WM_COMMAND; the page reads the radio buttons back and writes the mode into the object at once,
 * so the test can compare dialog and object after each step. The page holds a counted settings
 * pointer between connecting and disconnecting. An object therefore has to be set before Activate,
 * and cleared again before the test gives up its own references.
 */
#include <gtest/gtest.h>

#include <streams.h>

namespace {

// A settings object and a page over it, the way the decoders' pages work.
DEFINE_GUID(IID_IModeSettings, 0x7e3b0d14, 0x51c2, 0x4a0e, 0x93, 0x7d, 0x2a, 0x61, 0x0f, 0x4c, 0x88, 0x1b);
interface IModeSettings : public IUnknown {
  STDMETHOD(GetMode)(DWORD *mode) PURE;
  STDMETHOD(SetMode)(DWORD mode) PURE;
};

class CSettings : public CUnknown, public IModeSettings {
 public:
  CSettings() : CUnknown("settings", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
    // The object has two bases, so the cast picks the one whose vtable the caller expects.
    // GetInterface adds the reference that the caller must release.
    if (riid == IID_IModeSettings) return GetInterface(static_cast<IModeSettings *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetMode(DWORD *m) override {
    *m = mode;
    return S_OK;
  }
  STDMETHODIMP SetMode(DWORD m) override {
    mode = m;
    ++sets;
    return S_OK;
  }
  // Starts at 1 while the page's own copy starts at 0, so seeing 1006 checked proves that the
  // value came from here.
  DWORD mode = 1;
  // Counts writes, which shows that clicking an unrelated control does not store the mode again.
  int sets = 0;
};

// WS_GROUP opens a new group: 1005 and 1006 exclude each other, while 1007 and 1010 each start
// their own. 1007 lacks WS_VISIBLE, so a click on it must be refused.
const platform::DialogItem kItems[] = {
    {platform::ControlType::GroupBox, -1, "Downmix", 16, 18, 160, 68, WS_VISIBLE},
    {platform::ControlType::RadioButton, 1005, "Stereo", 28, 42, 34, 10, WS_VISIBLE | WS_GROUP},
    {platform::ControlType::RadioButton, 1006, "Surround", 28, 28, 110, 10, WS_VISIBLE},
    {platform::ControlType::RadioButton, 1007, "Hidden", 28, 60, 30, 10, WS_GROUP},
    {platform::ControlType::CheckBox, 1010, "Mute", 28, 70, 30, 10, WS_VISIBLE | WS_GROUP},
};
// The 5 must match the length of kItems, and 105 is the dialog number the page's constructor
// passes.
const platform::DialogResource kDialogs[] = {{105, 162, 100, "MS Sans Serif", 8, kItems, 5}};
const platform::StringResource kStrings[] = {{1, "Test Page"}};
const platform::ModuleResources kResources = {kDialogs, 1, kStrings, 1};
platform::ResourceRegistration g_resources(&kResources);

class CModePage : public CBasePropertyPage {
 public:
  CModePage() : CBasePropertyPage("mode page", nullptr, 105, 1) {}
  HRESULT OnConnect(IUnknown *p) override {
    if (!p) return E_POINTER;
    // The reference taken here is kept until OnDisconnect releases it.
    if (FAILED(p->QueryInterface(IID_IModeSettings, reinterpret_cast<void **>(&m_settings)))) return E_NOINTERFACE;
    m_settings->GetMode(&m_mode);
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    if (!m_settings) return E_UNEXPECTED;
    m_settings->Release();
    m_settings = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override {
    // Modes above 1 are clamped to the second button: 0 checks 1005, 1 checks 1006, and 7 would
    // also check 1006.
    CheckRadioButton(m_Dlg, 1005, 1006, 1005 + int(m_mode > 1 ? 1 : m_mode));
    return S_OK;
  }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) override {
    messages.push_back(msg);
    if (msg == WM_COMMAND && (LOWORD(wParam) == 1005 || LOWORD(wParam) == 1006)) {
      // The mode comes from the buttons' state, not from wParam, so the check mark must already
      // have moved when WM_COMMAND arrives.
      m_mode = IsDlgButtonChecked(hwnd, 1005) ? 0 : 1;
      m_settings->SetMode(m_mode);
    }
    return msg == WM_COMMAND || msg == WM_INITDIALOG || msg == WM_DESTROY;
  }
  std::vector<UINT> messages;

 private:
  IModeSettings *m_settings = nullptr;
  DWORD m_mode = 0;
};

TEST(PropertyPage, DialogButtonsDriveTheConnectedObject) {
  CSettings *settings = new CSettings;
  // CUnknown starts with a count of zero, so this makes the test an owner; the release at the end
  // balances it.
  settings->NonDelegatingAddRef();
  CModePage *page = new CModePage;
  page->NonDelegatingAddRef();
  EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), E_UNEXPECTED);  // nothing to show yet
  IUnknown *object = settings->GetOwner();
  ASSERT_EQ(page->SetObjects(1, &object), S_OK);
  ASSERT_EQ(page->Activate(nullptr, nullptr, FALSE), S_OK);
  HWND dlg = platform::LastDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1006), UINT(BST_CHECKED));  // mode 1 shown
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1005), UINT(BST_UNCHECKED));
  EXPECT_TRUE(platform::ClickDialogButton(dlg, 1005));
  EXPECT_EQ(settings->mode, 0u);  // at once, before the page closes
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1006), UINT(BST_UNCHECKED));
  EXPECT_FALSE(platform::ClickDialogButton(dlg, 1007));  // hidden
  EXPECT_FALSE(platform::ClickDialogButton(dlg, 4242));
  EXPECT_TRUE(platform::ClickDialogButton(dlg, 1010));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1010), UINT(BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1005), UINT(BST_CHECKED));  // another group stays as it was
  EXPECT_EQ(settings->sets, 1);
  EXPECT_EQ(platform::DialogItemText(dlg, 1006), "Surround");
  PROPPAGEINFO info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(platform::WideToUtf8(info.pszTitle), "Test Page");
  // The resource width of 162 is in dialog units and the page reports pixels, so only a lower
  // bound is checked.
  EXPECT_GT(info.size.cx, 162);
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_EQ(platform::LastDialog(), nullptr);
  EXPECT_EQ(page->messages.front(), UINT(WM_INITDIALOG));
  EXPECT_EQ(page->messages.back(), UINT(WM_DESTROY));
  // Passing no objects disconnects the page, which drops its settings reference before the test
  // drops its own.
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  // An object without the interface is refused.
  IUnknown *plain = nullptr;
  IMemAllocator *alloc = nullptr;
  CreateMemoryAllocator(&alloc);
  plain = alloc;
  EXPECT_EQ(page->SetObjects(1, &plain), E_NOINTERFACE);
  // The refused object leaves the page unconnected, so activation fails just as it did at the
  // start.
  EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), E_UNEXPECTED);
  alloc->Release();
  page->NonDelegatingRelease();
  settings->NonDelegatingRelease();
}

}  // namespace
