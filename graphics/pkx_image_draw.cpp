// The drawing entry points of a frame: rectangles from a point, the hot spot
// and a clip rectangle, then the mode's dispatcher.
#include <climits>

#include "blit.h"
#include "pkx_image.h"

namespace {

// The value is tested while still 64 bits wide, because LONG has 32 bits on Windows and a cast
// made first would wrap: 2147483648 is refused here but would turn into -2147483648.
bool FitsLong(int64_t v) { return v >= LONG_MIN && v <= LONG_MAX; }

}  // namespace

// Reads record_ without testing it, so callers check Drawable() first. The outputs are written
// only on success. After LoadAll the record is the whole table, so the size used is that of its
// first entry. Example: left 10 and width 4 give dst columns 10 to 13 and src columns 0 to 3.
bool CPkxImage::Place(int64_t left, int64_t top, RECT *dst, RECT *src) const {
  // left and top are 64-bit, so both sums are done in 64 bits and cannot wrap before FitsLong
  // judges them.
  const int64_t right = left + record_->width - 1, bottom = top + record_->height - 1;
  // A frame whose edges do not even fit in 32 bits lies outside every
  // surface.
  if (!FitsLong(left) || !FitsLong(top) || !FitsLong(right) || !FitsLong(bottom)) return false;
  *dst = RECT{LONG(left), LONG(top), LONG(right), LONG(bottom)};
  *src = RECT{0, 0, record_->width - 1, record_->height - 1};
  return true;
}

// The order of the tests matters: Drawable() guards the record that Place reads, and ClipRects
// needs the rectangles that Place fills. A false result leaves dst and src with no usable content,
// so callers must not read them.
bool CPkxImage::PlaceClipped(int64_t left, int64_t top, const RECT *clip, RECT *dst, RECT *src) const {
  return Drawable() && clip && Place(left, top, dst, src) && ClipRects(dst, src, clip);
}

// Drawable() and clip are tested here although PlaceClipped tests them too, because the arguments
// of that call already read both. Widening clip->left first makes the whole sum 64-bit. Example:
// clip.left 100, x 20 and hotX 8 put the frame's left edge at 112.
bool CPkxImage::PlaceAtHotSpot(int x, int y, const RECT *clip, RECT *dst, RECT *src) const {
  return Drawable() && clip &&
         PlaceClipped(int64_t(clip->left) + x - record_->hotX, int64_t(clip->top) + y - record_->hotY, clip, dst, src);
}

// Works on copies because the caller's rectangles are const and the cut has to move both: columns
// dropped from the destination must be dropped from the source as well, or the picture would
// shift.
bool CPkxImage::FitSurface(IDirectDrawSurface4 *surface, const RECT *dst, const RECT *src, RECT *fitDst,
                           RECT *fitSrc) const {
  if (!Drawable() || !dst || !src) return false;
  *fitDst = *dst;
  *fitSrc = *src;
  return ClipToSurface(surface, fitDst, fitSrc) != 0;
}

// No clip rectangle is applied, but the draw is still cut to the surface in DrawCopyRect. Example:
// x 5 with hotX 8 gives left -3, so the frame's first three columns fall off the surface and the
// fourth lands in column 0.
void CPkxImage::Draw(IDirectDrawSurface4 *surface, int x, int y) {
  RECT dst, src;
  // Drawable() has to come first, since both the hot spot and Place read the record.
  if (Drawable() && Place(int64_t(x) - record_->hotX, int64_t(y) - record_->hotY, &dst, &src))
    DrawCopyRect(&dst, surface, &src);
}

void CPkxImage::DrawRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src) {
  DrawCopyRect(dst, surface, src);
}

// Only clip needs a test before the call, as the arguments read nothing from the record;
// PlaceClipped checks that itself.
void CPkxImage::DrawCopyNoHotSpot(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip) {
  RECT dst, src;
  if (clip && PlaceClipped(int64_t(clip->left) + x, int64_t(clip->top) + y, clip, &dst, &src))
    DrawCopyRect(&dst, surface, &src);
}

// Point methods: the hot spot's placement clipped to the clip rectangle,
// then the mode's rect method. A frame that the clip rectangle leaves
// nothing of draws nothing and locks nothing.

void CPkxImage::DrawCopy(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip) {
  // Left uninitialised on purpose: they are read only when the placement succeeds. The frame is
  // cut twice, here to the clip rectangle and in the rect method to the surface.
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawCopyRect(&dst, surface, &src);
}

void CPkxImage::DrawHalf(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawHalfRect(&dst, surface, &src);
}

