// OVAudio's identifiers and its private settings interface, for the programs
// that load the audio decoder and drive it (the host, the property page).
#pragma once

#include <unknwn.h>

// The filter and its property page.
DEFINE_GUID(CLSID_AudioDecoderFilter, 0x7d31bc2f, 0x8451, 0x4184, 0xab, 0x35, 0xd9, 0x24, 0xd2, 0x2c, 0x3f, 0x06);
DEFINE_GUID(CLSID_AudioDecoderPage, 0xe76ed6df, 0xe73d, 0x41c0, 0xb6, 0x5b, 0xf3, 0x4f, 0xb8, 0x3e, 0xd4, 0xf3);

DEFINE_GUID(IID_IAudioDecoderSettings, 0x8b393f98, 0x9ec6, 0x4d5c, 0xbd, 0x06, 0x9c, 0x8b, 0xff, 0x42, 0x9a, 0x51);

// Bits of the mode.
constexpr DWORD kAudioModeSurround = 0x01;     // surround-compatible stereo downmix of AC-3
constexpr DWORD kAudioModePassThrough = 0x80;  // AC-3 frames leave as IEC 61937 bursts

// What the filter concealed, in param2 of its EC_STREAM_ERROR_STILLPLAYING
// events (param1 E_FAIL), at most one event per frame or gap; param2 0 is an
// error it did not conceal (a pack it could not parse, data it dropped).
constexpr LONG OVAUDIO_STREAM_ERROR_FRAME_MUTED = 1;     // a frame it cannot decode played as silence of its length
constexpr LONG OVAUDIO_STREAM_ERROR_CRC = 2;             // a frame that fails its CRC played as silence of its length
constexpr LONG OVAUDIO_STREAM_ERROR_LPCM_REALIGNED = 3;  // LPCM went missing: silence fills the gap, the
                                                         // sample frames behind it stay whole

interface IAudioDecoderSettings : public IUnknown {
  STDMETHOD(GetMute)(DWORD *pMute) PURE;
  // Non-zero: every stream type decodes to silence of the same length.
  STDMETHOD(SetMute)(DWORD mute) PURE;
  // The mode, with the stream type (0 AC-3, 1 MPEG audio, 2 LPCM) in bits 1 to 3.
  STDMETHOD(GetMode)(DWORD *pMode) PURE;
  // Takes effect with the next frame.
  STDMETHOD(SetMode)(DWORD mode) PURE;

 protected:
  ~IAudioDecoderSettings() = default;
};
