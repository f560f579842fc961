// DirectDraw: the display device, surfaces, clippers and palettes.
//
// One device object answers to every interface name the system asks for
// (IDirectDraw, IDirectDraw2, IDirectDraw4 and IDirectDraw7), and one
// surface object to IDirectDrawSurface4 and IDirectDrawSurface7: their
// methods take the same arguments here.
#pragma once

#include "guiddef.h"
#include "unknwn.h"
#include "windef.h"
#include "wingdi.h"
#include "winerror.h"

// Declares the drawing interface as abstract COM types, with the records and flag words their
// methods exchange. A create function yields the device; the device then makes surfaces, palettes
// and clippers, and the last two are attached to a surface through its setters. Descriptions pass
// through records that carry their own size and, for surfaces, a flag word naming the fields that
// count. Pixels are reached by copying between surfaces, by locking one, or through a GDI device
// context.
struct IDirectDraw7;
struct IDirectDrawSurface7;
struct IDirectDrawClipper;
struct IDirectDrawPalette;

// These are aliases, not derived types: a pointer under one device name converts to another
// without a cast, and two overloads that differ only in these names would be the same function.
typedef IDirectDraw7 IDirectDraw;
typedef IDirectDraw7 IDirectDraw2;
typedef IDirectDraw7 IDirectDraw4;
typedef IDirectDrawSurface7 IDirectDrawSurface;
typedef IDirectDrawSurface7 IDirectDrawSurface4;

typedef IDirectDraw *LPDIRECTDRAW;
typedef IDirectDraw2 *LPDIRECTDRAW2;
typedef IDirectDraw4 *LPDIRECTDRAW4;
typedef IDirectDraw7 *LPDIRECTDRAW7;
typedef IDirectDrawSurface *LPDIRECTDRAWSURFACE;
typedef IDirectDrawSurface4 *LPDIRECTDRAWSURFACE4;
typedef IDirectDrawSurface7 *LPDIRECTDRAWSURFACE7;
typedef IDirectDrawClipper *LPDIRECTDRAWCLIPPER;
typedef IDirectDrawPalette *LPDIRECTDRAWPALETTE;

// The identifiers stay distinct although the C++ types coincide, so a QueryInterface has to
// compare against each one it accepts; matching the type says nothing about the identifier.
DEFINE_GUID(IID_IDirectDraw, 0x6C14DB80, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectDraw2, 0xB3A6F3E0, 0x2B43, 0x11CF, 0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56);
DEFINE_GUID(IID_IDirectDraw4, 0x9C59509A, 0x39BD, 0x11D1, 0x8C, 0x4A, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5);
DEFINE_GUID(IID_IDirectDraw7, 0x15E65EC0, 0x3B9C, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);
DEFINE_GUID(IID_IDirectDrawSurface, 0x6C14DB81, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectDrawSurface4, 0x0B2B8630, 0xAD35, 0x11D0, 0x8E, 0xA6, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);
DEFINE_GUID(IID_IDirectDrawSurface7, 0x06675A80, 0x3B9B, 0x11D2, 0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B);
DEFINE_GUID(IID_IDirectDrawClipper, 0x6C14DB85, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);
DEFINE_GUID(IID_IDirectDrawPalette, 0x6C14DB84, 0xA733, 0x11CE, 0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60);

// Result codes.
#define MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u | (code)))
#define DD_OK S_OK
#define DD_FALSE S_FALSE
// This and the next three are plain COM codes under a second name, so a switch cannot have a case
// for both DDERR_GENERIC and E_FAIL.
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
// The decimal code is ORed into the low 16 bits: 130 is 0x82, which gives 0x88760082. The top bit
// is set, so FAILED is true for every code built this way.
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDMODE MAKE_DDHRESULT(135)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_LOCKEDSURFACES MAKE_DDHRESULT(160)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOFLIPHW MAKE_DDHRESULT(230)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_NOPALETTEATTACHED MAKE_DDHRESULT(572)
#define DDERR_BLTFASTCANTCLIP MAKE_DDHRESULT(574)
#define DDERR_CANTCREATEDC MAKE_DDHRESULT(581)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_NODC MAKE_DDHRESULT(589)
#define DDERR_DCALREADYCREATED MAKE_DDHRESULT(620)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(568)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(591)

