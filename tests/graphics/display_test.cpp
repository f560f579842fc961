// The display: construction windowed and full screen, failing steps,
// release order, layers, flip and restore, whole-surface fill and copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "display.h"
#include "headless_display.h"
#include "kernels.h"
#include "options.h"

using platform::DDCall;
using testtools::HeadlessScreen;

namespace {

// The display changes engine options (a window sets the back-buffer count to
// 0); every test of this suite starts from their defaults.
class RestoreEngineOptions : public ::testing::EmptyTestEventListener {
  // Runs before each test of the whole program, whatever its suite, as a listener is not tied to
  // one.
  void OnTestStart(const ::testing::TestInfo &) override {
    BackBufferCount = 1;
    UseMmx = 0;
    TransparentColor = 0;
  }
};
// The initialiser runs with the other static ones, which puts the listener in place before the
// first test; the listener list then owns the object.
const bool kRestoring = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreEngineOptions);
  return true;
}();

// "method detail" of every logged call but reference counting.
std::vector<std::string> Calls() {
  std::vector<std::string> out;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method != "AddRef" && e.method != "Release")
      out.push_back(e.method + (e.detail.empty() ? "" : " " + e.detail));
  return out;
}

bool Contains(const std::vector<std::string> &calls, const std::string &prefix) {
  // rfind from position 0 finds the prefix at the very start or not at all, so details after the
  // method name don't matter.
  return std::any_of(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
}

// Reads what the desktop shows, not a surface: two bytes per pixel, low byte first, so it holds
// for 16-bit desktops.
WORD Visible(int x, int y) {
  platform::Framebuffer f = platform::DesktopFramebuffer();
  return WORD(f.bits[y * f.pitch + 2 * x] | f.bits[y * f.pitch + 2 * x + 1] << 8);
}

}  // namespace