// level is a BYTE here and an int in the other modes, so a larger argument is reduced modulo 256
// at the call: 300 arrives as 44.
void CPkxImage::DrawAlpha(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, BYTE level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawAlphaRect(&dst, surface, &src, level);
}

void CPkxImage::DrawGreyAlpha(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawGreyAlphaRect(&dst, surface, &src, level);
}

void CPkxImage::DrawLightMask(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawLightMaskRect(&dst, surface, &src, level);
}

void CPkxImage::DrawTint(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawTintRect(&dst, surface, &src, colour);
}

void CPkxImage::DrawHalfBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawHalfBrightRect(&dst, surface, &src, colour);
}

// level comes before colour here, while the grey, red, green and blue variants take colour first.
void CPkxImage::DrawAlphaBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level,
                                const BYTE *colour) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawAlphaBrightRect(&dst, surface, &src, level, colour);
}

void CPkxImage::DrawGreyBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour,
                               int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawGreyBrightRect(&dst, surface, &src, colour, level);
}

void CPkxImage::DrawRedBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour,
                              int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawRedBrightRect(&dst, surface, &src, colour, level);
}

void CPkxImage::DrawGreenBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour,
                                int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawGreenBrightRect(&dst, surface, &src, colour, level);
}

void CPkxImage::DrawBlueBright(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, const BYTE *colour,
                               int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawBlueBrightRect(&dst, surface, &src, colour, level);
}

// A raw frame is still placed and clipped here; DrawShadowRect is what turns it away.
void CPkxImage::DrawShadow(IDirectDrawSurface4 *surface, int x, int y, const RECT *clip, int level) {
  RECT dst, src;
  if (PlaceAtHotSpot(x, y, clip, &dst, &src)) DrawShadowRect(&dst, surface, &src, level);
}

// Rect methods: the rectangles cut to the surface (a frame crossing its edge
// shows the part on it; one wholly off it locks nothing), then the mode's
// dispatcher, with the frame's pixels (and their end, which bounds every
// read of the frame), its width and its run-length flag. Every draw of a
// frame comes through here.

void CPkxImage::DrawCopyRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src) {
  // The dispatcher gets the full frame width, not that of the cut rectangle, because raw rows lie
  // a whole frame width apart. The end pointer comes from pixelCount_ rather than width * height,
  // since a run-length frame also stores its count words: a row of one gap word and a run of 3
  // takes 1 + 1 + 3 = 5 words.
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitCopy(display_, &d, surface, &s, pixels_, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawHalfRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitHalf(display_, &d, surface, &s, pixels_, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawAlphaRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, BYTE level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitAlpha(display_, &d, surface, &s, pixels_, level, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawGreyAlphaRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitGreyAlpha(display_, &d, surface, &s, pixels_, level, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawLightMaskRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitLightMask(display_, &d, surface, &s, pixels_, level, record_->width, Flag(), PixelsEnd());
}

// The colour pointer is handed on as received; nothing on this path reads or tests it.
void CPkxImage::DrawTintRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitTint(display_, &d, surface, &s, pixels_, colour, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawHalfBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitHalfBright(display_, &d, surface, &s, pixels_, colour, record_->width, Flag(), PixelsEnd());
}

// Keeps the order level, colour for the dispatcher too; the single-channel and grey variants below
// pass colour, level.
void CPkxImage::DrawAlphaBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level,
                                    const BYTE *colour) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitAlphaBright(display_, &d, surface, &s, pixels_, level, colour, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawGreyBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                                   int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitGreyBright(display_, &d, surface, &s, pixels_, colour, level, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawRedBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                                  int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitRedBright(display_, &d, surface, &s, pixels_, colour, level, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawGreenBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                                    int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitGreenBright(display_, &d, surface, &s, pixels_, colour, level, record_->width, Flag(), PixelsEnd());
}

void CPkxImage::DrawBlueBrightRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const BYTE *colour,
                                   int level) {
  RECT d, s;
  if (FitSurface(surface, dst, src, &d, &s))
    BlitBlueBright(display_, &d, surface, &s, pixels_, colour, level, record_->width, Flag(), PixelsEnd());
}

// The shadow has no dispatcher: its worker takes run-length frames only, so
// a raw frame draws nothing.
void CPkxImage::DrawShadowRect(const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, int level) {
  RECT d, s;
  // The flag is tested first, so a raw frame never gets as far as the surface. BlitShadow takes no
  // flag, and its width comes before level, the reverse of the other calls that pass a level.
  if (runLengthFlag_ && FitSurface(surface, dst, src, &d, &s))
    BlitShadow(display_, &d, surface, &s, pixels_, record_->width, level, PixelsEnd());
}
