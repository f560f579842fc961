/*
 * Creates and releases the DirectDraw objects of one display, and fills, copies and converts
 * 16-bit pixels. The constructor runs Build, which stops at the first decisive failure and reports
 * nothing, so later calls test the pointers they need. GetPixelFormat builds the layout record
 * once; the pixel converters rely on it, and PixelFormatPtr shares it until the display is
 * destroyed. Fills and row copies go through the kernel table, for which the plain versions are
 * defined here.
 */
#include "display.h"

#include <algorithm>
#include <cstring>

#include "kernels.h"
#include "options.h"

// Points into the display whose format was built last; null before the first successful
// GetPixelFormat and after that display is gone.
PixelFormat *PixelFormatPtr = nullptr;

namespace {

// DirectDraw refuses a description whose dwSize is not set, so each one starts here, with its
// other fields zero.
DDSURFACEDESC2 Desc() {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  return desc;
}

void Store16(BYTE *p, WORD v) { std::memcpy(p, &v, 2); }

// n counts bytes, not pixels. Seven bytes are written as one block of 4, one pixel of 2 and a last
// single byte holding the value's low half.
void FillPlain(BYTE *p, uint64_t n, WORD value) {
  DWORD word = DWORD(value) | DWORD(value) << 16;
  uint64_t blocks = n / 4;
  for (uint64_t i = 0; i < blocks; ++i, p += 4) std::memcpy(p, &word, 4);
  for (uint64_t i = 0; i + 1 < n % 4; i += 2, p += 2) Store16(p, value);
  if (n % 2) *p = BYTE(value);
}

void CopyRowPlain(BYTE *to, const BYTE *from, DWORD pixels) {
  // Pixels move in pairs; an odd count leaves one, copied after the loop. memcpy keeps odd
  // addresses working.
  DWORD blocks = pixels / 2;
  for (DWORD i = 0; i < blocks; ++i, to += 4, from += 4) {
    DWORD v;
    std::memcpy(&v, from, 4);
    std::memcpy(to, &v, 4);
  }
  if (pixels % 2) std::memcpy(to, from, 2);
}

// Each side steps by its own pitch, so the two surfaces may pad their rows differently, and the
// padding is not copied.
void CopyRowsPlain(BYTE *to, ptrdiff_t toPitch, const BYTE *from, ptrdiff_t fromPitch, DWORD rows, DWORD cols) {
  for (DWORD y = 0; y < rows; ++y, to += toPitch, from += fromPitch) CopyRowPlain(to, from, cols);
}

// A 256-entry 3-3-2 colour ramp for 8-bit displays: index bits rrrgggbb.
void DefaultPalette(PALETTEENTRY *entries) {
  // Each field is stretched to 0..255: index 0xE3 has red 7, green 0 and blue 3, giving 255, 0,
  // 255, and a red of 3 gives 109.
  for (int i = 0; i < 256; ++i) {
    entries[i].peRed = BYTE(((i >> 5) & 7) * 255 / 7);
    entries[i].peGreen = BYTE(((i >> 2) & 7) * 255 / 7);
    entries[i].peBlue = BYTE((i & 3) * 255 / 3);
    entries[i].peFlags = 0;
  }
}

}  // namespace

void blit::FillPlainDisplay(Kernels *k) {
  k->fill = FillPlain;
  k->copyRows = CopyRowsPlain;
}

DDisplay::DDisplay(HWND window, int w, int h, int bpp, int full) {
  fullScreen = DWORD(full);
  width = WORD(w);
  height = WORD(h);
  depth = BYTE(bpp);
  // Must precede Build, which hands these entries to CreatePalette on an 8-bit display.
  DefaultPalette(paletteEntries);
  Build(window);
}

