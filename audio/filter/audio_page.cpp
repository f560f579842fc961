// The audio decoder's property page and its dialog.
#include "audio_page.h"

#include <new>

namespace {

// Lets the user pick stereo or surround output with two radio buttons. Connecting fetches the
// settings interface and reads the mode into m_mode, activation checks the matching button, and a
// click runs through OnReceiveMessage to ApplyChoice, which writes the mode back at once. The page
// holds one reference to the settings until it is disconnected or connected anew. Button ids minus
// kAudioPageStereo are the mode values, so the two ids must stay consecutive.
const platform::DialogItem kPageItems[] = {
    {platform::ControlType::RadioButton, kAudioPageStereo, "Stereo", 28, 42, 34, 10,
     WS_VISIBLE | WS_CHILD | WS_GROUP | WS_TABSTOP},
    {platform::ControlType::RadioButton, kAudioPageSurround, "Dolby Surround", 28, 28, 110, 10, WS_VISIBLE | WS_CHILD},
};
const platform::DialogResource kPageDialogs[] = {
    {kAudioPageDialog, 162, 100, "MS Sans Serif", 8, kPageItems, 2},
};
const platform::StringResource kPageStrings[] = {{kAudioPageTitle, "Audio Decoder"}};
const platform::ModuleResources kPageResources = {kPageDialogs, 1, kPageStrings, 1};
const platform::ResourceRegistration g_pageResources(&kPageResources);

}  // namespace

CUnknown *WINAPI CAudioDecoderPage::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
  CAudioDecoderPage *page = new (std::nothrow) CAudioDecoderPage(pUnk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

CAudioDecoderPage::CAudioDecoderPage(LPUNKNOWN pUnk)
    : CBasePropertyPage("Audio Decoder Property Page", pUnk, kAudioPageDialog, kAudioPageTitle) {}

HRESULT CAudioDecoderPage::OnConnect(IUnknown *pUnknown) {
  if (!pUnknown) return E_POINTER;
  IAudioDecoderSettings *settings = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_IAudioDecoderSettings, reinterpret_cast<void **>(&settings))) || !settings)
    return E_NOINTERFACE;
  // The old interface is let go only after the new query succeeded, so a failed connect leaves the
  // page as it was.
  if (m_settings) m_settings->Release();
  m_settings = settings;
  DWORD mode = 0;
  m_settings->GetMode(&mode);
  // The mode also carries the stream type and pass-through: anything but a
  // plain stereo AC-3 downmix shows as surround.
  m_mode = mode > 1 ? 1 : mode;
  return S_OK;
}

HRESULT CAudioDecoderPage::OnDisconnect() {
  if (!m_settings) return E_UNEXPECTED;
  m_settings->Release();
  m_settings = nullptr;
  return S_OK;
}

HRESULT CAudioDecoderPage::OnActivate() {
  CheckRadioButton(m_Dlg, kAudioPageStereo, kAudioPageSurround, kAudioPageStereo + int(m_mode));
  return S_OK;
}

INT_PTR CAudioDecoderPage::OnReceiveMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // The notification code in the high word is not looked at, so each message from either
      // button applies the choice again.
      if (id == kAudioPageStereo || id == kAudioPageSurround) ApplyChoice();
      return 1;
    }
    case WM_INITDIALOG:
    case WM_DESTROY: return 1;
    default: return 0;
  }
}

void CAudioDecoderPage::ApplyChoice() {
  // If neither button is checked, m_mode keeps its value and that is what gets written.
  for (int id = kAudioPageStereo; id <= kAudioPageSurround; ++id) {
    if (IsDlgButtonChecked(m_Dlg, id) == BST_CHECKED) {
      m_mode = DWORD(id - kAudioPageStereo);
      break;
    }
  }
  // Every other mode bit, pass-through among them, is cleared.
  if (m_settings) m_settings->SetMode(m_mode);
}