TEST(Display, WindowedUsesTheDesktopWithAClipper) {
  HeadlessScreen screen;
  // A count other than 0, so the check below shows that the windowed constructor resets it.
  BackBufferCount = 2;
  platform::StartCallLog();
  DDisplay display(screen.window, 640, 480, 16, 0);
  platform::StopCallLog();
  std::vector<std::string> calls = Calls();
  // Level 0x8 is DDSCL_NORMAL, which leaves the desktop its mode. Caps 0x4200 is a primary
  // surface, 0x200, in video memory, 0x4000, without the flip and complex bits of a chain.
  std::vector<std::string> expected = {"DirectDrawCreate",        "QueryInterface",
                                       "SetCooperativeLevel 0x8", "CreateSurface caps=0x4200 -> surface1 video",
                                       "CreateClipper clipper1",  "SetHWnd",
                                       "SetClipper clipper1"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(BackBufferCount, 0);
  // With no chain, drawing to backBuffer goes straight to the primary surface.
  EXPECT_EQ(display.backBuffer, display.primarySurface);
  ASSERT_NE(display.clipper, nullptr);
  HWND bound = nullptr;
  display.clipper->GetHWnd(&bound);
  EXPECT_EQ(bound, screen.window);
  EXPECT_EQ(display.palette, nullptr);
  EXPECT_EQ(display.charWidth, 10);
  platform::StartCallLog();
  display.Flip();
  EXPECT_FALSE(Contains(Calls(), "Flip")) << "a window never flips";
}

TEST(Display, FullScreenFallsBackToFewerBackBuffers) {
  platform::DirectDrawDevice device;
  device.maxBackBuffers = 1;
  HeadlessScreen screen(platform::DesktopConfig(), device);
  BackBufferCount = 2;
  platform::StartCallLog();
  DDisplay display(screen.window, 640, 480, 16, 1);
  // The order is exact. Caps 0x4218 adds flip, 0x10, and complex, 0x8. The device refuses two back
  // buffers, hence a first CreateSurface without a result; the constructor tries again with one
  // and leaves that number in BackBufferCount.
  std::vector<std::string> expected = {"DirectDrawCreate",
                                       "QueryInterface",
                                       "SetCooperativeLevel 0x11",
                                       "SetDisplayMode 640x480x16",
                                       "CreateSurface caps=0x4218 backbuffers=2",
                                       "CreateSurface caps=0x4218 backbuffers=1 -> surface1 video",
                                       "GetAttachedSurface 0x4 -> surface2"};
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(BackBufferCount, 1);
  EXPECT_EQ(display.clipper, nullptr);
  ASSERT_NE(display.backBuffer, nullptr);
  EXPECT_NE(display.backBuffer, display.primarySurface);
  // The pixel is written to the back buffer and looked for on the desktop, so it takes the Flip to
  // get it there.
  testtools::PutPixel(display.backBuffer, 3, 3, 0xBEEF);
  display.Flip();
  EXPECT_EQ(Visible(3, 3), 0xBEEF);
}

TEST(Display, FullScreenWithoutBackBuffers) {
  HeadlessScreen screen;
  BackBufferCount = 0;
  DDisplay display(screen.window, 800, 600, 16, 1);
  ASSERT_NE(display.primarySurface, nullptr);
  EXPECT_EQ(display.backBuffer, display.primarySurface);
  EXPECT_EQ(display.clipper, nullptr);
  // With the back buffer and the primary surface the same, Flip must not reach DirectDraw.
  platform::StartCallLog();
  display.Flip();
  EXPECT_TRUE(Calls().empty());
}

TEST(Display, EveryFailingStepEndsTheConstruction) {
  // The three flags tell which pointers are set after the failure. A failed SetPalette, for
  // instance, still leaves the palette object, and a failed clipper leaves the primary surface and
  // back buffer in place.
  struct Case {
    const char *what;
    int fullScreen, depth;
    DDCall call;
    int skip;
    bool primary, back, palette;
  } cases[] = {
      {"create", 0, 16, DDCall::DirectDrawCreate, 0, false, false, false},
      {"query", 0, 16, DDCall::QueryInterface, 0, false, false, false},
      {"level", 0, 16, DDCall::SetCooperativeLevel, 0, false, false, false},
      {"mode", 1, 16, DDCall::SetDisplayMode, 0, false, false, false},
      {"primary", 0, 16, DDCall::CreateSurface, 0, false, false, false},
      {"chain at 2 then twice at 1", 1, 16, DDCall::CreateSurface, 0, false, false, false},
      {"attached back buffer", 1, 16, DDCall::GetAttachedSurface, 0, true, false, false},
      {"palette", 0, 8, DDCall::CreatePalette, 0, true, true, false},
      {"set palette", 0, 8, DDCall::SetPalette, 0, true, true, true},
      {"clipper (not decisive)", 0, 16, DDCall::CreateClipper, 0, true, true, false},
  };
  for (const Case &c : cases) {
    platform::DesktopConfig desktop;
    desktop.bpp = c.depth;
    HeadlessScreen screen(desktop);
    BackBufferCount = 2;
    platform::FailNextCall(c.call);
    // At a count of 2 the constructor tries CreateSurface three times, once with two back buffers
    // and twice with one, so three failures are needed before it gives up.
    if (std::string(c.what) == "chain at 2 then twice at 1") {
      platform::FailNextCall(c.call);
      platform::FailNextCall(c.call);
    }
    DDisplay display(screen.window, 640, 480, c.depth, c.fullScreen);
    EXPECT_EQ(display.primarySurface != nullptr, c.primary) << c.what;
    EXPECT_EQ(display.backBuffer != nullptr, c.back) << c.what;
    EXPECT_EQ(display.palette != nullptr, c.palette) << c.what;
    if (c.call == DDCall::CreateClipper) {
      EXPECT_EQ(display.clipper, nullptr);
    }
    // Layers need a device at a cooperative level.
    bool canLayer = display.directDraw && c.call != DDCall::SetCooperativeLevel;
    // A missing primary surface does not rule out layers: as long as directDraw is set, the mode
    // and primary cases still expect 1.
    EXPECT_EQ(display.CreateLayer1(0), canLayer ? 1 : 0) << c.what;
  }
}

TEST(Display, ReleasesInOrderAndLeavesNothingBehind) {
  platform::DesktopConfig eight;
  eight.bpp = 8;
  // Eight bits, because a palette is made at that depth and not at 16.
  HeadlessScreen screen(eight);
  std::vector<std::string> names;
  {
    DDisplay display(screen.window, 320, 200, 8, 0);
    ASSERT_NE(display.palette, nullptr);
    display.CreateLayer1(0);
    display.CreateLayer2(0);
    display.CreateLayer3(0);
    // Names are taken while the objects live, in the order in which they should go: layers first,
    // the DirectDraw object at the end.
    for (IUnknown *o :
         std::initializer_list<IUnknown *>{display.layer3, display.layer2, display.layer1, display.palette,
                                           display.clipper, display.primarySurface, display.directDraw})
      names.push_back(platform::ObjectName(o));
    // Started as the last thing in the block, so that the log holds what the display's destructor
    // does.
    platform::StartCallLog();
  }
  // The order in which the display lets go of each object (the primary
  // surface then drops its own references to the clipper and palette).
  std::vector<std::string> released;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "Release" && std::find(released.begin(), released.end(), e.object) == released.end())
      released.push_back(e.object);
  EXPECT_EQ(released, names);
  EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0);
}

