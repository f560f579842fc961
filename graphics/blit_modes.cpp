/*
 * Turns a draw's pixel format, level and colour into the few values its span needs, then walks the
 * frame over the locked region with that span. Modes with a slot in the kernel table call through
 * Chosen(), picking the entry by layout where the rule depends on it; the others start WalkRle or
 * WalkRaw here directly. FillPlainBlit and FillMmxCopies supply functions for that table. Modes
 * that call EnsureBlendTables do so before anything else, so that the walk starts with the tables
 * in place.
 */
#include "blit_modes.h"

#include "kernels.h"
#include "pixel_rules.h"

namespace blit {

namespace {

// Green loses 2 of its 8 bits when the channel is six bits wide, which sets 5-6-5 apart from
// 5-5-5, where it loses 3.
bool Is565(const PixelFormat &pf) { return pf.greenLoss == 2; }

int LimitLevel(int level) { return level < 0 ? 0 : (level > 31 ? 31 : level); }

// Levels lie 4096 bytes apart: level 5 starts at byte 20480. Limiting the level first keeps the
// offset within 0..126976.
const BYTE *AlphaLevel(int level) { return BlendTables::alpha + LimitLevel(level) * 4096; }

// Colour addends at channel width and in place.
Addends ChannelAddends(const PixelFormat &pf, const BYTE *colour) {
  // The colour's bytes run blue, green, red, so red is index 2. A byte of 255 becomes 31 at a loss
  // of 3 and 63 at a loss of 2.
  return Addends{colour[2] >> pf.redLoss, colour[1] >> pf.greenLoss, colour[0] >> pf.blueLoss};
}
void InPlaceAddends(const PixelFormat &pf, const BYTE *colour, unsigned *red, unsigned *green, unsigned *blue) {
  const Addends a = ChannelAddends(pf, colour);
  *red = unsigned(a.red) << pf.redShift;
  *green = unsigned(a.green) << pf.greenShift;
  *blue = unsigned(a.blue) << pf.blueShift;
}

// The mask travels as an argument, so one half kernel serves both layouts and its table entry
// needs no layout index.
WORD HalfMask(const PixelFormat &pf) { return Is565(pf) ? Fixed<true>::halfMask : Fixed<false>::halfMask; }

// ---- the plain kernels ----

void PlainCopyRle(const Target &t, const Frame &f) { WalkRle(t, f, CopySpan{}); }
void PlainCopyRaw(const Target &t, const Frame &f) { WalkRaw(t, f, CopySpan{}); }
void PlainHalfRle(const Target &t, const Frame &f, WORD mask, WORD key) { WalkRle(t, f, HalfSpan<true>{mask, key}); }
void PlainHalfRleNoKey(const Target &t, const Frame &f, WORD mask) { WalkRle(t, f, HalfSpan<false>{mask, 0}); }
template <bool Is565>
void PlainAlphaRle(const Target &t, const Frame &f, int level, WORD key) {
  WalkRle(t, f, AlphaSpan<Is565, true>{level, key});
}
template <bool Is565>
void PlainGreyAlphaRle(const Target &t, const Frame &f) {
  WalkRle(t, f, GreyAlphaSpan<Is565>{});
}
template <bool Is565>
void PlainTintRle(const Target &t, const Frame &f, unsigned red, unsigned green, unsigned blue) {
  WalkRle(t, f, TintSpan<Is565>{red, green, blue});
}

// ---- the MMX path's copies ----

// They move 8 and 16 bytes at a time in SSE2 registers, part of the x86-64
// baseline and none of MMX's (so they need no emms), and are built here with
// the plain code. A copy counts as one section, its pixels as groups of four.
void CountCopy(unsigned long long pixels) {
  // Rounded up once, on the whole walk's total: 5 pixels count as 2 groups, however many runs they
  // came from.
  MmxGroupsDrawn.Hit((pixels + 3) / 4);
  MmxSectionsRun.Hit();
}
// Flattened, as the MMX walks are (kernels_mmx.cpp): the walk is then laid
// out inside the kernel, as the plain copies' walks are, rather than called.
__attribute__((flatten)) void MmxCopyRle(const Target &t, const Frame &f) {
  CountCopy(WalkRle(t, f, CopySpanMmx{}).pixels);
}
__attribute__((flatten)) void MmxCopyRaw(const Target &t, const Frame &f) {
  CountCopy(WalkRaw(t, f, CopySpanMmx{}).pixels);
}

}  // namespace

// Sets every blit entry the modes below call, for both layouts where an entry has two.
void FillPlainBlit(Kernels *k) {
  k->copyRle = PlainCopyRle;
  k->copyRaw = PlainCopyRaw;
  k->halfRle = PlainHalfRle;
  k->halfRleNoKey = PlainHalfRleNoKey;
  k->alphaRle[k555] = PlainAlphaRle<false>;
  k->alphaRle[k565] = PlainAlphaRle<true>;
  k->greyAlphaRle[k555] = PlainGreyAlphaRle<false>;
  k->greyAlphaRle[k565] = PlainGreyAlphaRle<true>;
  k->tintRle[k555] = PlainTintRle<false>;
  k->tintRle[k565] = PlainTintRle<true>;
}

// Overwrites just the two copy entries, so on a table that FillPlainBlit also fills this must run
// second.
void FillMmxCopies(Kernels *k) {
  k->copyRle = MmxCopyRle;
  k->copyRaw = MmxCopyRaw;
}

int GatedLevel(int percent) {
  // Computed in 64 bits so that no percent overflows: 50 gives 16, 3 gives 0, and 100 gives 32,
  // which is cut to 31. Negative levels pass through uncut.
  const long long level = (long long)percent * 32 / 100;
  return level > 31 ? 31 : int(level);
}

int SignedLevel(int percent) {
  // Truncation toward zero makes -3 percent level 0; -100 gives -32, limited to -31.
  const long long level = (long long)percent * 32 / 100;
  return level > 31 ? 31 : (level < -31 ? -31 : int(level));
}

void CopyRle(const Target &t, const Frame &f) { Chosen().copyRle(t, f); }

void CopyRaw(const Target &t, const Frame &f) { Chosen().copyRaw(t, f); }

void HalfRle(const Target &t, const Frame &f, const PixelFormat &pf, WORD key) {
  Chosen().halfRle(t, f, HalfMask(pf), key);
}

void HalfRleNoKey(const Target &t, const Frame &f, const PixelFormat &pf) { Chosen().halfRleNoKey(t, f, HalfMask(pf)); }

void HalfRaw(const Target &t, const Frame &f, const PixelFormat &pf) {
  // The span receives the format's own channel masks, so no layout has to be chosen.
  WalkRaw(t, f, HalfRawSpan{pf.redMask, pf.greenMask, pf.blueMask});
}

void AlphaRle(const Target &t, const Frame &f, const PixelFormat &pf, int level, WORD key) {
  Chosen().alphaRle[LayoutOf(pf)](t, f, LimitLevel(level), key);
}

void AlphaRaw(const Target &t, const Frame &f, const PixelFormat &pf, int level) {
  level = LimitLevel(level);
  // The layout is a template argument, so it is tested once per draw and not per pixel.
  if (Is565(pf))
    WalkRaw(t, f, AlphaSpan<true, false>{level, 0});
  else
    WalkRaw(t, f, AlphaSpan<false, false>{level, 0});
}

void GreyAlphaRle(const Target &t, const Frame &f, const PixelFormat &pf) {
  // The kernel is handed no format, so whatever depends on pf has to be prepared before the call.
  EnsureBlendTables(&pf);
  Chosen().greyAlphaRle[LayoutOf(pf)](t, f);
}

void LightMaskRle(const Target &t, const Frame &f, const PixelFormat &pf, int level) {
  EnsureBlendTables(&pf);
  // The level goes in as given, without LimitLevel, so a negative one reaches the span.
  WalkRle(t, f, LightMaskSpan{level});
}

void TintRle(const Target &t, const Frame &f, const PixelFormat &pf, const BYTE *colour) {
  unsigned r, g, b;
  InPlaceAddends(pf, colour, &r, &g, &b);
  Chosen().tintRle[LayoutOf(pf)](t, f, r, g, b);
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
// Turns the run-time layout into a template argument; with the four keys this makes eight separate
// walks.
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
