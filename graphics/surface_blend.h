// Blends of whole 16-bit surfaces: a rectangle of the source combined with a
// rectangle of the destination, optionally steered by a mask or light
// surface or an 8-bit map, written into the destination.
//
// Rectangles are inclusive (right = left + width - 1); the destination
// rectangle sets the size of the work and the other rectangles are read from
// their top-left corners. A mask or light surface is read at the destination's
// coordinates. Nothing is clipped: a rectangle its surface cannot lock, or a
// source rectangle smaller than the work, draws nothing.
//
// Flags: 1 source key (a source pixel equal to the source surface's colour
// key is skipped), 2 destination key (a destination pixel equal to the
// destination surface's colour key takes the source pixel), 4 light key. A
// surface without a source colour key never matches. Colours are four bytes
// blue, green, red, ignored; levels from percentages are percent * 32 / 100.
#pragma once

#include <ddraw.h>
#include <windows.h>

class DDisplay;

void SurfaceBlendHalf(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                      IDirectDrawSurface4 *src, DWORD flags);
void SurfaceBlendAlpha(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                       int opacity, DWORD flags);
void SurfaceBlendByMask(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                        IDirectDrawSurface4 *src, IDirectDrawSurface4 *mask, const BYTE *colour, DWORD flags);
void SurfaceTint(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                 IDirectDrawSurface4 *src, const BYTE *colour, DWORD flags);
void SurfaceBrighten(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                     IDirectDrawSurface4 *src, int brightness, DWORD flags);
void SurfaceAdd(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                IDirectDrawSurface4 *src, DWORD flags);
// Lights the destination with the light surface; inside subRect (destination
// coordinates) the source shows through, steered by the light's brightness.
void SurfaceAddLight(DDisplay *display, const RECT *subRect, const RECT *dstRect, IDirectDrawSurface4 *dst,
                     const RECT *srcRect, IDirectDrawSurface4 *src, IDirectDrawSurface4 *light, const BYTE *colour,
                     DWORD flags);
void SurfaceBlendBrightened(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                            IDirectDrawSurface4 *src, int brightness, int opacity, DWORD flags);
void SurfaceBlendTinted(DDisplay *display, const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect,
                        IDirectDrawSurface4 *src, const BYTE *colour, int opacity, DWORD flags);
// The source darkened to brightness (0..99 %) into the destination.
void SurfaceFade(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                 int brightness);
// As SurfaceFade, two pixels per 32-bit word: an odd last column is left.
void SurfaceFadePairs(const RECT *dstRect, IDirectDrawSurface4 *dst, const RECT *srcRect, IDirectDrawSurface4 *src,
                      int brightness);
// One map byte per pixel, rows mapPitch bytes apart. Darken: 0 black, 1..31
// scaled by v / 32, 32 and above unchanged. Lighten: v added to red and blue
// and 2v to a 565 green (v to a 555 green), each limited to its maximum.
void SurfaceDarkenByMap(const RECT *rect, IDirectDrawSurface4 *surface, const void *unused, const BYTE *map,
                        int mapPitch);
void SurfaceLightenByMap(const RECT *rect, IDirectDrawSurface4 *surface, const void *unused, const BYTE *map,
                         int mapPitch);
