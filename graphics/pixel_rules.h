// Per-pixel rules of the drawing modes, as spans: each operation draws n
// consecutive source pixels onto n destination pixels. The plain forms are
// plain C++, pixel by pixel or in blocks that the compiler may keep in
// vector registers (the table-based ones through BlendTables); the Mmx forms
// work on groups of four pixels in 64-bit registers (see MmxGroups), the
// copy in 8- and 16-byte registers. Both give the same pixels. A caller of an
// Mmx form that uses 64-bit registers ends its section with _mm_empty(). The
// Mmx forms count what they draw: the four-pixel groups in their groups
// member, the copy its pixels. At the end, the single pixels of the
// whole-surface rules and of the smoothed text, which their MMX kernels use
// for the pixels left over after the last group of four.
#pragma once

#include <emmintrin.h>
#include <cstdint>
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
inline __m64 Select(__m64 mask, __m64 a, __m64 b) {
  return _mm_or_si64(_mm_and_si64(mask, a), _mm_andnot_si64(mask, b));
}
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
// span itself wrote. Shorter spans go to the plain rule. The groups drawn
// are added to groups.
template <class Group, class Plain>
inline void MmxGroups(BYTE *d, const WORD *s, int n, const Group &group, const Plain &plain,
                      unsigned long long &groups) {
  if (n < 4) {
    plain(d, s, n);
    return;
  }
  const int last = n - 4;
  const __m64 tail = group(Load64(s + last), Load64(d + 2 * last));
  for (int i = 0; i < last; i += 4) Store64(d + 2 * i, group(Load64(s + i), Load64(d + 2 * i)));
  Store64(d + 2 * last, tail);
  groups += unsigned(n + 3) >> 2;
}

// ---- plain copy ----

// Copies a span of n pixels with a few moves, the last of each size aligned
// to the span's end and overlapping the ones before it: spans are mostly
// short, and a call into a general copy costs more than the pixels.
// Mover supplies Move8, Move16 and Move32, which copy that many bytes.
template <class Mover>
inline void CopyPixels(BYTE *d, const WORD *src, int n) {
  const BYTE *s = reinterpret_cast<const BYTE *>(src);
  const size_t bytes = size_t(n) * 2;
  if (unsigned(n - 16) <= 16) {  // 16 to 32 pixels, the commonest; three moves up to 24
    Mover::Move16(d, s);
    Mover::Move16(d + 16, s + 16);
    if (n > 24) Mover::Move16(d + bytes - 32, s + bytes - 32);
    Mover::Move16(d + bytes - 16, s + bytes - 16);
    return;
  }
  if (n < 8) {
    if (n >= 4) {
      Mover::Move8(d, s);
      Mover::Move8(d + bytes - 8, s + bytes - 8);
    } else if (n >= 2) {
      uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + bytes - 4, 4);
      std::memcpy(d, &head, 4);
      std::memcpy(d + bytes - 4, &tail, 4);
    } else if (n == 1) {
      std::memcpy(d, s, 2);
    }
    return;
  }
  if (n < 16) {
    Mover::Move16(d, s);
    Mover::Move16(d + bytes - 16, s + bytes - 16);
    return;
  }
  for (size_t i = 0; i < bytes - 32; i += 32) Mover::Move32(d + i, s + i);
  Mover::Move32(d + bytes - 32, s + bytes - 32);
}

struct PlainMover {
  static void Move8(BYTE *d, const BYTE *s) { std::memcpy(d, s, 8); }
  static void Move16(BYTE *d, const BYTE *s) { std::memcpy(d, s, 16); }
  static void Move32(BYTE *d, const BYTE *s) { std::memcpy(d, s, 32); }
};

struct SimdMover {
  static void Move8(BYTE *d, const BYTE *s) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)));
  }
  static void Move16(BYTE *d, const BYTE *s) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
  }
  static void Move32(BYTE *d, const BYTE *s) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 16), b);
  }
};

