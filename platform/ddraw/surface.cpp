// DirectDraw surfaces: memory, locks, blits, flips, colour keys, clippers,
// palettes and device contexts.
#include <platform/gdi.h>
#include <platform/window.h>
#include <windows.h>

#include <algorithm>

#include "ddraw_impl.h"

namespace platform {
namespace dd {

namespace {

// A reversed rectangle counts as empty too: left 10 with right 4 holds no pixels. Blt relies on
// this to turn away a destination of zero or negative size before CopyPixels divides by its width
// and height.
bool Empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }

// Right and bottom are exclusive, so {0, 0, 640, 480} exactly fits a 640x480 surface. The Empty
// test refuses zero-area and reversed rectangles that the four bounds alone would let through.
bool Inside(const RECT &r, int width, int height) {
  return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height && !Empty(r);
}

// Rectangles that merely share an edge do not overlap, so {0, 0, 10, 10} and {10, 0, 20, 10} can
// be locked at the same time.
bool Overlap(const RECT &a, const RECT &b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Disjoint inputs give a reversed rectangle: columns 0..10 against 20..30 yield left 20 and right
// 10. It stays reversed when intersected again, so callers must be ready for a result that Empty
// reports as true.
RECT Intersect(const RECT &a, const RECT &b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

// Both ends belong to the range, and the pixel is compared as one number rather than channel by
// channel. A key of 5..7 matches 5, 6 and 7; a key whose low value exceeds its high value matches
// nothing.
bool KeyMatch(const DDCOLORKEY &key, DWORD pixel) {
  return pixel >= key.dwColorSpaceLowValue && pixel <= key.dwColorSpaceHighValue;
}

// 32 bits needs its own case because shifting a 32-bit value by 32 is undefined. For 16 bits the
// result is 0xFFFF.
DWORD PixelMask(int bpp) { return bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1; }

// Copies src rectangle `s` onto dst rectangle `d` (stretching when the sizes
// differ), writing only the pixels inside `clip`. Keys, when given, skip
// source pixels in the source key's range and destination pixels outside
// the destination key's range.
void CopyPixels(Surface *dst, const RECT &d, const RECT &clip, Surface *src, const RECT &s, const DDCOLORKEY *srcKey,
                const DDCOLORKEY *destKey) {
  // Nothing is validated from here on. Callers must pass a non-empty `d`, an `s` inside src, a
  // `clip` inside both `d` and dst, and surfaces with the same storage format, since dst's pixel
  // size is used to read both.
  const int bpp = dst->layout.bpp, bytes = bpp / 8;
  const LONG dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
  // Stage the source rectangle, so that a surface blitted onto itself reads
  // its old pixels.
  std::vector<BYTE> staged(size_t(sw) * sh * bytes);
  const BYTE *srcBits = src->Bits();
  for (LONG y = 0; y < sh; ++y)
    std::memcpy(staged.data() + size_t(y) * sw * bytes,
                srcBits + int64_t(s.top + y) * src->pitch + size_t(s.left) * bytes, size_t(sw) * bytes);
  BYTE *dstBits = dst->Bits();
  // Without keys or scaling each row can be copied whole; otherwise every pixel has to be looked
  // at.
  const bool plain = !srcKey && !destKey && sw == dw && sh == dh;
  for (LONG y = clip.top; y < clip.bottom; ++y) {
    // Picks the source row by truncating division: 2 rows stretched to 4 read rows 0, 0, 1, 1, and
    // 4 shrunk to 2 read 0 and 2. The offset counts from d.top, not clip.top, so clipping cuts the
    // image without shifting it. The product is 64-bit so that large sizes do not overflow.
    LONG sy = sh == dh ? y - d.top : LONG(int64_t(y - d.top) * sh / dh);
    const BYTE *from = staged.data() + size_t(sy) * sw * bytes;
    BYTE *row = dstBits + int64_t(y) * dst->pitch;
    if (plain) {
      std::memcpy(row + size_t(clip.left) * bytes, from + size_t(clip.left - d.left) * bytes,
                  size_t(clip.right - clip.left) * bytes);
      continue;
    }
    for (LONG x = clip.left; x < clip.right; ++x) {
      LONG sx = sw == dw ? x - d.left : LONG(int64_t(x - d.left) * sw / dw);
      DWORD v = ReadPixel(from, int(sx), bpp);
      if (srcKey && KeyMatch(*srcKey, v)) continue;
      // This reads the destination pixel before it is overwritten: the key lets drawing happen
      // where the old pixel matches.
      if (destKey && !KeyMatch(*destKey, ReadPixel(row, int(x), bpp))) continue;
      WritePixel(row, int(x), bpp, v);
    }
  }
}

}  // namespace

// Deleting the front of a chain deletes its back buffers as well, because Release leaves those
// alone even when their count reaches zero.
Surface::~Surface() {
  for (Surface *back : chain) delete back;
  chain.clear();
  // The device context's callback holds a pointer to this surface, so the context has to go while
  // the surface still exists.
  if (hdc) DestroyTargetDC(hdc);
  if (clipper) clipper->Release();
  if (palette) {
    // Counted down before Release, which may destroy the palette.
    if (primary) --palette->onPrimary;
    palette->Release();
  }
  // Subtracts no more than is counted, so the total stops at zero instead of wrapping.
  Dev().videoInUse -= std::min(Dev().videoInUse, videoBytes);
  // The owner's pointer is cleared only if it still names this surface; a different primary
  // recorded there is left in place.
  if (owner && owner->primary == this) owner->primary = nullptr;
  Dev().surfaces.erase(this);
}

// The primary draws straight into the desktop's memory, and gets null once the desktop mode is no
// longer the one it recorded. Flip swaps the underlying memory, so a pointer from here should not
// be kept across one.
BYTE *Surface::Bits() {
  if (primary) return modeSerial == DesktopModeSerial() ? DesktopStorage().data() : nullptr;
  return storage.data();
}

// Adds colours to an 8-bit layout: the attached palette if there is one, otherwise the desktop's.
// Other depths are returned as stored.
PixelLayout Surface::Layout() const {
  PixelLayout l = layout;
  if (l.bpp == 8) {
    l.colors = palette ? palette->colors : DesktopPalette();
    l.colorCount = 256;
  }
  return l;
}

bool Surface::Lost() const {
  if (lost) return true;
  // A back buffer is judged by its front's mode serial, so a mode change loses the whole chain at
  // once. A surface outside a chain depends on its own flag alone.
  if (primary || front) {
    const Surface *f = primary ? this : front;
    return f->modeSerial != DesktopModeSerial();
  }
  return false;
}

void Surface::Scramble() {
  // Restored memory holds nothing the program drew.
  std::fill(storage.begin(), storage.end(), BYTE(0xA5));
}

// Leaves the memory pointer and its flag unset; Lock adds them after calling this, while
// GetSurfaceDesc hands the description out as it is.
void Surface::Describe(DDSURFACEDESC2 *desc) const {
  *desc = EmptyDesc;
  desc->dwSize = sizeof(DDSURFACEDESC2);
  desc->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  desc->dwWidth = DWORD(width);
  desc->dwHeight = DWORD(height);
  desc->lPitch = pitch;
  SetFormat(&desc->ddpfPixelFormat, layout);
  desc->ddsCaps.dwCaps = caps;
  if (!chain.empty()) {
    desc->dwFlags |= DDSD_BACKBUFFERCOUNT;
    desc->dwBackBufferCount = DWORD(chain.size());
  }
  if (hasSrcKey) {
    desc->dwFlags |= DDSD_CKSRCBLT;
    desc->ddckCKSrcBlt = srcKey;
  }
  if (hasDestKey) {
    desc->dwFlags |= DDSD_CKDESTBLT;
    desc->ddckCKDestBlt = destKey;
  }
}

// The order decides which error a caller sees: an injected fault hides a lost surface, and a lost
// surface hides a busy one.
HRESULT Surface::Check(DDCall call) const {
  HRESULT hr = Injected(call);
  if (FAILED(hr)) return hr;
  if (Lost()) return DDERR_SURFACELOST;
  if (Busy()) return DDERR_SURFACEBUSY;
  return DD_OK;
}

// Gives the part of the surface that Blt may write. With a clipper that is the window's client
// area cut to the surface: a client spanning columns 600..700 on a 640-wide surface leaves
// 600..640.
HRESULT Surface::ClipRegion(RECT *region) const {
  RECT whole{0, 0, width, height};
  if (!clipper) {
    *region = whole;
    return DD_OK;
  }
  if (!clipper->window) return DDERR_NOCLIPLIST;
  RECT client;
  // An empty client leaves Blt nothing to draw, and the blit still returns DD_OK.
  if (!ClientRectOnDesktop(clipper->window, &client)) client = RECT{0, 0, 0, 0};  // the window is gone
  *region = Intersect(client, whole);
  return DD_OK;
}

STDMETHODIMP Surface::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectDrawSurface) &&
      !IsEqualGUID(iid, IID_IDirectDrawSurface4) && !IsEqualGUID(iid, IID_IDirectDrawSurface7))
    return E_NOINTERFACE;
  *out = static_cast<IDirectDrawSurface7 *>(this);
  // Raises the count directly instead of through AddRef, so no AddRef entry appears in the log.
  ++refs;
  return S_OK;
}

