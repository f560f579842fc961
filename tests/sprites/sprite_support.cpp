/*
 * Builds the inputs and the drawing environment for sprite tests and reads results back as pixel
 * vectors. SheetFile16 turns frame descriptions into a 16-bit PKX file in memory, taking its
 * pixels from SpecPixel and SpecTransparent, so a test can call the same two functions to work out
 * what it expects. LoadFromMemory then loads one image of such a file. Screen owns the headless
 * window, the display on it and the surfaces it hands out, and tears them down in that dependency
 * order.
 */
#include "sprite_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "blend_tables.h"
#include "pkx_writer.h"

namespace spritetest {

WORD SpecPixel(const FrameSpec &frame, int x, int y) {
  // Packs seed, y and x into separate digits, so x and y must stay below 64 and seed below 16.
  // Seed 1 at (2, 3) gives 4096 + 192 + 2 = 4290, while x = 64 in row 0 would collide with x = 0
  // in row 1.
  const unsigned i = unsigned(frame.seed) * 4096u + unsigned(y) * 64u + unsigned(x);
  return WORD((i * 40503u + 12345u) & 0xFFFF);  // an odd multiplier: distinct for every i below 65536
}

bool SpecTransparent(const FrameSpec &frame, int x, int y) { return frame.mask && frame.mask(x, y); }

std::vector<uint8_t> SheetFile16(const std::vector<FrameSpec> &frames, bool runLength) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 16;
  spec.runLength = runLength ? 1 : 0;
  for (const FrameSpec &frame : frames) {
    testtools::PkxImageSpec image;
    image.width = frame.width;
    image.height = frame.height;
    image.hotX = frame.hotX;
    image.hotY = frame.hotY;
    std::vector<uint8_t> pixels;
    std::vector<bool> transparent;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        const WORD v = SpecPixel(frame, x, y);
        // Low byte first, the order in which a little-endian WORD lies in memory.
        pixels.push_back(uint8_t(v));
        pixels.push_back(uint8_t(v >> 8));
        // A raw sheet ignores the mask: its pixels all count as opaque.
        transparent.push_back(runLength && SpecTransparent(frame, x, y));
      }
    image.data =
        runLength ? testtools::RunLengthRows(pixels.data(), frame.width, frame.height, 2, transparent) : pixels;
    spec.images.push_back(image);
  }
  return testtools::MakePkx(spec);
}

int LoadFromMemory(CPkxImage *image, const std::vector<uint8_t> &file, int index) {
  PkxMemorySource source(file.data(), file.size());
  return image->LoadFrame(&source, index);
}

namespace {

platform::DesktopConfig Desktop(bool is565) {
  platform::DesktopConfig config;
  config.rgb555 = !is565;
  return config;
}

}  // namespace

Screen::Screen(bool is565) : is565_(is565), headless_(Desktop(is565)) {
  display_ = new DDisplay(headless_.window, 640, 480, 16, 0);
  // A constructor cannot use the ASSERT macros, which return from the function, so a failure here
  // is recorded and construction goes on.
  EXPECT_NE(display_->primarySurface, nullptr);
  EXPECT_NE(display_->GetPixelFormat(display_->primarySurface), nullptr);
  EXPECT_EQ(BuildBlendTables(display_), 1);
}

Screen::~Screen() {
  // The surfaces were created from the display's DirectDraw object, so they go first. headless_ is
  // a member and is destroyed after this body, when its check for leftover objects can pass.
  images_.clear();
  delete display_;
}

IDirectDrawSurface4 *Screen::MakeSurface(int width, int height) {
  images_.push_back(std::make_unique<DImage>(display_->directDraw));
  if (!images_.back()->Create(width, height, DDSCAPS_SYSTEMMEMORY)) {
    // The test is marked as failed but keeps running, so the caller still has to cope with the
    // null.
    ADD_FAILURE() << "no surface";
    return nullptr;
  }
  FillPattern(images_.back()->surface);
  return images_.back()->surface;
}

namespace {

// Calls visit(x, y, pixel address) for every pixel of the locked surface.
void EachPixel(IDirectDrawSurface4 *surface, const std::function<void(int, int, BYTE *)> &visit, int *width = nullptr,
               int *height = nullptr) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // On failure ASSERT_TRUE returns from this function only: no pixel is visited, width and height
  // stay unset, and the caller carries on.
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
    // The top bit is set in each value, so no pattern pixel is 0; (1, 1) gives 0x8000 | 138 =
    // 0x808A.
    const WORD v = WORD(0x8000 | (y * 131 + x * 7));
    std::memcpy(p, &v, 2);
  });
}

Picture Screen::Read(IDirectDrawSurface4 *surface) {
  const testtools::SurfaceBytes bytes = testtools::ReadSurface(surface);
  Picture picture;
  picture.width = bytes.width;
  picture.height = bytes.height;
  for (int y = 0; y < bytes.height; ++y)
    for (int x = 0; x < bytes.width; ++x) picture.pixels.push_back(WORD(bytes.Pixel(x, y)));
  return picture;
}

}  // namespace spritetest
