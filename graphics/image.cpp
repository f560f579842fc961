/*
 * Wraps a DirectDraw surface and copies, fills, reads or blends its pixels. Create or the
 * borrowing constructor supplies the surface; without one the drawing methods do nothing. Blits
 * onto another image go through Clip, which trims source and destination together, and then to Blt
 * or, for BlendHalfTo, to BlendRows, which works on locked memory. The depth and green layout that
 * Create records select the blend routine. Other images are read through their view pointers,
 * which the constructors aim at the image's own members.
 */
#include "image.h"

#include <cstring>

namespace {

// DirectDraw checks dwSize on every descriptor it is given, so each query or lock starts from a
// fresh one made here.
DDSURFACEDESC2 Desc() {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  return desc;
}

// Places a source rectangle of size w x h at (x, y) on a W x H destination
// and clips both rectangles to it. False when nothing can be drawn. The
// arithmetic is 64-bit so that far-away positions cannot overflow.
bool Clip(int64_t x, int64_t y, int64_t W, int64_t H, RECT *src, RECT *dst) {
  int64_t w = int64_t(src->right) - src->left, h = int64_t(src->bottom) - src->top;
  // Merely touching an edge passes: x equal to W yields an empty rectangle, not false.
  if (x > W || y > H || x + w < 0 || y + h < 0) return false;
  // Whatever is cut from the destination is cut from the source, so the scale stays 1:1. With x =
  // -10, w = 100 and W = 640, the destination spans 0 to 90 and the source starts 10 further
  // right.
  if (x < 0) {
    dst->left = 0;
    src->left = LONG(src->left - x);
  } else {
    dst->left = LONG(x);
  }
  if (y < 0) {
    dst->top = 0;
    src->top = LONG(src->top - y);
  } else {
    dst->top = LONG(y);
  }
  // The overhang uses the original w, so a source wider than the destination can be cut on both
  // sides. With x = 600, w = 100 and W = 640, o is 60: the destination ends at 640 and the source
  // loses 60 columns.
  int64_t o = x + w - W;
  if (o > 0) {
    dst->right = LONG(W);
    src->right = LONG(src->right - o);
  } else {
    dst->right = LONG(x + w);
  }
  o = y + h - H;
  if (o > 0) {
    dst->bottom = LONG(H);
    src->bottom = LONG(src->bottom - o);
  } else {
    dst->bottom = LONG(y + h);
  }
  return true;
}

// Looks through the view, so it sees the surface the image holds now, even after Create or
// Release.
bool HasSurface(const DImage *image) { return image && *image->surfaceView; }

}  // namespace

// The views point into this very object, so a memberwise copy would still refer to the old one;
// copying is deleted in the class.
DImage::DImage(IDirectDraw4 *dd) : directDraw(dd), surfaceView(&surface), widthView(&width), heightView(&height) {}

DImage::DImage(IDirectDraw4 *dd, IDirectDrawSurface4 *s)
    : surfaceView(&surface), widthView(&width), heightView(&height) {
  if (!dd || !s) return;
  directDraw = dd;
  surface = s;
  // Marks the surface as someone else's: Release then only forgets it and Create refuses to
  // replace it. The depth is not read here, so bitsPerPixel stays 0 and BlendHalfTo draws nothing
  // from a borrowed image.
  borrowed = 1;
  DDSURFACEDESC2 desc = Desc();
  if (SUCCEEDED(s->GetSurfaceDesc(&desc))) {
    width = int(desc.dwWidth);
    height = int(desc.dwHeight);
  }
}

DImage::~DImage() { Release(); }

