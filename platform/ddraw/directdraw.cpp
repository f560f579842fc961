// The DirectDraw device object, clippers and palettes.
#include <platform/window.h>
#include <windows.h>

#include <algorithm>

#include "ddraw_impl.h"

namespace platform {
namespace dd {

namespace {

// Implements the device object, which creates surfaces, clippers and palettes and controls the
// desktop mode, along with the clipper and palette themselves. A caller must set a cooperative
// level before creating surfaces, and hold the exclusive level before changing the mode or
// creating a flipping primary. Video memory is charged to the shared total in Dev() as surfaces
// are created, and that total decides whether later ones fit. Setting or restoring the mode
// through the device marks every registered surface lost. New objects start with one reference,
// which belongs to the caller.
const int kMaxSurfaceSide = 16384;

// Accepts 8-bit palettized formats and 16, 24 or 32-bit RGB formats, and leaves *layout untouched
// when it refuses. At 16 bits, masks 0xF800, 0x07E0 and 0x001F pass: none is empty, none overlap
// and all fit in 0xFFFF.
bool SupportedFormat(const DDPIXELFORMAT &pf, PixelLayout *layout) {
  if (pf.dwSize != sizeof(DDPIXELFORMAT) || !(pf.dwFlags & DDPF_RGB) || (pf.dwFlags & DDPF_FOURCC)) return false;
  switch (pf.dwRGBBitCount) {
    case 8:
      if (!(pf.dwFlags & DDPF_PALETTEINDEXED8)) return false;
      *layout = LayoutIndexed(8, nullptr, 0);
      return true;
    case 16:
    case 24:
    case 32: {
      // Shifting a 32-bit value by 32 is undefined, so that depth gets its limit directly; 16 bits
      // gives 0xFFFF and 24 gives 0xFFFFFF.
      DWORD limit = pf.dwRGBBitCount == 32 ? 0xFFFFFFFFu : (1u << pf.dwRGBBitCount) - 1;
      DWORD r = pf.dwRBitMask, g = pf.dwGBitMask, b = pf.dwBBitMask;
      if (!r || !g || !b || (r & g) || (r & b) || (g & b) || ((r | g | b) & ~limit)) return false;
      layout->bpp = int(pf.dwRGBBitCount);
      layout->redMask = r;
      layout->greenMask = g;
      layout->blueMask = b;
      return true;
    }
  }
  return false;
}

// Usage can exceed the limit when ResetDirectDraw lowers it while surfaces live. With a limit of
// 100 and 120 in use this gives 0, where the unsigned subtraction would wrap to a huge number.
uint64_t FreeVideo() {
  const Device &d = Dev();
  return d.videoInUse >= d.limits.videoMemory ? 0 : d.limits.videoMemory - d.videoInUse;
}

// Fills in only what all surfaces share. The caller still has to set caps, storage and the video
// memory charge, and the owner is a plain pointer that holds no reference on the device.
Surface *NewSurface(DirectDraw *owner, int width, int height, const PixelLayout &layout) {
  auto *s = new Surface;
  s->name = NextName(1);
  s->owner = owner;
  s->width = width;
  s->height = height;
  s->layout = layout;
  s->pitch = SurfacePitch(width, layout.bpp);
  s->modeSerial = DesktopModeSerial();
  Dev().surfaces.insert(s);
  return s;
}

}  // namespace

// ---- device ----

DirectDraw::DirectDraw() {
  name = NextName(0);
  Dev().devices.insert(this);
}

DirectDraw::~DirectDraw() {
  // A device released without restoring the mode still puts the desktop back to what it was before
  // its first change.
  if (modeSaved) SetDesktopMode(savedWidth, savedHeight, savedBpp);
  if (Dev().exclusiveOwner == this) Dev().exclusiveOwner = nullptr;
  // Surfaces can outlive the device, so their owner pointers are cleared rather than left
  // dangling.
  for (Surface *s : Dev().surfaces)
    if (s->owner == this) s->owner = nullptr;
  Dev().devices.erase(this);
}

// Each accepted id yields the same IDirectDraw7 pointer and adds a reference the caller must
// release.
STDMETHODIMP DirectDraw::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  HRESULT hr = Injected(DDCall::QueryInterface);
  if (FAILED(hr)) return Log(this, "QueryInterface", "", hr);
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirectDraw) || IsEqualGUID(iid, IID_IDirectDraw2) ||
      IsEqualGUID(iid, IID_IDirectDraw4) || IsEqualGUID(iid, IID_IDirectDraw7)) {
    *out = static_cast<IDirectDraw7 *>(this);
    ++refs;
    return Log(this, "QueryInterface", "", S_OK);
  }
  return Log(this, "QueryInterface", "", E_NOINTERFACE);
}

