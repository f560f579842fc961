/*
 * Clips a destination rectangle while keeping its source rectangle in step, and wraps the
 * run-length skips for callers outside the namespace.
 */
#include <climits>
#include <cstring>

#include "blit.h"
#include "blit_kernels.h"

namespace blit {
// A namespace-scope const has internal linkage by default; this declaration makes the object
// visible to other files.
extern const DDSURFACEDESC2 EmptySurfaceDesc;
const DDSURFACEDESC2 EmptySurfaceDesc{};
}  // namespace blit

namespace {
// Moves a source edge by the amount its destination edge moves, wrapping as
// 32-bit arithmetic does rather than overflowing.
LONG Moved(LONG edge, LONG to, LONG from) { return LONG(uint32_t(edge) + (uint32_t(to) - uint32_t(from))); }
}  // namespace

// Edges are inclusive, so one pixel has left equal to right. A left edge of -3 clipped to 0 moves
// the source's left by 3. Both rectangles stay changed even when the result is 0.
int ClipRects(RECT *dst, RECT *src, const RECT *clip) {
  if (dst->left < clip->left) {
    src->left = Moved(src->left, clip->left, dst->left);
    dst->left = clip->left;
  }
  if (dst->top < clip->top) {
    src->top = Moved(src->top, clip->top, dst->top);
    dst->top = clip->top;
  }
  if (dst->right > clip->right) {
    src->right = Moved(src->right, clip->right, dst->right);
    dst->right = clip->right;
  }
  if (dst->bottom > clip->bottom) {
    src->bottom = Moved(src->bottom, clip->bottom, dst->bottom);
    dst->bottom = clip->bottom;
  }
  return dst->right >= dst->left && dst->bottom >= dst->top ? 1 : 0;
}

int ClipToSurface(IDirectDrawSurface4 *surface, RECT *dst, RECT *src) {
  if (!surface) return 0;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // Without a usable size nothing is clipped; the result then tells only whether dst is non-empty.
  if (FAILED(surface->GetSurfaceDesc(&desc)) || desc.dwWidth > DWORD(LONG_MAX) || desc.dwHeight > DWORD(LONG_MAX))
    return dst->right >= dst->left && dst->bottom >= dst->top ? 1 : 0;
  const RECT whole{0, 0, LONG(desc.dwWidth) - 1, LONG(desc.dwHeight) - 1};
  return ClipRects(dst, src, &whole);
}

const WORD *RleSkipRows(const WORD *pixels, int rows, int width, const WORD *pixelsEnd) {
  return blit::SkipRows(pixels, pixelsEnd, rows, width);
}

const WORD *RleSkipPixels(const WORD *pixels, WORD count, SHORT *remaining, const WORD *pixelsEnd) {
  // A run holds at most 32767 literal or 32768 transparent pixels, so the rest fits a SHORT.
  long rest;
  const WORD *p = blit::SkipPixels(pixels, pixelsEnd, count, &rest);
  *remaining = SHORT(rest);
  return p;
}
