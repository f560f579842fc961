/*
 * Runs the surface blends over locked regions of 16-bit pixels. In the simple blends EachPixel
 * hands each source and destination pair to a small rule, which tests the colour keys, combines
 * the channels and either returns a result or leaves the pixel alone. The light blend walks its
 * rows itself, because its source covers only part of the region. The half, fade and darken entry
 * points call a kernel from the Chosen() table, for which FillPlainSurface supplies the plain
 * versions.
 */
#include "surface_rules.h"

#include "blend_tables.h"
#include "kernels.h"
#include "pixel_rules.h"

namespace blit {

namespace {

inline BlendChannels Unpack(WORD p) { return BlendTables::unpack[p]; }
inline WORD Pack(int r, int g, int b) { return BlendTables::pack[PackIndex(r, g, b)]; }

// clamp(a + b) per channel.
inline BlendChannels AddClamped(BlendChannels a, int r, int g, int b) {
  // The sum is the table index: two full 5-bit channels give 62 and come back as 31, so nothing
  // carries into a neighbour.
  BlendChannels o;
  o.red = BlendTables::clamp5[a.red + r];
  o.green = BlendTables::clampGreen[a.green + g];
  o.blue = BlendTables::clamp5[a.blue + b];
  o.zero = 0;
  return o;
}

// pack(alpha(level, s, d)).
inline WORD Mix(const BYTE *alpha, BlendChannels s, BlendChannels d) {
  return Pack(alpha[s.red * 64 + d.red], alpha[s.green * 64 + d.green], alpha[s.blue * 64 + d.blue]);
}

// The limit matters in ordinary use: 100 % becomes level 32, which would point past the 32 tables
// of 64 * 64 bytes.
const BYTE *AlphaAt(int level) { return BlendTables::alpha + (level < 0 ? 0 : level > 31 ? 31 : level) * 4096; }

// Bias of a colour for the mask and light rules: 0 for white, 23 for black.
int ColourBias(const BYTE *colour) { return 31 - (colour[0] + colour[1] + colour[2] + 256) / 32; }

// Visits every pixel with the source beside it; op returns false to leave
// the destination pixel as it was.
template <class Op>
void EachPixel(View dst, View src, int rows, int cols, const Op &op) {
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    for (int x = 0; x < cols; ++x) {
      WORD out;
      // A rule that returns true must have set out. Pixels go left to right and top to bottom, so
      // where the regions overlap, later reads see what was already written.
      if (op(Load16(s + 2 * x), Load16(d + 2 * x), x, y, &out)) Store16(d + 2 * x, out);
    }
  }
}

// Brighten addends at channel width: p % of each channel's full value.
void BrightenAddends(const PixelFormat &pf, int percent, int *r, int *g, int *b) {
  *r = int(((long(pf.redMask) * percent / 100) & pf.redMask) >> pf.redShift);
  *g = int(((long(pf.greenMask) * percent / 100) & pf.greenMask) >> pf.greenShift);
  *b = int(((long(pf.blueMask) * percent / 100) & pf.blueMask) >> pf.blueShift);
}

}  // namespace

// The fraction is dropped and nothing is limited here: 50 gives 16, 99 gives 31 and 100 gives 32.
int SurfaceLevel(int percent) { return int((long long)percent * 32 / 100); }

namespace {
// Works on the format's masks, without the blend tables. The source key is tested first, so a
// pixel where both keys match is skipped.
void PlainSurfaceHalf(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey) {
  const unsigned rm = pf.redMask, gm = pf.greenMask, bm = pf.blueMask;
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    *o = dstKey.Matches(d) ? s : HalfByMasks(s, d, rm, gm, bm);
    return true;
  });
}
}  // namespace

void SurfaceHalfRows(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey) {
  Chosen().surfaceHalf(dst, src, rows, cols, pf, srcKey, dstKey);
}

void SurfaceAlphaRows(View dst, View src, int rows, int cols, int level, KeyTest srcKey, KeyTest dstKey) {
  const BYTE *alpha = AlphaAt(level);
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    *o = dstKey.Matches(d) ? s : Mix(alpha, Unpack(s), Unpack(d));
    return true;
  });
}