STDMETHODIMP_(ULONG) DirectDraw::AddRef() {
  Log(this, "AddRef", "", S_OK);
  return ++refs;
}

STDMETHODIMP_(ULONG) DirectDraw::Release() {
  // The count is kept in a local because the member is gone after the delete; logging comes before
  // the delete because it reads the object's name.
  ULONG left = --refs;
  Log(this, "Release", std::to_string(left), S_OK);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP DirectDraw::SetCooperativeLevel(HWND hwnd, DWORD flags) {
  std::string detail = Hex(flags);
  HRESULT hr = Injected(DDCall::SetCooperativeLevel);
  if (FAILED(hr)) return Log(this, "SetCooperativeLevel", detail, hr);
  bool full = flags & DDSCL_FULLSCREEN, excl = flags & DDSCL_EXCLUSIVE, normal = flags & DDSCL_NORMAL;
  // Two combinations pass: normal alone, or exclusive together with fullscreen. Exclusive without
  // fullscreen fails the first test, normal with exclusive the second, and neither of them the
  // third.
  if (full != excl || (normal && excl) || (!normal && !excl))
    return Log(this, "SetCooperativeLevel", detail, DDERR_INVALIDPARAMS);
  if (excl) {
    if (!IsWindow(hwnd)) return Log(this, "SetCooperativeLevel", detail, DDERR_INVALIDPARAMS);
    // The current owner may ask for exclusive mode again; only another device is turned away.
    if (Dev().exclusiveOwner && Dev().exclusiveOwner != this)
      return Log(this, "SetCooperativeLevel", detail, DDERR_EXCLUSIVEMODEALREADYSET);
    Dev().exclusiveOwner = this;
  } else if (exclusive) {
    // Leaving exclusive mode also undoes a mode change, which marks all surfaces lost if a mode
    // had been saved.
    RestoreDisplayMode();
    Dev().exclusiveOwner = nullptr;
  }
  exclusive = excl;
  window = hwnd;
  levelSet = true;
  return Log(this, "SetCooperativeLevel", detail, DD_OK);
}

STDMETHODIMP DirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) {
  std::string detail = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(bpp);
  (void)refreshRate;
  (void)flags;
  HRESULT hr = Injected(DDCall::SetDisplayMode);
  if (FAILED(hr)) return Log(this, "SetDisplayMode", detail, hr);
  if (!exclusive) return Log(this, "SetDisplayMode", detail, DDERR_NOEXCLUSIVEMODE);
  // The old mode must be read before SetDesktopMode replaces it, and it is stored only once the
  // change has succeeded.
  const DesktopConfig before = CurrentDesktop();
  if (!SetDesktopMode(int(width), int(height), int(bpp))) return Log(this, "SetDisplayMode", detail, DDERR_INVALIDMODE);
  // Only the first change saves the mode. Going from 1024x768 to 640x480 and then to 800x600 still
  // restores 1024x768.
  if (!modeSaved) {
    modeSaved = true;
    savedWidth = before.width;
    savedHeight = before.height;
    savedBpp = before.bpp;
  }
  // Every surface made for the old mode is gone with it.
  for (Surface *s : Dev().surfaces) s->lost = true;
  return Log(this, "SetDisplayMode", detail, DD_OK);
}

STDMETHODIMP DirectDraw::RestoreDisplayMode() {
  // With no mode change to undo this succeeds and leaves the surfaces valid.
  if (!modeSaved) return Log(this, "RestoreDisplayMode", "", DD_OK);
  SetDesktopMode(savedWidth, savedHeight, savedBpp);
  // Clearing the flag lets the next SetDisplayMode save afresh and keeps the destructor from
  // restoring a second time.
  modeSaved = false;
  for (Surface *s : Dev().surfaces) s->lost = true;
  return Log(this, "RestoreDisplayMode", "", DD_OK);
}

STDMETHODIMP DirectDraw::GetDisplayMode(LPDDSURFACEDESC2 desc) {
  // The caller must set dwSize beforehand. The record is then cleared as a whole, so the size is
  // written again below.
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return Log(this, "GetDisplayMode", "", DDERR_INVALIDPARAMS);
  Framebuffer f = DesktopFramebuffer();
  *desc = DDSURFACEDESC2{};
  desc->dwSize = sizeof(DDSURFACEDESC2);
  desc->dwFlags = DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  desc->dwWidth = DWORD(f.width);
  desc->dwHeight = DWORD(f.height);
  desc->lPitch = f.pitch;
  desc->dwRefreshRate = 60;
  desc->ddpfPixelFormat = FormatOf(f.layout);
  return Log(this, "GetDisplayMode", "", DD_OK);
}

