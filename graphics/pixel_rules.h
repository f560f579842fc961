// Per-pixel rules of the drawing modes, as spans: each operation draws n
// consecutive source pixels onto n destination pixels. The plain forms work
// pixel by pixel (the table-based ones through BlendTables); the Mmx forms
// work on groups of four pixels in 64-bit registers (see MmxGroups). Both
// give the same pixels. A caller of
// an Mmx form ends its section with _mm_empty().
#pragma once

#include <mmintrin.h>

#include "blend_tables.h"
#include "blit_kernels.h"

namespace blit {

// Channel positions of the two layouts, fixed.
template <bool Is565>
struct Fixed {
  static constexpr int redShift = Is565 ? 11 : 10;
  static constexpr int greenMax = Is565 ? 63 : 31;
  static constexpr WORD halfMask = Is565 ? 0x7BEF : 0x3DEF;
  static int Red(unsigned p) { return int((p >> redShift) & 31); }
  static int Green(unsigned p) { return int((p >> 5) & greenMax); }
  static int Blue(unsigned p) { return int(p & 31); }
  static WORD Make(int r, int g, int b) { return WORD((r << redShift) | (g << 5) | b); }
  // Pack index of a pixel: the pixel itself in 565; red moved up one bit in 555.
  static unsigned Index(unsigned p) { return Is565 ? p : (((p & 0x7C00u) << 1) | (p & 0x3FFu)); }
};

inline __m64 Load64(const void *p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store64(void *p, __m64 v) { std::memcpy(p, &v, 8); }
inline __m64 Splat(unsigned v) { return _mm_set1_pi16(short(v)); }
// Lane-wise o = mask ? a : b.
inline __m64 Select(__m64 mask, __m64 a, __m64 b) { return _mm_or_si64(_mm_and_si64(mask, a), _mm_andnot_si64(mask, b)); }
// Lane-wise min(x, limit) for x, limit in 0..32767, without pminsw.
inline __m64 MinLanes(__m64 x, __m64 limit) { return _mm_sub_pi16(x, _mm_subs_pu16(x, limit)); }
// Lane-wise d + ((s - d) * level >> 5): (level * s + (32 - level) * d) / 32
// rounded down, as BlendTables::alpha gives it.
inline __m64 BlendLanes(__m64 s, __m64 d, __m64 level) {
  return _mm_add_pi16(d, _mm_srai_pi16(_mm_mullo_pi16(_mm_sub_pi16(s, d), level), 5));
}

// Draws n pixels with group, four at a time. A span of four or more ends with
// one group aligned to its last pixel, computed from the destination as it
// was before the span was drawn, so that no pixel is drawn from a value the
// span itself wrote. Shorter spans go to the plain rule.
// The groups drawn are added to *groups.
template <class Group, class Plain>
inline void MmxGroups(BYTE *d, const WORD *s, int n, const Group &group, const Plain &plain,
                      unsigned long long *groups) {
  if (n < 4) {
    plain(d, s, n);
    return;
  }
  const int last = n - 4;
  const __m64 final = group(Load64(s + last), Load64(d + 2 * last));
  int i = 0;
  for (; i + 4 < last; i += 8) {
    const __m64 a = group(Load64(s + i), Load64(d + 2 * i));
    const __m64 b = group(Load64(s + i + 4), Load64(d + 2 * i + 8));
    Store64(d + 2 * i, a);
    Store64(d + 2 * i + 8, b);
  }
  if (i < last) Store64(d + 2 * i, group(Load64(s + i), Load64(d + 2 * i)));
  Store64(d + 2 * last, final);
  *groups += unsigned(n + 3) >> 2;
}

// ---- plain copy ----

struct CopySpan {
  void operator()(BYTE *d, const WORD *s, int n) const { std::memcpy(d, s, size_t(n) * 2); }
};

struct CopySpanMmx {
  unsigned long long *groups = nullptr;  // where the groups drawn are counted
  void operator()(BYTE *d, const WORD *s, int n) const {
    MmxGroups(d, s, n, [](__m64 sv, __m64) { return sv; }, [](BYTE *dd, const WORD *ss, int k) {
      for (int i = 0; i < k; ++i) Store16(dd + 2 * i, ss[i]);
    }, groups);
  }
};

// ---- 50 % translucent: floor(s/2) + floor(d/2) per channel ----

inline WORD HalfOf(WORD s, WORD d, WORD m) { return WORD(((s >> 1) & m) + ((d >> 1) & m)); }

// With Keyed, a destination equal to key takes the source.
template <bool Keyed>
struct HalfSpan {
  WORD mask, key;
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const WORD dv = Load16(d + 2 * i);
      Store16(d + 2 * i, Keyed && dv == key ? s[i] : HalfOf(s[i], dv, mask));
    }
  }
};