STDMETHODIMP_(ULONG) Surface::AddRef() {
  Log(this, "AddRef", "", S_OK);
  return ++refs;
}

STDMETHODIMP_(ULONG) Surface::Release() {
  // A back buffer can sit at zero and stay alive, so a further Release must not wrap the count.
  if (refs > 0) --refs;
  // Copied because refs cannot be read after the delete below.
  ULONG left = refs;
  Log(this, "Release", std::to_string(left), S_OK);
  // A back buffer lives as long as the front of its chain.
  if (left == 0 && !front) delete this;
  return left;
}

// Several locks may be held at once as long as their rectangles do not overlap. Each success
// stores its rectangle in `locks`, which Unlock later searches; an open device context blocks
// locking altogether.
STDMETHODIMP Surface::Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) {
  (void)flags;
  (void)event;
  const std::string detail = Logging() ? RectText(rect) : std::string();
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return Log(this, "Lock", detail, DDERR_INVALIDPARAMS);
  HRESULT hr = Injected(DDCall::Lock);
  if (FAILED(hr)) return Log(this, "Lock", detail, hr);
  if (Lost()) return Log(this, "Lock", detail, DDERR_SURFACELOST);
  if (hdc) return Log(this, "Lock", detail, DDERR_SURFACEBUSY);
  RECT r = rect ? *rect : RECT{0, 0, width, height};
  // A rectangle outside the surface, or an empty one, gives no memory.
  if (!Inside(r, width, height)) return Log(this, "Lock", detail, DDERR_INVALIDRECT);
  for (const RECT &held : locks)
    if (Overlap(held, r)) return Log(this, "Lock", detail, DDERR_SURFACEBUSY);
  Describe(desc);
  desc->dwFlags |= DDSD_LPSURFACE;
  // Points at the rectangle's first pixel, not the surface's. With 16-bit pixels and a pitch of
  // 1280, a lock at column 10, row 2 starts 2 * 1280 + 10 * 2 = 2580 bytes in. Bits cannot be null
  // here because Lost has ruled out a changed mode.
  desc->lpSurface = Bits() + int64_t(r.top) * pitch + int64_t(r.left) * (layout.bpp / 8);
  locks.push_back(r);
  return Log(this, "Lock", detail, DD_OK);
}

