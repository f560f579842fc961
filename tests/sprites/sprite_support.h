// Shared pieces of the frame and sprite tests: a headless desktop with a
// windowed display on it, off-screen 16-bit surfaces read and written as
// pixel vectors, and the 16-bit pixel of a colour computed from the layouts'
// definitions.
#pragma once

#include <ddraw.h>
#include <windows.h>

#include <string>
#include <vector>

#include "display.h"

namespace spritetest {

// The 16-bit pixel of an 8-bit-per-channel colour: the low bits dropped,
// channels placed as 565 or 555.
inline WORD Pack(bool is565, int r, int g, int b) {
  return is565 ? WORD((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)) : WORD((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

// A 16-bit pixel picture, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<WORD> pixels;
  WORD At(int x, int y) const { return pixels[size_t(y) * width + x]; }
  bool operator==(const Picture &o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

// A fresh 640 x 480 desktop in the given layout with a windowed display on
// it. Surfaces made here are released with it.
class Screen {
 public:
  explicit Screen(bool is565 = true);
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

  DDisplay *display() { return display_; }
  bool is565() const { return is565_; }

  // An off-screen 16-bit surface in system memory, filled with a pattern of
  // distinct pixels (or one value).
  IDirectDrawSurface4 *MakeSurface(int width, int height);
  static void Fill(IDirectDrawSurface4 *surface, WORD value);
  static void FillPattern(IDirectDrawSurface4 *surface);
  static Picture Read(IDirectDrawSurface4 *surface);

 private:
  bool is565_;
  HWND window_ = nullptr;
  DDisplay *display_ = nullptr;
  std::vector<IDirectDrawSurface4 *> surfaces_;
};

}  // namespace spritetest
