// The engine's kernel table: one function pointer for every drawing, blend,
// fill and copy that has an MMX twin, so that the choice between the two is
// made in one place. The plain table is filled by the files that own the
// operations (blit_modes.cpp, surface_rules.cpp, display.cpp,
// display_text.cpp); the MMX table starts as a copy of it and kernels_mmx.cpp
// overrides every entry. The entries split by pixel layout are indexed by
// LayoutOf, so a caller chooses layout and CPU with one lookup.
//
// UseMmx stays the switch: the app sets it from DetectMmx, tests flip it
// between draws. Every operation takes Chosen() once at its entry and runs
// the whole draw from that table.
//
// Operations with one form only (the table-based blends, the brightening
// modes, the shadow) have no entry and are called directly.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include <path_trace.h>

#include "blit_kernels.h"
#include "options.h"
#include "pixel_format.h"
#include "surface_rules.h"

namespace blit {

// Index of the entries split by layout.
enum Layout { k555 = 0, k565 = 1, kLayouts = 2 };
inline Layout LayoutOf(bool is565) { return is565 ? k565 : k555; }
inline Layout LayoutOf(const PixelFormat &pf) { return LayoutOf(pf.greenLoss == 2); }

struct Kernels {
  // ---- sprite modes over a locked region (blit_modes.h); the mode's entry
  // prepares the parameters ----
  void (*copyRle)(const Target &t, const Frame &f);
  void (*copyRaw)(const Target &t, const Frame &f);
  // mask: the layout's halving mask; a destination equal to key takes the source.
  void (*halfRle)(const Target &t, const Frame &f, WORD mask, WORD key);
  void (*halfRleNoKey)(const Target &t, const Frame &f, WORD mask);
  void (*alphaRle[kLayouts])(const Target &t, const Frame &f, int level, WORD key);  // level 0..31
  void (*greyAlphaRle[kLayouts])(const Target &t, const Frame &f);
  // The colour's addends in place.
  void (*tintRle[kLayouts])(const Target &t, const Frame &f, unsigned red, unsigned green, unsigned blue);

  // ---- whole-surface rules (surface_rules.h) ----
  void (*surfaceHalf)(View dst, View src, int rows, int cols, const PixelFormat &pf, KeyTest srcKey, KeyTest dstKey);
  void (*fade[kLayouts])(View dst, View src, int rows, int cols, int level);
  void (*fadePair[kLayouts])(View dst, View src, int rows, int cols, int level);
  void (*darken[kLayouts])(View dst, int rows, int cols, const BYTE *map, long mapPitch);

  // ---- the display's fills and copies (display.cpp, display_text.cpp) ----
  // n bytes with the 16-bit pattern (an odd last byte takes its low half).
  void (*fill)(BYTE *p, uint64_t n, WORD value);
  // rows rows of cols 16-bit pixels.
  void (*copyRows)(BYTE *to, ptrdiff_t toPitch, const BYTE *from, ptrdiff_t fromPitch, DWORD rows, DWORD cols);
  // Smoothed text: each destination pixel of rows x cols from its 2 x 2
  // block of the double-size bitmap (stride bytes a row; 1 = ink), where an
  // inked byte adds q and a blank one a quarter of the pixel (by mask).
  void (*reduceText)(BYTE *row, ptrdiff_t pitch, const BYTE *bits, ptrdiff_t stride, long rows, long cols, WORD q,
                     WORD mask);
};

// The two tables, filled on first use.
const Kernels &KernelsFor(bool mmx);
// The table UseMmx asks for now.
inline const Kernels &Chosen() { return KernelsFor(UseMmx != 0); }

// How each table is filled: the plain entries by the files that own them,
// then the MMX overrides.
void FillPlainBlit(Kernels *k);
void FillPlainSurface(Kernels *k);
void FillPlainDisplay(Kernels *k);
void FillPlainText(Kernels *k);
void FillMmxCopies(Kernels *k);
void FillMmx(Kernels *k);

// Test hooks: every MMX section adds one to MmxSectionsRun when it runs (so a
// test can tell that the MMX twin ran rather than the plain one), and the
// four-pixel groups it drew or blended to MmxGroupsDrawn.
extern trace::Counter MmxSectionsRun;
extern trace::Counter MmxGroupsDrawn;

}  // namespace blit
