// The DirectDraw presenter of a window: a windowed DirectDraw device, the
// primary surface clipped to the window and an off-screen back buffer of
// the screen's size that is drawn on and then shown in the window's
// client area.
#pragma once

#include <ddraw.h>
#include <windows.h>

class DirectDraw {
 public:
  explicit DirectDraw(HWND window);
  ~DirectDraw();
  DirectDraw(const DirectDraw &) = delete;
  DirectDraw &operator=(const DirectDraw &) = delete;

  // 0 when ready, otherwise the failing step: 1 the device, 2 the
  // cooperative level, 3 the primary surface, 4 the clipper, 5 the
  // clipper's window, 6 attaching the clipper, 7 the display mode, 8 the
  // back buffer.
  int Init();
  // An off-screen surface into *surface (releasing what is there): with
  // caps 0 in video memory, else system memory; otherwise with those caps.
  bool CreateSurface(int width, int height, IDirectDrawSurface7 **surface, DWORD caps = 0);
  bool GetDisplayMode();
  // Copies the back buffer's top-left part onto the window's client area.
  // False without surfaces or when a lost surface cannot be restored.
  bool Present();
  void Release();

  IDirectDraw7 *GetInterface() const { return directDraw_; }
  IDirectDrawSurface7 *Primary() const { return primary_; }
  IDirectDrawSurface7 *BackBuffer() const { return backBuffer_; }
  HWND Window() const { return window_; }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }
  int ScreenBits() const { return screenBits_; }
  bool Ready() const { return ready_; }

 private:
  bool ready_ = false;
  HWND window_ = nullptr;
  IDirectDraw7 *directDraw_ = nullptr;
  IDirectDrawSurface7 *primary_ = nullptr;
  IDirectDrawSurface7 *backBuffer_ = nullptr;
  int screenWidth_ = 0, screenHeight_ = 0, screenBits_ = 0;
};
