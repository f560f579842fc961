/*
 * Describes pixel formats as channel masks or a colour table and converts single pixels to and
 * from 8-bit RGB. PixelToRgb spreads each masked channel to eight bits with Widen, and RgbToPixel
 * cuts it back with Narrow. Indexed layouts have zero masks and borrow the caller's table, which
 * must outlive them.
 */
#include <platform/pixels.h>

namespace platform {

PixelLayout Layout565() { return PixelLayout{}; }

PixelLayout Layout555() {
  PixelLayout l;
  // The depth is not set here and comes from PixelLayout's own defaults.
  l.redMask = 0x7C00;
  l.greenMask = 0x03E0;
  l.blueMask = 0x001F;
  return l;
}

PixelLayout Layout24() {
  PixelLayout l;
  l.bpp = 24;
  l.redMask = 0xFF0000;
  l.greenMask = 0x00FF00;
  l.blueMask = 0x0000FF;
  return l;
}

PixelLayout Layout32() {
  PixelLayout l = Layout24();
  l.bpp = 32;
  return l;
}

PixelLayout LayoutIndexed(int bpp, const Rgb *colors, int count) {
  PixelLayout l;
  l.bpp = bpp;
  l.redMask = l.greenMask = l.blueMask = 0;
  l.colors = colors;
  l.colorCount = count;
  return l;
}

namespace {

int LowBit(DWORD mask) {
  int s = 0;
  while (s < 32 && !(mask & (1u << s))) ++s;
  return s;
}

int BitCount(DWORD mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

BYTE Widen(DWORD value, DWORD mask) {
  if (!mask) return 0;
  int width = BitCount(mask);
  DWORD v = (value & mask) >> LowBit(mask);
  if (width >= 8) return BYTE(v >> (width - 8));
  // Repeat the channel's bits until eight are filled.
  DWORD out = 0;
  // Five bits holding 16 become 16 << 5 | 16 = 528 after two rounds; of the 10 bits filled the top
  // 8 give 132. Full scale 31 gives 255 rather than 248.
  for (int filled = 0; filled < 8; filled += width) out = (out << width) | v;
  int total = ((8 + width - 1) / width) * width;
  return BYTE(out >> (total - 8));
}

DWORD Narrow(BYTE value, DWORD mask) {
  if (!mask) return 0;
  int width = BitCount(mask);
  DWORD v = width >= 8 ? DWORD(value) << (width - 8) : DWORD(value) >> (8 - width);
  return (v << LowBit(mask)) & mask;
}

}  // namespace

Rgb PixelToRgb(DWORD value, const PixelLayout &layout) {
  if (layout.indexed()) {
    // An index past the table reads as black.
    if (!layout.colors || int(value) >= layout.colorCount) return Rgb{0, 0, 0};
    return layout.colors[value];
  }
  return Rgb{Widen(value, layout.redMask), Widen(value, layout.greenMask), Widen(value, layout.blueMask)};
}

DWORD RgbToPixel(Rgb c, const PixelLayout &layout) {
  if (layout.indexed()) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < layout.colorCount && layout.colors; ++i) {
      const Rgb &e = layout.colors[i];
      long dr = long(e.r) - c.r, dg = long(e.g) - c.g, db = long(e.b) - c.b;
      long d = dr * dr + dg * dg + db * db;
      // Strictly less, so the lowest index wins a tie, and -1 stands for no candidate yet. Without
      // a table the result is 0.
      if (bestDistance < 0 || d < bestDistance) {
        best = i;
        bestDistance = d;
        if (d == 0) break;
      }
    }
    return DWORD(best);
  }
  return Narrow(c.r, layout.redMask) | Narrow(c.g, layout.greenMask) | Narrow(c.b, layout.blueMask);
}

}  // namespace platform
