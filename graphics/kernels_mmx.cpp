// The MMX kernels: every entry of the kernel table but the copies (which are
// SSE2, see blit_modes.cpp), written with the MMX intrinsics on four 16-bit
// lanes. Each kernel is one MMX section: it ends with emms and adds one to
// MmxSectionsRun. (The file is built with SSE2 on, as the rest: see
// CMakeLists.txt.)
#include <mmintrin.h>

#include "kernels.h"
#include "pixel_rules.h"

namespace blit {

namespace {

void EndSection() {
  _mm_empty();
  MmxSectionsRun.Hit();
}

// ---- sprite modes ----

// Runs an MMX walk as one section and counts its groups. Flattened: left to
// itself the compiler calls the span out of line at every run of the walk
// (in this file, with the surface and display kernels beside it), which
// costs the keyed 50 % mode a tenth of its speed.
template <class Span>
__attribute__((flatten)) void WalkRleMmx(const Target &t, const Frame &f, const Span &span) {
  const unsigned long long groups = WalkRle(t, f, span).groups;
  EndSection();
  MmxGroupsDrawn.Hit(groups);
}

void HalfRle(const Target &t, const Frame &f, WORD mask, WORD key) { WalkRleMmx(t, f, HalfSpanMmx<true>{mask, key}); }
void HalfRleNoKey(const Target &t, const Frame &f, WORD mask) { WalkRleMmx(t, f, HalfSpanMmx<false>{mask, 0}); }
template <bool Is565>
void AlphaRle(const Target &t, const Frame &f, int level, WORD key) {
  WalkRleMmx(t, f, AlphaSpanMmx<Is565>{level, key});
}
template <bool Is565>
void GreyAlphaRle(const Target &t, const Frame &f) {
  WalkRleMmx(t, f, GreyAlphaSpanMmx<Is565>{});
}
template <bool Is565>
void TintRle(const Target &t, const Frame &f, unsigned red, unsigned green, unsigned blue) {
  WalkRleMmx(t, f, TintSpanMmx<Is565>{red, green, blue});
}

// ---- whole-surface rules ----

// One channel of four pixels at channel width.
inline __m64 ChannelLanes(__m64 v, __m64 mask, __m64 shift) { return _mm_srl_pi16(_mm_and_si64(v, mask), shift); }

void SurfaceHalf(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey) {
  const unsigned rm = pf.redMask, gm = pf.greenMask, bm = pf.blueMask;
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
      Store16(d + 2 * x, dstKey.Matches(dv) ? sv : HalfByMasks(sv, dv, rm, gm, bm));
    }
    MmxGroupsDrawn.Hit(unsigned(cols) >> 2);
  }
  EndSection();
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
void Fade(View dst, View src, int rows, int cols, int level) {
  const BYTE *scale = BlendTables::scale + level * 64;
  const __m64 lv = Splat(level);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    int x = 0;
    for (; x + 4 <= cols; x += 4) Store64(d + 2 * x, FadeLanes<Is565>(Load64(s + 2 * x), lv));
    for (; x < cols; ++x) Store16(d + 2 * x, FadePixel<Is565>(Load16(s + 2 * x), scale));
    MmxGroupsDrawn.Hit(unsigned(cols) >> 2);
  }
  EndSection();
}

// Two pixels per 32-bit word; an odd last column is left as it was.
template <bool Is565>
void FadePair(View dst, View src, int rows, int cols, int level) {
  const BYTE *scale = BlendTables::scale + level * 64;
  const int pairs = cols / 2;
  const __m64 lv = Splat(level);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *s = src.Row(y);
    int i = 0;
    for (; i + 2 <= pairs; i += 2) Store64(d + 4 * i, FadeLanes<Is565>(Load64(s + 4 * i), lv));
    MmxGroupsDrawn.Hit(unsigned(pairs) >> 1);
    for (; i < pairs; ++i) {
      DWORD w;
      std::memcpy(&w, s + 4 * i, 4);
      w = DWORD(FadePixel<Is565>(w & 0xFFFF, scale)) | (DWORD(FadePixel<Is565>(w >> 16, scale)) << 16);
      std::memcpy(d + 4 * i, &w, 4);
    }
  }
  EndSection();
}