template <bool Keyed>
struct HalfSpanMmx {
  WORD mask, key;
  unsigned long long *groups = nullptr;  // where the groups drawn are counted
  void operator()(BYTE *d, const WORD *s, int n) const {
    const __m64 m = Splat(mask), k = Splat(key);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          const __m64 o =
              _mm_add_pi16(_mm_and_si64(_mm_srli_pi16(sv, 1), m), _mm_and_si64(_mm_srli_pi16(dv, 1), m));
          return Keyed ? Select(_mm_cmpeq_pi16(dv, k), sv, o) : o;
        },
        HalfSpan<Keyed>{mask, key}, groups);
  }
};

// Raw 50 %: floor((s + d) / 2) per channel, by the format's masks.
struct HalfRawSpan {
  unsigned red, green, blue;
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const unsigned sv = s[i], dv = Load16(d + 2 * i);
      const unsigned o = ((((sv & red) + (dv & red)) >> 1) & red) | ((((sv & green) + (dv & green)) >> 1) & green) |
                         ((((sv & blue) + (dv & blue)) >> 1) & blue);
      Store16(d + 2 * i, WORD(o));
    }
  }
};

// ---- translucent by percent: alpha[level][s][d] per channel ----

// With Keyed, a destination equal to key takes the source.
template <bool Is565, bool Keyed>
struct AlphaSpan {
  const BYTE *alpha;  // the level's 4096 entries
  WORD key;
  void operator()(BYTE *d, const WORD *s, int n) const {
    typedef Fixed<Is565> F;
    for (int i = 0; i < n; ++i) {
      const WORD sv = s[i], dv = Load16(d + 2 * i);
      if (Keyed && dv == key) {
        Store16(d + 2 * i, sv);
        continue;
      }
      Store16(d + 2 * i, F::Make(alpha[F::Red(sv) * 64 + F::Red(dv)], alpha[F::Green(sv) * 64 + F::Green(dv)],
                                 alpha[F::Blue(sv) * 64 + F::Blue(dv)]));
    }
  }
};

template <bool Is565>
struct AlphaSpanMmx {
  int level;
  WORD key;
  unsigned long long *groups = nullptr;  // where the groups drawn are counted
  void operator()(BYTE *d, const WORD *s, int n) const {
    typedef Fixed<Is565> F;
    const __m64 lv = Splat(level), k = Splat(key);
    const __m64 five = Splat(31), gmax = Splat(F::greenMax);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          const __m64 r = BlendLanes(_mm_and_si64(_mm_srli_pi16(sv, F::redShift), five),
                                     _mm_and_si64(_mm_srli_pi16(dv, F::redShift), five), lv);
          const __m64 g =
              BlendLanes(_mm_and_si64(_mm_srli_pi16(sv, 5), gmax), _mm_and_si64(_mm_srli_pi16(dv, 5), gmax), lv);
          const __m64 b = BlendLanes(_mm_and_si64(sv, five), _mm_and_si64(dv, five), lv);
          const __m64 o = _mm_or_si64(_mm_or_si64(_mm_slli_pi16(r, F::redShift), _mm_slli_pi16(g, 5)), b);
          return Select(_mm_cmpeq_pi16(dv, k), sv, o);
        },
        AlphaSpan<Is565, true>{BlendTables::alpha + level * 4096, key}, groups);
  }
};

// ---- translucent keyed on luminance ----