// A range of pixel values in the surface's own format; a single transparent colour is written by
// giving both fields the same value.
struct DDCOLORKEY {
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};
typedef DDCOLORKEY *LPDDCOLORKEY;

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};
typedef DDSCAPS2 *LPDDSCAPS2;

// Only the first word of DDSCAPS2, 4 bytes against 16, so the two records cannot stand in for each
// other behind a pointer.
struct DDSCAPS {
  DWORD dwCaps;
};

struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwRGBBitCount;
  // Each mask marks the bits of one channel within a pixel. A 16-bit 5-6-5 format has red 0xF800,
  // green 0x07E0 and blue 0x001F; a 5-5-5 format has the same bit count class but other masks, so
  // code that packs colours must read them.
  DWORD dwRBitMask;
  DWORD dwGBitMask;
  DWORD dwBBitMask;
  DWORD dwRGBAlphaBitMask;
};
typedef DDPIXELFORMAT *LPDDPIXELFORMAT;

// A field counts only when its DDSD_ bit is set in dwFlags. The pointer inside makes the size
// depend on the build, 124 bytes with 32-bit pointers and 136 with 64-bit ones after padding, so
// dwSize must come from sizeof and not from a constant.
struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  union {
    // Bytes from one row to the next, which may exceed the visible width: a 640-pixel row at 16
    // bits uses 1280 bytes, yet row y starts at lpSurface + y * lPitch.
    LONG lPitch;
    DWORD dwLinearSize;
  };
  union {
    DWORD dwBackBufferCount;
    DWORD dwDepth;
  };
  // Both names share one word, so DDSD_REFRESHRATE in dwFlags is what tells a reader to take it as
  // a refresh rate.
  union {
    DWORD dwMipMapCount;
    DWORD dwRefreshRate;
  };
  DWORD dwAlphaBitDepth;
  DWORD dwReserved;
  LPVOID lpSurface;
  DDCOLORKEY ddckCKDestOverlay;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcOverlay;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};
typedef DDSURFACEDESC2 *LPDDSURFACEDESC2;

// Effects of a Blt. Every field is 32-bit here, so the record is 100 bytes
// on every build.
struct DDBLTFX {
  DWORD dwSize;
  DWORD dwDDFX;
  DWORD dwROP;
  DWORD dwDDROP;
  DWORD dwRotationAngle;
  DWORD dwZBufferOpCode;
  DWORD dwZBufferLow;
  DWORD dwZBufferHigh;
  DWORD dwZBufferBaseDest;
  DWORD dwZDestConstBitDepth;
  DWORD dwZDestConst;
  DWORD dwZSrcConstBitDepth;
  DWORD dwZSrcConst;
  DWORD dwAlphaEdgeBlendBitDepth;
  DWORD dwAlphaEdgeBlend;
  DWORD dwReserved;
  DWORD dwAlphaDestConstBitDepth;
  DWORD dwAlphaDestConst;
  DWORD dwAlphaSrcConstBitDepth;
  DWORD dwAlphaSrcConst;
  // A raw pixel value in the destination's format, used with DDBLT_COLORFILL. Full red on a 5-6-5
  // surface is 0xF800, not a GDI colour value.
  DWORD dwFillColor;
  // The two keys here apply to a single Blt, selected by DDBLT_KEYDESTOVERRIDE and
  // DDBLT_KEYSRCOVERRIDE; the plain KEY flags use the key stored on a surface instead.
  DDCOLORKEY ddckDestColorkey;
  DDCOLORKEY ddckSrcColorkey;
};
typedef DDBLTFX *LPDDBLTFX;
static_assert(sizeof(DDBLTFX) == 100 && sizeof(DDPIXELFORMAT) == 32, "DirectDraw records");

