/*
 * Runs 16-bit pixel operations on rectangles of DirectDraw surfaces: blends, tints, fades, light
 * and map effects. An entry point checks its arguments, gets the pixel layout from the display or
 * from PixelFormatPtr, which also readies the blend tables, and reads the colour keys it honours.
 * It then locks the surfaces through Locks and hands views of their pixels to a row routine in
 * blit. TwoSurfaces and OneSurface hold the common part, while the operations with a third surface
 * do the same steps themselves. A failed check or lock ends the call silently with nothing drawn.
 */
#include "surface_blend.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cstring>

#include "blend_tables.h"
#include "display.h"
#include "surface_rules.h"

namespace {

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

using blit::KeyTest;
using blit::View;

// Bits of the flags argument, each asking for one surface's colour key to be honoured. An
// operation tests only the bits it supports and ignores the rest.
const DWORD kSourceKey = 1, kDestinationKey = 2, kLightKey = 4;

// The size of an inclusive rectangle; false when it is empty or its
// exclusive form would not fit.
bool SizeOf(const RECT *r, int *rows, int *cols) {
  if (!r || r->right < r->left || r->bottom < r->top || r->right == kLongMax || r->bottom == kLongMax) return false;
  // Both edges belong to the rectangle: left 10 and right 19 give 10 columns, and left equal to
  // right gives 1. The sum is done in long long because -2000000000 to 2000000000 would overflow a
  // LONG; the next line rejects such a size.
  const long long w = (long long)r->right - r->left + 1, h = (long long)r->bottom - r->top + 1;
  if (w > INT_MAX || h > INT_MAX) return false;
  *rows = int(h);
  *cols = int(w);
  return true;
}

// The surface's source colour key, read fresh; no key never matches.
KeyTest SourceKeyOf(IDirectDrawSurface4 *surface, bool asked) {
  if (!asked || !surface) return KeyTest{false, 0};
  DDCOLORKEY key{};
  if (FAILED(surface->GetColorKey(DDCKEY_SRCBLT, &key))) return KeyTest{false, 0};
  // The key becomes a single 16-bit pixel value, taken from the high end of DirectDraw's key
  // range.
  return KeyTest{true, WORD(key.dwColorSpaceHighValue)};
}

// The surfaces of one operation and the rectangle wanted of each. A surface
// given more than once (an in-place fade reads and writes one surface) is
// locked once, over all its rectangles. Surfaces are locked destination
// first and unlocked in the reverse order; a failed lock, or a surface
// that does not hold 16-bit pixels, leaves the set unusable.
class Locks {
 public:
  // locked_ counts only the locks that succeeded, so this also cleans up after Lock stopped
  // halfway. In a normal run it happens when the operation returns, after the row routine is done
  // with the views.
  ~Locks() {
    for (int i = locked_ - 1; i >= 0; --i) held_[i].surface->Unlock(nullptr);
  }
  // The view of r is filled in by Lock.
  void Want(IDirectDrawSurface4 *surface, const RECT &r, View *view) {
    // Three is the most any operation here needs: destination, source, and a mask or light. Only
    // the view's address is kept, so the view must still exist when Lock runs.
    if (wanted_ < 3) requests_[wanted_++] = Request{surface, r, view};
  }
  // Works in three passes: merge the requests into one bounding rectangle per surface, lock each
  // surface once, then cut every requested view out of its locked block. The bounds must be
  // complete before the first lock, so call this once, after the last Want.
  bool Lock() {
    int surfaces = 0;
    for (int i = 0; i < wanted_; ++i) {
      const Request &q = requests_[i];
      if (!q.surface || q.rect.right < q.rect.left || q.rect.bottom < q.rect.top) return false;
      int h = 0;
      while (h < surfaces && held_[h].surface != q.surface) ++h;
      if (h == surfaces) {
        held_[surfaces++] = Held{q.surface, q.rect, nullptr, 0};
      } else {
        RECT &b = held_[h].bounds;
        // Grows the bounds to cover both rectangles: columns 0 to 9 and 20 to 29 of one surface
        // are locked together as 0 to 29.
        b = RECT{std::min(b.left, q.rect.left), std::min(b.top, q.rect.top), std::max(b.right, q.rect.right),
                 std::max(b.bottom, q.rect.bottom)};
      }
    }
    for (int h = 0; h < surfaces; ++h) {
      Held &held = held_[h];
      if (held.bounds.right == kLongMax || held.bounds.bottom == kLongMax) return false;
      // DirectDraw takes exclusive right and bottom edges, so inclusive columns 10 to 19 are
      // passed as 10 and 20. The test above keeps the + 1 from overflowing.
      RECT lock{held.bounds.left, held.bounds.top, held.bounds.right + 1, held.bounds.bottom + 1};
      DDSURFACEDESC2 desc;
      std::memset(&desc, 0, sizeof desc);
      // DirectDraw requires the structure's size to be set before the call.
      desc.dwSize = sizeof desc;
      if (FAILED(held.surface->Lock(&lock, &desc, DDLOCK_WAIT, nullptr))) return false;
      // Counted before the format test, so that a surface locked but then refused is still
      // unlocked by the destructor.
      locked_ = h + 1;
      // The rules read and write 16-bit pixels only.
      if (desc.ddpfPixelFormat.dwRGBBitCount != 16) return false;
      // For a locked rectangle, lpSurface is that rectangle's top left pixel, not the surface's.
      held.bits = static_cast<BYTE *>(desc.lpSurface);
      held.pitch = desc.lPitch;
    }
    for (int i = 0; i < wanted_; ++i) {
      const Request &q = requests_[i];
      // The search needs no end test, because the first pass entered every requested surface.
      int h = 0;
      while (held_[h].surface != q.surface) ++h;
      // A view starts at its rectangle's offset inside the locked bounds, at two bytes a pixel.
      // With bounds starting at column 10, row 5, a rectangle at column 30, row 8 and a pitch of
      // 1280, that is 3 * 1280 + 20 * 2 = 3880 bytes in.
      const Held &held = held_[h];
      *q.view = View{held.bits + ptrdiff_t(q.rect.top - held.bounds.top) * held.pitch +
                         ptrdiff_t(q.rect.left - held.bounds.left) * 2,
                     held.pitch};
    }
    return true;
  }