void DDisplay::Build(HWND window) {
  IDirectDraw *first = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &first, nullptr))) return;
  HRESULT hr = first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void **>(&directDraw));
  // The queried interface holds a reference of its own, so the first one is released whether or
  // not the query succeeded.
  first->Release();
  if (FAILED(hr)) {
    directDraw = nullptr;
    return;
  }

  if (fullScreen) {
    if (FAILED(directDraw->SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE))) return;
    if (FAILED(directDraw->SetDisplayMode(width, height, depth, 0, 0))) return;
  } else {
    if (FAILED(directDraw->SetCooperativeLevel(window, DDSCL_NORMAL))) return;
    // A window has no flip chain. Zero selects the single-surface branch below and also turns Flip
    // into a no-op.
    BackBufferCount = 0;
  }

  DDSURFACEDESC2 desc = Desc();
  if (BackBufferCount > 0) {
    desc.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
    // Each failure asks for one buffer fewer, and a single buffer is tried one extra time:
    // starting from 3, the attempts are 3, 2, 1, 1.
    bool retried = false;
    for (;;) {
      desc.dwBackBufferCount = BackBufferCount;
      if (SUCCEEDED(directDraw->CreateSurface(&desc, &primarySurface, nullptr))) break;
      primarySurface = nullptr;
      if (BackBufferCount > 1) {
        --BackBufferCount;
      } else if (!retried) {
        retried = true;
      } else {
        return;
      }
    }
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (FAILED(primarySurface->GetAttachedSurface(&caps, &backBuffer))) {
      backBuffer = nullptr;
      return;
    }
  } else {
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
    if (FAILED(directDraw->CreateSurface(&desc, &primarySurface, nullptr))) {
      primarySurface = nullptr;
      return;
    }
    // Both pointers now name one surface with no added reference, so the destructor releases it
    // through primarySurface alone.
    backBuffer = primarySurface;
  }

  if (!fullScreen) {
    // The clipper's results are not decisive: a window without one still draws.
    if (SUCCEEDED(directDraw->CreateClipper(0, &clipper, nullptr)) && clipper) {
      clipper->SetHWnd(0, window);
      primarySurface->SetClipper(clipper);
    } else {
      clipper = nullptr;
    }
  }

  if (depth == 8) {
    if (FAILED(directDraw->CreatePalette(DDPCAPS_8BIT, paletteEntries, &palette, nullptr))) {
      palette = nullptr;
      return;
    }
    if (FAILED(primarySurface->SetPalette(palette))) return;
  }
}

// Takes the field's address so that it can be cleared, which makes a second call do nothing.
void DDisplay::ReleaseFont(HFONT *font) {
  if (!*font) return;
  // A font still selected into the memory context could not be deleted.
  if (memoryDC && GetCurrentObject(memoryDC, OBJ_FONT) == *font) SelectObject(memoryDC, GetStockObject(SYSTEM_FONT));
  DeleteObject(*font);
  *font = nullptr;
}

// The order matters. Fonts go while memoryDC still exists, since ReleaseFont may have to deselect
// them from it; the context goes before the bitmap, which cannot be deleted while selected; and
// the surfaces go before the DirectDraw object.
DDisplay::~DDisplay() {
  ReleaseFont(&normalFont);
  ReleaseFont(&largeFont);
  if (memoryDC) {
    DeleteDC(memoryDC);
    memoryDC = nullptr;
  }
  if (textBitmap) {
    DeleteObject(textBitmap);
    textBitmap = nullptr;
    // The pixel memory belongs to the DIB section and went with it.
    textBits = nullptr;
  }
  for (IDirectDrawSurface4 **layer : {&layer3, &layer2, &layer1}) {
    if (*layer) {
      (*layer)->Release();
      *layer = nullptr;
    }
  }
  if (palette) {
    palette->Release();
    palette = nullptr;
  }
  if (clipper) {
    clipper->Release();
    clipper = nullptr;
  }
  if (primarySurface) {
    primarySurface->Release();  // takes the flip chain with it
    primarySurface = nullptr;
  }
  backBuffer = nullptr;
  if (directDraw) {
    directDraw->Release();
    directDraw = nullptr;
  }
  // The record dies with this display: nobody may read it afterwards.
  if (PixelFormatPtr == &pixelFormat) PixelFormatPtr = nullptr;
}