struct CopySpan {
  void operator()(BYTE *d, const WORD *s, int n) const { CopyPixels<PlainMover>(d, s, n); }
};

// The MMX path's copy, in 8- and 16-byte registers. It counts the pixels it
// copies; the walk's groups are a quarter of them, rounded up.
struct CopySpanMmx {
  unsigned long long pixels = 0;
  void operator()(BYTE *d, const WORD *s, int n) {
    pixels += unsigned(n);
    CopyPixels<SimdMover>(d, s, n);
  }
};

// ---- 50 % translucent: floor(s/2) + floor(d/2) per channel ----

inline WORD HalfOf(WORD s, WORD d, WORD m) { return WORD(((s >> 1) & m) + ((d >> 1) & m)); }

// With Keyed, a destination equal to key takes the source.
// (The spans copy their fields first: a store through the destination
// pointer could otherwise change them as far as the compiler knows.)
template <bool Keyed>
struct HalfSpan {
  WORD mask, key;
  void operator()(BYTE *d, const WORD *s, int n) const {
    const WORD m = mask, k = key;
    for (int i = 0; i < n; ++i) {
      const WORD dv = Load16(d + 2 * i);
      Store16(d + 2 * i, Keyed && dv == k ? s[i] : HalfOf(s[i], dv, m));
    }
  }
};

template <bool Keyed>
struct HalfSpanMmx {
  WORD mask, key;
  unsigned long long groups = 0;
  void operator()(BYTE *d, const WORD *s, int n) {
    const __m64 m = Splat(mask), k = Splat(key);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          const __m64 o = _mm_add_pi16(_mm_and_si64(_mm_srli_pi16(sv, 1), m), _mm_and_si64(_mm_srli_pi16(dv, 1), m));
          return Keyed ? Select(_mm_cmpeq_pi16(dv, k), sv, o) : o;
        },
        HalfSpan<Keyed>{mask, key}, groups);
  }
};

// Raw 50 %: floor((s + d) / 2) per channel, by the format's masks. With
// x = s & M and y = d & M, (x + y) >> 1 = (x & y) + ((x ^ y) >> 1), which
// never passes 0xFFFF, so each channel is found in 16 bits (for any mask) and
// the compiler can work on eight pixels per vector register. Blocks of eight
// pixels are read into a block of results before they are stored; a span of
// eight or more ends with a block aligned to its last pixel, computed from
// the destination as it was before the span was drawn.
struct HalfRawSpan {
  WORD red, green, blue;
  static WORD Pixel(WORD s, WORD d, WORD red, WORD green, WORD blue) {
    const WORD both = WORD(s & d), diff = WORD(s ^ d);
    return WORD((WORD((both & red) + ((diff & red) >> 1)) & red) |
                (WORD((both & green) + ((diff & green) >> 1)) & green) |
                (WORD((both & blue) + ((diff & blue) >> 1)) & blue));
  }
  static void Block(const BYTE *d, const WORD *s, WORD *out, WORD red, WORD green, WORD blue) {
    for (int k = 0; k < 8; ++k) out[k] = Pixel(s[k], Load16(d + 2 * k), red, green, blue);
  }
  void operator()(BYTE *d, const WORD *s, int n) const {
    const WORD r = red, g = green, b = blue;
    if (n < 8) {
      for (int i = 0; i < n; ++i) Store16(d + 2 * i, Pixel(s[i], Load16(d + 2 * i), r, g, b));
      return;
    }
    const int last = n - 8;
    WORD tail[8], out[8];
    Block(d + 2 * last, s + last, tail, r, g, b);
    for (int i = 0; i < last; i += 8) {
      Block(d + 2 * i, s + i, out, r, g, b);
      std::memcpy(d + 2 * i, out, sizeof out);
    }
    std::memcpy(d + 2 * last, tail, sizeof tail);
  }
};

// ---- translucent by percent: (level * s + (32 - level) * d) / 32 per channel ----