 private:
  struct Request {
    IDirectDrawSurface4 *surface;
    RECT rect;
    View *view;
  };
  // One distinct surface with the inclusive union of its requests; bits and pitch hold only while
  // it is locked.
  struct Held {
    IDirectDrawSurface4 *surface;
    RECT bounds;
    BYTE *bits;
    ptrdiff_t pitch;
  };
  Request requests_[3] = {};
  Held held_[3] = {};
  int wanted_ = 0;
  int locked_ = 0;
};

// A source rectangle that holds at least rows x cols pixels.
bool Holds(const RECT *r, int rows, int cols) {
  int h, w;
  // A larger source passes. Its view begins at its top left corner, and the row and column counts
  // come from the destination.
  return SizeOf(r, &h, &w) && h >= rows && w >= cols;
}

// The layout for the operations that take the display; the tables follow it.
const PixelFormat *DisplayFormat(DDisplay *display, IDirectDrawSurface4 *dst) {
  const PixelFormat *pf = display ? display->GetPixelFormat(dst) : nullptr;
  // The tables must match the layout before a row routine runs, so every operation comes through
  // here or through ProcessFormat. A null layout makes the caller stop.
  if (pf) EnsureBlendTables(pf);
  return pf;
}

// The layout of the process, for the operations without a display.
const PixelFormat *ProcessFormat() {
  if (PixelFormatPtr) EnsureBlendTables(PixelFormatPtr);
  return PixelFormatPtr;
}

// Locks destination and source and runs the rule; the common frame of the
// operations that read one source rectangle.
template <class Rule>
void TwoSurfaces(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                 const Rule &rule) {
  int rows, cols;
  if (!SizeOf(dstRect, &rows, &cols) || !Holds(srcRect, rows, cols)) return;
  // Leaving this scope unlocks both surfaces, so the rule must not keep its views.
  Locks locks;
  View d, s;
  locks.Want(dst, *dstRect, &d);
  locks.Want(src, *srcRect, &s);
  if (!locks.Lock()) return;
  rule(d, s, rows, cols);
}

// Caps the percentage at 99, so 100 and 250 give the same level. Negative values do not get here:
// each caller returns on them first.
int OpacityLevel(int opacity) { return blit::SurfaceLevel(opacity >= 100 ? 99 : opacity); }

}  // namespace

void SurfaceBlendHalf(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                      IDirectDrawSurface4 *src, DWORD flags) {
  int rows, cols;
  // TwoSurfaces repeats this check; making it here ends the call on a bad rectangle before the
  // display is asked or the tables are touched.
  if (!SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  // The destination's key is its own source key too, since SourceKeyOf reads no other kind.
  const KeyTest dk = SourceKeyOf(dst, flags & kDestinationKey), sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceHalfRows(d, s, r, c, *pf, sk, dk); });
}

