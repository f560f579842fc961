// The decoder's property page.
#pragma once

#include <streams.h>

#include "ovvideo.h"

// Property page on the DirectShow base class, which calls OnConnect before OnActivate creates the
// dialog, sends the dialog's messages to OnReceiveMessage, and calls OnDisconnect when the page's
// object is released.
class CVideoDecoderPage : public CBasePropertyPage {
 public:
  // Has the signature a CFactoryTemplate entry needs, so the class factory can create the page.
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
  explicit CVideoDecoderPage(LPUNKNOWN pUnk);
  ~CVideoDecoderPage() override;

  HRESULT OnConnect(IUnknown *pUnknown) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override { return S_OK; }
  HRESULT OnApplyChanges() override { return S_OK; }  // settings take effect when chosen
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  DWORD m_quality = 0;      // 0..7
  DWORD m_deinterlace = 0;  // 0 weave, 1 bob
  // Null from construction, so no interface is held before OnConnect.
  IVideoDecoderControl *m_control = nullptr;
};