// Each channel as d + ((s - d) * level >> 5), the shift arithmetic: that is
// (level * s + (32 - level) * d) / 32 rounded down, exactly the entries of
// BlendTables::alpha. Every step fits 16 bits (|s - d| * level is at most
// 63 x 31), and is written so: blocks of eight pixels are read into a block
// of results before they are stored, and the compiler can work on them in
// vector registers. A span of eight or more ends with a block aligned to its
// last pixel, computed from the destination as it was before the span was
// drawn. With Keyed, a destination equal to key takes the source. Level
// 0..31.
template <bool Is565, bool Keyed>
struct AlphaSpan {
  int level;
  WORD key;
  static int16_t Channel(int16_t s, int16_t d, int16_t level) { return int16_t(d + (int16_t((s - d) * level) >> 5)); }
  static WORD Pixel(WORD s, WORD d, int16_t level, WORD key) {
    typedef Fixed<Is565> F;
    const int16_t r = Channel(int16_t(F::Red(s)), int16_t(F::Red(d)), level);
    const int16_t g = Channel(int16_t(F::Green(s)), int16_t(F::Green(d)), level);
    const int16_t b = Channel(int16_t(F::Blue(s)), int16_t(F::Blue(d)), level);
    return Keyed && d == key ? s : WORD(r << F::redShift | g << 5 | b);
  }
  static void Block(const BYTE *d, const WORD *s, WORD *out, int16_t level, WORD key) {
    for (int k = 0; k < 8; ++k) out[k] = Pixel(s[k], Load16(d + 2 * k), level, key);
  }
  void operator()(BYTE *d, const WORD *s, int n) const {
    const int16_t l = int16_t(level);
    const WORD k = key;
    if (n < 8) {
      for (int i = 0; i < n; ++i) Store16(d + 2 * i, Pixel(s[i], Load16(d + 2 * i), l, k));
      return;
    }
    const int last = n - 8;
    WORD tail[8], out[8];
    Block(d + 2 * last, s + last, tail, l, k);
    for (int i = 0; i < last; i += 8) {
      Block(d + 2 * i, s + i, out, l, k);
      std::memcpy(d + 2 * i, out, sizeof out);
    }
    std::memcpy(d + 2 * last, tail, sizeof tail);
  }
};

// Red and blue are blended at channel width; green in place, where the
// difference of the two greens times level * 64 has (g_s - g_d) * level / 32
// in its high word.
template <bool Is565>
struct AlphaSpanMmx {
  int level;
  WORD key;
  unsigned long long groups = 0;
  void operator()(BYTE *d, const WORD *s, int n) {
    typedef Fixed<Is565> F;
    const __m64 lv = Splat(level), lv64 = Splat(level * 64), k = Splat(key);
    const __m64 five = Splat(31), greenMask = Splat(F::greenMax << 5);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          const __m64 sr = Is565 ? _mm_srli_pi16(sv, 11) : _mm_and_si64(_mm_srli_pi16(sv, 10), five);
          const __m64 dr = Is565 ? _mm_srli_pi16(dv, 11) : _mm_and_si64(_mm_srli_pi16(dv, 10), five);
          const __m64 r = BlendLanes(sr, dr, lv);
          const __m64 dg = _mm_and_si64(dv, greenMask);
          const __m64 g =
              _mm_add_pi16(dg, _mm_slli_pi16(_mm_mulhi_pi16(_mm_sub_pi16(_mm_and_si64(sv, greenMask), dg), lv64), 5));
          const __m64 b = BlendLanes(_mm_and_si64(sv, five), _mm_and_si64(dv, five), lv);
          const __m64 o = _mm_or_si64(_mm_or_si64(_mm_slli_pi16(r, F::redShift), g), b);
          return Select(_mm_cmpeq_pi16(dv, k), sv, o);
        },
        AlphaSpan<Is565, true>{level, key}, groups);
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