TEST(Display, LayersAreFilledAndKeyedWithTheTransparentColour) {
  HeadlessScreen screen;
  // Has to come before the layer is made, which takes its fill and its key from this colour.
  SetTransparentColor(0xF81F);
  DDisplay display(screen.window, 640, 480, 16, 0);
  ASSERT_EQ(display.CreateLayer1(0), 1);
  // This pointer is good until CreateLayer1 is called again, which lets go of the surface.
  IDirectDrawSurface4 *first = display.layer1;
  DDSURFACEDESC2 desc = testtools::SurfaceDesc();
  first->GetSurfaceDesc(&desc);
  EXPECT_EQ(desc.dwWidth, 640u);
  EXPECT_EQ(desc.dwHeight, 480u);
  EXPECT_FALSE(platform::InVideoMemory(first));
  testtools::SurfaceBytes bytes = testtools::ReadSurface(first);
  // Steps of 7 and 3 keep the check short. They miss the last row, 479 = 7 * 68 + 3, so its last
  // pixel is read separately.
  for (int y = 0; y < 480; y += 7)
    for (int x = 0; x < 640; x += 3) ASSERT_EQ(bytes.Pixel(x, y), 0xF81Fu);
  EXPECT_EQ(bytes.Pixel(639, 479), 0xF81Fu);
  DDCOLORKEY key{};
  ASSERT_EQ(first->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0xF81Fu);
  EXPECT_EQ(key.dwColorSpaceHighValue, 0xF81Fu);
  ASSERT_EQ(display.CreateLayer1(1), 1);
  EXPECT_TRUE(platform::InVideoMemory(display.layer1));
  // Two are left: the primary surface and the new layer.
  EXPECT_EQ(platform::LiveDirectDrawObjects().surfaces, 2) << "the old layer is gone";
  platform::FailNextCall(DDCall::CreateSurface);
  EXPECT_EQ(display.CreateLayer2(0), 0);
  EXPECT_EQ(display.layer2, nullptr);
  SetTransparentColor(0);
}

TEST(Display, RestoreSurfacesRestoresWhatIsLostThenFlips) {
  HeadlessScreen screen;
  // Full screen with one back buffer, because Flip makes no DirectDraw call without one.
  BackBufferCount = 1;
  DDisplay display(screen.window, 640, 480, 16, 1);
  display.CreateLayer1(0);
  display.CreateLayer2(0);
  platform::StartCallLog();
  display.RestoreSurfaces();
  std::vector<std::string> calls = Calls();
  EXPECT_FALSE(Contains(calls, "Restore"));
  EXPECT_TRUE(Contains(calls, "Flip"));
  platform::LoseSurface(display.layer2);
  platform::StartCallLog();
  display.RestoreSurfaces();
  EXPECT_EQ(display.layer2->IsLost(), DD_OK);
  // One surface was lost, so one Restore is expected, on that object; the rest are left alone.
  int restores = 0;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "Restore") {
      ++restores;
      EXPECT_EQ(e.object, platform::ObjectName(display.layer2));
    }
  EXPECT_EQ(restores, 1);
}

TEST(Display, FillEveryPixelAtEveryPitchWithAndWithoutMmx) {
  for (auto policy : {platform::PitchPolicy::Tight, platform::PitchPolicy::Aligned, platform::PitchPolicy::Padded}) {
    platform::DesktopConfig desktop;
    desktop.pitch = policy;
    HeadlessScreen screen(desktop);
    DDisplay display(screen.window, 640, 480, 16, 0);
    // An MMX register holds four 16-bit pixels. These widths leave remainders of 0, 1, 2 and 3,
    // and the smallest are below one register.
    for (int width : {1, 2, 3, 4, 5, 7, 9, 13, 640}) {
      std::vector<BYTE> results[2];
      for (int mmx = 0; mmx < 2; ++mmx) {
        IDirectDrawSurface4 *s = testtools::MakeSurface(display.directDraw, width, 3);
        // A pixel the fill misses keeps 0xEEEE and fails the check.
        testtools::FillBytes(s, 0xEE);
        UseMmx = mmx;
        const trace::Since sections(blit::MmxSectionsRun);
        // Only the low 16 bits of the colour count: 0xAB1234 fills with 0x1234.
        display.FillSurface16(s, 0xAB1234);
        EXPECT_EQ(sections(), uint64_t(mmx));
        testtools::SurfaceBytes b = testtools::ReadSurface(s);
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < width; ++x) ASSERT_EQ(b.Pixel(x, y), 0x1234u) << width << " " << int(policy);
        results[mmx] = b.bytes;
        s->Release();
      }
      EXPECT_EQ(results[0], results[1]) << "MMX and plain fills differ at width " << width;
    }
  }
  UseMmx = 0;
}