int DDisplay::CreateLayer1(int videoMemory) { return CreateLayer(&layer1, videoMemory); }
int DDisplay::CreateLayer2(int videoMemory) { return CreateLayer(&layer2, videoMemory); }
int DDisplay::CreateLayer3(int videoMemory) { return CreateLayer(&layer3, videoMemory); }

int DDisplay::CreateLayer(IDirectDrawSurface4 **layer, int videoMemory) {
  DDSURFACEDESC2 desc = Desc();
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
  desc.dwWidth = width;
  desc.dwHeight = height;
  // With videoMemory set no placement is demanded, which leaves the choice of memory to
  // DirectDraw.
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | (videoMemory ? 0 : DDSCAPS_SYSTEMMEMORY);
  // The old layer goes first, so a failed call leaves the pointer null and not the previous
  // surface.
  if (*layer) {
    (*layer)->Release();
    *layer = nullptr;
  }
  if (!directDraw) return 0;
  if (FAILED(directDraw->CreateSurface(&desc, layer, nullptr))) {
    *layer = nullptr;
    return 0;
  }
  // Filled with its own key colour, the new layer starts out fully transparent to a source-keyed
  // blit.
  FillSurface16(*layer, TransparentColor);
  DDCOLORKEY key{TransparentColor, TransparentColor};
  (*layer)->SetColorKey(DDCKEY_SRCBLT, &key);
  return 1;
}

void DDisplay::Flip() {
  if (primarySurface && BackBufferCount != 0) primarySurface->Flip(nullptr, DDFLIP_WAIT);
}

// Restore brings back the memory but not the pixels, so the contents have to be drawn again. In a
// window primarySurface and backBuffer are the same surface and it is simply tested twice.
void DDisplay::RestoreSurfaces() {
  for (IDirectDrawSurface4 *s : {primarySurface, backBuffer, layer1, layer2, layer3})
    if (s && s->IsLost() != DD_OK) s->Restore();
  Flip();
}

void DDisplay::FillSurface16(IDirectDrawSurface4 *surface, DWORD value) {
  if (!surface) return;
  DDSURFACEDESC2 desc = Desc();
  if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  // The whole block of rows, padding included, in one run.
  uint64_t n = uint64_t(desc.dwHeight) * uint64_t(desc.lPitch > 0 ? desc.lPitch : 0);
  BYTE *bits = static_cast<BYTE *>(desc.lpSurface);
  // Only the low 16 bits of value are used. The length is in bytes: 480 rows of pitch 1280 make
  // 614400. A negative pitch gives length 0, so nothing is written.
  blit::Chosen().fill(bits, n, WORD(value));
  surface->Unlock(nullptr);
}

int DDisplay::CopySurface(IDirectDrawSurface4 *destination, IDirectDrawSurface4 *source) {
  if (!destination || !source) return 0;
  DDSURFACEDESC2 to = Desc(), from = Desc();
  if (FAILED(destination->Lock(nullptr, &to, DDLOCK_WAIT, nullptr))) return 0;
  if (FAILED(source->Lock(nullptr, &from, DDLOCK_WAIT, nullptr))) {
    // The first lock must not outlive a failure of the second.
    destination->Unlock(nullptr);
    return 0;
  }
  int copied = 0;
  // Both must hold 16-bit pixels; only the part of the source that fits
  // the destination is copied.
  if (to.ddpfPixelFormat.dwRGBBitCount == 16 && from.ddpfPixelFormat.dwRGBBitCount == 16) {
    DWORD rows = std::min(to.dwHeight, from.dwHeight);
    DWORD cols = std::min(to.dwWidth, from.dwWidth);
    BYTE *dst = static_cast<BYTE *>(to.lpSurface);
    const BYTE *src = static_cast<const BYTE *>(from.lpSurface);
    blit::Chosen().copyRows(dst, to.lPitch, src, from.lPitch, rows, cols);
    copied = 1;
  }
  destination->Unlock(nullptr);
  source->Unlock(nullptr);
  return copied;
}