void SurfaceBlendAlpha(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                       int opacity, DWORD flags) {
  if (opacity < 0) return;
  int rows, cols;
  // The layout itself is not passed on: ProcessFormat is called to ready the blend tables and to
  // stop when the process has no layout yet.
  if (!SizeOf(dstRect, &rows, &cols) || !ProcessFormat()) return;
  const int level = OpacityLevel(opacity);
  const KeyTest dk = SourceKeyOf(dst, flags & kDestinationKey), sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceAlphaRows(d, s, r, c, level, sk, dk); });
}

void SurfaceBlendByMask(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                        IDirectDrawSurface4 *src, IDirectDrawSurface4 *mask, const BYTE *colour, DWORD flags) {
  int rows, cols;
  if (!colour || !SizeOf(dstRect, &rows, &cols) || !Holds(srcRect, rows, cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  const KeyTest sk = SourceKeyOf(src, flags & kSourceKey);
  Locks locks;
  View d, s, m;
  locks.Want(dst, *dstRect, &d);
  locks.Want(src, *srcRect, &s);
  // The mask is read at the destination's coordinates, so it must cover dstRect on its own
  // surface; srcRect has no bearing on it.
  locks.Want(mask, *dstRect, &m);
  if (!locks.Lock()) return;
  blit::SurfaceByMaskRows(d, s, m, rows, cols, *pf, colour, sk);
}

void SurfaceTint(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                 IDirectDrawSurface4 *src, const BYTE *colour, DWORD flags) {
  int rows, cols;
  if (!colour || !SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  // Only the source key is honoured here; a destination key bit in flags has no effect.
  const KeyTest sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceTintRows(d, s, r, c, *pf, colour, sk); });
}

void SurfaceBrighten(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                     IDirectDrawSurface4 *src, int brightness, DWORD flags) {
  int rows, cols;
  if (!SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  // Clamped to 0 to 100, so -5 becomes 0 and 130 becomes 100. SurfaceBlendBrightened stops at 99
  // instead.
  const int percent = brightness < 0 ? 0 : (brightness > 100 ? 100 : brightness);
  const KeyTest sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceBrightenRows(d, s, r, c, *pf, percent, sk); });
}

void SurfaceAdd(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                IDirectDrawSurface4 *src, DWORD flags) {
  int rows, cols;
  // DisplayFormat is called for its side effect on the tables and as a check; the row routine
  // takes no layout.
  if (!SizeOf(dstRect, &rows, &cols) || !DisplayFormat(display, dst)) return;
  const KeyTest sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src, [&](View d, View s, int r, int c) { blit::SurfaceAddRows(d, s, r, c, sk); });
}