bool DImage::Create(int w, int h, DWORD caps) {
  if (borrowed || !directDraw) return false;
  // The old surface goes before the new one is requested, so a failed Create leaves the image
  // without a surface.
  if (surface) {
    surface->Release();
    surface = nullptr;
  }
  DDSURFACEDESC2 desc = Desc();
  // No pixel format is requested, so DirectDraw gives the surface the display's format; the actual
  // depth is read back below.
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  desc.dwWidth = DWORD(w);
  desc.dwHeight = DWORD(h);
  // Explicit caps get a single attempt, with no fallback to other memory.
  if (caps) {
    desc.ddsCaps.dwCaps = caps | DDSCAPS_OFFSCREENPLAIN;
    if (FAILED(directDraw->CreateSurface(&desc, &surface, nullptr))) surface = nullptr;
  } else {
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (FAILED(directDraw->CreateSurface(&desc, &surface, nullptr))) surface = nullptr;
    if (!surface) {
      desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
      if (FAILED(directDraw->CreateSurface(&desc, &surface, nullptr))) surface = nullptr;
    }
  }
  if (!surface) return false;
  width = w;
  height = h;
  DDSURFACEDESC2 back = Desc();
  if (SUCCEEDED(surface->GetSurfaceDesc(&back))) {
    bitsPerPixel = int(back.ddpfPixelFormat.dwRGBBitCount);
    // The 565 green mask 0x07E0 shifted by 10 gives 1, the 555 mask 0x03E0 gives 0.
    is565 = int(back.ddpfPixelFormat.dwGBitMask >> 10);
  } else {
    bitsPerPixel = 0;  // unknown depth: nothing depth-dependent draws
    is565 = 0;
  }
  return true;
}

void DImage::Restore() {
  // Restoring gives a lost surface its memory back but not its pixels; the caller has to draw or
  // load them again.
  if (surface && surface->IsLost() == DDERR_SURFACELOST) surface->Restore();
}

// Also drops the DirectDraw pointer, so a later Create on this object returns false. The pointer
// itself is not released, as the constructors take no reference to it.
void DImage::Release() {
  if (surface && !borrowed) surface->Release();
  surface = nullptr;
  directDraw = nullptr;
  width = height = 0;
  borrowed = 0;
}

void DImage::DrawNumber(int x, int y, COLORREF color, int value) {
  if (!surface) return;
  HDC hdc;
  if (FAILED(surface->GetDC(&hdc))) return;
  // The longest value, -2147483648, needs 12 bytes with its terminator.
  char text[16];
  int n = wsprintfA(text, "%d", value);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, color);
  TextOutA(hdc, x, y, text, n);
  surface->ReleaseDC(hdc);
}

// The colour is a raw pixel value in the surface's own format, unlike the COLORREF that DrawNumber
// takes.
void DImage::Clear(DWORD color) {
  if (!surface) return;
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = color;
  surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
}

void DImage::SetColorKey(DWORD key) {
  if (!surface) return;
  // Equal low and high ends make the key a single colour. It affects a blit from this surface only
  // when the flags passed to BltTo or BltRectTo include DDBLT_KEYSRC.
  DDCOLORKEY k{key, key};
  surface->SetColorKey(DDCKEY_SRCBLT, &k);
}

