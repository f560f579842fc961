/*
 * Walks run-length frame data without drawing, to find where a given row or pixel starts. A run
 * word of zero or more counts the literal pixels stored after it; a negative one is a transparent
 * run with no pixels stored.
 */
#include "blit_kernels.h"

namespace blit {

const WORD *SkipRows(const WORD *p, const WORD *end, long rows, long width) {
  if (rows <= 0 || width <= 0) return p;
  for (long r = 0; r < rows; ++r) {
    long covered = 0;
    while (covered < width) {
      if (p >= end) return end;
      const SHORT word = SHORT(*p++);
      if (word >= 0) {
        p += std::min<long>(word, end - p);
        covered += word;
      } else {
        covered -= long(word);
      }
    }
  }
  return p;
}

const WORD *SkipPixels(const WORD *p, const WORD *end, long count, long *remaining) {
  *remaining = 0;
  if (count <= 0) return p;
  long covered = 0;
  for (;;) {
    if (p >= end) return end;
    const SHORT word = SHORT(*p++);
    if (word >= 0) {
      const long n = word;
      if (covered + n >= count) {
        // With count 5 and literal runs of 3 and 4, skip is 2 and 2 pixels remain.
        const long skip = count - covered;
        *remaining = n - skip;
        return p + std::min<long>(skip, end - p);
      }
      p += std::min<long>(n, end - p);
      covered += n;
    } else {
      // Widened before negating, so -32768 becomes 32768.
      const long n = -long(word);
      if (covered + n >= count) {
        *remaining = -(covered + n - count);
        return p;
      }
      covered += n;
    }
  }
}

}  // namespace blit