STDMETHODIMP Surface::Unlock(LPRECT rect) {
  const std::string detail = Logging() ? RectText(rect) : std::string();
  if (locks.empty()) return Log(this, "Unlock", detail, DDERR_NOTLOCKED);
  if (!rect) {
    // A null rectangle ends the most recent lock, not all of them.
    locks.pop_back();
    return Log(this, "Unlock", detail, DD_OK);
  }
  for (auto it = locks.begin(); it != locks.end(); ++it) {
    // The rectangle must equal the locked one exactly. A lock taken with null was stored as the
    // full surface, so passing {0, 0, width, height} ends it as well.
    if (it->left == rect->left && it->top == rect->top && it->right == rect->right && it->bottom == rect->bottom) {
      locks.erase(it);
      return Log(this, "Unlock", detail, DD_OK);
    }
  }
  return Log(this, "Unlock", detail, DDERR_NOTLOCKED);
}

STDMETHODIMP Surface::GetSurfaceDesc(LPDDSURFACEDESC2 desc) {
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return Log(this, "GetSurfaceDesc", "", DDERR_INVALIDPARAMS);
  HRESULT hr = Injected(DDCall::GetSurfaceDesc);
  if (FAILED(hr)) return Log(this, "GetSurfaceDesc", "", hr);
  Describe(desc);
  return Log(this, "GetSurfaceDesc", "", DD_OK);
}

