// Test helpers for code that draws on the headless display: a fresh desktop
// and DirectDraw device per test, a window on it, surfaces made directly,
// and pixel access. Header-only: suites that use it link the platform's
// ddraw, user, gdi and screen layers themselves.
#pragma once

#include <ddraw.h>
#include <gtest/gtest.h>
#include <platform/directdraw.h>
#include <platform/gdi.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace testtools {

// A fresh desktop and device; the destructor checks that every DirectDraw
// and GDI object made during its life is gone.
class HeadlessScreen {
 public:
  explicit HeadlessScreen(const platform::DesktopConfig &desktop = platform::DesktopConfig(),
                          const platform::DirectDrawDevice &device = platform::DirectDrawDevice()) {
    platform::ResetDesktop(desktop);
    platform::ResetDirectDraw(device);
    gdiBefore_ = platform::LiveGdiObjects().total();
    window = platform::CreateDesktopWindowAt(100, 80, 640, 530);
  }
  ~HeadlessScreen() {
    platform::DestroyDesktopWindow(window);
    platform::ClearFaults();
    EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0) << "DirectDraw objects left alive";
    EXPECT_EQ(platform::LiveGdiObjects().total(), gdiBefore_) << "GDI objects left alive";
  }
  HeadlessScreen(const HeadlessScreen &) = delete;
  HeadlessScreen &operator=(const HeadlessScreen &) = delete;

  HWND window = nullptr;

 private:
  int gdiBefore_ = 0;
};

// A DirectDraw device at the normal cooperative level.
inline IDirectDraw4 *OpenDirectDraw() {
  IDirectDraw *first = nullptr;
  IDirectDraw4 *dd = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &first, nullptr))) return nullptr;
  first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void **>(&dd));
  first->Release();
  if (dd) dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  return dd;
}

inline DDSURFACEDESC2 SurfaceDesc() {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  return desc;
}

// An off-screen surface; bpp 0 takes the desktop's format, 8/16/24/32 an
// explicit one (16 in the 565 layout, 15 for 555).
inline IDirectDrawSurface4 *MakeSurface(IDirectDraw4 *dd, int width, int height, int bpp = 0,
                                        DWORD caps = DDSCAPS_SYSTEMMEMORY) {
  DDSURFACEDESC2 desc = SurfaceDesc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = DWORD(width);
  desc.dwHeight = DWORD(height);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | caps;
  if (bpp) {
    desc.dwFlags |= DDSD_PIXELFORMAT;
    DDPIXELFORMAT &pf = desc.ddpfPixelFormat;
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB | (bpp == 8 ? DDPF_PALETTEINDEXED8 : 0);
    pf.dwRGBBitCount = DWORD(bpp == 15 ? 16 : bpp);
    if (bpp == 16) pf.dwRBitMask = 0xF800, pf.dwGBitMask = 0x07E0, pf.dwBBitMask = 0x001F;
    if (bpp == 15) pf.dwRBitMask = 0x7C00, pf.dwGBitMask = 0x03E0, pf.dwBBitMask = 0x001F;
    if (bpp >= 24) pf.dwRBitMask = 0xFF0000, pf.dwGBitMask = 0xFF00, pf.dwBBitMask = 0xFF;
  }
  IDirectDrawSurface4 *s = nullptr;
  if (FAILED(dd->CreateSurface(&desc, &s, nullptr))) return nullptr;
  return s;
}

// Every byte of a surface's memory, rows one pitch apart (padding included).
struct SurfaceBytes {
  int width = 0, height = 0, bytesPerPixel = 0;
  LONG pitch = 0;
  std::vector<BYTE> bytes;
  DWORD Pixel(int x, int y) const {
    DWORD v = 0;
    const BYTE *p = bytes.data() + size_t(y) * pitch + size_t(x) * bytesPerPixel;
    for (int i = 0; i < bytesPerPixel; ++i) v |= DWORD(p[i]) << (8 * i);
    return v;
  }
};

inline SurfaceBytes ReadSurface(IDirectDrawSurface4 *s) {
  SurfaceBytes out;
  DDSURFACEDESC2 desc = SurfaceDesc();
  if (FAILED(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return out;
  out.width = int(desc.dwWidth);
  out.height = int(desc.dwHeight);
  out.bytesPerPixel = int(desc.ddpfPixelFormat.dwRGBBitCount / 8);
  out.pitch = desc.lPitch;
  const BYTE *p = static_cast<const BYTE *>(desc.lpSurface);
  out.bytes.assign(p, p + size_t(desc.lPitch) * desc.dwHeight);
  s->Unlock(nullptr);
  return out;
}

// Writes `value` into every byte of the surface's memory, padding included.
inline void FillBytes(IDirectDrawSurface4 *s, BYTE value) {
  DDSURFACEDESC2 desc = SurfaceDesc();
  if (FAILED(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  std::memset(desc.lpSurface, value, size_t(desc.lPitch) * desc.dwHeight);
  s->Unlock(nullptr);
}

inline void PutPixel(IDirectDrawSurface4 *s, int x, int y, DWORD value) {
  DDSURFACEDESC2 desc = SurfaceDesc();
  RECT r{x, y, x + 1, y + 1};
  if (FAILED(s->Lock(&r, &desc, DDLOCK_WAIT, nullptr))) return;
  int bytes = int(desc.ddpfPixelFormat.dwRGBBitCount / 8);
  for (int i = 0; i < bytes; ++i) static_cast<BYTE *>(desc.lpSurface)[i] = BYTE(value >> (8 * i));
  s->Unlock(nullptr);
}

inline DWORD PixelOf(IDirectDrawSurface4 *s, int x, int y) { return ReadSurface(s).Pixel(x, y); }

}  // namespace testtools
