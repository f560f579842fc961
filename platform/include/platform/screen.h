// The virtual desktop: one framebuffer that the DirectDraw primary surface
// and the screen's device contexts draw on, and the back end that shows it.
//
// Tests choose the desktop's size, depth and row padding with ResetDesktop
// and read the picture back with DesktopFramebuffer or DumpDesktopPng.
#pragma once

#include <string>
#include <vector>

#include "pixels.h"

namespace platform {

// How many bytes a surface row takes: exactly its pixels, rounded up to 8
// bytes, or rounded up to 4 bytes with 20 more after them.
enum class PitchPolicy { Tight, Aligned, Padded };

struct DesktopConfig {
  int width = 1024;
  int height = 768;
  int bpp = 16;         // 8, 16, 24 or 32
  bool rgb555 = false;  // 16-bit pixels in the 555 layout rather than 565
  PitchPolicy pitch = PitchPolicy::Aligned;
};

// Replaces the desktop with a fresh one (all pixels 0, the default palette).
// Returns false, changing nothing, for an unsupported configuration.
bool ResetDesktop(const DesktopConfig &config = DesktopConfig());
const DesktopConfig &CurrentDesktop();

// Row length in bytes of a surface of this width and depth under the
// desktop's pitch policy.
LONG SurfacePitch(int width, int bpp);

// Layout of a display mode of this depth: 16-bit modes follow the desktop's
// 565 or 555 choice; 8-bit modes use the desktop palette.
PixelLayout ModeLayout(int bpp);

// The framebuffer as it is now. bits stays valid until the next mode change
// or flip of the primary chain.
struct Framebuffer {
  BYTE *bits = nullptr;
  int width = 0, height = 0;
  LONG pitch = 0;
  PixelLayout layout;
};
Framebuffer DesktopFramebuffer();

// The framebuffer's storage, for the DirectDraw flip chain that trades its
// back buffers' memory with it.
std::vector<BYTE> &DesktopStorage();

// Changes the desktop's display mode (exclusive full-screen programs).
// The pixel layout follows ModeLayout; the pitch policy stays. False for a
// mode the virtual display does not offer.
bool SetDesktopMode(int width, int height, int bpp);
// Incremented by every mode change and reset, so surfaces made for an
// earlier mode can tell.
unsigned DesktopModeSerial();

// The 256-entry palette of an 8-bit desktop.
const Rgb *DesktopPalette();
void SetDesktopPalette(int first, int count, const Rgb *entries);

// Writes any pixel buffer as an RGB PNG file. False with a message in
// *error when the file cannot be written.
bool WritePng(const std::string &path, const BYTE *bits, int width, int height, LONG pitch,
              const PixelLayout &layout, std::string *error = nullptr);
bool DumpDesktopPng(const std::string &path, std::string *error = nullptr);

// The back end in use: "headless" (no window; tests read the framebuffer).
// OV_SCREEN_BACKEND selects one; a back end that is not built falls back to
// headless.
const char *ScreenBackendName();
// Shows the framebuffer (the headless back end has nothing to show).
void PresentDesktop();

}  // namespace platform