// The luminance is computed in the lanes too: x = r * 299 + g * 587 + b * 114
// stays below 32768, and floor(x / 1000) = ((x >> 3) * 4195 >> 16) >> 3 for
// every such x.
template <bool Is565>
struct GreyAlphaSpanMmx {
  unsigned long long groups = 0;
  void operator()(BYTE *d, const WORD *s, int n) {
    typedef Fixed<Is565> F;
    const __m64 five = Splat(31), gmax = Splat(F::greenMax), top = Splat(24);
    const __m64 wr = Splat(299), wg = Splat(587), wb = Splat(114), inverse = Splat(4195);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64 dv) {
          const __m64 r = _mm_and_si64(_mm_srli_pi16(sv, F::redShift), five);
          const __m64 g = _mm_and_si64(_mm_srli_pi16(sv, 5), gmax);
          const __m64 b = _mm_and_si64(sv, five);
          const __m64 gl = Is565 ? _mm_srli_pi16(g, 1) : g;
          const __m64 x =
              _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(r, wr), _mm_mullo_pi16(gl, wg)), _mm_mullo_pi16(b, wb));
          const __m64 lv = _mm_srli_pi16(_mm_mulhi_pi16(_mm_srli_pi16(x, 3), inverse), 3);
          const __m64 boost = _mm_srli_pi16(_mm_and_si64(_mm_sub_pi16(five, lv), top), 1);
          const __m64 gboost = Is565 ? _mm_add_pi16(boost, boost) : boost;
          const __m64 sr = MinLanes(_mm_add_pi16(r, boost), five);
          const __m64 sg = MinLanes(_mm_add_pi16(g, gboost), gmax);
          const __m64 sb = MinLanes(_mm_add_pi16(b, boost), five);
          const __m64 outR = BlendLanes(sr, _mm_and_si64(_mm_srli_pi16(dv, F::redShift), five), lv);
          const __m64 outG = BlendLanes(sg, _mm_and_si64(_mm_srli_pi16(dv, 5), gmax), lv);
          const __m64 outB = BlendLanes(sb, _mm_and_si64(dv, five), lv);
          return _mm_or_si64(_mm_or_si64(_mm_slli_pi16(outR, F::redShift), _mm_slli_pi16(outG, 5)), outB);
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
    const unsigned r = addRed, g = addGreen, b = addBlue;
    for (int i = 0; i < n; ++i) Store16(d + 2 * i, TintPixel<Is565>(s[i], r, g, b));
  }
};

