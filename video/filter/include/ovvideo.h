// OVVideo, the DVD video decoder filter: its class identifiers and its
// private control interface, for the programs that load the filter.
#pragma once

#include <unknwn.h>
#include <wingdi.h>

// The filter and its property page.
DEFINE_GUID(CLSID_OrvaneVideoDecoder, 0x58783944, 0x7208, 0x4779, 0xa2, 0xa6, 0xa6, 0x2d, 0x58, 0x2f, 0xb0, 0xd8);
DEFINE_GUID(CLSID_VideoDecoderPage, 0x704cf900, 0x7f01, 0x4adc, 0x93, 0x0d, 0x74, 0x10, 0x5e, 0xab, 0x1c, 0xe7);
DEFINE_GUID(IID_IVideoDecoderControl, 0xf19cc87d, 0x372b, 0x43df, 0x90, 0x6b, 0x36, 0xbc, 0xee, 0x83, 0xa8, 0xeb);

// The library's file name in the build's bin folder.
#define OVVIDEO_LIBRARY "libOVVideo.so"

// The named event a player signals to let the decoder show one more picture
// while step mode is on; the player creates it.
#define OVVIDEO_STEP_EVENT "OVDVDStepVideo"

// Damage the decoder concealed, in param2 of its EC_STREAM_ERROR_STILLPLAYING
// events (param1 E_FAIL), one event per picture; param2 0 is an error it did
// not conceal.
#define OVVIDEO_STREAM_ERROR_SLICES 1        // slices abandoned on data that does not decode
#define OVVIDEO_STREAM_ERROR_NO_REFERENCE 2  // a picture not shown: a picture it is predicted from was lost
#define OVVIDEO_STREAM_ERROR_NO_HEADER 3     // a picture lost with its header (its slices are passed over)

// Bits of GetMode and SetMode.
#define OVVIDEO_MODE_STEP 0x00000001u            // SetMode: step mode (GetMode reports it in bit 5)
#define OVVIDEO_MODE_SQUARE_PIXELS 0x00000002u   // square pixels
#define OVVIDEO_MODE_SET_SUBPICTURE 0x00000004u  // SetMode: bits 8..15 are the sub-picture mode byte
#define OVVIDEO_MODE_SET_OUTPUT 0x00000008u      // SetMode: bits 16..23 are the output mode

// Output modes (bits 16..23 of the mode word).
#define OVVIDEO_OUTPUT_NORMAL 0x00u
#define OVVIDEO_OUTPUT_TWO_IMAGES 0x82u
#define OVVIDEO_OUTPUT_TWO_FIELDS 0xC2u
#define OVVIDEO_OUTPUT_DOUBLED 0xA0u
#define OVVIDEO_OUTPUT_DOUBLED_FIELD 0xA1u

// The decoder's tuning: every method takes the filter's lock; the settings
// reach the decoding engine at the next decoded or repainted picture.
interface IVideoDecoderControl : public IUnknown {
  // Bit 0 flip; bit 1: bits 8..15 are the extra lines; bits 2 or 3: bits
  // 16..23 are the letterbox shift (negated with bit 3).
  STDMETHOD(SetPictureFlags)(DWORD flags) PURE;
  STDMETHOD(SetAutoDeinterlace)(BOOL on) PURE;
  STDMETHOD(GetAutoDeinterlace)(BOOL *on) PURE;
  STDMETHOD(SetSubpictureMarker)(BOOL on) PURE;
  STDMETHOD(GetSubpictureOffset)(int *lines) PURE;
  STDMETHOD(SetSubpictureOffset)(int lines) PURE;
  // The current picture as a 24-bit bottom-up bitmap: with a null image,
  // *size receives the bytes needed (40-byte header and pixels); otherwise
  // *size gives the bytes at image.
  STDMETHOD(GetCurrentImage)(DWORD *size, BITMAPINFOHEADER *image, BOOL now) PURE;
  STDMETHOD(SetOutputQuality)(DWORD level) PURE;  // 0..7: rows and pixels left out
  STDMETHOD(SetLumaOffset)(signed char offset) PURE;
  STDMETHOD(SetCbOffset)(BYTE offset) PURE;
  STDMETHOD(SetCrOffset)(BYTE offset) PURE;
  STDMETHOD(RepaintCurrentFrame)() PURE;
  STDMETHOD(GetMode)(DWORD *mode) PURE;
  STDMETHOD(SetMode)(DWORD mode) PURE;
  STDMETHOD(EnableSubpicture)(BOOL on) PURE;
  STDMETHOD(GetAspectRatio)(int *x, int *y) PURE;
  STDMETHOD(SetAspectRatio)(int x, int y) PURE;
  STDMETHOD(GetFramesDecoded)(DWORD *mask) PURE;  // 0 automatic, else 1 I, 3 I and P, 7 all
  STDMETHOD(SetFramesDecoded)(DWORD mask) PURE;
  STDMETHOD(GetDeinterlaceMode)(DWORD *mode) PURE;  // 0 weave, 1 bob
  STDMETHOD(SetDeinterlaceMode)(DWORD mode) PURE;

 protected:
  ~IVideoDecoderControl() = default;
};