void SurfaceAddLight(DDisplay *display, const RECT *subRect, const RECT *dstRect, IDirectDrawSurface4 *dst,
                     const RECT *srcRect, IDirectDrawSurface4 *src, IDirectDrawSurface4 *light, const BYTE *colour,
                     DWORD flags) {
  int rows, cols;
  if (!subRect || !colour || !SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  // The sub-rectangle in the region's own columns and rows.
  const long long left = (long long)subRect->left - dstRect->left, top = (long long)subRect->top - dstRect->top;
  const long long right = (long long)subRect->right - dstRect->left, bottom = (long long)subRect->bottom - dstRect->top;
  // Region columns and rows start at 0, so every negative value lies equally outside and can
  // become -1. The upper limit makes the value fit an int.
  auto limit = [](long long v) { return int(v < -1 ? -1 : (v > INT_MAX ? INT_MAX : v)); };
  const blit::SubRegion sub{limit(left), limit(top), limit(right), limit(bottom)};
  // The source is read for the part of the region inside the sub-rectangle.
  const long long readCols = std::min<long long>(right, cols - 1) - std::max<long long>(left, 0) + 1;
  const long long readRows = std::min<long long>(bottom, rows - 1) - std::max<long long>(top, 0) + 1;
  // For a region 64 columns wide and a sub-rectangle spanning its columns -10 to 19, readCols is
  // 19 - 0 + 1 = 20, so the source needs only 20 columns. When the two do not overlap, the source
  // size is not tested.
  if (readCols > 0 && readRows > 0 && !Holds(srcRect, int(readRows), int(readCols))) return;
  const KeyTest sk = SourceKeyOf(src, flags & kSourceKey), lk = SourceKeyOf(light, flags & kLightKey);
  // Holds rejects a null rectangle, but it is skipped when nothing overlaps, and srcRect is
  // dereferenced below.
  if (!srcRect) return;
  Locks locks;
  View d, s, l;
  locks.Want(dst, *dstRect, &d);
  locks.Want(src, *srcRect, &s);
  // Like the mask in SurfaceBlendByMask, the light is read at the destination's coordinates.
  locks.Want(light, *dstRect, &l);
  if (!locks.Lock()) return;
  blit::SurfaceAddLightRows(d, s, l, rows, cols, sub, *pf, colour, sk, lk);
}

void SurfaceBlendBrightened(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                            IDirectDrawSurface4 *src, int brightness, int opacity, DWORD flags) {
  if (opacity < 0) return;
  int rows, cols;
  if (!SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  const int level = OpacityLevel(opacity);
  // Brightness ends at 99 here, so 100 and above count as 99, as OpacityLevel does for opacity.
  const int percent = brightness < 0 ? 0 : (brightness >= 100 ? 99 : brightness);
  const KeyTest dk = SourceKeyOf(dst, flags & kDestinationKey), sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src, [&](View d, View s, int r, int c) {
    blit::SurfaceBrightenedRows(d, s, r, c, *pf, level, percent, sk, dk);
  });
}

void SurfaceBlendTinted(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                        IDirectDrawSurface4 *src, const BYTE *colour, int opacity, DWORD flags) {
  if (opacity < 0) return;
  int rows, cols;
  if (!colour || !SizeOf(dstRect, &rows, &cols)) return;
  const PixelFormat *pf = DisplayFormat(display, dst);
  if (!pf) return;
  const int level = OpacityLevel(opacity);
  // Both keys are read before TwoSurfaces takes any lock.
  const KeyTest dk = SourceKeyOf(dst, flags & kDestinationKey), sk = SourceKeyOf(src, flags & kSourceKey);
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceTintedRows(d, s, r, c, *pf, colour, level, sk, dk); });
}

void SurfaceFade(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                 int brightness) {
  if (brightness < 0) return;
  const PixelFormat *pf = ProcessFormat();
  if (!pf) return;
  const int level = OpacityLevel(brightness);
  // A green loss of 2 leaves 6 of 8 bits, which marks the 565 layout; any other loss is passed as
  // false.
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceFadeRows(d, s, r, c, pf->greenLoss == 2, level); });
}

void SurfaceFadePairs(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                      int brightness) {
  if (brightness < 0) return;
  const PixelFormat *pf = ProcessFormat();
  if (!pf) return;
  const int level = OpacityLevel(brightness);
  // Differs from SurfaceFade only in the row routine; the limits on brightness and the layout flag
  // are the same.
  TwoSurfaces(dstRect, dst, srcRect, src,
              [&](View d, View s, int r, int c) { blit::SurfaceFadePairRows(d, s, r, c, pf->greenLoss == 2, level); });
}

namespace {
template <class Rule>
void OneSurface(const RECT *rect, IDirectDrawSurface4 *surface, const BYTE *map, const Rule &rule) {
  int rows, cols;
  // A null map is caught before the tables or the surface are touched.
  if (!map || !SizeOf(rect, &rows, &cols)) return;
  const PixelFormat *pf = ProcessFormat();
  if (!pf) return;
  Locks locks;
  View d;
  locks.Want(surface, *rect, &d);
  if (!locks.Lock()) return;
  rule(d, rows, cols, pf->greenLoss == 2);
}
}  // namespace

// The unnamed pointer is accepted and ignored. The map is plain memory, so it needs no lock; map
// and mapPitch reach the row routine as given.
void SurfaceDarkenByMap(const RECT *rect, IDirectDrawSurface4 *surface, const void *, const BYTE *map, int mapPitch) {
  OneSurface(rect, surface, map, [&](View d, int rows, int cols, bool is565) {
    blit::SurfaceDarkenRows(d, rows, cols, is565, map, mapPitch);
  });
}

// Takes the same path and the same inclusive rectangle as SurfaceDarkenByMap, changing the one
// surface in place.
void SurfaceLightenByMap(const RECT *rect, IDirectDrawSurface4 *surface, const void *, const BYTE *map, int mapPitch) {
  OneSurface(rect, surface, map, [&](View d, int rows, int cols, bool is565) {
    blit::SurfaceLightenRows(d, rows, cols, is565, map, mapPitch);
  });
}