// Each channel is moved to the top of its 16-bit lane, where an unsigned
// saturating add with the addend saturates exactly when the channel would
// pass its maximum; the channel is then masked and moved back.
template <bool Is565>
struct TintSpanMmx {
  unsigned addRed, addGreen, addBlue;  // in place
  unsigned long long groups = 0;
  void operator()(BYTE *d, const WORD *s, int n) {
    const int redUp = Is565 ? 0 : 1;    // red to bits 11..15
    const int greenUp = Is565 ? 5 : 6;  // green to the top
    const __m64 ar = Splat(addRed << redUp), ag = Splat(addGreen << greenUp), ab = Splat(addBlue << 11);
    const __m64 top5 = Splat(0xF800), greenTop = Splat(Is565 ? 0xFC00 : 0xF800);
    MmxGroups(
        d, s, n,
        [&](__m64 sv, __m64) {
          const __m64 b = _mm_srli_pi16(_mm_adds_pu16(_mm_slli_pi16(sv, 11), ab), 11);
          const __m64 g = _mm_srli_pi16(_mm_and_si64(_mm_adds_pu16(_mm_slli_pi16(sv, greenUp), ag), greenTop), greenUp);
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
    const unsigned r = addRed, g = addGreen, b = addBlue;
    const WORD k = key;
    for (int i = 0; i < n; ++i) {
      const WORD t = TintPixel<Is565>(s[i], r, g, b);
      const WORD dv = Load16(d + 2 * i);
      Store16(d + 2 * i, dv == k ? t : HalfOf(t, dv, Fixed<Is565>::halfMask));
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
    const BYTE *const a = alpha;
    const Addends plus = add;
    for (int i = 0; i < n; ++i)
      Store16(d + 2 * i, BlendBrightened(BlendTables::unpack[s[i]], Load16(d + 2 * i), plus, a));
  }
};

// Level of a pixel from the source before the colour is added.
template <BrightKey Key, bool Is565>
struct KeyedBrightSpan {
  Addends add;
  void operator()(BYTE *d, const WORD *s, int n) const {
    const Addends plus = add;
    for (int i = 0; i < n; ++i) {
      const BlendChannels c = BlendTables::unpack[s[i]];
      int level;
      switch (Key) {
        case BrightKey::Luma: level = BlendTables::luma[PackIndex(c.red, c.green, c.blue)]; break;
        case BrightKey::Red: level = c.red; break;
        case BrightKey::Green: level = Is565 ? c.green / 2 : c.green; break;
        default: level = c.blue; break;
      }
      Store16(d + 2 * i, BlendBrightened(c, Load16(d + 2 * i), plus, BlendTables::alpha + level * 4096));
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
    const int level = this->level;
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
    const BYTE *const a = alpha;
    for (int i = 0; i < n; ++i) Store16(d + 2 * i, Darken(Load16(d + 2 * i), a));
  }
};

// ---- pixels of the whole-surface rules ----

// floor((s + d) / 2) per channel, by the format's masks.
inline WORD HalfByMasks(unsigned s, unsigned d, unsigned red, unsigned green, unsigned blue) {
  return WORD(((((red & s) + (red & d)) / 2) & red) | ((((green & s) + (green & d)) / 2) & green) |
              ((((blue & s) + (blue & d)) / 2) & blue));
}

// The source darkened to level / 32 by fixed channel positions; scale is
// the level's row of BlendTables::scale.
template <bool Is565>
inline WORD FadePixel(unsigned s, const BYTE *scale) {
  typedef Fixed<Is565> F;
  return F::Make(scale[F::Red(s)], scale[F::Green(s)], scale[F::Blue(s)]);
}

// The pixel at p darkened by its map value v: 32 and above keep it, 0 makes
// it black, 16 halves it, the others scale it to v / 32.
template <bool Is565>
inline void DarkenPixel(BYTE *p, unsigned v) {
  if (v >= 32) return;
  const WORD halfMask = Is565 ? 0xF7DE : 0x7BDE;
  const WORD d = Load16(p);
  WORD o;
  if (v == 0)
    o = 0;
  else if (v == 16)
    o = WORD((d & halfMask) >> 1);
  else
    o = FadePixel<Is565>(d, BlendTables::scale + v * 64);
  Store16(p, o);
}

// ---- smoothed text ----

// Draws rows x cols destination pixels from the double-size text bitmap
// (stride bytes a row, 1 = ink): each from its 2 x 2 block, where an inked
// byte adds q and a blank one a quarter of the pixel (by mask). A block
// without ink leaves its pixel alone. reduce(ink, q, d, mask) gives one pixel.
template <class Reduce>
inline void ReduceTextRows(BYTE *row, ptrdiff_t pitch, const BYTE *bits, ptrdiff_t stride, long rows, long cols, WORD q,
                           WORD mask, const Reduce &reduce) {
  for (long r = 0; r < rows; ++r, row += pitch) {
    const BYTE *top = bits + int64_t(2 * r) * stride, *under = top + stride;
    for (long col = 0; col < cols; ++col) {
      BYTE ink[4] = {top[2 * col], top[2 * col + 1], under[2 * col], under[2 * col + 1]};
      DWORD any;
      std::memcpy(&any, ink, 4);
      if (!any) continue;
      BYTE *pixel = row + 2 * col;
      Store16(pixel, reduce(ink, q, Load16(pixel), mask));
    }
  }
}

}  // namespace blit