TEST(Display, CopyEveryPixelThatFitsWithAndWithoutMmx) {
  for (auto policy : {platform::PitchPolicy::Tight, platform::PitchPolicy::Aligned, platform::PitchPolicy::Padded}) {
    platform::DesktopConfig desktop;
    desktop.pitch = policy;
    HeadlessScreen screen(desktop);
    DDisplay display(screen.window, 640, 480, 16, 0);
    // The source is smaller than, equal to or larger than the destination, or mixed: 13 x 5 onto 6
    // x 9 copies 6 x 5 pixels and leaves rows 5 to 8 as they were.
    struct Size {
      int sw, sh, dw, dh;
    } sizes[] = {{5, 3, 9, 4}, {7, 2, 7, 2}, {8, 4, 3, 2}, {640, 4, 700, 4}, {1, 1, 1, 1}, {13, 5, 6, 9}};
    for (const Size &z : sizes) {
      std::vector<BYTE> results[2];
      for (int mmx = 0; mmx < 2; ++mmx) {
        IDirectDrawSurface4 *src = testtools::MakeSurface(display.directDraw, z.sw, z.sh);
        IDirectDrawSurface4 *dst = testtools::MakeSurface(display.directDraw, z.dw, z.dh);
        // Each source pixel has its own number, at most 4 * 1000 + 13 = 4013 with these sizes,
        // never 0 nor the 0xEEEE of the background, so a shifted row or column shows at once.
        for (int y = 0; y < z.sh; ++y)
          for (int x = 0; x < z.sw; ++x) testtools::PutPixel(src, x, y, DWORD(y * 1000 + x + 1));
        testtools::FillBytes(dst, 0xEE);
        UseMmx = mmx;
        const trace::Since sections(blit::MmxSectionsRun);
        EXPECT_EQ(display.CopySurface(dst, src), 1);
        EXPECT_EQ(sections(), uint64_t(mmx));
        testtools::SurfaceBytes b = testtools::ReadSurface(dst);
        for (int y = 0; y < z.dh; ++y)
          for (int x = 0; x < z.dw; ++x) {
            DWORD want = x < z.sw && y < z.sh ? DWORD(y * 1000 + x + 1) : 0xEEEE;
            ASSERT_EQ(b.Pixel(x, y), want) << z.sw << "x" << z.sh << " onto " << z.dw << "x" << z.dh;
          }
        // Padding bytes stay as they were.
        for (int y = 0; y < z.dh; ++y)
          for (LONG i = 2 * z.dw; i < b.pitch; ++i) ASSERT_EQ(b.bytes[y * b.pitch + i], 0xEE);
        results[mmx] = b.bytes;
        src->Release();
        dst->Release();
      }
      EXPECT_EQ(results[0], results[1]);
    }
  }
  UseMmx = 0;
}

TEST(Display, FillAndCopyUnlockOnlyWhatTheyLocked) {
  HeadlessScreen screen;
  DDisplay display(screen.window, 640, 480, 16, 0);
  IDirectDrawSurface4 *a = testtools::MakeSurface(display.directDraw, 8, 8);
  IDirectDrawSurface4 *b = testtools::MakeSurface(display.directDraw, 8, 8);
  for (int failing = 0; failing < 2; ++failing) {
    // Filled before the failure is armed, so that the fill does not use it up.
    testtools::FillBytes(a, 0x11);
    // The last argument is the number of locks let through before one fails. At 0 the first lock
    // fails and nothing may be unlocked; at 1 the destination is locked, the source fails, and the
    // destination needs its one Unlock.
    platform::FailNextCall(DDCall::Lock, DDERR_SURFACELOST, failing);
    platform::StartCallLog();
    EXPECT_EQ(display.CopySurface(a, b), 0);
    int unlocks = 0;
    for (const platform::DDLogEntry &e : platform::CallLog())
      if (e.method == "Unlock") {
        ++unlocks;
        EXPECT_EQ(e.result, DD_OK);
      }
    EXPECT_EQ(unlocks, failing) << "only the destination was locked";
    EXPECT_EQ(testtools::PixelOf(a, 0, 0), 0x1111u);
  }
  platform::FailNextCall(DDCall::Lock);
  display.FillSurface16(a, 0);
  EXPECT_EQ(testtools::PixelOf(a, 0, 0), 0x1111u);
  EXPECT_EQ(display.CopySurface(a, a), 0) << "a surface cannot be its own source";
  IDirectDrawSurface4 *deep = testtools::MakeSurface(display.directDraw, 8, 8, 32);
  EXPECT_EQ(display.CopySurface(a, deep), 0) << "16-bit surfaces only";
  // Surfaces go before the display, whose DirectDraw object made them.
  deep->Release();
  a->Release();
  b->Release();
}