STDMETHODIMP DirectDraw::GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulatedCaps) {
  if (!driverCaps && !emulatedCaps) return Log(this, "GetCaps", "", DDERR_INVALIDPARAMS);
  // Both records receive the same values and either pointer may be null, but not both.
  for (LPDDCAPS caps : {driverCaps, emulatedCaps}) {
    if (!caps) continue;
    if (caps->dwSize != sizeof(DDCAPS)) return Log(this, "GetCaps", "", DDERR_INVALIDPARAMS);
    *caps = DDCAPS{};
    caps->dwSize = sizeof(DDCAPS);
    caps->dwCaps = DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY;
    // Sizes are 64-bit inside but DWORD here, so they are capped: 6 GB reports as 0xFFFFFFFF,
    // where a plain cast would give 2 GB.
    caps->dwVidMemTotal = DWORD(std::min<uint64_t>(Dev().limits.videoMemory, 0xFFFFFFFFu));
    caps->dwVidMemFree = DWORD(std::min<uint64_t>(FreeVideo(), 0xFFFFFFFFu));
  }
  return Log(this, "GetCaps", "", DD_OK);
}

// The caps are ignored, so the figures are the same for any kind of surface. Either output pointer
// may be null.
STDMETHODIMP DirectDraw::GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) {
  (void)caps;
  if (total) *total = DWORD(std::min<uint64_t>(Dev().limits.videoMemory, 0xFFFFFFFFu));
  if (free) *free = DWORD(std::min<uint64_t>(FreeVideo(), 0xFFFFFFFFu));
  return Log(this, "GetAvailableVidMem", "", DD_OK);
}

STDMETHODIMP DirectDraw::CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER *out, IUnknown *outer) {
  if (!out) return Log(this, "CreateClipper", "", DDERR_INVALIDPARAMS);
  *out = nullptr;
  if (flags || outer) return Log(this, "CreateClipper", "", DDERR_INVALIDPARAMS);
  HRESULT hr = Injected(DDCall::CreateClipper);
  if (FAILED(hr)) return Log(this, "CreateClipper", "", hr);
  auto *c = new Clipper;
  *out = c;
  return Log(this, "CreateClipper", c->name, DD_OK);
}

STDMETHODIMP DirectDraw::CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE *out, IUnknown *outer) {
  if (!out) return Log(this, "CreatePalette", "", DDERR_INVALIDPARAMS);
  *out = nullptr;
  // The Palette constructor reads 256 entries whatever the flags say, so the caller's array must
  // be that long.
  if (!(flags & DDPCAPS_8BIT) || !entries || outer) return Log(this, "CreatePalette", Hex(flags), DDERR_INVALIDPARAMS);
  HRESULT hr = Injected(DDCall::CreatePalette);
  if (FAILED(hr)) return Log(this, "CreatePalette", Hex(flags), hr);
  auto *p = new Palette(flags, entries);
  *out = p;
  return Log(this, "CreatePalette", p->name, DD_OK);
}

STDMETHODIMP DirectDraw::CreateSurface(LPDDSURFACEDESC2 desc, IDirectDrawSurface7 **out, IUnknown *outer) {
  if (!out) return Log(this, "CreateSurface", "", DDERR_INVALIDPARAMS);
  *out = nullptr;
  if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2) || outer)
    return Log(this, "CreateSurface", "", DDERR_INVALIDPARAMS);
  // dwCaps counts only when DDSD_CAPS marks it as valid; otherwise the request is for an offscreen
  // surface with free choice of memory.
  DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
  std::string detail = "caps=" + Hex(caps);
  if (desc->dwFlags & DDSD_BACKBUFFERCOUNT) detail += " backbuffers=" + std::to_string(desc->dwBackBufferCount);
  if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT))
    detail += " " + std::to_string(desc->dwWidth) + "x" + std::to_string(desc->dwHeight);
  // The fault is taken after the pointer and size checks but before the level and caps checks, so
  // a queued failure hides those errors.
  HRESULT hr = Injected(DDCall::CreateSurface);
  if (FAILED(hr)) return Log(this, "CreateSurface", detail, hr);
  if (!levelSet) return Log(this, "CreateSurface", detail, DDERR_NOCOOPERATIVELEVELSET);
  if ((caps & DDSCAPS_VIDEOMEMORY) && (caps & DDSCAPS_SYSTEMMEMORY))
    return Log(this, "CreateSurface", detail, DDERR_INVALIDCAPS);
  Surface *s = nullptr;
  hr = (caps & DDSCAPS_PRIMARYSURFACE) ? CreatePrimary(*desc, caps, &s) : CreateOffscreen(*desc, caps, &s);
  if (SUCCEEDED(hr)) {
    *out = s;
    detail += " -> " + s->name + (s->video ? " video" : " system");
  }
  return Log(this, "CreateSurface", detail, hr);
}

