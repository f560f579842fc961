// DImage: creation and its fall-back, clipping, the 50 % blends, pixel reads.
#include <gtest/gtest.h>

#include "headless_display.h"
#include "image.h"

using testtools::HeadlessScreen;

namespace {

// The "caps=..." of every CreateSurface logged.
std::vector<std::string> CreateAttempts() {
  // Reads the log since the last StartCallLog, in call order, so a test starts the log just before
  // the calls it checks.
  std::vector<std::string> out;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "CreateSurface") out.push_back(e.detail.substr(0, e.detail.find(' ')));
  return out;
}

// The destination and source rectangles of the logged Blt calls.
std::vector<std::string> Blits() {
  std::vector<std::string> out;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "Blt") out.push_back(e.detail.substr(0, e.detail.find(" flags")));
  return out;
}

platform::DesktopConfig Desktop(int bpp, bool rgb555 = false,
                                platform::PitchPolicy pitch = platform::PitchPolicy::Aligned) {
  platform::DesktopConfig c;
  c.bpp = bpp;
  c.rgb555 = rgb555;
  c.pitch = pitch;
  return c;
}

}  // namespace

TEST(Image, CreateTriesVideoMemoryThenSystemMemory) {
  platform::DirectDrawDevice noVideo;
  noVideo.videoMemory = 0;
  HeadlessScreen screen(platform::DesktopConfig(), noVideo);
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  {
    DImage image(dd);
    platform::StartCallLog();
    ASSERT_TRUE(image.Create(640, 480, 0));
    // 0x4040 is DDSCAPS_VIDEOMEMORY with DDSCAPS_OFFSCREENPLAIN, and 0x840 is DDSCAPS_SYSTEMMEMORY
    // with the same flag. Passing 0 lets Create fall back from the first to the second; a caller
    // that names one kind of memory does not get the other.
    EXPECT_EQ(CreateAttempts(), (std::vector<std::string>{"caps=0x4040", "caps=0x840"}));
    EXPECT_FALSE(platform::InVideoMemory(image.surface));
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.bitsPerPixel, 16);
    EXPECT_EQ(image.is565, 1);
    platform::StartCallLog();
    ASSERT_TRUE(image.Create(10, 10, DDSCAPS_SYSTEMMEMORY));
    EXPECT_EQ(CreateAttempts(), std::vector<std::string>{"caps=0x840"});
    EXPECT_EQ(platform::LiveDirectDrawObjects().surfaces, 1) << "the old surface is released";
    // A failed Create does not keep the previous surface: the pointer is null afterwards.
    EXPECT_FALSE(image.Create(10, 10, DDSCAPS_VIDEOMEMORY));
    EXPECT_EQ(image.surface, nullptr);
    image.Release();
    EXPECT_FALSE(image.Create(10, 10, 0)) << "a released image has no DirectDraw object";
  }
  {
    IDirectDrawSurface4 *s = testtools::MakeSurface(dd, 30, 20);
    // A borrowed image takes its size from the surface but leaves its depth at 0. It never owns
    // the surface: Create refuses, and Release leaves it alive for the s->Release() below.
    DImage borrowed(dd, s);
    EXPECT_EQ(borrowed.borrowed, 1);
    EXPECT_EQ(borrowed.width, 30);
    EXPECT_EQ(borrowed.height, 20);
    EXPECT_EQ(borrowed.bitsPerPixel, 0);
    EXPECT_FALSE(borrowed.Create(5, 5, 0));
    borrowed.Release();
    EXPECT_EQ(platform::LiveDirectDrawObjects().surfaces, 1) << "a borrowed surface is not released";
    s->Release();
    DImage empty(nullptr, s);
    EXPECT_EQ(empty.borrowed, 0);
  }
  dd->Release();
}