STDMETHODIMP Surface::GetPixelFormat(LPDDPIXELFORMAT format) {
  if (!format) return DDERR_INVALIDPARAMS;
  *format = FormatOf(layout);
  return DD_OK;
}

STDMETHODIMP Surface::GetCaps(LPDDSCAPS2 out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = DDSCAPS2{caps, 0, 0, 0};
  return DD_OK;
}

// Settles the destination and clip first, then either fills and returns or goes on to check the
// source, choose the keys and call CopyPixels. Failed checks return before any pixel is written.
STDMETHODIMP Surface::Blt(LPRECT dstRect, IDirectDrawSurface7 *srcI, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) {
  std::string detail = RectText(dstRect) + " <- " + (srcI ? ObjectName(srcI) : std::string("none")) + " " +
                       RectText(srcRect) + " flags=" + Hex(flags);
  HRESULT hr = Check(DDCall::Blt);
  if (FAILED(hr)) return Log(this, "Blt", detail, hr);
  RECT d = dstRect ? *dstRect : RECT{0, 0, width, height};
  if (Empty(d)) return Log(this, "Blt", detail, DDERR_INVALIDRECT);
  RECT region;
  hr = ClipRegion(&region);
  if (FAILED(hr)) return Log(this, "Blt", detail, hr);
  // With a clipper the destination may hang over the surface's edges, since the clip region trims
  // it. Without one it must fit completely.
  if (!clipper && !Inside(d, width, height)) return Log(this, "Blt", detail, DDERR_INVALIDRECT);
  RECT clip = Intersect(d, region);

  // A fill returns before the source is examined, so srcI may be null, and colour keys have no
  // effect on it.
  if (flags & DDBLT_COLORFILL) {
    if (!fx || fx->dwSize != sizeof(DDBLTFX)) return Log(this, "Blt", detail, DDERR_INVALIDPARAMS);
    DWORD value = fx->dwFillColor & PixelMask(layout.bpp);
    BYTE *bits = Bits();
    for (LONG y = clip.top; y < clip.bottom; ++y)
      for (LONG x = clip.left; x < clip.right; ++x) WritePixel(bits + int64_t(y) * pitch, int(x), layout.bpp, value);
    return Log(this, "Blt", detail, DD_OK);
  }

  Surface *src = AsSurface(srcI);
  if (!src) return Log(this, "Blt", detail, DDERR_INVALIDPARAMS);
  // A blit onto itself skips these tests because Check has already made them for this surface.
  if (src != this) {
    if (src->Lost()) return Log(this, "Blt", detail, DDERR_SURFACELOST);
    if (src->Busy()) return Log(this, "Blt", detail, DDERR_SURFACEBUSY);
  }
  RECT s = srcRect ? *srcRect : RECT{0, 0, src->width, src->height};
  if (!Inside(s, src->width, src->height)) return Log(this, "Blt", detail, DDERR_INVALIDRECT);
  if (!src->layout.sameStorage(layout)) return Log(this, "Blt", detail, DDERR_INVALIDPIXELFORMAT);
  // Checked ahead of the key selection below, which takes pointers into fx.
  if ((flags & (DDBLT_KEYSRCOVERRIDE | DDBLT_KEYDESTOVERRIDE)) && (!fx || fx->dwSize != sizeof(DDBLTFX)))
    return Log(this, "Blt", detail, DDERR_INVALIDPARAMS);
  const DDCOLORKEY *useSrcKey = nullptr, *useDestKey = nullptr;
  // An override key from fx wins over the surface's own. Asking for DDBLT_KEYSRC on a source with
  // no key set is not an error: the copy goes ahead unkeyed.
  if (flags & DDBLT_KEYSRCOVERRIDE)
    useSrcKey = &fx->ddckSrcColorkey;
  else if ((flags & DDBLT_KEYSRC) && src->hasSrcKey)
    useSrcKey = &src->srcKey;
  if (flags & DDBLT_KEYDESTOVERRIDE)
    useDestKey = &fx->ddckDestColorkey;
  else if ((flags & DDBLT_KEYDEST) && hasDestKey)
    useDestKey = &destKey;
  if (!Empty(clip)) CopyPixels(this, d, clip, src, s, useSrcKey, useDestKey);
  return Log(this, "Blt", detail, DD_OK);
}

