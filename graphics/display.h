// The DirectDraw display: primary surface (with a flip chain in full-screen
// mode or a clipper in a window), palette, three off-screen layers, the
// pixel format, fonts and text output.
#pragma once

#include <ddraw.h>
#include <windows.h>

#include "pixel_format.h"

class DDisplay {
 public:
  DDisplay(HWND window, int width, int height, int depth, int fullScreen);
  ~DDisplay();
  DDisplay(const DDisplay &) = delete;
  DDisplay &operator=(const DDisplay &) = delete;

  // (Re)creates a layer of display size filled with TransparentColor and
  // keyed on it; 0 puts it in system memory. 1 on success.
  int CreateLayer1(int videoMemory);
  int CreateLayer2(int videoMemory);
  int CreateLayer3(int videoMemory);

  void Flip();
  void RestoreSurfaces();

  // Whole-surface routines for 16-bit surfaces. CopySurface copies what
  // fits of the source onto the destination from the top-left; 1 when it
  // copied.
  void FillSurface16(IDirectDrawSurface4 *surface, DWORD value);
  int CopySurface(IDirectDrawSurface4 *destination, IDirectDrawSurface4 *source);

  // The 16-bit layout, built from the surface on first request. Null when
  // the surface cannot be described or is not a 16-bit RGB surface.
  PixelFormat *GetPixelFormat(IDirectDrawSurface4 *surface);
  // A palette entry (red, green, blue, reserved) or a 24-bit pixel (blue,
  // green, red) as a 16-bit pixel written low byte first; 0 without a
  // primary surface or pixel format.
  int PaletteToPixel16(const BYTE *index, BYTE *out, const BYTE *palette);
  int BgrToPixel16(const BYTE *pixel, BYTE *out);

  // Text. Colours are 4 bytes blue, green, red, reserved; null is white.
  int CreateFonts(int height, int width, int weight, int italic, int underline, const char *face);
  void DrawText(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *format, ...);
  void DrawCodedText(HDC hdc, WORD x, WORD y, const BYTE *color, const char *text);
  void DrawSmoothText(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *format, ...);
  void DrawSmoothString(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *text);

  HFONT normalFont = nullptr;
  HFONT largeFont = nullptr;
  HDC memoryDC = nullptr;
  HBITMAP textBitmap = nullptr;
  BYTE *textBits = nullptr;
  WORD charWidth = 10;  // advance per byte of plain text
  WORD charHeight = 10;
  PALETTEENTRY paletteEntries[256];
  PixelFormat pixelFormat{};
  WORD width = 0;
  WORD height = 0;
  BYTE depth = 0;
  DWORD formatBuilt = 0;
  DWORD fullScreen = 0;
  IDirectDraw4 *directDraw = nullptr;
  IDirectDrawSurface4 *primarySurface = nullptr;
  IDirectDrawSurface4 *backBuffer = nullptr;  // the primary itself without a flip chain
  IDirectDrawPalette *palette = nullptr;
  IDirectDrawClipper *clipper = nullptr;
  IDirectDrawSurface4 *layer1 = nullptr;
  IDirectDrawSurface4 *layer2 = nullptr;
  IDirectDrawSurface4 *layer3 = nullptr;

 private:
  void Build(HWND window);
  int CreateLayer(IDirectDrawSurface4 **layer, int videoMemory);
  void DrawPlain(IDirectDrawSurface4 *surface, WORD x, WORD y, const BYTE *color, const char *text);
  void ReleaseFont(HFONT *font);
};

// One colour-code component: its characters as a hexadecimal number, 0 when
// any of them is not a hexadecimal digit.
int ParseColorNumber(const char *text);
