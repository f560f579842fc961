// Hooks of the GDI stand-in for the layers above it (device contexts over
// memory that DirectDraw or the desktop owns, bitmap files) and its counts
// for tests.
#pragma once

#include <functional>
#include <string>

#include "../wingdi.h"
#include "pixels.h"

namespace platform {

// Memory a device context draws on. pitch may be negative (bottom-up rows):
// pixel (x, y) is at bits + y * pitch + x * bytes per pixel.
struct DrawTarget {
  BYTE *bits = nullptr;
  int width = 0, height = 0;
  LONG pitch = 0;
  PixelLayout layout;
};

// Resolves the target at each drawing call; false means nothing can be
// drawn on it now.
typedef std::function<bool(DrawTarget *target)> TargetSource;

// A device context over someone else's memory. `view` is the part of the
// target the context covers: its top-left is the context's origin and
// drawing is clipped to it.
HDC CreateTargetDC(TargetSource source, const RECT &view);
// Destroys it (the objects selected into it are deselected).
void DestroyTargetDC(HDC hdc);
bool IsTargetDC(HDC hdc);

// Reads a bitmap file. dibSection keeps the file's own depth and colours;
// otherwise the bitmap takes the screen's depth. Null with a message in
// *error for a file that is missing, unreadable or malformed.
HBITMAP LoadBitmapFile(const std::string &path, bool dibSection, std::string *error = nullptr);

struct GdiLiveObjects {
  int dcs = 0;
  int bitmaps = 0;
  int fonts = 0;
  int brushes = 0;
  int total() const { return dcs + bitmaps + fonts + brushes; }
};
GdiLiveObjects LiveGdiObjects();

// The font files text is drawn with: a Kai face for the Big5 face name
// "標楷體" (and for characters other faces lack) and a sans face for the rest.
// False when they are not installed.
bool FontFilesAvailable(std::string *missing = nullptr);

}  // namespace platform