HRESULT DirectDraw::CreatePrimary(const DDSURFACEDESC2 &desc, DWORD caps, Surface **out) {
  // Size and format come from the desktop, so a request that names its own is refused.
  if (desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT)) return DDERR_INVALIDPARAMS;
  if (caps & DDSCAPS_SYSTEMMEMORY) return DDERR_INVALIDCAPS;
  if (primary) return DDERR_PRIMARYSURFACEALREADYEXISTS;
  bool flip = caps & DDSCAPS_FLIP;
  DWORD count = 0;
  Framebuffer f = DesktopFramebuffer();
  if (flip) {
    // A flipping primary needs the flip and complex caps, an explicit count of at least one back
    // buffer, and exclusive mode.
    if (!(caps & DDSCAPS_COMPLEX) || !(desc.dwFlags & DDSD_BACKBUFFERCOUNT) || desc.dwBackBufferCount < 1)
      return DDERR_INVALIDPARAMS;
    if (!exclusive) return DDERR_NOEXCLUSIVEMODE;
    count = desc.dwBackBufferCount;
    // Only the back buffers are charged, as the front uses the desktop's memory. With a pitch of
    // 1280 and 480 rows, two of them need 1,228,800 bytes. Checking the total before creating
    // anything means a refusal leaves no partial chain.
    uint64_t bytes = uint64_t(SurfacePitch(f.width, f.layout.bpp)) * uint64_t(f.height) * count;
    if (count > DWORD(Dev().limits.maxBackBuffers) || bytes > FreeVideo()) return DDERR_OUTOFVIDEOMEMORY;
  }
  Surface *front = NewSurface(this, f.width, f.height, f.layout);
  front->primary = true;
  front->video = true;
  // The front shows the desktop's own memory, so it must step by the framebuffer's pitch instead
  // of the one NewSurface worked out.
  front->pitch = f.pitch;
  front->caps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_VISIBLE |
                (flip ? DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_FRONTBUFFER : 0);
  // The chain is filled in flip order, and only the first buffer carries DDSCAPS_BACKBUFFER. Each
  // keeps its own charge in videoBytes beside the shared total.
  for (DWORD i = 0; i < count; ++i) {
    Surface *back = NewSurface(this, f.width, f.height, f.layout);
    back->front = front;
    back->video = true;
    back->storage.assign(size_t(back->pitch) * size_t(back->height), 0);
    back->videoBytes = back->storage.size();
    Dev().videoInUse += back->videoBytes;
    back->caps =
        (i == 0 ? DDSCAPS_BACKBUFFER : 0) | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    front->chain.push_back(back);
  }
  // While this is set, a further primary on the same device is refused.
  primary = front;
  *out = front;
  return DD_OK;
}

