// Pixel layouts of the stand-in's framebuffers, surfaces and bitmaps, and the
// conversions between them and 8-bit-per-channel colours. Shared by the
// screen, GDI and DirectDraw layers.
#pragma once

#include <cstring>

#include "../windef.h"

namespace platform {

// One colour at 8 bits per channel.
struct Rgb {
  BYTE r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// How the pixels of a buffer are stored. Indexed layouts (1, 4 and 8 bits)
// carry a colour table; direct layouts (16, 24 and 32 bits) carry masks.
struct PixelLayout {
  int bpp = 16;
  DWORD redMask = 0xF800, greenMask = 0x07E0, blueMask = 0x001F;
  const Rgb *colors = nullptr;  // indexed layouts: the colour table
  int colorCount = 0;

  bool indexed() const { return bpp <= 8; }
  int bytesPerPixel() const { return bpp <= 8 ? 1 : bpp / 8; }
  bool sameStorage(const PixelLayout &o) const {
    return bpp == o.bpp && (indexed() || (redMask == o.redMask && greenMask == o.greenMask && blueMask == o.blueMask));
  }
};

PixelLayout Layout565();
PixelLayout Layout555();
PixelLayout Layout24();
PixelLayout Layout32();
PixelLayout LayoutIndexed(int bpp, const Rgb *colors, int count);

// Bytes per row of a buffer whose rows are padded to 4 bytes (DIB rows);
// 64-bit so that large dimensions cannot overflow.
inline int64_t DibStride(int64_t width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// Raw pixel value at column x of a row (any of 1, 4, 8, 16, 24, 32 bits).
inline DWORD ReadPixel(const BYTE *row, int x, int bpp) {
  switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 8: return row[x];
    case 16: return row[2 * x] | (row[2 * x + 1] << 8);
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    case 32: {
      DWORD v;
      std::memcpy(&v, row + 4 * x, 4);
      return v;
    }
  }
  return 0;
}

inline void WritePixel(BYTE *row, int x, int bpp, DWORD v) {
  switch (bpp) {
    case 1: {
      BYTE bit = BYTE(0x80 >> (x & 7));
      row[x >> 3] = (v & 1) ? BYTE(row[x >> 3] | bit) : BYTE(row[x >> 3] & ~bit);
      break;
    }
    case 4:
      row[x >> 1] = (x & 1) ? BYTE((row[x >> 1] & 0xF0) | (v & 0x0F)) : BYTE((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
      break;
    case 8: row[x] = BYTE(v); break;
    case 16:
      row[2 * x] = BYTE(v);
      row[2 * x + 1] = BYTE(v >> 8);
      break;
    case 24:
      row[3 * x] = BYTE(v);
      row[3 * x + 1] = BYTE(v >> 8);
      row[3 * x + 2] = BYTE(v >> 16);
      break;
    case 32: std::memcpy(row + 4 * x, &v, 4); break;
  }
}

// The colour of a pixel value. Direct layouts widen each channel to 8 bits
// by repeating its top bits; an index outside the colour table is black.
Rgb PixelToRgb(DWORD value, const PixelLayout &layout);

// The pixel value for a colour: direct layouts drop the low bits of each
// channel; indexed layouts take the nearest entry of the colour table.
DWORD RgbToPixel(Rgb c, const PixelLayout &layout);

}  // namespace platform
