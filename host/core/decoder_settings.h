// The audio decoder's private settings interface, as the host drives it
// (its pass-through mode for S/PDIF output).
#pragma once

#include <unknwn.h>

DEFINE_GUID(IID_IAudioDecoderSettings, 0x8c1e3a52, 0x7f0b, 0x4d86, 0xa1, 0x3e, 0x5b, 0x9d, 0x22, 0x64, 0xc0, 0x7f);

interface IAudioDecoderSettings : public IUnknown {
  STDMETHOD(GetMute)(DWORD *pMute) PURE;
  STDMETHOD(SetMute)(DWORD mute) PURE;
  // Bit 0 surround-compatible downmix, bit 7 pass-through (IEC 61937); GetMode
  // also reports the stream type in bits 1 to 3.
  STDMETHOD(GetMode)(DWORD *pMode) PURE;
  STDMETHOD(SetMode)(DWORD mode) PURE;

 protected:
  ~IAudioDecoderSettings() = default;
};