HRESULT DirectDraw::CreateOffscreen(const DDSURFACEDESC2 &desc, DWORD caps, Surface **out) {
  if ((desc.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
  if (caps & (DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER)) return DDERR_INVALIDCAPS;
  // The side limit bounds the allocation: 16384 by 16384 at 4 bytes a pixel is 1 GiB before any
  // row padding.
  if (desc.dwWidth < 1 || desc.dwHeight < 1 || desc.dwWidth > DWORD(kMaxSurfaceSide) ||
      desc.dwHeight > DWORD(kMaxSurfaceSide))
    return DDERR_INVALIDPARAMS;
  // The desktop's layout is the default when the request gives no format. Its colour table is
  // dropped so that the surface keeps no pointer to the desktop's colours.
  PixelLayout layout = DesktopFramebuffer().layout;
  layout.colors = nullptr;
  layout.colorCount = 0;
  if ((desc.dwFlags & DDSD_PIXELFORMAT) && !SupportedFormat(desc.ddpfPixelFormat, &layout))
    return DDERR_INVALIDPIXELFORMAT;
  LONG pitch = SurfacePitch(int(desc.dwWidth), layout.bpp);
  uint64_t bytes = uint64_t(pitch) * desc.dwHeight;
  bool video;
  // An explicit request for video memory fails when it does not fit, while one that names neither
  // kind falls back to system memory.
  if (caps & DDSCAPS_VIDEOMEMORY) {
    if (bytes > FreeVideo()) return DDERR_OUTOFVIDEOMEMORY;
    video = true;
  } else if (caps & DDSCAPS_SYSTEMMEMORY) {
    video = false;
  } else {
    video = bytes <= FreeVideo();  // video memory while it lasts, then system memory
  }
  Surface *s = NewSurface(this, int(desc.dwWidth), int(desc.dwHeight), layout);
  s->storage.assign(size_t(bytes), 0);
  s->video = video;
  if (video) {
    s->videoBytes = bytes;
    Dev().videoInUse += bytes;
  }
  // The stored caps are built from the outcome, so they always name the memory the surface really
  // got, even if the request named none.
  s->caps = DDSCAPS_OFFSCREENPLAIN | (video ? DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM : DDSCAPS_SYSTEMMEMORY);
  if (desc.dwFlags & DDSD_CKSRCBLT) {
    s->hasSrcKey = true;
    s->srcKey = desc.ddckCKSrcBlt;
  }
  if (desc.dwFlags & DDSD_CKDESTBLT) {
    s->hasDestKey = true;
    s->destKey = desc.ddckCKDestBlt;
  }
  *out = s;
  return DD_OK;
}

// ---- clipper ----

Clipper::Clipper() {
  name = NextName(2);
  ++Dev().clippers;
}

Clipper::~Clipper() { --Dev().clippers; }

// Unlike the device's version, this neither takes queued faults nor writes to the log.
STDMETHODIMP Clipper::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectDrawClipper)) return E_NOINTERFACE;
  *out = static_cast<IDirectDrawClipper *>(this);
  ++refs;
  return S_OK;
}

STDMETHODIMP_(ULONG) Clipper::AddRef() {
  Log(this, "AddRef", "", S_OK);
  return ++refs;
}

STDMETHODIMP_(ULONG) Clipper::Release() {
  ULONG left = --refs;
  Log(this, "Release", std::to_string(left), S_OK);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP Clipper::GetHWnd(HWND *out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = window;
  return DD_OK;
}

STDMETHODIMP Clipper::SetHWnd(DWORD flags, HWND hwnd) {
  HRESULT hr = Injected(DDCall::SetHWnd);
  if (FAILED(hr)) return Log(this, "SetHWnd", "", hr);
  // A null window is accepted and detaches the clipper; any other handle must belong to an
  // existing window.
  if (flags || (hwnd && !IsWindow(hwnd))) return Log(this, "SetHWnd", "", DDERR_INVALIDPARAMS);
  window = hwnd;
  return Log(this, "SetHWnd", "", DD_OK);
}

// ---- palette ----

Palette::Palette(DWORD c, const PALETTEENTRY *entries) : caps(c) {
  name = NextName(3);
  ++Dev().palettes;
  // The peFlags byte of each entry is not kept, which is why GetEntries returns 0 there.
  for (int i = 0; i < 256; ++i) colors[i] = Rgb{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
}

Palette::~Palette() { --Dev().palettes; }

STDMETHODIMP Palette::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectDrawPalette)) return E_NOINTERFACE;
  *out = static_cast<IDirectDrawPalette *>(this);
  ++refs;
  return S_OK;
}

STDMETHODIMP_(ULONG) Palette::AddRef() {
  Log(this, "AddRef", "", S_OK);
  return ++refs;
}

STDMETHODIMP_(ULONG) Palette::Release() {
  ULONG left = --refs;
  Log(this, "Release", std::to_string(left), S_OK);
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP Palette::GetCaps(LPDWORD out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = caps;
  return DD_OK;
}

STDMETHODIMP Palette::GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) {
  (void)flags;
  // Testing base first keeps 256 - base from wrapping. From base 250, a count of 6 passes and 7 is
  // refused; base 256 with count 0 is valid and copies nothing.
  if (!entries || base > 256 || count > 256 - base) return DDERR_INVALIDPARAMS;
  for (DWORD i = 0; i < count; ++i) {
    const Rgb &c = colors[base + i];
    entries[i] = PALETTEENTRY{c.r, c.g, c.b, 0};
  }
  return DD_OK;
}

STDMETHODIMP Palette::SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) {
  (void)flags;
  if (!entries || base > 256 || count > 256 - base) return DDERR_INVALIDPARAMS;
  for (DWORD i = 0; i < count; ++i) colors[base + i] = Rgb{entries[i].peRed, entries[i].peGreen, entries[i].peBlue};
  // While a primary surface uses this palette, the whole table goes to the desktop, even if a
  // single entry changed.
  if (onPrimary) SetDesktopPalette(0, 256, colors);
  return DD_OK;
}

}  // namespace dd
}  // namespace platform