DWORD DImage::GetPixel(int x, int y) {
  if (!surface || x < 0 || y < 0) return 0;
  DDSURFACEDESC2 desc = Desc();
  if (FAILED(surface->GetSurfaceDesc(&desc))) return 0;
  if (DWORD(x) >= desc.dwWidth || DWORD(y) >= desc.dwHeight) return 0;
  DWORD bytes = desc.ddpfPixelFormat.dwRGBBitCount / 8;
  if (bytes < 1 || bytes > 4 || desc.ddpfPixelFormat.dwRGBBitCount % 8) return 0;
  DDSURFACEDESC2 locked = Desc();
  if (FAILED(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) return 0;
  // Rows are lPitch bytes apart, which can be more than width times bytes. The pixel is then put
  // together lowest byte first.
  const BYTE *p = static_cast<const BYTE *>(locked.lpSurface) + int64_t(y) * locked.lPitch + int64_t(x) * bytes;
  DWORD value = 0;
  for (DWORD i = 0; i < bytes; ++i) value |= DWORD(p[i]) << (8 * i);
  surface->Unlock(nullptr);
  return value;
}

// The result is 1 on every path, so it does not tell whether anything was copied; the same holds
// for DrawToDC and CopyFromDC.
int DImage::BltFromImage(DImage *source, DWORD rop) {
  if (!surface || !HasSurface(source)) return 1;
  HDC to, from;
  if (FAILED(surface->GetDC(&to))) return 1;
  if (SUCCEEDED((*source->surfaceView)->GetDC(&from))) {
    BitBlt(to, 0, 0, *source->widthView, *source->heightView, from, 0, 0, rop);
    (*source->surfaceView)->ReleaseDC(from);
  }
  surface->ReleaseDC(to);
  return 1;
}

int DImage::DrawToDC(HDC hdc, DWORD rop) {
  HDC mine;
  if (!surface || FAILED(surface->GetDC(&mine))) return 1;
  BitBlt(hdc, 0, 0, width, height, mine, 0, 0, rop);
  surface->ReleaseDC(mine);
  return 1;
}

int DImage::CopyFromDC(HDC hdc, int w, int h, DWORD rop) {
  HDC mine;
  if (!surface || FAILED(surface->GetDC(&mine))) return 1;
  BitBlt(mine, 0, 0, w, h, hdc, 0, 0, rop);
  surface->ReleaseDC(mine);
  return 1;
}

void DImage::BltTo(DImage *destination, int x, int y, DWORD flags) {
  if (!HasSurface(destination) || !surface) return;
  RECT src{0, 0, width, height}, dst;
  if (!Clip(x, y, *destination->widthView, *destination->heightView, &src, &dst)) return;
  (*destination->surfaceView)->Blt(&dst, surface, &src, flags | DDBLT_WAIT, nullptr);
}

// Clips the caller's rectangle in place: afterwards sourceRect holds the part that was kept, so a
// reused rectangle must be set again before the next call.
void DImage::BltRectTo(DImage *destination, int x, int y, RECT *sourceRect, DWORD flags) {
  if (!HasSurface(destination) || !surface || !sourceRect) return;
  RECT dst;
  if (!Clip(x, y, *destination->widthView, *destination->heightView, sourceRect, &dst)) return;
  (*destination->surfaceView)->Blt(&dst, surface, sourceRect, flags | DDBLT_WAIT, nullptr);
}

void DImage::BlendHalfTo(DImage *destination, int x, int y) {
  if (!HasSurface(destination) || !surface) return;
  RECT src{0, 0, width, height}, dst;
  if (!Clip(x, y, *destination->widthView, *destination->heightView, &src, &dst)) return;
  // Depths without a case, such as 8 bits or the unknown depth 0, draw nothing.
  switch (bitsPerPixel) {
    case 16:
      if (is565)
        BlendHalf565(destination, &src, &dst);
      else
        BlendHalf555(destination, &src, &dst);
      break;
    case 24: BlendHalf24(destination, &src, &dst); break;
    case 32: BlendHalf32(destination, &src, &dst); break;
  }
}

// Locks both surfaces and walks the source rectangle, handing each pair of
// pixels to op. Nothing is drawn unless the destination's pixels have this
// image's layout, and both rectangles lie inside their surfaces.
template <typename Op>
void DImage::BlendRows(DImage *destination, const RECT &source, const RECT &target, int bytes, Op op) {
  IDirectDrawSurface4 *other = *destination->surfaceView;
  DDSURFACEDESC2 mine = Desc(), theirs = Desc();
  if (FAILED(surface->GetSurfaceDesc(&mine)) || FAILED(other->GetSurfaceDesc(&theirs))) return;
  const DDPIXELFORMAT &a = mine.ddpfPixelFormat, &b = theirs.ddpfPixelFormat;
  // The pixels are combined as raw numbers, so 565 onto 555 would mix channels; every mask has to
  // match, not just the depth.
  if (a.dwRGBBitCount != b.dwRGBBitCount || a.dwRBitMask != b.dwRBitMask || a.dwGBitMask != b.dwGBitMask ||
      a.dwBBitMask != b.dwBBitMask || int(a.dwRGBBitCount) != bytes * 8)
    return;
  // Rejects the empty rectangles Clip can let through, and sizes that differ, since one pair of
  // counters drives both sides.
  LONG cols = source.right - source.left, rows = source.bottom - source.top;
  if (cols <= 0 || rows <= 0 || target.right - target.left != cols || target.bottom - target.top != rows) return;
  // Clip does not compare the source with its own surface, and the loop below writes straight to
  // memory, so both rectangles are checked here.
  if (source.left < 0 || source.top < 0 || DWORD(source.right) > mine.dwWidth || DWORD(source.bottom) > mine.dwHeight ||
      target.left < 0 || target.top < 0 || DWORD(target.right) > theirs.dwWidth ||
      DWORD(target.bottom) > theirs.dwHeight)
    return;
  DDSURFACEDESC2 from = Desc(), to = Desc();
  if (FAILED(surface->Lock(nullptr, &from, DDLOCK_WAIT, nullptr))) return;
  if (FAILED(other->Lock(nullptr, &to, DDLOCK_WAIT, nullptr))) {
    // A surface left locked could not be blitted or locked again, so the first lock is undone when
    // the second fails.
    surface->Unlock(nullptr);
    return;
  }
  const BYTE *s = static_cast<const BYTE *>(from.lpSurface) + int64_t(source.top) * from.lPitch + source.left * bytes;
  BYTE *d = static_cast<BYTE *>(to.lpSurface) + int64_t(target.top) * to.lPitch + target.left * bytes;
  for (LONG r = 0; r < rows; ++r, s += from.lPitch, d += to.lPitch)
    for (LONG c = 0; c < cols; ++c) op(s + c * bytes, d + c * bytes);
  surface->Unlock(nullptr);
  other->Unlock(nullptr);
}

namespace {

template <int Bytes>
DWORD Read(const BYTE *p) {
  DWORD v = 0;
  for (int i = 0; i < Bytes; ++i) v |= DWORD(p[i]) << (8 * i);
  return v;
}

template <int Bytes>
void Write(BYTE *p, DWORD v) {
  for (int i = 0; i < Bytes; ++i) p[i] = BYTE(v >> (8 * i));
}

// Halves both pixels channel by channel and adds them; a source of 0 is
// transparent.
template <int Bytes, DWORD Mask>
void Half(const BYTE *s, BYTE *d) {
  DWORD sv = Read<Bytes>(s);
  if (!sv) return;
  // The shift drops each channel's low bit into the top of the channel below, and Mask clears it.
  // The halves then cannot carry into a neighbour: in 565, 0xFFFF over 0xFFFF gives 0x7BEF +
  // 0x7BEF = 0xF7DE.
  Write<Bytes>(d, ((sv >> 1) & Mask) + ((Read<Bytes>(d) >> 1) & Mask));
}

}  // namespace

void DImage::BlendHalf565(DImage *destination, RECT *source, RECT *target) {
  BlendRows(destination, *source, *target, 2, Half<2, 0x7BEF>);
}

void DImage::BlendHalf555(DImage *destination, RECT *source, RECT *target) {
  BlendRows(destination, *source, *target, 2, Half<2, 0x3DEF>);
}

void DImage::BlendHalf32(DImage *destination, RECT *source, RECT *target) {
  // The transparency test covers all four bytes, so a black pixel whose fourth byte is not 0 still
  // darkens the destination.
  BlendRows(destination, *source, *target, 4, Half<4, 0x7F7F7F7F>);
}

void DImage::BlendHalf24(DImage *destination, RECT *source, RECT *target) {
  // Three bytes per pixel, rows one pitch apart; a source whose halved
  // channels are all 0 is transparent.
  BlendRows(destination, *source, *target, 3, [](const BYTE *s, BYTE *d) {
    // Testing after halving makes 0x010101 transparent too, whereas Half would treat it as a dark
    // pixel.
    DWORD t = (Read<3>(s) >> 1) & 0x7F7F7F;
    if (!t) return;
    Write<3>(d, t + ((Read<3>(d) >> 1) & 0x7F7F7F));
  });
}
