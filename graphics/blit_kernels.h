// The inner machinery shared by the blit workers: a locked destination
// region, a frame's pixels with their extent, the bounded run-length walk
// and the raw row loop. A worker hands one of these walks a span operation,
// which draws n consecutive literal pixels of the frame onto the destination.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace blit {

// Destination pixels are read and written through memcpy, so that any pitch
// works; the compiler turns these into plain moves.
inline WORD Load16(const BYTE *p) {
  WORD v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void Store16(BYTE *p, WORD v) { std::memcpy(p, &v, 2); }

// The locked destination: bits addresses the top-left pixel of the region,
// rows are pitch bytes apart.
struct Target {
  BYTE *bits;
  ptrdiff_t pitch;
  int rows;
  int cols;
};

// A frame's data: [pixels, end) holds its run words and pixels (run-length)
// or its rows (raw); width is the frame's width in pixels; left and top the
// first source column and row drawn.
struct Frame {
  const WORD *pixels;
  const WORD *end;
  int width;
  int left;
  int top;
};

// Pointer to the first run word after rows whole rows of the given width.
// Never passes end; a row cut short by end leaves the pointer at end.
const WORD *SkipRows(const WORD *p, const WORD *end, long rows, long width);

// Passes count pixels of a row from the run word at p. Returns the position
// reached and sets *remaining to the pixels left of the run that reaches
// count: positive for a literal run (the result then addresses its first
// pixel not passed), negative for a transparent run, 0 when a run ends
// exactly at count (the result is then the next run word). Never passes end.
const WORD *SkipPixels(const WORD *p, const WORD *end, long count, long *remaining);

// True when a run-length frame can be walked for a region of cols columns:
// the source starts inside the frame and the columns fit its width.
inline bool RleFits(const Frame &f, int cols) {
  return f.pixels && f.end >= f.pixels && f.width > 0 && f.left >= 0 && f.top >= 0 && cols >= 0 &&
         long(f.left) + cols <= f.width;
}

// True when every row of a raw region of rows x cols lies inside the data.
inline bool RawFits(const Frame &f, int rows, int cols) {
  if (!f.pixels || f.end < f.pixels || f.width <= 0 || f.left < 0 || f.top < 0 || rows < 0 || cols < 0) return false;
  if (long(f.left) + cols > f.width) return false;
  if (rows == 0 || cols == 0) return true;
  const long long last = (long long)(f.top + (long long)rows - 1) * f.width + f.left + cols;
  return last <= (long long)(f.end - f.pixels);
}

// Branch hints for the walk's common step: laid out straight, it takes fewer
// jumps per run.
inline bool Likely(bool c) { return __builtin_expect(c, 1); }
inline bool Unlikely(bool c) { return __builtin_expect(c, 0); }

// The clipped run-length walk: the region's rows start source top rows into
// the frame and source left pixels into each row; only literal pixels are
// drawn, transparent runs leave the destination as it was. Every read stays
// inside [pixels, end): a frame whose data ends early is drawn as far as it
// goes. The span works on a copy, which is returned (the MMX spans count
// what they draw in it).
//
// The walk follows a chain: where the next run word lies is known only once
// the literal run before it has been read, so it does as little as it can
// per run. A row with more than 2 * (columns left) + 1 words of data ahead
// cannot read past the data as long as every run word read advances the
// column and every literal run ends inside the region (a word and its pixels
// then cover at most twice the columns they advance, and two words ahead are
// fetched early); such rows take a transparent run and the literal run after
// it in one step, with no test against the data's end. Anything else (an
// empty literal run, a run past the right edge, a row near the data's end)
// goes one run word at a time.
template <class Span>
Span WalkRle(const Target &t, const Frame &f, Span span) {
  // (The fields are copied: the pixel stores could change them, as far as the
  // compiler knows.)
  const WORD *const end = f.end;
  const long left = f.left, width = f.width, cols = t.cols, rows = t.rows;
  const ptrdiff_t pitch = t.pitch;
  const WORD *p = f.top > 0 ? SkipRows(f.pixels, end, f.top, width) : f.pixels;
  BYTE *row = t.bits;
  for (long y = 0; y < rows; ++y, row += pitch) {
    const WORD *q = p;
    long x = 0;  // the region's column reached; the row is done at cols
    if (left > 0) {
      long pending;
      q = SkipPixels(p, end, left, &pending);
      if (pending > 0) {  // the rest of a literal run straddling the left edge
        const long drawn = std::min(std::min(pending, cols), long(end - q));
        if (drawn > 0) span(row, q, int(drawn));
        q += std::min(pending, long(end - q));
        x = pending;
      } else if (pending < 0) {  // the rest of a transparent run
        x = -pending;
      }
    }
    if (x < cols && end - q > 2 * (cols - x) + 1) {
      // The next two words, read unsigned (a sign-extending load takes a
      // cycle longer, and the chain waits on it): 0x8000 and above are
      // transparent runs of 0x10000 - word pixels.
      long w0 = q[0], w1 = q[1];
      for (;;) {
        long word;
        if (Likely(w0 >= 0x8000)) {
          x += 0x10000 - w0;
          if (Unlikely(x >= cols)) {
            ++q;
            break;
          }
          word = w1;
          q += 2;
          if (Unlikely(word >= 0x8000)) {  // another transparent run: it leads the next step
            --q;
            w0 = word;
            w1 = q[1];
            continue;
          }
        } else {
          word = w0;
          ++q;
        }
        if (Unlikely((unsigned long)(word - 1) >= (unsigned long)(cols - x))) {  // empty, or past the edge
          --q;
          break;
        }
        // The next step's words are fetched before the pixels are drawn.
        const WORD *next = q + word;
        w0 = next[0];
        w1 = next[1];
        span(row + 2 * x, q, int(word));
        q = next;
        x += word;
        if (Unlikely(x >= cols)) break;
      }
    }
    while (x < cols) {
      if (q >= end) return span;
      const long word = SHORT(*q++);
      if (word < 0) {
        x -= word;
        continue;
      }
      const long available = end - q;
      const long drawn = std::min(std::min(word, cols - x), available);
      span(row + 2 * x, q, int(drawn));
      q += std::min(word, available);
      x += word;
    }
    // The column reached is left + x; pass the rest of the row.
    const long column = left + x;
    if (column < width) q = SkipRows(q, end, 1, width - column);
    p = q;
  }
  return span;
}

// Raw rows: the region's first row starts at source (left, top), rows are one
// frame width apart. The caller checks RawFits first. Returns the span's
// copy, as WalkRle does.
template <class Span>
Span WalkRaw(const Target &t, const Frame &f, Span span) {
  if (t.cols <= 0) return span;
  const WORD *src = f.pixels + (ptrdiff_t)f.top * f.width + f.left;
  BYTE *row = t.bits;
  for (int y = 0; y < t.rows; ++y, row += t.pitch, src += f.width) span(row, src, t.cols);
  return span;
}

// Which channel sets the level of a keyed brightening draw.
enum class BrightKey { Luma, Red, Green, Blue };

}  // namespace blit