TEST(Image, BlitsAreClippedToTheDestination) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  DImage source(dd), target(dd);
  source.Create(100, 50, DDSCAPS_SYSTEMMEMORY);
  target.Create(640, 480, DDSCAPS_SYSTEMMEMORY);
  // A 100 x 50 source at (-10, -5) covers columns 0 to 89 and rows 0 to 44 of the target, and its
  // source rectangle starts at (10, 5), moved by the same amount. Positions that lie wholly
  // outside, however far, must lead to no Blt at all.
  struct Case {
    int x, y;
    std::vector<std::string> blits;
  } cases[] = {
      {-10, -5, {"(0,0,90,45) <- surface1 (10,5,100,50)"}},
      {600, 470, {"(600,470,640,480) <- surface1 (0,0,40,10)"}},
      {0, 0, {"(0,0,100,50) <- surface1 (0,0,100,50)"}},
      {641, 0, {}},
      {0, 481, {}},
      {-101, 0, {}},
      {-100, 0, {"(0,0,0,50) <- surface1 (100,0,100,50)"}},  // ends on the edge: empty, draws nothing
      {2000000000, 2000000000, {}},
      {-2000000000, 0, {}},
  };
  for (const Case &c : cases) {
    platform::StartCallLog();
    source.BltTo(&target, c.x, c.y, 0);
    EXPECT_EQ(Blits(), c.blits) << c.x << "," << c.y;
  }
  RECT r{20, 0, 120, 50};
  // The clipped rectangle is written back to the caller: ten columns hang off the left edge, so
  // left goes from 20 to 30. A caller that draws with the rectangle again must set it anew.
  source.BltRectTo(&target, -10, 0, &r, 0);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.right, 120);
  DImage nothing(dd);
  source.BltTo(&nothing, 0, 0, 0);
  source.BlendHalfTo(&nothing, 0, 0);
  source.Release();
  target.Release();
  dd->Release();
}

TEST(Image, HalfBlendsPerDepthAtOddPitches) {
  // Each side is halved with its low bits dropped, then the halves are added: 0xFFFF over itself
  // is 2 * 0x7BEF = 0xF7DE, slightly darker than white. A source of 0 leaves the target as it was
  // instead of halving it, and at 24 bits so does 0x010101, whose bytes all halve to 0.
  struct Case {
    int bpp;
    bool rgb555;
    DWORD source, dest, expected;
  } cases[] = {
      {16, false, 0xFFFF, 0x0000, 0x7BEF},
      {16, false, 0xFFFF, 0xFFFF, 0xF7DE},
      {16, false, 0, 0x1234, 0x1234},
      {16, true, 0x7FFF, 0x7FFF, 0x7BDE},
      {16, true, 0x7FFF, 0x0000, 0x3DEF},
      {24, false, 0x010101, 0x808080, 0x808080},
      {24, false, 0x000002, 0x000000, 0x000001},
      {24, false, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE},
      {32, false, 0xFFFFFFFF, 0, 0x7F7F7F7F},
      {32, false, 0, 0x55, 0x55},
  };
  // The distance from one row to the next varies with the pitch policy, so a blend that steps by
  // the width of 5 or 7 pixels instead of the pitch would land on the wrong ones.
  for (auto pitch : {platform::PitchPolicy::Tight, platform::PitchPolicy::Aligned, platform::PitchPolicy::Padded}) {
    for (const Case &c : cases) {
      HeadlessScreen screen(Desktop(c.bpp, c.rgb555, pitch));
      IDirectDraw4 *dd = testtools::OpenDirectDraw();
      {
        DImage source(dd), target(dd);
        ASSERT_TRUE(source.Create(5, 3, 0));
        ASSERT_TRUE(target.Create(7, 4, 0));
        for (int y = 0; y < 3; ++y)
          for (int x = 0; x < 5; ++x) testtools::PutPixel(source.surface, x, y, c.source);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 7; ++x) testtools::PutPixel(target.surface, x, y, c.dest);
        source.BlendHalfTo(&target, 3, 2);  // clipped to 4 x 2
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 7; ++x) {
            // Unclipped, the source would reach column 7 and row 4, one past the target on both
            // sides. Every pixel outside the overlap must keep its old value.
            DWORD want = x >= 3 && y >= 2 ? c.expected : c.dest;
            ASSERT_EQ(target.GetPixel(x, y), want)
                << c.bpp << " bits " << std::hex << c.source << " over " << c.dest << " at " << x << "," << y;
          }
      }
      dd->Release();
    }
  }
}

TEST(Image, BlendNeedsMatchingDepths) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  DImage source(dd);
  source.Create(4, 4, 0);
  source.Clear(0xFFFF);
  IDirectDrawSurface4 *wide = testtools::MakeSurface(dd, 4, 4, 32);
  IDirectDrawSurface4 *other = testtools::MakeSurface(dd, 4, 4, 15);
  for (IDirectDrawSurface4 *s : {wide, other}) {
    DImage target(dd, s);
    source.BlendHalfTo(&target, 0, 0);
    EXPECT_EQ(target.GetPixel(0, 0), 0u) << "a different layout is not blended";
    // A borrowed image has no depth of its own and blends nothing as a source.
    target.BlendHalfTo(&source, 0, 0);
    EXPECT_EQ(source.GetPixel(0, 0), 0xFFFFu);
  }
  wide->Release();
  other->Release();
  source.Release();
  dd->Release();
}

