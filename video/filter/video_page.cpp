// The property page: the deinterlace mode, and hidden buttons for the
// output quality.
#include "video_page.h"

#include <new>

namespace {

// Code below adds a value to the first id of a group and subtracts it again, so the ids within
// each group must stay consecutive and in the order of their values.
enum : int {
  kDialog = 105,
  kTitle = 1,
  kFirstQuality = 1005,
  kLastQuality = 1012,
  kWeave = 1048,
  kBob = 1049,
};

// WS_GROUP on the first button of each set keeps the two sets independent. The quality buttons
// lack WS_VISIBLE, so they exist and hold a state without being shown.
const platform::DialogItem kItems[] = {
    {platform::ControlType::GroupBox, -1, "Deinterlace Mode", 16, 18, 160, 68, WS_VISIBLE},
    {platform::ControlType::RadioButton, kWeave, "Weave", 36, 36, 130, 15, WS_VISIBLE | WS_GROUP},
    {platform::ControlType::RadioButton, kBob, "Bob", 36, 52, 53, 15, WS_VISIBLE},
    {platform::ControlType::RadioButton, 1005, "0", 188, 17, 19, 10, WS_GROUP},
    {platform::ControlType::RadioButton, 1006, "1", 188, 28, 19, 10, 0},
    {platform::ControlType::RadioButton, 1007, "2", 188, 41, 19, 10, 0},
    {platform::ControlType::RadioButton, 1008, "3", 188, 52, 19, 10, 0},
    {platform::ControlType::RadioButton, 1009, "4", 188, 63, 19, 10, 0},
    {platform::ControlType::RadioButton, 1010, "5", 188, 75, 19, 10, 0},
    {platform::ControlType::RadioButton, 1011, "6", 188, 87, 19, 10, 0},
    {platform::ControlType::RadioButton, 1012, "7", 188, 99, 19, 10, 0},
};
const platform::DialogResource kDialogs[] = {
    {kDialog, 218, 120, "MS Sans Serif", 8, kItems, int(sizeof kItems / sizeof kItems[0])}};
const platform::StringResource kStrings[] = {{kTitle, "Video Quality"}};
const platform::ModuleResources kResources = {kDialogs, 1, kStrings, 1};
platform::ResourceRegistration g_resources(&kResources);

// The first checked button of a group, or 0.
int FirstChecked(HWND dialog, int first, int last) {
  for (int id = first; id <= last; ++id)
    if (IsDlgButtonChecked(dialog, id) == BST_CHECKED) return id;
  return 0;
}

}  // namespace

CUnknown *WINAPI CVideoDecoderPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
  CVideoDecoderPage *page = new (std::nothrow) CVideoDecoderPage(pUnk);
  // The result code is written only on failure; otherwise the caller's value stays.
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CVideoDecoderPage::CVideoDecoderPage(LPUNKNOWN pUnk) : CBasePropertyPage("video decoder page", pUnk, kDialog, kTitle) {}

CVideoDecoderPage::~CVideoDecoderPage() {
  if (m_control) m_control->Release();
}

HRESULT CVideoDecoderPage::OnConnect(IUnknown *pUnknown) {
  if (!pUnknown) return E_POINTER;
  IVideoDecoderControl *control = nullptr;
  // The new interface is obtained before the old one is released, so a failed call leaves the page
  // with the control it had.
  if (FAILED(pUnknown->QueryInterface(IID_IVideoDecoderControl, reinterpret_cast<void **>(&control))) || !control)
    return E_NOINTERFACE;
  if (m_control) m_control->Release();
  m_control = control;
  DWORD frames = 0, deinterlace = 0;
  m_control->GetFramesDecoded(&frames);
  m_control->GetDeinterlaceMode(&deinterlace);
  // The hidden quality buttons start from the picture types decoded (the
  // interface reads no quality back); both within their buttons.
  m_quality = frames > 7 ? 7 : frames;
  // Any non-zero mode selects Bob, which keeps the value within the two buttons.
  m_deinterlace = deinterlace ? 1 : 0;
  return S_OK;
}

HRESULT CVideoDecoderPage::OnDisconnect() {
  if (m_control) m_control->Release();
  // Cleared so that the destructor does not release it a second time and later messages find no
  // control.
  m_control = nullptr;
  return S_OK;
}

HRESULT CVideoDecoderPage::OnActivate() {
  CheckRadioButton(m_Dlg, kWeave, kBob, kWeave + int(m_deinterlace));
  // A quality of 5 checks button 1005 + 5 = 1010.
  CheckRadioButton(m_Dlg, kFirstQuality, kLastQuality, kFirstQuality + int(m_quality));
  return S_OK;
}

INT_PTR CVideoDecoderPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= kFirstQuality && id <= kLastQuality) {
        // The value comes from the checked button and not from the id in the message. If none is
        // checked, the former quality is kept and sent again.
        if (int checked = FirstChecked(hwnd, kFirstQuality, kLastQuality)) m_quality = DWORD(checked - kFirstQuality);
        if (m_control) m_control->SetOutputQuality(m_quality);
      } else if (id == kWeave || id == kBob) {
        if (int checked = FirstChecked(hwnd, kWeave, kBob)) {
          m_deinterlace = DWORD(checked - kWeave);
          // A click takes effect at once; nothing waits for the page's Apply.
          if (m_control) m_control->SetDeinterlaceMode(m_deinterlace);
        }
      }
      return TRUE;
    }
    case WM_INITDIALOG:
    case WM_DESTROY: return TRUE;
    default: return FALSE;
  }
}