void SurfaceByMaskRows(View dst, View src, View mask, int rows, int cols, const PixelFormat &pf, const BYTE *colour,
                       KeyTest srcKey) {
  const int bias = ColourBias(colour);
  // Brings green to five bits like red and blue: a greenLoss of 2 shifts by 1, a greenLoss of 3 by
  // 0.
  const int greenDown = 3 - pf.greenLoss;
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int x, int y, WORD *o) {
    if (srcKey.Matches(s)) return false;
    const BlendChannels m = Unpack(Load16(mask.Row(y) + 2 * x));
    // The mask's channel sum, 0..93, becomes a level. With a white colour (bias 0) a white mask
    // gives (93 + 16) / 4 = 27 and a black one 4; with a black colour (bias 23) a black mask gives
    // 27 and a white one is held at 31.
    const int level = std::min((m.red + (m.green >> greenDown) + m.blue + 16) / 4 + bias, 31);
    *o = Mix(AlphaAt(level), Unpack(s), Unpack(d));
    return true;
  });
}

void SurfaceTintRows(View dst, View src, int rows, int cols, const PixelFormat &pf, const BYTE *colour,
                     KeyTest srcKey) {
  // Colour bytes run blue, green, red, so index 2 is red. The shifts bring them to channel width:
  // 200 becomes 25 in five bits and 50 in six.
  const int ar = colour[2] >> pf.redLoss, ag = colour[1] >> pf.greenLoss, ab = colour[0] >> pf.blueLoss;
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    const BlendChannels t = AddClamped(Unpack(s), ar, ag, ab);
    *o = Pack(t.red, t.green, t.blue);
    return true;
  });
}

void SurfaceBrightenRows(View dst, View src, int rows, int cols, const PixelFormat &pf, int percent, KeyTest srcKey) {
  int ar, ag, ab;
  // The addends are whole channel steps: 50 % of a red mask of 0xF800 is 0x7C00, masked to 0x7800,
  // which is 15 of 31.
  BrightenAddends(pf, percent, &ar, &ag, &ab);
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    const BlendChannels t = AddClamped(Unpack(s), ar, ag, ab);
    *o = Pack(t.red, t.green, t.blue);
    return true;
  });
}

void SurfaceAddRows(View dst, View src, int rows, int cols, KeyTest srcKey) {
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    const BlendChannels dc = Unpack(d);
    const BlendChannels t = AddClamped(Unpack(s), dc.red, dc.green, dc.blue);
    *o = Pack(t.red, t.green, t.blue);
    return true;
  });
}

void SurfaceAddLightRows(View dst, View src, View light, int rows, int cols, SubRegion sub, const PixelFormat &pf,
                         const BYTE *colour, KeyTest srcKey, KeyTest lightKey) {
  const int bias = ColourBias(colour);
  const int greenDown = 3 - pf.greenLoss;
  // The source's first pixel belongs to the first column and row of the sub-rectangle that lie in
  // the region. With sub.left = 3, column 3 reads source column 0; with sub.left = -2, column 0
  // does.
  const int x0 = std::max(sub.left, 0), y0 = std::max(sub.top, 0);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *l = light.Row(y);
    const bool rowInside = y >= sub.top && y <= sub.bottom;
    const BYTE *s = rowInside ? src.Row(y - y0) : nullptr;
    for (int x = 0; x < cols; ++x) {
      const WORD lv = Load16(l + 2 * x), dv = Load16(d + 2 * x);
      const bool inside = rowInside && x >= sub.left && x <= sub.right;
      if (lightKey.Matches(lv)) continue;
      const BlendChannels lc = Unpack(lv), dc = Unpack(dv);
      WORD out;
      const WORD sv = inside ? Load16(s + 2 * (x - x0)) : 0;
      // Outside the sub-rectangle, or where the source is keyed out, the light is added to the
      // destination. Testing !inside first matters: s may be null there and sv is only a filler.
      if (!inside || srcKey.Matches(sv)) {
        const BlendChannels t = AddClamped(lc, dc.red, dc.green, dc.blue);
        out = Pack(t.red, t.green, t.blue);
      } else {
        // Like the mask level with a larger offset: for a white colour, black light gives 24 / 4 =
        // 6 and white light 117 / 4 = 29.
        const int level = std::min((lc.red + (lc.green >> greenDown) + lc.blue + 24) / 4 + bias, 31);
        out = Mix(AlphaAt(level), Unpack(sv), dc);
      }
      Store16(d + 2 * x, out);
    }
  }
}

void SurfaceBrightenedRows(View dst, View src, int rows, int cols, const PixelFormat &pf, int level, int brightness,
                           KeyTest srcKey, KeyTest dstKey) {
  int ar, ag, ab;
  BrightenAddends(pf, brightness, &ar, &ag, &ab);
  const BYTE *alpha = AlphaAt(level);
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
    // The brightening is added and limited before the mix; a destination-keyed pixel takes the
    // source without it.
    if (srcKey.Matches(s)) return false;
    *o = dstKey.Matches(d) ? s : Mix(alpha, AddClamped(Unpack(s), ar, ag, ab), Unpack(d));
    return true;
  });
}

