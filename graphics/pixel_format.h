// The display's 16-bit pixel layout (565 or 555).
#pragma once

#include <windows.h>

// Field order matters: masks red, green, blue; losses and shifts blue, green, red.
struct PixelFormat {
  WORD redMask;
  WORD greenMask;
  WORD blueMask;
  WORD reserved0;
  BYTE blueLoss;   // bits an 8-bit value loses: 3 for a five-bit channel, else 2
  BYTE greenLoss;  // 2: 565 layout, 3: 555 layout
  BYTE redLoss;
  BYTE reserved1;
  BYTE blueShift;  // bit position of the lowest blue bit
  BYTE greenShift;
  BYTE redShift;
  BYTE reserved2;
};
static_assert(sizeof(PixelFormat) == 16, "PixelFormat layout");

// The record of the display that built it; null until then (and after that
// display is gone).
extern PixelFormat *PixelFormatPtr;