PixelFormat *DDisplay::GetPixelFormat(IDirectDrawSurface4 *surface) {
  // Once built, the record is returned whatever surface is passed, even null.
  if (formatBuilt) return &pixelFormat;
  if (!surface) return nullptr;
  DDSURFACEDESC2 desc = Desc();
  desc.dwFlags = DDSD_PIXELFORMAT;
  if (FAILED(surface->GetSurfaceDesc(&desc))) return nullptr;
  const DDPIXELFORMAT &pf = desc.ddpfPixelFormat;
  // Only a 16-bit RGB surface has a layout this record can describe.
  if (!(pf.dwFlags & DDPF_RGB) || pf.dwRGBBitCount != 16 || !pf.dwRBitMask || !pf.dwGBitMask || !pf.dwBBitMask)
    return nullptr;
  // Pairs each mask with the fields it fills, so one loop serves all three channels.
  struct Channel {
    DWORD mask;
    WORD *outMask;
    BYTE *loss;
    BYTE *shift;
  } channels[3] = {{pf.dwRBitMask, &pixelFormat.redMask, &pixelFormat.redLoss, &pixelFormat.redShift},
                   {pf.dwGBitMask, &pixelFormat.greenMask, &pixelFormat.greenLoss, &pixelFormat.greenShift},
                   {pf.dwBBitMask, &pixelFormat.blueMask, &pixelFormat.blueLoss, &pixelFormat.blueShift}};
  for (Channel &c : channels) {
    // Dropping trailing zeros gives shift and width: 0x07E0 becomes 63 after 5 steps, hence loss
    // 2, and 0x7C00 becomes 31 after 10, hence loss 3. The test for zero ends the loop if no low
    // bits are set.
    DWORD m = c.mask & 0xFFFF;
    BYTE shift = 0;
    while (m && !(m & 1)) {
      m >>= 1;
      ++shift;
    }
    *c.shift = shift;
    *c.loss = m == 31 ? 3 : 2;
    *c.outMask = WORD(m << shift);
  }
  // Set only after all the fields are written; a request that failed earlier leaves it 0, and the
  // next one tries again.
  formatBuilt = 1;
  PixelFormatPtr = &pixelFormat;
  return &pixelFormat;
}

namespace {

// In 5-6-5, red 255, green 128 and blue 0 give 0xF800 | 0x0400 = 0xFC00, stored as 0x00, 0xFC.
void Pack16(const PixelFormat &pf, BYTE r, BYTE g, BYTE b, BYTE *out) {
  WORD pixel = WORD(((r >> pf.redLoss) << pf.redShift) | ((g >> pf.greenLoss) << pf.greenShift) |
                    ((b >> pf.blueLoss) << pf.blueShift));
  out[0] = BYTE(pixel);
  out[1] = BYTE(pixel >> 8);
}

}  // namespace

int DDisplay::PaletteToPixel16(const BYTE *index, BYTE *out, const BYTE *palette) {
  if (!primarySurface) return 0;
  PixelFormat *pf = GetPixelFormat(primarySurface);
  if (!pf) return 0;
  // Entries are four bytes each. The parameter hides the member of the same name, so the caller's
  // table is read, not the display's palette.
  const BYTE *entry = palette + 4 * index[0];
  Pack16(*pf, entry[0], entry[1], entry[2], out);
  return 1;
}

int DDisplay::BgrToPixel16(const BYTE *pixel, BYTE *out) {
  if (!primarySurface) return 0;
  PixelFormat *pf = GetPixelFormat(primarySurface);
  if (!pf) return 0;
  // The source bytes run blue, green, red, so they are passed in reverse.
  Pack16(*pf, pixel[2], pixel[1], pixel[0], out);
  return 1;
}
