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

// The clipped run-length walk: the region's rows start source top rows into
// the frame and source left pixels into each row; only literal pixels are
// drawn, transparent runs leave the destination as it was. Every read stays
// inside [pixels, end): a frame whose data ends early is drawn as far as it
// goes.
template <class Span>
void WalkRle(const Target &t, const Frame &f, const Span &span) {
  const WORD *const end = f.end;
  const WORD *p = SkipRows(f.pixels, end, f.top, f.width);
  BYTE *row = t.bits;
  for (int y = 0; y < t.rows; ++y, row += t.pitch) {
    const WORD *q = p;
    BYTE *dst = row;
    long remaining = t.cols;  // columns of the region still to be reached
    if (f.left > 0) {
      long pending;
      q = SkipPixels(p, end, f.left, &pending);
      if (pending > 0) {  // the rest of a literal run straddling the left edge
        const long drawn = std::min(std::min(pending, remaining), long(end - q));
        if (drawn > 0) span(dst, q, int(drawn));
        q += std::min(pending, long(end - q));
        dst += 2 * std::min(pending, remaining);
        remaining -= pending;
      } else if (pending < 0) {  // the rest of a transparent run
        dst += 2 * std::min(-pending, remaining);
        remaining += pending;
      }
    }
    while (remaining > 0) {
      if (q >= end) return;
      const long word = SHORT(*q++);
      if (word >= 0) {
        const long available = end - q;
        if (word <= remaining && word <= available) {
          span(dst, q, int(word));
          q += word;
          dst += 2 * word;
          remaining -= word;
        } else {  // a run past the right edge, or data that ends inside it
          const long drawn = std::min(std::min(word, remaining), available);
          span(dst, q, int(drawn));
          q += std::min(word, available);
          if (word <= remaining) dst += 2 * word;
          remaining -= word;
        }
      } else {
        if (-word < remaining) dst -= 2 * word;
        remaining += word;
      }
    }
    // The column reached is left + cols - remaining; pass the rest of the row.
    const long column = f.left + (t.cols - remaining);
    if (column < f.width) q = SkipRows(q, end, 1, f.width - column);
    p = q;
  }
}

// Raw rows: the region's first row starts at source (left, top), rows are one
// frame width apart. The caller checks RawFits first.
template <class Span>
void WalkRaw(const Target &t, const Frame &f, const Span &span) {
  if (t.cols <= 0) return;
  const WORD *src = f.pixels + (ptrdiff_t)f.top * f.width + f.left;
  BYTE *row = t.bits;
  for (int y = 0; y < t.rows; ++y, row += t.pitch, src += f.width) span(row, src, t.cols);
}

// Which channel sets the level of a keyed brightening draw.
enum class BrightKey { Luma, Red, Green, Blue };

// Test hook: the 4-pixel groups that MMX code has drawn or blended since the
// start of the process.
extern unsigned long long MmxGroupsDrawn;

}  // namespace blit
