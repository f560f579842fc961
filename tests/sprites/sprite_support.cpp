#include "sprite_support.h"

#include <gtest/gtest.h>
#include <platform/directdraw.h>
#include <platform/screen.h>
#include <platform/window.h>

#include <cstring>
#include <functional>

namespace spritetest {

Screen::Screen(bool is565) : is565_(is565) {
  platform::DesktopConfig config;
  config.width = 640;
  config.height = 480;
  config.rgb555 = !is565;
  EXPECT_TRUE(platform::ResetDesktop(config));
  platform::ResetDirectDraw();
  window_ = platform::CreateDesktopWindowAt(0, 0, 640, 480);
  display_ = new DDisplay(window_, 640, 480, 16, 0);
  EXPECT_NE(display_->primarySurface, nullptr);
  EXPECT_NE(display_->GetPixelFormat(display_->primarySurface), nullptr);
}

Screen::~Screen() {
  for (IDirectDrawSurface4 *surface : surfaces_) surface->Release();
  delete display_;
  platform::DestroyDesktopWindow(window_);
  platform::ResetDirectDraw();
}

IDirectDrawSurface4 *Screen::MakeSurface(int width, int height) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = DWORD(width);
  desc.dwHeight = DWORD(height);
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  IDirectDrawSurface4 *surface = nullptr;
  if (!display_->directDraw || FAILED(display_->directDraw->CreateSurface(&desc, &surface, nullptr)) || !surface) {
    ADD_FAILURE() << "no surface";
    return nullptr;
  }
  surfaces_.push_back(surface);
  FillPattern(surface);
  return surface;
}

namespace {

// Calls visit(x, y, pixel address) for every pixel of the locked surface.
void EachPixel(IDirectDrawSurface4 *surface, const std::function<void(int, int, BYTE *)> &visit, int *width = nullptr,
               int *height = nullptr) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  ASSERT_TRUE(SUCCEEDED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)));
  BYTE *bits = static_cast<BYTE *>(desc.lpSurface);
  for (DWORD y = 0; y < desc.dwHeight; ++y)
    for (DWORD x = 0; x < desc.dwWidth; ++x) visit(int(x), int(y), bits + y * desc.lPitch + 2 * x);
  surface->Unlock(nullptr);
  if (width) *width = int(desc.dwWidth);
  if (height) *height = int(desc.dwHeight);
}

}  // namespace

void Screen::Fill(IDirectDrawSurface4 *surface, WORD value) {
  EachPixel(surface, [&](int, int, BYTE *p) { std::memcpy(p, &value, 2); });
}

void Screen::FillPattern(IDirectDrawSurface4 *surface) {
  EachPixel(surface, [](int x, int y, BYTE *p) {
    const WORD v = WORD(0x8000 | (y * 131 + x * 7));
    std::memcpy(p, &v, 2);
  });
}

Picture Screen::Read(IDirectDrawSurface4 *surface) {
  Picture picture;
  std::vector<WORD> pixels;
  EachPixel(
      surface,
      [&](int, int, BYTE *p) {
        WORD v;
        std::memcpy(&v, p, 2);
        pixels.push_back(v);
      },
      &picture.width, &picture.height);
  picture.pixels = std::move(pixels);
  return picture;
}

}  // namespace spritetest
