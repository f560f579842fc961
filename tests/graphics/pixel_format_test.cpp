// The display's pixel-format record and its colour conversions.
#include <gtest/gtest.h>

#include "display.h"
#include "headless_display.h"
#include "options.h"

using testtools::HeadlessScreen;

namespace {

platform::DesktopConfig Desktop(int bpp, bool rgb555 = false) {
  platform::DesktopConfig c;
  c.bpp = bpp;
  c.rgb555 = rgb555;
  return c;
}

}  // namespace

TEST(PixelFormat, RecordsOf565And555Surfaces) {
  // In the expected record the masks run red, green, blue, but the shifts near the end run blue
  // first: 0, 5, 11 for 565. The colour 255, 128, 7 becomes 31 << 11 | 32 << 5 | 0 = 0xFC00 there,
  // and 31 << 10 | 16 << 5 | 0 = 0x7E00 on 555.
  struct Case {
    bool rgb555;
    PixelFormat expected;
    WORD paletteRgb;  // red 255, green 128, blue 7
  } cases[] = {
      {false, {0xF800, 0x07E0, 0x001F, 0, 3, 2, 3, 0, 0, 5, 11, 0}, 0xFC00},
      {true, {0x7C00, 0x03E0, 0x001F, 0, 3, 3, 3, 0, 0, 5, 10, 0}, 0x7E00},
  };
  for (const Case &c : cases) {
    HeadlessScreen screen(Desktop(16, c.rgb555));
    DDisplay display(screen.window, 640, 480, 16, 0);
    PixelFormat *pf = display.GetPixelFormat(display.primarySurface);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(std::memcmp(pf, &c.expected, sizeof(PixelFormat)), 0) << "555: " << c.rgb555;
    EXPECT_EQ(PixelFormatPtr, pf);
    EXPECT_EQ(display.formatBuilt, 1u);
    // Built once: another surface does not change it.
    IDirectDrawSurface4 *other = testtools::MakeSurface(display.directDraw, 4, 4, 32);
    EXPECT_EQ(display.GetPixelFormat(other), pf);
    EXPECT_EQ(std::memcmp(pf, &c.expected, sizeof(PixelFormat)), 0);
    other->Release();

    // Palette entries are four bytes with red first, so index 1 starts at byte 4. The bgr array
    // holds the same colour with blue first, and both conversions must agree.
    const BYTE palette[8] = {0, 0, 0, 0, 255, 128, 7, 0};
    const BYTE index = 1, bgr[3] = {7, 128, 255}, dark[4] = {7, 3, 7, 0}, zero = 0;
    BYTE out[2] = {0xAA, 0xAA};
    ASSERT_EQ(display.PaletteToPixel16(&index, out, palette), 1);
    EXPECT_EQ(out[0] | out[1] << 8, c.paletteRgb);
    out[0] = out[1] = 0xAA;
    ASSERT_EQ(display.BgrToPixel16(bgr, out), 1);
    EXPECT_EQ(out[0] | out[1] << 8, c.paletteRgb);
    ASSERT_EQ(display.PaletteToPixel16(&zero, out, dark), 1);
    EXPECT_EQ(out[0] | out[1] << 8, 0) << "every channel loses its low bits";
  }
}

TEST(PixelFormat, OnlySixteenBitRgbSurfacesGetARecord) {
  for (int bpp : {8, 24, 32}) {
    HeadlessScreen screen(Desktop(bpp));
    // The pointer is global and may still hold a value from elsewhere; clearing it makes the null
    // check below speak for this display alone.
    PixelFormatPtr = nullptr;
    DDisplay display(screen.window, 640, 480, bpp, 0);
    ASSERT_NE(display.primarySurface, nullptr);
    EXPECT_EQ(display.GetPixelFormat(display.primarySurface), nullptr) << bpp;
    EXPECT_EQ(display.formatBuilt, 0u);
    EXPECT_EQ(PixelFormatPtr, nullptr);
    BYTE out[2] = {0xAA, 0xAA};
    const BYTE bgr[3] = {1, 2, 3};
    EXPECT_EQ(display.BgrToPixel16(bgr, out), 0);
    EXPECT_EQ(out[0], 0xAA);
  }
}

TEST(PixelFormat, UnreadableDescriptionIsRetriedLater) {
  HeadlessScreen screen;
  DDisplay display(screen.window, 640, 480, 16, 0);
  platform::FailNextCall(platform::DDCall::GetSurfaceDesc);
  EXPECT_EQ(display.GetPixelFormat(display.primarySurface), nullptr);
  // A failed read must not mark the record as built, or the next call would return a format that
  // was never filled in.
  EXPECT_EQ(display.formatBuilt, 0u);
  EXPECT_NE(display.GetPixelFormat(display.primarySurface), nullptr);
}

TEST(PixelFormat, NoPrimaryMeansNoConversion) {
  HeadlessScreen screen;
  // The constructor still finishes when the primary surface cannot be made. Both conversions then
  // return 0 and leave the output bytes at 0xAA.
  platform::FailNextCall(platform::DDCall::CreateSurface);
  DDisplay display(screen.window, 640, 480, 16, 0);
  EXPECT_EQ(display.primarySurface, nullptr);
  const BYTE index = 0, palette[4] = {255, 255, 255, 0};
  BYTE out[2] = {0xAA, 0xAA};
  EXPECT_EQ(display.PaletteToPixel16(&index, out, palette), 0);
  EXPECT_EQ(display.BgrToPixel16(palette, out), 0);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xAA);
}

TEST(PixelFormat, PointerDoesNotOutliveItsDisplay) {
  HeadlessScreen screen;
  {
    DDisplay first(screen.window, 640, 480, 16, 0);
    ASSERT_NE(first.GetPixelFormat(first.primarySurface), nullptr);
    EXPECT_EQ(PixelFormatPtr, &first.pixelFormat);
  }
  // The pointer refers to a member of the display, so it would dangle if the destructor left it
  // set. Checking before the second display exists matters, since that one sets it again.
  EXPECT_EQ(PixelFormatPtr, nullptr);
  DDisplay second(screen.window, 640, 480, 16, 0);
  second.GetPixelFormat(second.primarySurface);
  EXPECT_EQ(PixelFormatPtr, &second.pixelFormat);
}
