// An off-screen DirectDraw surface with its size and depth: owned (made in
// video memory when it can, else system memory) or borrowed from someone
// else, such as the display's primary surface.
#pragma once

#include <ddraw.h>
#include <windows.h>

class DImage {
 public:
  explicit DImage(IDirectDraw4 *directDraw);
  DImage(IDirectDraw4 *directDraw, IDirectDrawSurface4 *surface);  // borrowed
  ~DImage();
  DImage(const DImage &) = delete;
  DImage &operator=(const DImage &) = delete;

  // A new owned surface; caps 0 tries video memory, then system memory.
  bool Create(int width, int height, DWORD caps);
  void Restore();
  void Release();

  void DrawNumber(int x, int y, COLORREF color, int value);
  void Clear(DWORD color);
  void SetColorKey(DWORD key);
  // The pixel at (x, y); 0 outside the surface, without a surface, when it
  // cannot be locked or for a depth other than 8, 16, 24 or 32 bits.
  DWORD GetPixel(int x, int y);

  // BMP files: through the system's image loader, or the engine's own
  // reader of uncompressed 8- and 24-bit files.
  bool LoadBitmap(const char *path, DWORD caps);
  bool ReadBmp(const char *path, int unused);

  int BltFromImage(DImage *source, DWORD rop);
  int DrawToDC(HDC hdc, DWORD rop);
  int CopyFromDC(HDC hdc, int width, int height, DWORD rop);
  void BltTo(DImage *destination, int x, int y, DWORD flags);
  void BltRectTo(DImage *destination, int x, int y, RECT *sourceRect, DWORD flags);
  // 50 % blend onto a destination of the same depth; a source pixel of 0 is
  // transparent.
  void BlendHalfTo(DImage *destination, int x, int y);

  IDirectDraw4 *directDraw = nullptr;
  IDirectDrawSurface4 *surface = nullptr;
  int width = 0;
  int height = 0;
  BYTE borrowed = 0;
  int bitsPerPixel = 0;
  int is565 = 0;  // green mask >> 10: 1 for 565, 0 for 555, 63 for 24 and 32 bits
  IDirectDrawSurface4 *const *surfaceView;
  const int *widthView;
  const int *heightView;
  int hotSpotX = 0;
  int hotSpotY = 0;

 private:
  void BlendHalf555(DImage *destination, RECT *source, RECT *target);
  void BlendHalf565(DImage *destination, RECT *source, RECT *target);
  void BlendHalf24(DImage *destination, RECT *source, RECT *target);
  void BlendHalf32(DImage *destination, RECT *source, RECT *target);
  template <typename Op>
  void BlendRows(DImage *destination, const RECT &source, const RECT &target, int bytes, Op op);
};
