// The property page of the audio decoder: the choice between the plain
// stereo downmix and the surround-compatible one.
#pragma once

#include <streams.h>

#include "audio_decoder_settings.h"

// Resources of the page.
constexpr int kAudioPageDialog = 105;
constexpr int kAudioPageTitle = 1;
constexpr int kAudioPageStereo = 1005;
constexpr int kAudioPageSurround = 1006;

class CAudioDecoderPage : public CBasePropertyPage {
 public:
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

  HRESULT OnConnect(IUnknown *pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override { return S_OK; }
  HRESULT OnApplyChanges() override { return S_OK; }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // Choices apply at the click, so the page is never dirty.
  STDMETHODIMP IsPageDirty() override { return S_FALSE; }

 private:
  explicit CAudioDecoderPage(LPUNKNOWN pUnk);
  void ApplyChoice();

  DWORD m_mode = 0;  // the choice shown: 0 stereo, 1 surround
  IAudioDecoderSettings *m_settings = nullptr;
};
