/*
 * Fills the lookup tables for one 16-bit pixel layout and remembers which layout they hold. The
 * tables and that record are global, so a build for another layout replaces the earlier one.
 * EnsureBlendTables compares the record with the caller's format and rebuilds only on a
 * difference.
 */
#include "blend_tables.h"

#include "display.h"

BlendChannels BlendTables::unpack[65536];
BlendChannels BlendTables::expand8[65536];
WORD BlendTables::pack[65536];
BYTE BlendTables::luma[65536];
BYTE BlendTables::alpha[32 * 64 * 64];
BYTE BlendTables::scale[32 * 64];
BYTE BlendTables::clamp5[256];
BYTE BlendTables::clampGreen[256];

namespace {

// The layout the tables hold, so that drawing can tell whether they fit.
bool builtValid = false;
PixelFormat builtFormat;

bool SameLayout(const PixelFormat &a, const PixelFormat &b) {
  return a.redMask == b.redMask && a.greenMask == b.greenMask && a.blueMask == b.blueMask && a.redShift == b.redShift &&
         a.greenShift == b.greenShift && a.blueShift == b.blueShift && a.redLoss == b.redLoss &&
         a.greenLoss == b.greenLoss && a.blueLoss == b.blueLoss;
}

}  // namespace

int BuildBlendTablesFor(const PixelFormat *format) {
  if (!format) return 0;
  const PixelFormat &f = *format;
  // A green loss of 2 means six green bits, the 565 layout; any other loss is handled as 555.
  const bool is565 = f.greenLoss == 2;

  for (int p = 0; p < 65536; ++p) {
    BlendChannels c;
    c.blue = BYTE((p & f.blueMask) >> f.blueShift);
    c.green = BYTE((p & f.greenMask) >> f.greenShift);
    c.red = BYTE((p & f.redMask) >> f.redShift);
    c.zero = 0;
    BlendTables::unpack[p] = c;
    BlendChannels e;
    // The shift fills the low bits with zeros, so a five-bit 31 with a loss of 3 becomes 248, not
    // 255.
    e.blue = BYTE(c.blue << f.blueLoss);
    e.green = BYTE(c.green << f.greenLoss);
    e.red = BYTE(c.red << f.redLoss);
    e.zero = 0;
    BlendTables::expand8[p] = e;
  }

  const int greens = is565 ? 64 : 32;
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 64; ++g) {
      for (int b = 0; b < 32; ++b) {
        const int index = PackIndex(r, g, b);
        // The pack index keeps 64 green slots per red in both layouts; in 555 the upper 32 name no
        // pixel and are zeroed.
        if (g >= greens) {
          BlendTables::pack[index] = 0;
          BlendTables::luma[index] = 0;
          continue;
        }
        BlendTables::pack[index] = WORD((r << f.redShift) | (g << f.greenShift) | (b << f.blueShift));
        // Six-bit green is halved so all three channels weigh in on 0..31; white (31, 63, 31)
        // gives 31000 / 1000 = 31.
        const int gl = is565 ? g / 2 : g;
        BlendTables::luma[index] = BYTE((r * 299 + gl * 587 + b * 114) / 1000);
      }
    }
  }

  for (int level = 0; level < 32; ++level) {
    for (int v = 0; v < 64; ++v) {
      BYTE *row = BlendTables::alpha + level * 4096 + v * 64;
      // The weights add up to 32, so level 0 returns d unchanged, while level 31 with v 63 over d
      // 0 gives 1953 / 32 = 61.
      for (int d = 0; d < 64; ++d) row[d] = BYTE((level * v + (32 - level) * d) / 32);
      BlendTables::scale[level * 64 + v] = BYTE(level * v / 32);
    }
  }

  for (int i = 0; i < 256; ++i) {
    BlendTables::clamp5[i] = BYTE(i < 31 ? i : 31);
    if (i <= 31)
      BlendTables::clampGreen[i] = BYTE(i);
    else
      BlendTables::clampGreen[i] = BYTE(is565 ? (i < 63 ? i : 63) : 31);
  }

  // Recorded after the tables are filled, for the comparison in EnsureBlendTables.
  builtFormat = f;
  builtValid = true;
  return 1;
}

int BuildBlendTables(DDisplay *display) {
  if (!display || !display->primarySurface) return 0;
  return BuildBlendTablesFor(display->GetPixelFormat(display->primarySurface));
}

int EnsureBlendTables(const PixelFormat *format) {
  if (!format) return 0;
  if (builtValid && SameLayout(builtFormat, *format)) return 1;
  return BuildBlendTablesFor(format);
}

void ForgetBlendTables() { builtValid = false; }