// Copies at the source's own size to a position, without stretching or clipping, so the whole
// destination has to fit. It passes the same DDCall::Blt to Check as Blt does.
STDMETHODIMP Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7 *srcI, LPRECT srcRect, DWORD flags) {
  std::string detail = "(" + std::to_string(x) + "," + std::to_string(y) + ") <- " +
                       (srcI ? ObjectName(srcI) : std::string("none")) + " " + RectText(srcRect) +
                       " flags=" + Hex(flags);
  HRESULT hr = Check(DDCall::Blt);
  if (FAILED(hr)) return Log(this, "BltFast", detail, hr);
  if (clipper) return Log(this, "BltFast", detail, DDERR_BLTFASTCANTCLIP);
  Surface *src = AsSurface(srcI);
  if (!src) return Log(this, "BltFast", detail, DDERR_INVALIDPARAMS);
  if (src != this) {
    if (src->Lost()) return Log(this, "BltFast", detail, DDERR_SURFACELOST);
    if (src->Busy()) return Log(this, "BltFast", detail, DDERR_SURFACEBUSY);
  }
  RECT s = srcRect ? *srcRect : RECT{0, 0, src->width, src->height};
  if (!Inside(s, src->width, src->height)) return Log(this, "BltFast", detail, DDERR_INVALIDRECT);
  // Tested while still unsigned, so a huge x or y is refused before it is cast to LONG and added
  // to the source size, where it could overflow.
  if (x > DWORD(width) || y > DWORD(height)) return Log(this, "BltFast", detail, DDERR_INVALIDRECT);
  RECT d{LONG(x), LONG(y), LONG(x) + (s.right - s.left), LONG(y) + (s.bottom - s.top)};
  if (!Inside(d, width, height)) return Log(this, "BltFast", detail, DDERR_INVALIDRECT);
  if (!src->layout.sameStorage(layout)) return Log(this, "BltFast", detail, DDERR_INVALIDPIXELFORMAT);
  const DDCOLORKEY *useSrcKey = (flags & DDBLTFAST_SRCCOLORKEY) && src->hasSrcKey ? &src->srcKey : nullptr;
  const DDCOLORKEY *useDestKey = (flags & DDBLTFAST_DESTCOLORKEY) && hasDestKey ? &destKey : nullptr;
  // The destination serves as its own clip because it is known to lie inside the surface.
  CopyPixels(this, d, d, src, s, useSrcKey, useDestKey);
  return Log(this, "BltFast", detail, DD_OK);
}

STDMETHODIMP Surface::Flip(IDirectDrawSurface7 *targetI, DWORD flags) {
  std::string detail = Hex(flags);
  HRESULT hr = Injected(DDCall::Flip);
  if (FAILED(hr)) return Log(this, "Flip", detail, hr);
  if (!primary || chain.empty()) return Log(this, "Flip", detail, DDERR_NOTFLIPPABLE);
  Surface *target = nullptr;
  if (targetI) {
    target = AsSurface(targetI);
    // A named target must be a back buffer of this very chain.
    if (!target || target->front != this) return Log(this, "Flip", detail, DDERR_INVALIDPARAMS);
  }
  if (Lost()) return Log(this, "Flip", detail, DDERR_SURFACELOST);
  if (Busy()) return Log(this, "Flip", detail, DDERR_SURFACEBUSY);
  // Every buffer is checked before anything is swapped, so a refused flip leaves the chain as it
  // was.
  for (Surface *back : chain) {
    if (back->lost) return Log(this, "Flip", detail, DDERR_SURFACELOST);
    if (back->Busy()) return Log(this, "Flip", detail, DDERR_SURFACEBUSY);
  }
  std::vector<BYTE> &visible = DesktopStorage();
  if (target) {
    // Swapping exchanges the vectors' memory without copying pixels. Only the named buffer takes
    // part; the others keep their contents.
    visible.swap(target->storage);
  } else {
    // The first back buffer becomes visible; every buffer moves one up the
    // chain and the old front goes to the end.
    visible.swap(chain[0]->storage);
    // With front F and back buffers A and B, the swap above shows A and leaves F in slot 0; this
    // loop then gives slots B, F.
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->storage.swap(chain[i + 1]->storage);
  }
  PresentDesktop();
  return Log(this, "Flip", detail, DD_OK);
}