void SurfaceTintedRows(View dst, View src, int rows, int cols, const PixelFormat &pf, const BYTE *colour, int level,
                       KeyTest srcKey, KeyTest dstKey) {
  const int ar = colour[2] >> pf.redLoss, ag = colour[1] >> pf.greenLoss, ab = colour[0] >> pf.blueLoss;
  const BYTE *alpha = AlphaAt(level);
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
    if (srcKey.Matches(s)) return false;
    *o = dstKey.Matches(d) ? s : Mix(alpha, AddClamped(Unpack(s), ar, ag, ab), Unpack(d));
    return true;
  });
}

namespace {

template <bool Is565>
void PlainFade(View dst, View src, int rows, int cols, int level) {
  // Each level has 64 entries, enough for a 6-bit green. Unlike AlphaAt, nothing limits the level
  // here, so the caller must pass one the table holds.
  const BYTE *scale = BlendTables::scale + level * 64;
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD, int, int, WORD *o) {
    *o = FadePixel<Is565>(s, scale);
    return true;
  });
}

// Two pixels per 32-bit word; an odd last column is left as it was.
template <bool Is565>
void PlainFadePair(View dst, View src, int rows, int cols, int level) {
  const BYTE *scale = BlendTables::scale + level * 64;
  const int pairs = cols / 2;
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    for (int i = 0; i < pairs; ++i) {
      DWORD w;
      // Copying through w makes no demand on the alignment of the rows. The low half is the left
      // pixel, and each half fades on its own, so nothing carries between them.
      std::memcpy(&w, s + 4 * i, 4);
      w = DWORD(FadePixel<Is565>(w & 0xFFFF, scale)) | (DWORD(FadePixel<Is565>(w >> 16, scale)) << 16);
      std::memcpy(d + 4 * i, &w, 4);
    }
  }
}

template <bool Is565>
void PlainDarken(View dst, int rows, int cols, const BYTE *map, long mapPitch) {
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *m = map + y * mapPitch;
    for (int x = 0; x < cols; ++x) DarkenPixel<Is565>(d + 2 * x, m[x]);
  }
}

template <bool Is565>
void LightenRows(View dst, int rows, int cols, const BYTE *map, long mapPitch) {
  typedef Fixed<Is565> F;
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *m = map + y * mapPitch;
    for (int x = 0; x < cols; ++x) {
      const WORD p = Load16(d + 2 * x);
      const int v = m[x];
      // A 6-bit green has twice the range, so it takes twice the step: v = 10 moves red from 5 to
      // 15 and a 565 green from 10 to 30.
      const int g = Is565 ? 2 * v : v;
      Store16(d + 2 * x, F::Make(std::min(F::Red(p) + v, 31), std::min(F::Green(p) + g, F::greenMax),
                                 std::min(F::Blue(p) + v, 31)));
    }
  }
}

}  // namespace

// The layout entries are the ones the entry points below select through LayoutOf, so each array
// needs both. Lightening has no kernel: SurfaceLightenRows calls its template directly.
void FillPlainSurface(Kernels *k) {
  k->surfaceHalf = PlainSurfaceHalf;
  k->fade[k555] = PlainFade<false>;
  k->fade[k565] = PlainFade<true>;
  k->fadePair[k555] = PlainFadePair<false>;
  k->fadePair[k565] = PlainFadePair<true>;
  k->darken[k555] = PlainDarken<false>;
  k->darken[k565] = PlainDarken<true>;
}

void SurfaceFadeRows(View dst, View src, int rows, int cols, bool is565, int level) {
  Chosen().fade[LayoutOf(is565)](dst, src, rows, cols, level);
}

void SurfaceFadePairRows(View dst, View src, int rows, int cols, bool is565, int level) {
  Chosen().fadePair[LayoutOf(is565)](dst, src, rows, cols, level);
}

void SurfaceDarkenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch) {
  Chosen().darken[LayoutOf(is565)](dst, rows, cols, map, mapPitch);
}

void SurfaceLightenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch) {
  if (is565)
    LightenRows<true>(dst, rows, cols, map, mapPitch);
  else
    LightenRows<false>(dst, rows, cols, map, mapPitch);
}

}  // namespace blit