template <bool Is565>
void Darken(View dst, int rows, int cols, const BYTE *map, long mapPitch) {
  const __m64 thirtyOne = Splat(31);
  for (int y = 0; y < rows; ++y) {
    BYTE *d = dst.Row(y);
    const BYTE *m = map + y * mapPitch;
    int x = 0;
    for (; x + 4 <= cols; x += 4) {
      const __m64 v = _mm_set_pi16(m[x + 3], m[x + 2], m[x + 1], m[x]);
      const __m64 dv = Load64(d + 2 * x);
      // Levels of 32 and above keep the pixel; the others scale it.
      const __m64 keep = _mm_cmpgt_pi16(v, thirtyOne);
      Store64(d + 2 * x, Select(keep, dv, FadeLanes<Is565>(dv, v)));
    }
    MmxGroupsDrawn.Hit(unsigned(cols) >> 2);
    for (; x < cols; ++x) DarkenPixel<Is565>(d + 2 * x, m[x]);
  }
  EndSection();
}

// ---- the display's fills and copies ----

// 8 bytes per MMX store; the bytes after the last whole block are filled too.
void Fill(BYTE *p, uint64_t n, WORD value) {
  __m64 block = _mm_set1_pi16(short(value));
  uint64_t blocks = n / 8;
  for (uint64_t i = 0; i < blocks; ++i, p += 8) std::memcpy(p, &block, 8);
  EndSection();
  for (uint64_t i = 0; i + 1 < n % 8; i += 2, p += 2) Store16(p, value);
  if (n % 2) *p = BYTE(value);
}

void CopyRow(BYTE *to, const BYTE *from, DWORD pixels) {
  DWORD blocks = pixels / 4;
  for (DWORD i = 0; i < blocks; ++i, to += 8, from += 8) {
    __m64 v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
  }
  std::memcpy(to, from, size_t(pixels % 4) * 2);
}

void CopyRows(BYTE *to, ptrdiff_t toPitch, const BYTE *from, ptrdiff_t fromPitch, DWORD rows, DWORD cols) {
  for (DWORD y = 0; y < rows; ++y, to += toPitch, from += fromPitch) CopyRow(to, from, cols);
  EndSection();
}

// One destination pixel of the smoothed text: the four choices in four
// lanes, summed across them.
WORD Reduce(const BYTE ink[4], WORD q, WORD d, WORD mask) {
  int packed;
  std::memcpy(&packed, ink, 4);
  __m64 bytes = _mm_cvtsi32_si64(packed);
  __m64 inked = _mm_cmpeq_pi8(bytes, _mm_set1_pi8(1));
  __m64 lanes = _mm_unpacklo_pi8(inked, inked);  // four 16-bit lanes of 0xFFFF or 0
  __m64 quarterD = _mm_set1_pi16(short((d >> 2) & mask));
  __m64 pick = _mm_or_si64(_mm_and_si64(lanes, _mm_set1_pi16(short(q))), _mm_andnot_si64(lanes, quarterD));
  __m64 sum = _mm_add_pi16(pick, _mm_srli_si64(pick, 32));
  sum = _mm_add_pi16(sum, _mm_srli_si64(sum, 16));
  return WORD(_mm_cvtsi64_si32(sum));
}

void ReduceText(BYTE *row, ptrdiff_t pitch, const BYTE *bits, ptrdiff_t stride, long rows, long cols, WORD q,
                WORD mask) {
  ReduceTextRows(row, pitch, bits, stride, rows, cols, q, mask, Reduce);
  EndSection();
}

}  // namespace

void FillMmx(Kernels *k) {
  k->halfRle = HalfRle;
  k->halfRleNoKey = HalfRleNoKey;
  k->alphaRle[k555] = AlphaRle<false>;
  k->alphaRle[k565] = AlphaRle<true>;
  k->greyAlphaRle[k555] = GreyAlphaRle<false>;
  k->greyAlphaRle[k565] = GreyAlphaRle<true>;
  k->tintRle[k555] = TintRle<false>;
  k->tintRle[k565] = TintRle<true>;
  k->surfaceHalf = SurfaceHalf;
  k->fade[k555] = Fade<false>;
  k->fade[k565] = Fade<true>;
  k->fadePair[k555] = FadePair<false>;
  k->fadePair[k565] = FadePair<true>;
  k->darken[k555] = Darken<false>;
  k->darken[k565] = Darken<true>;
  k->fill = Fill;
  k->copyRows = CopyRows;
  k->reduceText = ReduceText;
}

}  // namespace blit
