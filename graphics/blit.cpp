/*
 * Draws sprite frames onto a 16-bit DirectDraw surface. A dispatcher picks a worker by the frame's
 * form; the worker settles its level, key or colour and hands a small lambda to Work, which checks
 * the rectangles and the frame, locks the destination, runs the lambda and unlocks. The pixel
 * rules themselves are in the blit functions the lambdas call. Nothing here clips, so the
 * destination must already lie inside the surface when a draw is asked for.
 */
#include "blit.h"

#include <ddraw.h>

#include <climits>
#include <limits>
#include <cstring>

#include "blit_modes.h"
#include "display.h"
#include "options.h"

namespace blit {
// A zeroed description, defined with the walk helpers. Copying it costs less
// than clearing one in place, which compiles to a string store that takes
// longer than a small sprite's pixels; it lives in another file so that the
// copy is not turned back into that clear.
extern const DDSURFACEDESC2 EmptySurfaceDesc;
}  // namespace blit

namespace {

// The largest LONG; an inclusive edge with this value has no exclusive edge one past it.
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

using blit::Frame;
using blit::Target;

// Selects the fit check in Work. The lambda passed along must walk the frame in the same form,
// because Work cannot compare the two.
enum class Form { RunLength, Raw };

// The frame every worker shares: no drawing (and no lock) for an empty
// rectangle, a missing pixel format or a frame that cannot be walked for the
// rectangle; otherwise the destination rectangle is locked, drawn when the
// surface holds 16-bit pixels, and unlocked. needFormat is false for the
// copy workers.
template <class Draw>
void Work(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
          int width, const WORD *pixelsEnd, Form form, bool needFormat, const Draw &draw) {
  if (!dst || !src || !surface) return;
  // Widened before subtracting, since bottom - top can overflow a LONG. The edges are inclusive,
  // hence the added one: left 10 and right 19 make 10 columns.
  const long long rows = (long long)dst->bottom - dst->top + 1, cols = (long long)dst->right - dst->left + 1;
  // Left 10 and right 9 give 0 columns, an empty rectangle. The upper limits keep the int casts
  // below exact, and the edge tests keep the + 1 in the lock rectangle from overflowing.
  if (rows <= 0 || cols <= 0 || rows > INT_MAX || cols > INT_MAX || dst->right == kLongMax || dst->bottom == kLongMax)
    return;
  const PixelFormat *pf = nullptr;
  // Looked up before the lock, so a missing format leaves the surface untouched. For the copy
  // workers pf stays null and their lambdas must not use it.
  if (needFormat) {
    if (!display || !(pf = display->GetPixelFormat(surface))) return;
  }
  // Only the left and top of src are used, as the starting point in the frame. The size drawn
  // comes from dst alone, so nothing is scaled when the two rectangles differ.
  const Frame frame{pixels, pixelsEnd, width, int(src->left), int(src->top)};
  if (form == Form::RunLength ? !blit::RleFits(frame, int(cols)) : !blit::RawFits(frame, int(rows), int(cols))) return;

  // DirectDraw takes exclusive right and bottom edges, so inclusive columns 10..19 are locked as
  // 10..20.
  RECT lock{dst->left, dst->top, dst->right + 1, dst->bottom + 1};
  DDSURFACEDESC2 desc = blit::EmptySurfaceDesc;
  // DirectDraw recognises the structure by its size field and rejects the call when it is not set;
  // the copied description is otherwise all zeros.
  desc.dwSize = sizeof desc;
  // DDLOCK_WAIT keeps trying while the surface is busy. Any other failure, such as a lost surface,
  // skips this draw, and there is then no lock to release.
  if (FAILED(surface->Lock(&lock, &desc, DDLOCK_WAIT, nullptr))) return;
  // The rules write 16-bit pixels: a surface of another depth (an 8-bit
  // palette surface) is left alone.
  if (desc.ddpfPixelFormat.dwRGBBitCount != 16) {
    // The lock has succeeded by now, so this early way out has to release it as well.
    surface->Unlock(nullptr);
    return;
  }
  // Lock was given a rectangle, so lpSurface addresses its top left pixel and the drawing counts
  // rows and columns from 0. Rows are lPitch bytes apart, which need not equal the width in pixels
  // times two.
  const Target target{static_cast<BYTE *>(desc.lpSurface), desc.lPitch, int(rows), int(cols)};
  draw(target, frame, pf);
  surface->Unlock(nullptr);
}

// Dereferences without a test. It may be used only in lambdas whose Work call passes needFormat as
// true, because Work then returns before drawing when there is no format.
const PixelFormat &Of(const PixelFormat *pf) { return *pf; }

}  // namespace

// ---- workers ----

void BlitCopyRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd) {
  // A plain copy moves whole pixels without splitting them into channels, so no format is asked
  // for and display may be null.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, false,
       [](const Target &t, const Frame &f, const PixelFormat *) { blit::CopyRle(t, f); });
}

void BlitCopyRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd) {
  // Needs no format either; the raw form makes Work check the frame against both the row and the
  // column count.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::Raw, false,
       [](const Target &t, const Frame &f, const PixelFormat *) { blit::CopyRaw(t, f); });
}

void BlitHalfRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, WORD key, const WORD *pixelsEnd) {
  // The key comes from the caller and is captured by value; BlitHalf passes TransparentColor.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [key](const Target &t, const Frame &f, const PixelFormat *pf) { blit::HalfRle(t, f, Of(pf), key); });
}

void BlitHalfRleNoKey(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int width, const WORD *pixelsEnd) {
  // BlitHalf never picks this worker, so a caller that wants no key comparison has to name it.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [](const Target &t, const Frame &f, const PixelFormat *pf) { blit::HalfRleNoKey(t, f, Of(pf)); });
}

void BlitHalfRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd) {
  // Takes no key, so the TransparentColor rule of BlitHalf applies to its run-length branch only.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::Raw, true,
       [](const Target &t, const Frame &f, const PixelFormat *pf) { blit::HalfRaw(t, f, Of(pf)); });
}

void BlitAlphaRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                  int percent, int width, const WORD *pixelsEnd) {
  // By the percent * 32 / 100 rule, 50 percent is level 16 and 4 percent is level 1, while 3
  // percent rounds down to 0 and draws nothing.
  const int level = blit::GatedLevel(percent);
  if (level <= 0) return;
  // Copied to a local that the lambda captures by value, so one key serves the whole draw.
  const WORD key = TransparentColor;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::AlphaRle(t, f, Of(pf), level, key); });
}

void BlitAlphaRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                  int percent, int width, const WORD *pixelsEnd) {
  // The same gate as the run-length worker, but no key is handed on.
  const int level = blit::GatedLevel(percent);
  if (level <= 0) return;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::Raw, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::AlphaRaw(t, f, Of(pf), level); });
}

void BlitGreyAlphaRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int /*percent: the level comes from each pixel*/, int width,
                      const WORD *pixelsEnd) {
  // There is no level to gate here, so a percent of 0 does not stop the draw.
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [](const Target &t, const Frame &f, const PixelFormat *pf) { blit::GreyAlphaRle(t, f, Of(pf)); });
}

void BlitLightMaskRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int percent, int width, const WORD *pixelsEnd) {
  // The level may be negative and is not gated: zero and negative levels still go through Work,
  // unlike in the alpha workers.
  const int level = blit::SignedLevel(percent);
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::LightMaskRle(t, f, Of(pf), level); });
}

void BlitTintRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 const BYTE *colour, int width, const WORD *pixelsEnd) {
  // The lambda captures the pointer, not the four bytes. That is enough because Work runs the
  // lambda before it returns, but the bytes must stay valid for the whole call.
  if (!colour) return;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::TintRle(t, f, Of(pf), colour); });
}

void BlitHalfBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int width, const WORD *pixelsEnd) {
  // With no percent in this mode, a missing colour is the only thing tested before Work.
  if (!colour) return;
  const WORD key = TransparentColor;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::HalfBrightRle(t, f, Of(pf), colour, key); });
}

void BlitAlphaBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                        const WORD *pixels, int percent, const BYTE *colour, int width, const WORD *pixelsEnd) {
  const int level = blit::GatedLevel(percent);
  // Either condition ends the draw before any lock is taken.
  if (level <= 0 || !colour) return;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) {
         blit::AlphaBrightRle(t, f, Of(pf), level, colour);
       });
}

namespace {
// The four keyed brightening workers; their percent does not enter the
// per-pixel level.
void KeyedBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 const BYTE *colour, int width, const WORD *pixelsEnd, blit::BrightKey key) {
  // One null test covers all four callers. They differ only in key, which tells KeyedBrightRle
  // what each pixel's level is taken from.
  if (!colour) return;
  Work(
      display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
      [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::KeyedBrightRle(t, f, Of(pf), colour, key); });
}
}  // namespace

// The unnamed int is the percent and the one after it the width. Both have the same type, so
// swapped arguments compile without complaint and the percent would be used as the frame width.
void BlitGreyBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int, int width, const WORD *pixelsEnd) {
  KeyedBright(display, dst, surface, src, pixels, colour, width, pixelsEnd, blit::BrightKey::Luma);
}

void BlitRedBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, const BYTE *colour, int, int width, const WORD *pixelsEnd) {
  KeyedBright(display, dst, surface, src, pixels, colour, width, pixelsEnd, blit::BrightKey::Red);
}

void BlitGreenBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                        const WORD *pixels, const BYTE *colour, int, int width, const WORD *pixelsEnd) {
  KeyedBright(display, dst, surface, src, pixels, colour, width, pixelsEnd, blit::BrightKey::Green);
}

void BlitBlueBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int, int width, const WORD *pixelsEnd) {
  KeyedBright(display, dst, surface, src, pixels, colour, width, pixelsEnd, blit::BrightKey::Blue);
}

// The two ints stand the other way round than in BlitAlphaRle, and the compiler cannot catch a
// mix-up. There is no runLength flag to consult, so the caller must know that the frame is
// run-length.
void BlitShadow(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                int width, int percent, const WORD *pixelsEnd) {
  const int level = blit::GatedLevel(percent);
  if (level <= 0) return;
  Work(display, dst, surface, src, pixels, width, pixelsEnd, Form::RunLength, true,
       [=](const Target &t, const Frame &f, const PixelFormat *pf) { blit::ShadowRle(t, f, Of(pf), level); });
}

// ---- dispatchers ----

void BlitCopy(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              int width, BYTE runLength, const WORD *pixelsEnd) {
  // Any nonzero value means run-length. The flag must match how the frame is stored, because raw
  // pixels taken as run words would be read as counts.
  if (runLength)
    BlitCopyRle(display, dst, surface, src, pixels, width, pixelsEnd);
  else
    BlitCopyRaw(display, dst, surface, src, pixels, width, pixelsEnd);
}

void BlitHalf(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              int width, BYTE runLength, const WORD *pixelsEnd) {
  // Only the run-length worker has a key parameter, and this is where it is filled in.
  if (runLength)
    BlitHalfRle(display, dst, surface, src, pixels, width, TransparentColor, pixelsEnd);
  else
    BlitHalfRaw(display, dst, surface, src, pixels, width, pixelsEnd);
}

void BlitAlpha(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
               int percent, int width, BYTE runLength, const WORD *pixelsEnd) {
  // Both workers apply the same level gate, so a percent too small to draw does nothing in either
  // form.
  if (runLength)
    BlitAlphaRle(display, dst, surface, src, pixels, percent, width, pixelsEnd);
  else
    BlitAlphaRaw(display, dst, surface, src, pixels, percent, width, pixelsEnd);
}

void BlitGreyAlpha(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, int percent, int width, BYTE runLength, const WORD *pixelsEnd) {
  // This mode has no raw worker, so a raw frame draws nothing and the caller is not told. The same
  // holds for the dispatchers below.
  if (runLength) BlitGreyAlphaRle(display, dst, surface, src, pixels, percent, width, pixelsEnd);
}

void BlitLightMask(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, int percent, int width, BYTE runLength, const WORD *pixelsEnd) {
  if (runLength) BlitLightMaskRle(display, dst, surface, src, pixels, percent, width, pixelsEnd);
}

void BlitTint(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              const BYTE *colour, int width, BYTE runLength, const WORD *pixelsEnd) {
  // A null colour also draws nothing; the worker tests it, not the dispatcher.
  if (runLength) BlitTintRle(display, dst, surface, src, pixels, colour, width, pixelsEnd);
}

void BlitHalfBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int width, BYTE runLength, const WORD *pixelsEnd) {
  if (runLength) BlitHalfBrightRle(display, dst, surface, src, pixels, colour, width, pixelsEnd);
}

void BlitAlphaBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                     const WORD *pixels, int percent, const BYTE *colour, int width, BYTE runLength,
                     const WORD *pixelsEnd) {
  // Draws only when the frame is run-length, the gated level is above 0 and a colour is given.
  if (runLength) BlitAlphaBrightRle(display, dst, surface, src, pixels, percent, colour, width, pixelsEnd);
}

// Colour comes before percent here, the reverse of BlitAlphaBright. The percent is passed on, but
// the worker ignores it, so 0 and 100 draw alike.
void BlitGreyBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                    const WORD *pixelsEnd) {
  if (runLength) BlitGreyBrightRle(display, dst, surface, src, pixels, colour, percent, width, pixelsEnd);
}

void BlitRedBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                   const WORD *pixelsEnd) {
  if (runLength) BlitRedBrightRle(display, dst, surface, src, pixels, colour, percent, width, pixelsEnd);
}

void BlitGreenBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                     const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                     const WORD *pixelsEnd) {
  if (runLength) BlitGreenBrightRle(display, dst, surface, src, pixels, colour, percent, width, pixelsEnd);
}

void BlitBlueBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                    const WORD *pixelsEnd) {
  // As in the other three keyed modes, percent only fills a parameter slot; a percent of 0 does
  // not turn the drawing off.
  if (runLength) BlitBlueBrightRle(display, dst, surface, src, pixels, colour, percent, width, pixelsEnd);
}