// Capabilities of the device (IDirectDraw2::GetCaps), 380 bytes.
struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwFXAlphaCaps;
  DWORD dwPalCaps;
  DWORD dwSVCaps;
  DWORD dwAlphaBltConstBitDepths;
  DWORD dwAlphaBltPixelBitDepths;
  DWORD dwAlphaBltSurfaceBitDepths;
  DWORD dwAlphaOverlayConstBitDepths;
  DWORD dwAlphaOverlayPixelBitDepths;
  DWORD dwAlphaOverlaySurfaceBitDepths;
  DWORD dwZBufferBitDepths;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DWORD dwMaxVisibleOverlays;
  DWORD dwCurrVisibleOverlays;
  DWORD dwNumFourCCCodes;
  DWORD dwAlignBoundarySrc;
  DWORD dwAlignSizeSrc;
  DWORD dwAlignBoundaryDest;
  DWORD dwAlignSizeDest;
  DWORD dwAlignStrideAlign;
  DWORD dwRops[8];
  // Pads the record to its fixed size: 25 words before dwRops, 8 in it and 62 here make 95 words,
  // or 380 bytes. Giving one of these words a name means lowering this count by one.
  DWORD dwReservedCaps[62];  // stretch factors, per-transfer capabilities
};
typedef DDCAPS *LPDDCAPS;
static_assert(sizeof(DDCAPS) == 380, "DDCAPS layout");

// Surface description flags.
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_REFRESHRATE 0x00040000u
#define DDSD_LPSURFACE 0x00000800u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_CKDESTBLT 0x00004000u
#define DDSD_CKSRCBLT 0x00010000u

// Surface capabilities.
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
// A flipping chain is asked for with DDSCAPS_PRIMARYSURFACE, DDSCAPS_FLIP and DDSCAPS_COMPLEX
// together plus a back buffer count; its back buffer is then fetched through GetAttachedSurface
// with DDSCAPS_BACKBUFFER.
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_FRONTBUFFER 0x00000020u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PALETTE 0x00000100u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
#define DDSCAPS_VISIBLE 0x00008000u
#define DDSCAPS_LOCALVIDMEM 0x10000000u

// Pixel format flags.
#define DDPF_ALPHAPIXELS 0x00000001u
#define DDPF_FOURCC 0x00000004u
#define DDPF_PALETTEINDEXED8 0x00000020u
#define DDPF_RGB 0x00000040u

// Cooperative levels.
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_ALLOWREBOOT 0x00000002u
#define DDSCL_NOWINDOWCHANGES 0x00000004u
#define DDSCL_NORMAL 0x00000008u
// Exclusive mode is requested together with DDSCL_FULLSCREEN, as 0x10 | 0x01 = 0x11.
#define DDSCL_EXCLUSIVE 0x00000010u
#define DDSCL_ALLOWMODEX 0x00000040u
#define DDSCL_MULTITHREADED 0x00000400u

// Lock.
#define DDLOCK_SURFACEMEMORYPTR 0x00000000u
// The value is zero, so it cannot be tested with a bitwise AND; it only spells out the default in
// a call.
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_READONLY 0x00000010u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDLOCK_NOSYSLOCK 0x00000800u

// Blt.
#define DDBLT_ASYNC 0x00000200u
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_DDFX 0x00000800u
#define DDBLT_KEYDEST 0x00002000u
#define DDBLT_KEYDESTOVERRIDE 0x00004000u
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_KEYSRCOVERRIDE 0x00010000u
#define DDBLT_ROP 0x00020000u
#define DDBLT_WAIT 0x01000000u

// BltFast has its own flag set. Its wait bit is 0x10 while Blt uses 0x01000000 and Flip uses 0x1,
// so the flags of one call mean something else in another.
#define DDBLTFAST_NOCOLORKEY 0x00000000u
#define DDBLTFAST_SRCCOLORKEY 0x00000001u
#define DDBLTFAST_DESTCOLORKEY 0x00000002u
#define DDBLTFAST_WAIT 0x00000010u

#define DDFLIP_WAIT 0x00000001u

// Colour keys.
#define DDCKEY_COLORSPACE 0x00000001u
#define DDCKEY_DESTBLT 0x00000002u
#define DDCKEY_DESTOVERLAY 0x00000004u
#define DDCKEY_SRCBLT 0x00000008u
#define DDCKEY_SRCOVERLAY 0x00000010u

// Palettes.
#define DDPCAPS_4BIT 0x00000001u
#define DDPCAPS_8BITENTRIES 0x00000002u
#define DDPCAPS_8BIT 0x00000004u
#define DDPCAPS_PRIMARYSURFACE 0x00000010u
// Without this flag DirectDraw keeps entries 0 and 255 of an 8-bit palette for black and white.
#define DDPCAPS_ALLOW256 0x00000040u

