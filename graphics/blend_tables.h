// Lookup tables that turn the per-pixel arithmetic of the blit workers, the
// surface blends and the smoothed text into table reads. They depend on the
// display's 16-bit layout and are built once from its pixel format.
//
// Channel values are at channel width: red and blue 0..31, green 0..63 in
// the 565 layout and 0..31 in the 555 layout. The pack index of a channel
// triple is red * 2048 + green * 32 + blue; in the 565 layout it is the
// pixel value itself.
#pragma once

#include <windows.h>

#include "pixel_format.h"

class DDisplay;

// One pixel split into its channels.
struct BlendChannels {
  BYTE blue;
  BYTE green;
  BYTE red;
  BYTE zero;
};
static_assert(sizeof(BlendChannels) == 4, "BlendChannels layout");

struct BlendTables {
  static BlendChannels unpack[65536];   // by pixel: channels at channel width
  static BlendChannels expand8[65536];  // by pixel: channels on the 8-bit scale, low bits zero
  static WORD pack[65536];              // by pack index: the pixel
  static BYTE luma[65536];              // by pack index: luminance 0..31
  static BYTE alpha[32 * 64 * 64];      // level * 4096 + src * 64 + dst
  static BYTE scale[32 * 64];           // level * 64 + value
  static BYTE clamp5[256];              // min(i, 31)
  static BYTE clampGreen[256];          // i limited to the green maximum
};

inline int PackIndex(int red, int green, int blue) { return red * 2048 + green * 32 + blue; }

// Builds the tables from the display's pixel format (of its primary surface).
// 1 when built; 0, writing nothing, without a display, a primary surface or
// a pixel format.
int BuildBlendTables(DDisplay *display);

// Builds the tables for the given layout; 0 for a null format.
int BuildBlendTablesFor(const PixelFormat *format);

// Makes sure the tables are built for this layout, building them when they
// are not (a failed build at start-up must not leave the table-based drawing
// painting with zero entries). 0 only for a null format.
int EnsureBlendTables(const PixelFormat *format);

// Forgets the built layout (the tables keep their contents); tests use it.
void ForgetBlendTables();
