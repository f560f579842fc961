// Shared pieces of the frame and sprite tests: a headless desktop with a
// windowed display on it, off-screen 16-bit surfaces read and written as
// pixel vectors, and the 16-bit pixel of a colour computed from the layouts'
// definitions.
#pragma once

#include <ddraw.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "headless_display.h"
#include "image.h"
#include "pkx_image.h"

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

// One frame of a 16-bit test sheet. Pixels are all distinct, within the
// frame and from the frames of other seeds; mask(x, y) true marks the
// transparent pixels of a run-length frame.
struct FrameSpec {
  int width = 12;
  int height = 7;
  int hotX = 3;
  int hotY = 5;
  int seed = 0;
  bool (*mask)(int x, int y) = nullptr;  // null: all opaque
};
WORD SpecPixel(const FrameSpec &frame, int x, int y);
bool SpecTransparent(const FrameSpec &frame, int x, int y);

// A 16-bit PKX file of these frames, in run-length or raw rows.
std::vector<uint8_t> SheetFile16(const std::vector<FrameSpec> &frames, bool runLength);

// Loads image index of a file held in memory; 1 or 0 as LoadFrame.
int LoadFromMemory(CPkxImage *image, const std::vector<uint8_t> &file, int index = 0);

// A fresh desktop in the given layout with a windowed 640 x 480 display on
// it and the blend tables built for it. Surfaces made here are released
// with it.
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
  testtools::HeadlessScreen headless_;  // checks at the end that every object is gone
  DDisplay *display_ = nullptr;
  std::vector<std::unique_ptr<DImage>> images_;
};

}  // namespace spritetest