// Searches the chain as a ring that starts just after this surface and wraps around. From the
// first of two back buffers it tries the second, then the front, and never returns the surface
// itself.
STDMETHODIMP Surface::GetAttachedSurface(LPDDSCAPS2 want, IDirectDrawSurface7 **out) {
  std::string detail = want ? Hex(want->dwCaps) : "null";
  if (!out || !want) return Log(this, "GetAttachedSurface", detail, DDERR_INVALIDPARAMS);
  *out = nullptr;
  HRESULT hr = Injected(DDCall::GetAttachedSurface);
  if (FAILED(hr)) return Log(this, "GetAttachedSurface", detail, hr);
  Surface *head = primary ? this : front;
  if (!head || head->chain.empty()) return Log(this, "GetAttachedSurface", detail, DDERR_NOTFOUND);
  std::vector<Surface *> ring{head};
  ring.insert(ring.end(), head->chain.begin(), head->chain.end());
  size_t at = std::find(ring.begin(), ring.end(), this) - ring.begin();
  for (size_t k = 1; k < ring.size(); ++k) {
    Surface *candidate = ring[(at + k) % ring.size()];
    // Every requested bit must be present; extra caps on the candidate do not matter.
    if ((candidate->caps & want->dwCaps) == want->dwCaps) {
      // The caller receives a reference of its own and has to release it.
      ++candidate->refs;
      *out = candidate;
      return Log(this, "GetAttachedSurface", detail + " -> " + candidate->name, DD_OK);
    }
  }
  return Log(this, "GetAttachedSurface", detail, DDERR_NOTFOUND);
}

STDMETHODIMP Surface::IsLost() { return Log(this, "IsLost", "", Lost() ? DDERR_SURFACELOST : DD_OK); }

// Restoring any member of a chain restores all of it, because the members share the front's mode
// serial. A surface that is not lost is left untouched, pixels included.
STDMETHODIMP Surface::Restore() {
  HRESULT hr = Injected(DDCall::Restore);
  if (FAILED(hr)) return Log(this, "Restore", "", hr);
  if (!Lost()) return Log(this, "Restore", "", DD_OK);
  Surface *head = primary ? this : front;
  if (head) {
    // A chain comes back only in the mode it was made for.
    Framebuffer f = DesktopFramebuffer();
    // The back buffers keep the memory they had, and Flip swaps it with the desktop's, so size,
    // pitch and format have to agree.
    if (f.width != head->width || f.height != head->height || f.layout.bpp != head->layout.bpp ||
        f.pitch != head->pitch || !f.layout.sameStorage(head->layout))
      return Log(this, "Restore", "", DDERR_WRONGMODE);
    head->modeSerial = DesktopModeSerial();
    head->lost = false;
    for (Surface *back : head->chain) {
      back->lost = false;
      back->Scramble();
    }
  } else {
    lost = false;
    Scramble();
  }
  return Log(this, "Restore", "", DD_OK);
}

STDMETHODIMP Surface::SetColorKey(DWORD flags, LPDDCOLORKEY key) {
  std::string detail = Hex(flags) + (key ? " " + Hex(key->dwColorSpaceLowValue) : std::string(" none"));
  bool srcBlt = flags & DDCKEY_SRCBLT, destBlt = flags & DDCKEY_DESTBLT;
  // Exactly one of the two flags must be given; both or neither is refused.
  if (srcBlt == destBlt) return Log(this, "SetColorKey", detail, DDERR_INVALIDPARAMS);
  bool &has = srcBlt ? hasSrcKey : hasDestKey;
  DDCOLORKEY &slot = srcBlt ? srcKey : destKey;
  if (!key) {
    has = false;
    return Log(this, "SetColorKey", detail, DD_OK);
  }
  slot = *key;
  // Without DDCKEY_COLORSPACE the caller's high value is ignored and the range shrinks to the low
  // value.
  if (!(flags & DDCKEY_COLORSPACE)) slot.dwColorSpaceHighValue = slot.dwColorSpaceLowValue;  // one colour
  has = true;
  return Log(this, "SetColorKey", detail, DD_OK);
}