// Level of a pixel = its luminance L; dark pixels are lightened by
// ((31 - L) & 24) / 2 (twice that in the 565 green) before the blend.
template <bool Is565>
struct GreyAlphaSpan {
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const BlendChannels c = BlendTables::unpack[s[i]];
      const BlendChannels dc = BlendTables::unpack[Load16(d + 2 * i)];
      const int level = BlendTables::luma[PackIndex(c.red, c.green, c.blue)];
      const int boost = ((31 - level) & 24) / 2;
      const int r = std::min(c.red + boost, 31);
      const int g = Is565 ? std::min(c.green + 2 * boost, 63) : std::min(c.green + boost, 31);
      const int b = std::min(c.blue + boost, 31);
      const BYTE *a = BlendTables::alpha + level * 4096;
      Store16(d + 2 * i, BlendTables::pack[PackIndex(a[r * 64 + dc.red], a[g * 64 + dc.green], a[b * 64 + dc.blue])]);
    }
  }
};

template <bool Is565>
struct GreyAlphaSpanMmx {
  unsigned long long *groups = nullptr;  // where the groups drawn are counted
  void operator()(BYTE *d, const WORD *s, int n) const {
    typedef Fixed<Is565> F;
    const __m64 five = Splat(31), gmax = Splat(F::greenMax), top = Splat(24);
    const BYTE *luma = BlendTables::luma;
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          // The four levels come from the luminance table, lane by lane.
          const unsigned long long p = (unsigned long long)_mm_cvtm64_si64(sv);
          const __m64 lv = _mm_set_pi16(luma[F::Index(unsigned(p >> 48))], luma[F::Index(unsigned(p >> 32) & 0xFFFF)],
                                        luma[F::Index(unsigned(p >> 16) & 0xFFFF)], luma[F::Index(unsigned(p) & 0xFFFF)]);
          const __m64 boost = _mm_srli_pi16(_mm_and_si64(_mm_sub_pi16(five, lv), top), 1);
          const __m64 gboost = Is565 ? _mm_add_pi16(boost, boost) : boost;
          const __m64 sr = MinLanes(_mm_add_pi16(_mm_and_si64(_mm_srli_pi16(sv, F::redShift), five), boost), five);
          const __m64 sg = MinLanes(_mm_add_pi16(_mm_and_si64(_mm_srli_pi16(sv, 5), gmax), gboost), gmax);
          const __m64 sb = MinLanes(_mm_add_pi16(_mm_and_si64(sv, five), boost), five);
          const __m64 r = BlendLanes(sr, _mm_and_si64(_mm_srli_pi16(dv, F::redShift), five), lv);
          const __m64 g = BlendLanes(sg, _mm_and_si64(_mm_srli_pi16(dv, 5), gmax), lv);
          const __m64 b = BlendLanes(sb, _mm_and_si64(dv, five), lv);
          return _mm_or_si64(_mm_or_si64(_mm_slli_pi16(r, F::redShift), _mm_slli_pi16(g, 5)), b);
        },
        GreyAlphaSpan<Is565>{}, groups);
  }
};

// ---- colour tint: source plus colour per channel, saturated ----

// Addends in place: (colour byte >> loss) << shift.
template <bool Is565>
inline WORD TintPixel(unsigned s, unsigned addRed, unsigned addGreen, unsigned addBlue) {
  unsigned b = (s & 0x001F) + addBlue;
  if (b >= 0x20) b = 0x1F;
  unsigned g, r;
  if (Is565) {
    g = (s & 0x07E0) + addGreen;
    if (g >= 0x0800) g = 0x07E0;
    r = (s & 0xF800) + addRed;
    if (r >= 0x10000) r = 0xF800;
  } else {
    g = (s & 0x03E0) + addGreen;
    if (g >= 0x0400) g = 0x03E0;
    r = (s & 0x7C00) + addRed;
    if (r >= 0x8000) r = 0x7C00;
  }
  return WORD(r | g | b);
}

template <bool Is565>
struct TintSpan {
  unsigned addRed, addGreen, addBlue;  // in place
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) Store16(d + 2 * i, TintPixel<Is565>(s[i], addRed, addGreen, addBlue));
  }
};

