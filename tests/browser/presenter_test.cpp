// The DirectDraw presenter: the step its start-up fails at, and the back
// buffer shown in the window's client area.
#include "presenter.h"

#include "browser_support.h"

namespace browsertest {
namespace {

using platform::DDCall;

// Fills the whole surface: a null destination rectangle means all of it, and DDBLT_COLORFILL takes
// the colour from dwFillColor in the surface's own pixel format, so callers pass 16-bit values.
void FillSurface(IDirectDrawSurface7 *surface, DWORD color) {
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = color;
  surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

TEST(Presenter, StartUpReportsTheFailingStep) {
  struct Case {
    DDCall call;
    int skip;
    int step;
  };
  const Case cases[] = {
      {DDCall::DirectDrawCreate, 0, 1}, {DDCall::SetCooperativeLevel, 0, 2},
      {DDCall::CreateSurface, 0, 3},    {DDCall::CreateClipper, 0, 4},
      {DDCall::SetHWnd, 0, 5},          {DDCall::SetClipper, 0, 6},
  };
  for (const Case &c : cases) {
    Screen screen;
    HWND window = platform::CreateDesktopWindowAt(50, 40, 300, 200);
    // Armed before Init(), since the start-up calls are made there; skip is how many calls of that
    // kind go through first.
    platform::FailNextCall(c.call, DDERR_GENERIC, c.skip);
    {
      // The inner scope destroys the presenter while its window still exists.
      DirectDraw presenter(window);
      EXPECT_EQ(presenter.Init(), c.step);
      EXPECT_FALSE(presenter.Ready());
      EXPECT_FALSE(presenter.Present());
    }
    platform::DestroyDesktopWindow(window);
  }
  {
    // The back buffer: video memory, then system memory, both refused.
    Screen screen;
    platform::DirectDrawDevice device;
    // With no video memory the second CreateSurface fails by itself. Skipping two calls then puts
    // the injected failure on the third, the system memory attempt, so Init() gives 8 and not the
    // 3 of a refused primary surface.
    device.videoMemory = 0;
    platform::ResetDirectDraw(device);
    HWND window = platform::CreateDesktopWindowAt(50, 40, 300, 200);
    platform::FailNextCall(DDCall::CreateSurface, DDERR_OUTOFMEMORY, 2);  // primary, video, system
    {
      DirectDraw presenter(window);
      EXPECT_EQ(presenter.Init(), 8);
    }
    platform::DestroyDesktopWindow(window);
  }
}

TEST(Presenter, ShowsTheBackBufferInTheClientAreaOnly) {
  Screen screen;
  HWND window = platform::CreateDesktopWindowAt(50, 40, 300, 200);
  {
    DirectDraw presenter(window);
    ASSERT_EQ(presenter.Init(), 0);
    EXPECT_TRUE(presenter.Ready());
    EXPECT_EQ(presenter.ScreenWidth(), 1024);
    EXPECT_EQ(presenter.ScreenHeight(), 768);
    EXPECT_EQ(presenter.ScreenBits(), 16);
    FillSurface(presenter.BackBuffer(), 0xF800);  // red
    // Right and bottom are exclusive, so this covers one pixel.
    RECT corner{0, 0, 1, 1};
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x001F;  // blue at the back buffer's top-left pixel
    presenter.BackBuffer()->Blt(&corner, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    EXPECT_TRUE(presenter.Present());
    // The window covers x 50 to 349 and y 40 to 239, so back buffer pixel (0, 0) lands at (50,
    // 40), while 350 = 50 + 300 and 240 = 40 + 200 are the first positions outside.
    EXPECT_EQ(DesktopPixel(50, 40), kBlue);
    EXPECT_EQ(DesktopPixel(51, 40), kRed);
    EXPECT_EQ(DesktopPixel(349, 239), kRed);
    EXPECT_EQ(DesktopPixel(350, 239), kBlack);
    EXPECT_EQ(DesktopPixel(349, 240), kBlack);
    EXPECT_EQ(DesktopPixel(49, 40), kBlack);

    // Lost surfaces are restored; one that cannot be is reported.
    platform::LoseAllSurfaces();
    EXPECT_TRUE(presenter.Present());
    platform::LoseAllSurfaces();
    platform::FailNextCall(DDCall::Restore);
    EXPECT_FALSE(presenter.Present());

    presenter.Release();
    EXPECT_EQ(presenter.GetInterface(), nullptr);
    EXPECT_EQ(presenter.Window(), nullptr);
    EXPECT_FALSE(presenter.Present());
    // Counted while the presenter still lives, so Release() itself must have freed the objects,
    // not the destructor.
    EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0);
  }
  platform::DestroyDesktopWindow(window);
}

}  // namespace
}  // namespace browsertest