STDMETHODIMP Surface::GetColorKey(DWORD flags, LPDDCOLORKEY key) {
  if (!key) return DDERR_INVALIDPARAMS;
  bool srcBlt = flags & DDCKEY_SRCBLT, destBlt = flags & DDCKEY_DESTBLT;
  if (srcBlt == destBlt) return DDERR_INVALIDPARAMS;
  if (srcBlt ? !hasSrcKey : !hasDestKey) return Log(this, "GetColorKey", Hex(flags), DDERR_NOCOLORKEY);
  *key = srcBlt ? srcKey : destKey;
  return Log(this, "GetColorKey", Hex(flags), DD_OK);
}

STDMETHODIMP Surface::SetClipper(LPDIRECTDRAWCLIPPER clipperI) {
  std::string detail = clipperI ? ObjectName(clipperI) : "none";
  HRESULT hr = Injected(DDCall::SetClipper);
  if (FAILED(hr)) return Log(this, "SetClipper", detail, hr);
  auto *next = static_cast<Clipper *>(clipperI);
  // The new clipper is referenced before the old one is released, so setting the same clipper
  // again cannot drop its last reference in between.
  if (next) next->AddRef();
  if (clipper) clipper->Release();
  clipper = next;
  return Log(this, "SetClipper", detail, DD_OK);
}

STDMETHODIMP Surface::GetClipper(LPDIRECTDRAWCLIPPER *out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = clipper;
  if (!clipper) return DDERR_NOCLIPPERATTACHED;
  clipper->AddRef();
  return DD_OK;
}

// Replaces the palette in the same order as SetClipper, and also keeps onPrimary in step, which
// counts the primaries a palette is attached to.
STDMETHODIMP Surface::SetPalette(LPDIRECTDRAWPALETTE paletteI) {
  std::string detail = paletteI ? ObjectName(paletteI) : "none";
  HRESULT hr = Injected(DDCall::SetPalette);
  if (FAILED(hr)) return Log(this, "SetPalette", detail, hr);
  if (layout.bpp != 8) return Log(this, "SetPalette", detail, DDERR_INVALIDPIXELFORMAT);
  auto *next = static_cast<Palette *>(paletteI);
  if (next) next->AddRef();
  if (palette) {
    if (primary) --palette->onPrimary;
    palette->Release();
  }
  palette = next;
  // Attaching to the primary changes the visible colours at once; on other surfaces the palette is
  // just remembered for Layout.
  if (palette && primary) {
    ++palette->onPrimary;
    SetDesktopPalette(0, 256, palette->colors);
  }
  return Log(this, "SetPalette", detail, DD_OK);
}

STDMETHODIMP Surface::GetPalette(LPDIRECTDRAWPALETTE *out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = palette;
  if (!palette) return DDERR_NOPALETTEATTACHED;
  palette->AddRef();
  return DD_OK;
}

// One context at a time, and none while a lock is held. The context stays recorded in hdc until
// ReleaseDC, and meanwhile Lock refuses.
STDMETHODIMP Surface::GetDC(HDC *out) {
  if (!out) return Log(this, "GetDC", "", DDERR_INVALIDPARAMS);
  *out = nullptr;
  HRESULT hr = Injected(DDCall::GetDC);
  if (FAILED(hr)) return Log(this, "GetDC", "", hr);
  if (Lost()) return Log(this, "GetDC", "", DDERR_SURFACELOST);
  if (hdc) return Log(this, "GetDC", "", DDERR_DCALREADYCREATED);
  if (!locks.empty()) return Log(this, "GetDC", "", DDERR_SURFACEBUSY);
  hdc = CreateTargetDC(
      [this](DrawTarget *t) {
        // The target is filled from the surface's state at the time of the callback, and false
        // tells the caller that no memory is available, as after a mode change.
        t->bits = Bits();
        t->width = width;
        t->height = height;
        t->pitch = pitch;
        t->layout = Layout();
        return t->bits != nullptr;
      },
      RECT{0, 0, width, height});
  *out = hdc;
  return Log(this, "GetDC", "", DD_OK);
}

STDMETHODIMP Surface::ReleaseDC(HDC released) {
  // Only the handle that GetDC gave out is accepted, which also makes a second release fail.
  if (!hdc || released != hdc) return Log(this, "ReleaseDC", "", DDERR_NODC);
  DestroyTargetDC(hdc);
  hdc = nullptr;
  return Log(this, "ReleaseDC", "", DD_OK);
}

}  // namespace dd
}  // namespace platform