// Device capabilities.
#define DDCAPS_BLT 0x00000040u
#define DDCAPS_BLTSTRETCH 0x00000200u
#define DDCAPS_OVERLAY 0x00000800u
#define DDCAPS_OVERLAYFOURCC 0x00002000u
#define DDCAPS_COLORKEY 0x00400000u
#define DDCAPS_BLTCOLORFILL 0x04000000u

struct IDirectDrawClipper : public IUnknown {
  STDMETHOD(GetHWnd)(HWND *window) PURE;
  STDMETHOD(SetHWnd)(DWORD flags, HWND window) PURE;
};

struct IDirectDrawPalette : public IUnknown {
  STDMETHOD(GetCaps)(LPDWORD caps) PURE;
  STDMETHOD(GetEntries)(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) PURE;
  STDMETHOD(SetEntries)(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) PURE;
};

struct IDirectDrawSurface7 : public IUnknown {
  STDMETHOD(Blt)(LPRECT dstRect, IDirectDrawSurface7 *src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) PURE;
  // Takes only a destination corner, so the copy has the size of srcRect and cannot stretch. It
  // does not clip either, which is what DDERR_BLTFASTCANTCLIP reports.
  STDMETHOD(BltFast)(DWORD x, DWORD y, IDirectDrawSurface7 *src, LPRECT srcRect, DWORD flags) PURE;
  STDMETHOD(Flip)(IDirectDrawSurface7 *target, DWORD flags) PURE;
  // The surface comes back with a reference added, as COM requires of an out interface, so the
  // caller must release it.
  STDMETHOD(GetAttachedSurface)(LPDDSCAPS2 caps, IDirectDrawSurface7 **surface) PURE;
  STDMETHOD(GetCaps)(LPDDSCAPS2 caps) PURE;
  STDMETHOD(GetClipper)(LPDIRECTDRAWCLIPPER *clipper) PURE;
  STDMETHOD(GetColorKey)(DWORD flags, LPDDCOLORKEY key) PURE;
  // Every context obtained here must go back through ReleaseDC on the same surface before ordinary
  // drawing resumes.
  STDMETHOD(GetDC)(HDC *hdc) PURE;
  STDMETHOD(GetPalette)(LPDIRECTDRAWPALETTE *palette) PURE;
  STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT format) PURE;
  STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC2 desc) PURE;
  STDMETHOD(IsLost)() PURE;
  // The pixel pointer and pitch arrive in desc and hold only until the matching Unlock, so neither
  // may be kept across frames.
  STDMETHOD(Lock)(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) PURE;
  STDMETHOD(ReleaseDC)(HDC hdc) PURE;
  // Gives a lost surface its memory back but not its pixels, which the caller must draw or load
  // again.
  STDMETHOD(Restore)() PURE;
  STDMETHOD(SetClipper)(LPDIRECTDRAWCLIPPER clipper) PURE;
  STDMETHOD(SetColorKey)(DWORD flags, LPDDCOLORKEY key) PURE;
  STDMETHOD(SetPalette)(LPDIRECTDRAWPALETTE palette) PURE;
  STDMETHOD(Unlock)(LPRECT rect) PURE;
};

struct IDirectDraw7 : public IUnknown {
  STDMETHOD(CreateClipper)(DWORD flags, LPDIRECTDRAWCLIPPER *clipper, IUnknown *outer) PURE;
  STDMETHOD(CreatePalette)
  (DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE *palette, IUnknown *outer) PURE;
  STDMETHOD(CreateSurface)(LPDDSURFACEDESC2 desc, IDirectDrawSurface7 **surface, IUnknown *outer) PURE;
  STDMETHOD(GetCaps)(LPDDCAPS driverCaps, LPDDCAPS emulatedCaps) PURE;
  STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC2 desc) PURE;
  STDMETHOD(GetAvailableVidMem)(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) PURE;
  STDMETHOD(RestoreDisplayMode)() PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(SetDisplayMode)(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) PURE;
};

HRESULT DirectDrawCreate(GUID *device, LPDIRECTDRAW *out, IUnknown *outer);
// Unlike DirectDrawCreate, the out pointer is untyped, so the identifier passed in iid must agree
// with the pointer type the caller stores it in.
HRESULT DirectDrawCreateEx(GUID *device, LPVOID *out, REFIID iid, IUnknown *outer);