// Each channel is moved to the top of its 16-bit lane, where an unsigned
// saturating add with the addend saturates exactly when the channel would
// pass its maximum; the channel is then masked and moved back.
template <bool Is565>
struct TintSpanMmx {
  unsigned addRed, addGreen, addBlue;  // in place
  unsigned long long *groups = nullptr;  // where the groups drawn are counted
  void operator()(BYTE *d, const WORD *s, int n) const {
    const int redUp = Is565 ? 0 : 1;    // red to bits 11..15
    const int greenUp = Is565 ? 5 : 6;  // green to the top
    const __m64 ar = Splat(addRed << redUp), ag = Splat(addGreen << greenUp), ab = Splat(addBlue << 11);
    const __m64 top5 = Splat(0xF800), greenTop = Splat(Is565 ? 0xFC00 : 0xF800);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64) {
          const __m64 b = _mm_srli_pi16(_mm_adds_pu16(_mm_slli_pi16(sv, 11), ab), 11);
          const __m64 g =
              _mm_srli_pi16(_mm_and_si64(_mm_adds_pu16(_mm_slli_pi16(sv, greenUp), ag), greenTop), greenUp);
          const __m64 r = _mm_srli_pi16(_mm_and_si64(_mm_adds_pu16(_mm_slli_pi16(sv, redUp), ar), top5), redUp);
          return _mm_or_si64(_mm_or_si64(r, g), b);
        },
        TintSpan<Is565>{addRed, addGreen, addBlue}, groups);
  }
};

// ---- brightened at 50 %: the tinted source halved with the destination ----

template <bool Is565>
struct HalfBrightSpan {
  unsigned addRed, addGreen, addBlue;  // in place
  WORD key;
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const WORD t = TintPixel<Is565>(s[i], addRed, addGreen, addBlue);
      const WORD dv = Load16(d + 2 * i);
      Store16(d + 2 * i, dv == key ? t : HalfOf(t, dv, Fixed<Is565>::halfMask));
    }
  }
};

// ---- table-based brightening: clamp(s + addend) blended at a level ----

// Addends at channel width.
struct Addends {
  int red, green, blue;
};

inline WORD BlendBrightened(const BlendChannels &c, WORD dv, const Addends &add, const BYTE *alpha) {
  const BlendChannels dc = BlendTables::unpack[dv];
  const int r = BlendTables::clamp5[c.red + add.red];
  const int g = BlendTables::clampGreen[c.green + add.green];
  const int b = BlendTables::clamp5[c.blue + add.blue];
  return BlendTables::pack[PackIndex(alpha[r * 64 + dc.red], alpha[g * 64 + dc.green], alpha[b * 64 + dc.blue])];
}

struct AlphaBrightSpan {
  const BYTE *alpha;  // the level's 4096 entries
  Addends add;
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i)
      Store16(d + 2 * i, BlendBrightened(BlendTables::unpack[s[i]], Load16(d + 2 * i), add, alpha));
  }
};

// Level of a pixel from the source before the colour is added.
template <BrightKey Key, bool Is565>
struct KeyedBrightSpan {
  Addends add;
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const BlendChannels c = BlendTables::unpack[s[i]];
      int level;
      switch (Key) {
        case BrightKey::Luma: level = BlendTables::luma[PackIndex(c.red, c.green, c.blue)]; break;
        case BrightKey::Red: level = c.red; break;
        case BrightKey::Green: level = Is565 ? c.green / 2 : c.green; break;
        default: level = c.blue; break;
      }
      Store16(d + 2 * i, BlendBrightened(c, Load16(d + 2 * i), add, BlendTables::alpha + level * 4096));
    }
  }
};

// ---- light mask and shadow: the destination darkened ----

// Each channel of d scaled by (32 - k) / 32 through the source-0 entries of
// alpha level k.
inline WORD Darken(WORD dv, const BYTE *alphaLevel) {
  const BlendChannels dc = BlendTables::unpack[dv];
  return BlendTables::pack[PackIndex(alphaLevel[dc.red], alphaLevel[dc.green], alphaLevel[dc.blue])];
}

struct LightMaskSpan {
  int level;  // -31..31
  void operator()(BYTE *d, const WORD *s, int n) const {
    for (int i = 0; i < n; ++i) {
      const BlendChannels c = BlendTables::unpack[s[i]];
      int k = 31 - BlendTables::luma[PackIndex(c.red, c.green, c.blue)] + level;
      k = k < 0 ? 0 : (k > 31 ? 31 : k);
      Store16(d + 2 * i, Darken(Load16(d + 2 * i), BlendTables::alpha + k * 4096));
    }
  }
};

struct ShadowSpan {
  const BYTE *alpha;  // the level's 4096 entries
  void operator()(BYTE *d, const WORD *, int n) const {
    for (int i = 0; i < n; ++i) Store16(d + 2 * i, Darken(Load16(d + 2 * i), alpha));
  }
};

}  // namespace blit
