#include "surface_rules.h"

#include <mmintrin.h>

#include "blend_tables.h"
#include "mmx_trace.h"
#include "options.h"
#include "pixel_rules.h"

namespace blit {

namespace {

inline BlendChannels Unpack(WORD p) { return BlendTables::unpack[p]; }
inline WORD Pack(int r, int g, int b) { return BlendTables::pack[PackIndex(r, g, b)]; }

// clamp(a + b) per channel.
inline BlendChannels AddClamped(BlendChannels a, int r, int g, int b) {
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

// ---- MMX lanes for the whole-surface rules ----

// One channel of four pixels at channel width.
inline __m64 ChannelLanes(__m64 v, __m64 mask, __m64 shift) { return _mm_srl_pi16(_mm_and_si64(v, mask), shift); }

}  // namespace

int SurfaceLevel(int percent) { return int((long long)percent * 32 / 100); }

void SurfaceHalfRows(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey) {
  const unsigned rm = pf.redMask, gm = pf.greenMask, bm = pf.blueMask;
  auto blend = [&](unsigned s, unsigned d) {
    return WORD(((((rm & s) + (rm & d)) / 2) & rm) | ((((gm & s) + (gm & d)) / 2) & gm) |
                ((((bm & s) + (bm & d)) / 2) & bm));
  };
  if (!UseMmx) {
    EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int, int, WORD *o) {
      if (srcKey.Matches(s)) return false;
      *o = dstKey.Matches(d) ? s : blend(s, d);
      return true;
    });
    return;
  }
  // Each channel is brought down to bit 0 of its lane before the add, so
  // that no sum leaves its 16 bits (two 565 reds in place would).
  const __m64 masks[3] = {Splat(rm), Splat(gm), Splat(bm)};
  const __m64 shifts[3] = {_mm_cvtsi32_si64(pf.redShift), _mm_cvtsi32_si64(pf.greenShift),
                           _mm_cvtsi32_si64(pf.blueShift)};
  const __m64 sk = Splat(srcKey.value), dk = Splat(dstKey.value);
  const __m64 none = _mm_setzero_si64();
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    int x = 0;
    for (; x + 4 <= cols; x += 4) {
      const __m64 sv = Load64(s + 2 * x), dv = Load64(d + 2 * x);
      __m64 o = none;
      for (int c = 0; c < 3; ++c) {
        const __m64 sum = _mm_add_pi16(ChannelLanes(sv, masks[c], shifts[c]), ChannelLanes(dv, masks[c], shifts[c]));
        o = _mm_or_si64(o, _mm_sll_pi16(_mm_srli_pi16(sum, 1), shifts[c]));
      }
      if (dstKey.active) o = Select(_mm_cmpeq_pi16(dv, dk), sv, o);
      if (srcKey.active) o = Select(_mm_cmpeq_pi16(sv, sk), dv, o);
      Store64(d + 2 * x, o);
    }
    for (; x < cols; ++x) {
      const WORD sv = Load16(s + 2 * x), dv = Load16(d + 2 * x);
      if (srcKey.Matches(sv)) continue;
      Store16(d + 2 * x, dstKey.Matches(dv) ? sv : blend(sv, dv));
    }
    MmxGroupsDrawn += unsigned(cols) >> 2;
  }
  _mm_empty();
  ++MmxSectionsRun;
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
  const int greenDown = 3 - pf.greenLoss;
  EachPixel(dst, src, rows, cols, [&](WORD s, WORD d, int x, int y, WORD *o) {
    if (srcKey.Matches(s)) return false;
    const BlendChannels m = Unpack(Load16(mask.Row(y) + 2 * x));
    const int level = std::min((m.red + (m.green >> greenDown) + m.blue + 16) / 4 + bias, 31);
    *o = Mix(AlphaAt(level), Unpack(s), Unpack(d));
    return true;
  });
}