TEST(Image, GetPixelAtEveryDepth) {
  struct Case {
    int bpp;
    BYTE bytes[4];
    DWORD expected;
  } cases[] = {{8, {0x7A}, 0x7A},
               {16, {0x34, 0x12}, 0x1234},
               {24, {0x10, 0x20, 0x30}, 0x302010},
               {32, {0x10, 0x20, 0x30, 0x40}, 0x40302010}};
  for (const Case &c : cases) {
    HeadlessScreen screen(Desktop(c.bpp, false, platform::PitchPolicy::Tight));
    IDirectDraw4 *dd = testtools::OpenDirectDraw();
    {
      DImage image(dd);
      ASSERT_TRUE(image.Create(3, 2, 0));
      DDSURFACEDESC2 desc = testtools::SurfaceDesc();
      // This is the last pixel of the image. At 24 bits it has three bytes, so a GetPixel that
      // read four would go beyond it.
      RECT last{2, 1, 3, 2};
      // Locking a rectangle returns the address of its top left corner, so the copy lands directly
      // on pixel (2, 1). The lowest byte comes first: 0x10, 0x20, 0x30 reads as 0x302010.
      ASSERT_EQ(image.surface->Lock(&last, &desc, DDLOCK_WAIT, nullptr), DD_OK);
      std::memcpy(desc.lpSurface, c.bytes, size_t(c.bpp / 8));
      image.surface->Unlock(nullptr);
      EXPECT_EQ(image.GetPixel(2, 1), c.expected) << c.bpp;
      EXPECT_EQ(image.GetPixel(0, 0), 0u);
      for (auto outside : {std::make_pair(3, 0), std::make_pair(0, 2), std::make_pair(-1, 0), std::make_pair(0, -1)})
        EXPECT_EQ(image.GetPixel(outside.first, outside.second), 0u) << c.bpp;
      platform::FailNextCall(platform::DDCall::Lock);
      // 0 is also a valid pixel value, so a caller cannot tell a failed lock from a black pixel.
      EXPECT_EQ(image.GetPixel(2, 1), 0u) << "no lock, no pixel";
    }
    dd->Release();
  }
}

TEST(Image, ClearColourKeyAndGdiCopies) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  DImage a(dd), b(dd);
  a.Create(8, 8, 0);
  b.Create(8, 8, 0);
  a.Clear(0xF800);
  EXPECT_EQ(a.GetPixel(7, 7), 0xF800u);
  a.SetColorKey(0xF800);
  DDCOLORKEY key{};
  ASSERT_EQ(a.surface->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  EXPECT_EQ(key.dwColorSpaceLowValue, 0xF800u);
  EXPECT_EQ(key.dwColorSpaceHighValue, 0xF800u);
  EXPECT_EQ(b.BltFromImage(&a, SRCCOPY), 1);
  EXPECT_EQ(b.GetPixel(3, 3), 0xF800u);
  HDC screenDc = GetDC(screen.window);
  EXPECT_EQ(b.DrawToDC(screenDc, SRCCOPY), 1);
  // With b cleared, any red found afterwards must have come from the window. The copy is 4 x 4, so
  // (3, 3) is its last pixel and (4, 4) stays 0.
  b.Clear(0);
  EXPECT_EQ(b.CopyFromDC(screenDc, 4, 4, SRCCOPY), 1);
  ReleaseDC(screen.window, screenDc);
  EXPECT_EQ(b.GetPixel(3, 3), 0xF800u);
  EXPECT_EQ(b.GetPixel(4, 4), 0u);
  platform::LoseSurface(a.surface);
  a.Restore();
  EXPECT_EQ(a.surface->IsLost(), DD_OK);
  if (platform::FontFilesAvailable()) {
    b.Clear(0);
    b.DrawNumber(0, 0, RGB(255, 255, 255), -7);
    bool inked = false;
    // The shape of the digits depends on the font, so one white pixel anywhere is enough.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) inked = inked || b.GetPixel(x, y) == 0xFFFF;
    EXPECT_TRUE(inked);
  }
  // The destructors of a and b run after dd->Release(), so both give up their surfaces here first.
  // Tests with an inner scope get the same order from the scope.
  a.Release();
  b.Release();
  dd->Release();
}
