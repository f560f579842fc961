// Sprite frame drawing: the thirteen drawing modes, their dispatchers and
// blit workers, clipping and the run-length walk helpers.
//
// Rectangles are inclusive (right = left + width - 1). A worker locks the
// destination rectangle of the surface, writes 16-bit pixels in the display's
// layout and unlocks; it draws nothing (and does not lock) without a pixel
// format, for a gated level of 0 or less, for an empty rectangle or for a
// frame it cannot walk. A transparent source pixel never changes the
// destination; raw frames are opaque.
//
// Frame data: pixels points to the frame's first run word (run-length) or
// first pixel (raw); pixelsEnd points one past its last word. Every read of
// the frame stays inside [pixels, pixelsEnd), whatever its run words say.
//
// Colour parameter: four bytes, blue, green, red, ignored. Percents become
// levels as percent * 32 / 100.
#pragma once

#include <ddraw.h>
#include <windows.h>

class DDisplay;

// Cuts dst to clip and moves src's edges by the same amounts. 1 when a
// non-empty destination is left, else 0.
int ClipRects(RECT *dst, RECT *src, const RECT *clip);
// The same with the surface's own rectangle as the clip: a lock must lie
// inside the surface. When the surface cannot describe itself the
// rectangles stay as they are (and the lock decides).
int ClipToSurface(IDirectDrawSurface4 *surface, RECT *dst, RECT *src);

// The first run word after rows rows of width pixels (at most pixelsEnd).
const WORD *RleSkipRows(const WORD *pixels, int rows, int width, const WORD *pixelsEnd);

// Passes count pixels from the run word at pixels. Returns the position
// reached; *remaining is the rest of the run reaching count: positive for a
// literal run (the result addresses its first pixel not passed), negative for
// a transparent run (the result follows its word), 0 when a run ends exactly
// at count (the result is the next run word).
const WORD *RleSkipPixels(const WORD *pixels, WORD count, SHORT *remaining, const WORD *pixelsEnd);

// ---- dispatchers: run-length or raw worker by the frame's form ----

void BlitCopy(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              int width, BYTE runLength, const WORD *pixelsEnd);
void BlitHalf(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              int width, BYTE runLength, const WORD *pixelsEnd);
void BlitAlpha(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
               int percent, int width, BYTE runLength, const WORD *pixelsEnd);
void BlitGreyAlpha(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, int percent, int width, BYTE runLength, const WORD *pixelsEnd);
void BlitLightMask(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, int percent, int width, BYTE runLength, const WORD *pixelsEnd);
void BlitTint(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
              const BYTE *colour, int width, BYTE runLength, const WORD *pixelsEnd);
void BlitHalfBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int width, BYTE runLength, const WORD *pixelsEnd);
void BlitAlphaBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                     const WORD *pixels, int percent, const BYTE *colour, int width, BYTE runLength,
                     const WORD *pixelsEnd);
void BlitGreyBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                    const WORD *pixelsEnd);
void BlitRedBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                   const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                   const WORD *pixelsEnd);
void BlitGreenBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                     const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                     const WORD *pixelsEnd);
void BlitBlueBright(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                    const WORD *pixels, const BYTE *colour, int percent, int width, BYTE runLength,
                    const WORD *pixelsEnd);

// ---- workers ----

void BlitCopyRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd);
void BlitCopyRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd);
// A destination pixel equal to key takes the source.
void BlitHalfRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, WORD key, const WORD *pixelsEnd);
void BlitHalfRleNoKey(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int width, const WORD *pixelsEnd);
void BlitHalfRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 int width, const WORD *pixelsEnd);
void BlitAlphaRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                  int percent, int width, const WORD *pixelsEnd);
void BlitAlphaRaw(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                  int percent, int width, const WORD *pixelsEnd);
void BlitGreyAlphaRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int percent, int width, const WORD *pixelsEnd);
void BlitLightMaskRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, int percent, int width, const WORD *pixelsEnd);
void BlitTintRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                 const BYTE *colour, int width, const WORD *pixelsEnd);
void BlitHalfBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int width, const WORD *pixelsEnd);
void BlitAlphaBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                        const WORD *pixels, int percent, const BYTE *colour, int width, const WORD *pixelsEnd);
void BlitGreyBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int percent, int width, const WORD *pixelsEnd);
void BlitRedBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                      const WORD *pixels, const BYTE *colour, int percent, int width, const WORD *pixelsEnd);
void BlitGreenBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                        const WORD *pixels, const BYTE *colour, int percent, int width, const WORD *pixelsEnd);
void BlitBlueBrightRle(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
                       const WORD *pixels, const BYTE *colour, int percent, int width, const WORD *pixelsEnd);
// Run-length frames only; the frame width comes before the percent.
void BlitShadow(DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src, const WORD *pixels,
                int width, int percent, const WORD *pixelsEnd);