void SurfaceTintRows(View dst, View src, int rows, int cols, const PixelFormat &pf, const BYTE *colour,
                     KeyTest srcKey) {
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
      if (!inside || srcKey.Matches(sv)) {
        const BlendChannels t = AddClamped(lc, dc.red, dc.green, dc.blue);
        out = Pack(t.red, t.green, t.blue);
      } else {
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

// The source darkened to level / 32 by fixed channel positions.
template <bool Is565>
inline WORD FadePixel(unsigned s, const BYTE *scale) {
  typedef Fixed<Is565> F;
  return F::Make(scale[F::Red(s)], scale[F::Green(s)], scale[F::Blue(s)]);
}

// Four pixels darkened to level / 32: each channel times the level, >> 5.
template <bool Is565>
inline __m64 FadeLanes(__m64 v, __m64 level) {
  typedef Fixed<Is565> F;
  const __m64 five = Splat(31), gmax = Splat(F::greenMax);
  const __m64 r = _mm_srli_pi16(_mm_mullo_pi16(_mm_and_si64(_mm_srli_pi16(v, F::redShift), five), level), 5);
  const __m64 g = _mm_srli_pi16(_mm_mullo_pi16(_mm_and_si64(_mm_srli_pi16(v, 5), gmax), level), 5);
  const __m64 b = _mm_srli_pi16(_mm_mullo_pi16(_mm_and_si64(v, five), level), 5);
  return _mm_or_si64(_mm_or_si64(_mm_slli_pi16(r, F::redShift), _mm_slli_pi16(g, 5)), b);
}

template <bool Is565>
void FadeRows(View dst, View src, int rows, int cols, int level) {
  const BYTE *scale = BlendTables::scale + level * 64;
  if (!UseMmx) {
    EachPixel(dst, src, rows, cols, [&](WORD s, WORD, int, int, WORD *o) {
      *o = FadePixel<Is565>(s, scale);
      return true;
    });
    return;
  }
  const __m64 lv = Splat(level);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    int x = 0;
    for (; x + 4 <= cols; x += 4) Store64(d + 2 * x, FadeLanes<Is565>(Load64(s + 2 * x), lv));
    for (; x < cols; ++x) Store16(d + 2 * x, FadePixel<Is565>(Load16(s + 2 * x), scale));
    MmxGroupsDrawn += unsigned(cols) >> 2;
  }
  _mm_empty();
  ++MmxSectionsRun;
}

// Two pixels per 32-bit word; an odd last column is left as it was.
template <bool Is565>
void FadePairRows(View dst, View src, int rows, int cols, int level) {
  const BYTE *scale = BlendTables::scale + level * 64;
  const int pairs = cols / 2;
  const __m64 lv = Splat(level);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    int i = 0;
    if (UseMmx) {
      for (; i + 2 <= pairs; i += 2) Store64(d + 4 * i, FadeLanes<Is565>(Load64(s + 4 * i), lv));
      MmxGroupsDrawn += unsigned(pairs) >> 1;
    }
    for (; i < pairs; ++i) {
      DWORD w;
      std::memcpy(&w, s + 4 * i, 4);
      w = DWORD(FadePixel<Is565>(w & 0xFFFF, scale)) | (DWORD(FadePixel<Is565>(w >> 16, scale)) << 16);
      std::memcpy(d + 4 * i, &w, 4);
    }
  }
  if (UseMmx) {
    _mm_empty();
    ++MmxSectionsRun;
  }
}

template <bool Is565>
void DarkenRows(View dst, int rows, int cols, const BYTE *map, long mapPitch) {
  typedef Fixed<Is565> F;
  const WORD halfMask = Is565 ? 0xF7DE : 0x7BDE;
  auto one = [&](BYTE *p, unsigned v) {
    if (v >= 32) return;
    const WORD d = Load16(p);
    WORD o;
    if (v == 0)
      o = 0;
    else if (v == 16)
      o = WORD((d & halfMask) >> 1);
    else {
      const BYTE *scale = BlendTables::scale + v * 64;
      o = F::Make(scale[F::Red(d)], scale[F::Green(d)], scale[F::Blue(d)]);
    }
    Store16(p, o);
  };
  const __m64 thirtyOne = Splat(31);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *m = map + y * mapPitch;
    int x = 0;
    if (UseMmx) {
      for (; x + 4 <= cols; x += 4) {
        const __m64 v = _mm_set_pi16(m[x + 3], m[x + 2], m[x + 1], m[x]);
        const __m64 dv = Load64(d + 2 * x);
        // Levels of 32 and above keep the pixel; the others scale it.
        const __m64 keep = _mm_cmpgt_pi16(v, thirtyOne);
        Store64(d + 2 * x, Select(keep, dv, FadeLanes<Is565>(dv, v)));
      }
      MmxGroupsDrawn += unsigned(cols) >> 2;
    }
    for (; x < cols; ++x) one(d + 2 * x, m[x]);
  }
  if (UseMmx) {
    _mm_empty();
    ++MmxSectionsRun;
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
      const int g = Is565 ? 2 * v : v;
      Store16(d + 2 * x, F::Make(std::min(F::Red(p) + v, 31), std::min(F::Green(p) + g, F::greenMax),
                                 std::min(F::Blue(p) + v, 31)));
    }
  }
}

}  // namespace

void SurfaceFadeRows(View dst, View src, int rows, int cols, bool is565, int level) {
  if (is565)
    FadeRows<true>(dst, src, rows, cols, level);
  else
    FadeRows<false>(dst, src, rows, cols, level);
}

void SurfaceFadePairRows(View dst, View src, int rows, int cols, bool is565, int level) {
  if (is565)
    FadePairRows<true>(dst, src, rows, cols, level);
  else
    FadePairRows<false>(dst, src, rows, cols, level);
}

void SurfaceDarkenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch) {
  if (is565)
    DarkenRows<true>(dst, rows, cols, map, mapPitch);
  else
    DarkenRows<false>(dst, rows, cols, map, mapPitch);
}

void SurfaceLightenRows(View dst, int rows, int cols, bool is565, const BYTE *map, long mapPitch) {
  if (is565)
    LightenRows<true>(dst, rows, cols, map, mapPitch);
  else
    LightenRows<false>(dst, rows, cols, map, mapPitch);
}

}  // namespace blit
