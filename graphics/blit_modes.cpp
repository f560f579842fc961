#include "blit_modes.h"

#include "mmx_trace.h"
#include "options.h"
#include "pixel_rules.h"

namespace blit {

namespace {

bool Is565(const PixelFormat &pf) { return pf.greenLoss == 2; }

int LimitLevel(int level) { return level < 0 ? 0 : (level > 31 ? 31 : level); }

const BYTE *AlphaLevel(int level) { return BlendTables::alpha + LimitLevel(level) * 4096; }

// Colour addends at channel width and in place.
Addends ChannelAddends(const PixelFormat &pf, const BYTE *colour) {
  return Addends{colour[2] >> pf.redLoss, colour[1] >> pf.greenLoss, colour[0] >> pf.blueLoss};
}
void InPlaceAddends(const PixelFormat &pf, const BYTE *colour, unsigned *red, unsigned *green, unsigned *blue) {
  const Addends a = ChannelAddends(pf, colour);
  *red = unsigned(a.red) << pf.redShift;
  *green = unsigned(a.green) << pf.greenShift;
  *blue = unsigned(a.blue) << pf.blueShift;
}

// Runs an MMX walk as one section and counts its groups.
template <class Span>
void WalkRleMmx(const Target &t, const Frame &f, const Span &span) {
  const unsigned long long groups = WalkRle(t, f, span).groups;
  _mm_empty();
  ++MmxSectionsRun;
  MmxGroupsDrawn += groups;
}

// Counts a copy walk of the MMX path as groups of four pixels. (The copies
// move 8 and 16 bytes at a time in SSE2 registers, none of MMX's, so they
// need no emms.)
void CountCopy(unsigned long long pixels) {
  MmxGroupsDrawn += (pixels + 3) / 4;
  ++MmxSectionsRun;
}

}  // namespace

int GatedLevel(int percent) {
  const long long level = (long long)percent * 32 / 100;
  return level > 31 ? 31 : int(level);
}

int SignedLevel(int percent) {
  const long long level = (long long)percent * 32 / 100;
  return level > 31 ? 31 : (level < -31 ? -31 : int(level));
}

void CopyRle(const Target &t, const Frame &f) {
  if (UseMmx)
    CountCopy(WalkRle(t, f, CopySpanMmx{}).pixels);
  else
    WalkRle(t, f, CopySpan{});
}

void CopyRaw(const Target &t, const Frame &f) {
  if (UseMmx)
    CountCopy(WalkRaw(t, f, CopySpanMmx{}).pixels);
  else
    WalkRaw(t, f, CopySpan{});
}

void HalfRle(const Target &t, const Frame &f, const PixelFormat &pf, WORD key) {
  const WORD mask = Is565(pf) ? Fixed<true>::halfMask : Fixed<false>::halfMask;
  if (UseMmx)
    WalkRleMmx(t, f, HalfSpanMmx<true>{mask, key});
  else
    WalkRle(t, f, HalfSpan<true>{mask, key});
}

void HalfRleNoKey(const Target &t, const Frame &f, const PixelFormat &pf) {
  const WORD mask = Is565(pf) ? Fixed<true>::halfMask : Fixed<false>::halfMask;
  if (UseMmx)
    WalkRleMmx(t, f, HalfSpanMmx<false>{mask, 0});
  else
    WalkRle(t, f, HalfSpan<false>{mask, 0});
}

void HalfRaw(const Target &t, const Frame &f, const PixelFormat &pf) {
  WalkRaw(t, f, HalfRawSpan{pf.redMask, pf.greenMask, pf.blueMask});
}

void AlphaRle(const Target &t, const Frame &f, const PixelFormat &pf, int level, WORD key) {
  level = LimitLevel(level);
  if (Is565(pf)) {
    if (UseMmx)
      WalkRleMmx(t, f, AlphaSpanMmx<true>{level, key});
    else
      WalkRle(t, f, AlphaSpan<true, true>{level, key});
  } else {
    if (UseMmx)
      WalkRleMmx(t, f, AlphaSpanMmx<false>{level, key});
    else
      WalkRle(t, f, AlphaSpan<false, true>{level, key});
  }
}

void AlphaRaw(const Target &t, const Frame &f, const PixelFormat &pf, int level) {
  level = LimitLevel(level);
  if (Is565(pf))
    WalkRaw(t, f, AlphaSpan<true, false>{level, 0});
  else
    WalkRaw(t, f, AlphaSpan<false, false>{level, 0});
}

void GreyAlphaRle(const Target &t, const Frame &f, const PixelFormat &pf) {
  EnsureBlendTables(&pf);
  if (Is565(pf)) {
    if (UseMmx)
      WalkRleMmx(t, f, GreyAlphaSpanMmx<true>{});
    else
      WalkRle(t, f, GreyAlphaSpan<true>{});
  } else {
    if (UseMmx)
      WalkRleMmx(t, f, GreyAlphaSpanMmx<false>{});
    else
      WalkRle(t, f, GreyAlphaSpan<false>{});
  }
}

void LightMaskRle(const Target &t, const Frame &f, const PixelFormat &pf, int level) {
  EnsureBlendTables(&pf);
  WalkRle(t, f, LightMaskSpan{level});
}

void TintRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour) {
  unsigned r, g, b;
  InPlaceAddends(pf, colour, &r, &g, &b);
  if (Is565(pf)) {
    if (UseMmx)
      WalkRleMmx(t, f, TintSpanMmx<true>{r, g, b});
    else
      WalkRle(t, f, TintSpan<true>{r, g, b});
  } else {
    if (UseMmx)
      WalkRleMmx(t, f, TintSpanMmx<false>{r, g, b});
    else
      WalkRle(t, f, TintSpan<false>{r, g, b});
  }
}

void HalfBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour, WORD key) {
  unsigned r, g, b;
  InPlaceAddends(pf, colour, &r, &g, &b);
  if (Is565(pf))
    WalkRle(t, f, HalfBrightSpan<true>{r, g, b, key});
  else
    WalkRle(t, f, HalfBrightSpan<false>{r, g, b, key});
}

void AlphaBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, int level, const BYTE *colour) {
  EnsureBlendTables(&pf);
  WalkRle(t, f, AlphaBrightSpan{AlphaLevel(level), ChannelAddends(pf, colour)});
}

namespace {
template <BrightKey Key>
void KeyedBright(const Target &t, const Frame &f, const PixelFormat &pf, const Addends &add) {
  if (Is565(pf))
    WalkRle(t, f, KeyedBrightSpan<Key, true>{add});
  else
    WalkRle(t, f, KeyedBrightSpan<Key, false>{add});
}
}  // namespace

void KeyedBrightRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour, BrightKey key) {
  EnsureBlendTables(&pf);
  const Addends add = ChannelAddends(pf, colour);
  switch (key) {
    case BrightKey::Luma: KeyedBright<BrightKey::Luma>(t, f, pf, add); break;
    case BrightKey::Red: KeyedBright<BrightKey::Red>(t, f, pf, add); break;
    case BrightKey::Green: KeyedBright<BrightKey::Green>(t, f, pf, add); break;
    case BrightKey::Blue: KeyedBright<BrightKey::Blue>(t, f, pf, add); break;
  }
}

void ShadowRle(const Target &t, const Frame &f, const PixelFormat &pf, int level) {
  EnsureBlendTables(&pf);
  WalkRle(t, f, ShadowSpan{AlphaLevel(level)});
}

}  // namespace blit
