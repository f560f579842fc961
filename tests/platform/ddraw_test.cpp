// The DirectDraw stand-in: device, surfaces, locks, blits, flip chains,
// lost surfaces, keys, palettes and the test controls.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>

#include "headless_display.h"

using testtools::HeadlessScreen;
using testtools::MakeSurface;
using testtools::PixelOf;
using testtools::PutPixel;
using testtools::ReadSurface;
using testtools::SurfaceDesc;

namespace {

IDirectDrawSurface4 *Primary(IDirectDraw4 *dd, int backBuffers = 0) {
  DDSURFACEDESC2 desc = SurfaceDesc();
  desc.dwFlags = DDSD_CAPS | (backBuffers ? DDSD_BACKBUFFERCOUNT : 0);
  // A chain needs FLIP and COMPLEX together with the back buffer count flag; a plain primary
  // carries none of them. No width or height is given, since a primary takes its size from the
  // display mode.
  desc.ddsCaps.dwCaps =
      DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY | (backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
  desc.dwBackBufferCount = DWORD(backBuffers);
  // The result code is dropped: a refused surface shows as the null returned here, which callers
  // test for.
  IDirectDrawSurface4 *s = nullptr;
  dd->CreateSurface(&desc, &s, nullptr);
  return s;
}

IDirectDraw4 *FullScreen(HWND window, int width = 640, int height = 480) {
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  // Exclusive full-screen level comes first; the mode change and the flip chains made later depend
  // on it.
  EXPECT_EQ(dd->SetCooperativeLevel(window, DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DD_OK);
  EXPECT_EQ(dd->SetDisplayMode(DWORD(width), DWORD(height), 16, 0, 0), DD_OK);
  return dd;
}

}  // namespace

TEST(DirectDraw, OneDeviceAnswersForEveryVersion) {
  HeadlessScreen screen;
  IDirectDraw *first = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &first, nullptr), DD_OK);
  for (const IID *iid : {&IID_IDirectDraw2, &IID_IDirectDraw4, &IID_IDirectDraw7, &IID_IUnknown}) {
    void *out = nullptr;
    // Each successful query adds a reference, which the Release two lines down gives back. The
    // zero returned by the last Release of first proves that the counts balance.
    EXPECT_EQ(first->QueryInterface(*iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<void *>(first));
    static_cast<IUnknown *>(out)->Release();
  }
  // Starts as a non-null value so that the test can see the failed query clear it.
  void *none = reinterpret_cast<void *>(1);
  EXPECT_EQ(first->QueryInterface(IID_IDirectDrawSurface4, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(first->Release(), 0u);

  void *seven = nullptr;
  // DirectDrawCreateEx accepts IID_IDirectDraw7 alone, even though the object answers for the
  // older versions through QueryInterface.
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &seven, IID_IDirectDraw4, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(seven, nullptr);
  ASSERT_EQ(DirectDrawCreateEx(nullptr, &seven, IID_IDirectDraw7, nullptr), DD_OK);
  static_cast<IDirectDraw7 *>(seven)->Release();

  GUID other{1, 2, 3, {4}};
  // first still holds the pointer released above, so a failed create must overwrite it with null
  // or the caller would keep a dead object.
  EXPECT_EQ(DirectDrawCreate(&other, &first, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(first, nullptr);
}

TEST(DirectDraw, RefusedSurfacesLeaveTheOutPointerNull) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = nullptr;
  {
    IDirectDraw *first = nullptr;
    DirectDrawCreate(nullptr, &first, nullptr);
    first->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void **>(&dd));
    // The query took its own reference, so the device lives on through dd.
    first->Release();
  }
  // Tries one description and returns the result code. The out pointer starts as a junk non-null
  // value, so a failure that leaves it untouched is caught; a surface that does get made is
  // released at once and cannot disturb the next case.
  auto attempt = [&](DDSURFACEDESC2 desc) {
    IDirectDrawSurface4 *s = reinterpret_cast<IDirectDrawSurface4 *>(8);
    HRESULT hr = dd->CreateSurface(&desc, &s, nullptr);
    EXPECT_EQ(s, FAILED(hr) ? nullptr : s);
    if (s) s->Release();
    return hr;
  };
  DDSURFACEDESC2 plain = SurfaceDesc();
  plain.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  plain.dwWidth = 8;
  plain.dwHeight = 8;
  plain.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  // The description is valid, so the refusal comes from the missing cooperative level alone.
  EXPECT_EQ(attempt(plain), DDERR_NOCOOPERATIVELEVELSET);
  ASSERT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);

  struct Case {
    const char *what;
    void (*change)(DDSURFACEDESC2 &);
    HRESULT expected;
  } cases[] = {
      {"wrong size field", [](DDSURFACEDESC2 &d) { d.dwSize = 124; }, DDERR_INVALIDPARAMS},
      {"no height", [](DDSURFACEDESC2 &d) { d.dwFlags &= ~DDSD_HEIGHT; }, DDERR_INVALIDPARAMS},
      {"zero width", [](DDSURFACEDESC2 &d) { d.dwWidth = 0; }, DDERR_INVALIDPARAMS},
      {"huge", [](DDSURFACEDESC2 &d) { d.dwWidth = 1u << 20; }, DDERR_INVALIDPARAMS},
      {"video and system", [](DDSURFACEDESC2 &d) { d.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY; },
       DDERR_INVALIDCAPS},
      {"off-screen flip", [](DDSURFACEDESC2 &d) { d.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX; },
       DDERR_INVALIDCAPS},
      {"palette-less 4-bit",
       [](DDSURFACEDESC2 &d) {
         d.dwFlags |= DDSD_PIXELFORMAT;
         d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
         d.ddpfPixelFormat.dwFlags = DDPF_RGB;
         // Four bits without a palette flag in dwFlags: as plain RGB the depth is not accepted.
         d.ddpfPixelFormat.dwRGBBitCount = 4;
       },
       DDERR_INVALIDPIXELFORMAT},
      {"overlapping masks",
       [](DDSURFACEDESC2 &d) {
         d.dwFlags |= DDSD_PIXELFORMAT;
         // The red mask 0xF800 and the green mask 0x0FE0 share the bit 0x0800.
         d.ddpfPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 16, 0xF800, 0x0FE0, 0x1F, 0};
       },
       DDERR_INVALIDPIXELFORMAT},
      {"flip chain while not exclusive",
       [](DDSURFACEDESC2 &d) {
         // Assigned, not added, so the width and height flags are gone. Otherwise the size could
         // be the reason for the refusal, as in the next case, and not the missing exclusive mode.
         d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
         d.dwBackBufferCount = 1;
         d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
       },
       DDERR_NOEXCLUSIVEMODE},
      {"primary with a size", [](DDSURFACEDESC2 &d) { d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE; },
       DDERR_INVALIDPARAMS},
  };
  for (const Case &c : cases) {
    // Each case changes a fresh copy, so the changes do not add up.
    DDSURFACEDESC2 d = plain;
    c.change(d);
    EXPECT_EQ(attempt(d), c.expected) << c.what;
  }
  IDirectDrawSurface4 *primary = Primary(dd);
  ASSERT_NE(primary, nullptr);
  DDSURFACEDESC2 second = SurfaceDesc();
  second.dwFlags = DDSD_CAPS;
  second.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  // Refused because primary is still alive; it must not be released before this call.
  EXPECT_EQ(attempt(second), DDERR_PRIMARYSURFACEALREADYEXISTS);
  primary->Release();
  dd->Release();
}

TEST(DirectDraw, VideoMemoryBudgetFallsBackToSystemMemory) {
  platform::DirectDrawDevice device;
  // 614400 bytes, exactly what one surface of 640x480 takes at 2 bytes a pixel, so the second one
  // cannot fit.
  device.videoMemory = 640 * 480 * 2;  // room for one 640x480 layer
  HeadlessScreen screen(platform::DesktopConfig(), device);
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *first = MakeSurface(dd, 640, 480, 0, 0);
  IDirectDrawSurface4 *second = MakeSurface(dd, 640, 480, 0, 0);
  ASSERT_TRUE(first && second);
  DDSCAPS2 caps;
  first->GetCaps(&caps);
  EXPECT_EQ(caps.dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY), DDSCAPS_VIDEOMEMORY);
  second->GetCaps(&caps);
  // No memory type was asked for, so the full budget moves the surface to system memory and
  // creation still succeeds.
  EXPECT_EQ(caps.dwCaps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY), DDSCAPS_SYSTEMMEMORY);
  // An explicit request for video memory does not fall back; it fails.
  EXPECT_EQ(MakeSurface(dd, 640, 480, 0, DDSCAPS_VIDEOMEMORY), nullptr);
  // Only the first surface counts; the one in system memory uses none of the budget.
  EXPECT_EQ(platform::VideoMemoryInUse(), uint64_t(640 * 480 * 2));
  first->Release();
  EXPECT_EQ(platform::VideoMemoryInUse(), 0u);
  // Releasing the first surface freed its share, so the request refused above now succeeds.
  IDirectDrawSurface4 *third = MakeSurface(dd, 640, 480, 0, DDSCAPS_VIDEOMEMORY);
  EXPECT_TRUE(platform::InVideoMemory(third));
  third->Release();
  second->Release();
  dd->Release();
}

// A row of 5 pixels takes 10 bytes at 16 bits and 15 at 24. Tight keeps these figures and Aligned
// brings both to 16. The padded ones fit the row rounded up to 4 bytes plus 20: 12 + 20, 16 + 20
// and, for 640 pixels of 4 bytes, 2560 + 20. Code that takes the pitch to be width times pixel
// size breaks under the padded policy.
TEST(DirectDraw, PitchPolicies) {
  struct Case {
    platform::PitchPolicy policy;
    int bpp, width;
    LONG pitch;
  } cases[] = {
      {platform::PitchPolicy::Tight, 16, 5, 10},      {platform::PitchPolicy::Tight, 24, 5, 15},
      {platform::PitchPolicy::Aligned, 16, 5, 16},    {platform::PitchPolicy::Aligned, 24, 5, 16},
      {platform::PitchPolicy::Padded, 16, 5, 32},     {platform::PitchPolicy::Padded, 24, 5, 36},
      {platform::PitchPolicy::Padded, 32, 640, 2580},
  };
  for (const Case &c : cases) {
    platform::DesktopConfig config;
    config.pitch = c.policy;
    // The policy is part of the desktop settings, so each case needs a screen of its own; surface
    // and device are released before it goes out of scope.
    HeadlessScreen screen(config);
    IDirectDraw4 *dd = testtools::OpenDirectDraw();
    IDirectDrawSurface4 *s = MakeSurface(dd, c.width, 3, c.bpp);
    ASSERT_NE(s, nullptr);
    DDSURFACEDESC2 desc = SurfaceDesc();
    ASSERT_EQ(s->GetSurfaceDesc(&desc), DD_OK);
    EXPECT_EQ(desc.lPitch, c.pitch) << int(c.policy) << " " << c.bpp;
    s->Release();
    dd->Release();
  }
}

TEST(DirectDraw, RectangleLocksAndBusySurfaces) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *s = MakeSurface(dd, 40, 30);
  DDSURFACEDESC2 whole = SurfaceDesc(), part = SurfaceDesc();
  // Locks the whole surface just to learn its base address and pitch, the yardstick for the
  // partial lock below.
  ASSERT_EQ(s->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
  ASSERT_EQ(s->Unlock(nullptr), DD_OK);
  RECT r{3, 5, 10, 9};
  ASSERT_EQ(s->Lock(&r, &part, DDLOCK_WAIT, nullptr), DD_OK);
  // The pointer leads to the rectangle's top left pixel, 5 rows down and 3 pixels of 2 bytes in,
  // while pitch and width still describe the whole surface.
  EXPECT_EQ(static_cast<BYTE *>(part.lpSurface), static_cast<BYTE *>(whole.lpSurface) + 5 * whole.lPitch + 3 * 2);
  EXPECT_EQ(part.lPitch, whole.lPitch);
  EXPECT_EQ(part.dwWidth, 40u);

  // A second lock may not overlap the first; a DC or a blit must wait.
  DDSURFACEDESC2 other = SurfaceDesc();
  // Right and bottom edges are exclusive, so the first rectangle shares just the pixel (9, 8) with
  // r; the second shares none.
  RECT overlapping{9, 8, 12, 12}, apart{20, 20, 25, 25};
  // DDLOCK_WAIT does not make the call wait for the other lock; it returns busy at once, since the
  // same thread would otherwise never get to unlock.
  EXPECT_EQ(s->Lock(&overlapping, &other, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(s->Lock(&apart, &other, DDLOCK_WAIT, nullptr), DD_OK);
  HDC hdc;
  EXPECT_EQ(s->GetDC(&hdc), DDERR_SURFACEBUSY);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACEBUSY);
  // With two locks held, each Unlock ends one of them: the rectangle names the second lock and the
  // null call then ends the remaining one. A third call finds nothing to unlock.
  EXPECT_EQ(s->Unlock(&apart), DD_OK);
  EXPECT_EQ(s->Unlock(nullptr), DD_OK);
  EXPECT_EQ(s->Unlock(nullptr), DDERR_NOTLOCKED);

  ASSERT_EQ(s->GetDC(&hdc), DD_OK);
  // Locks and device contexts exclude each other both ways: a lock blocked GetDC above, and an
  // open DC blocks Lock here.
  EXPECT_EQ(s->Lock(nullptr, &other, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  HDC again;
  EXPECT_EQ(s->GetDC(&again), DDERR_DCALREADYCREATED);
  // A handle that did not come from this surface is refused and leaves the real one open, which
  // the next call releases.
  EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(&again)), DDERR_NODC);
  EXPECT_EQ(s->ReleaseDC(hdc), DD_OK);

  // A rectangle outside the surface or empty gives no memory at all.
  const RECT refused[] = {{-1, 0, 4, 4}, {0, -1, 4, 4}, {0, 0, 41, 4}, {0, 0, 4, 31},
                          {5, 5, 5, 9},  {5, 5, 9, 5},  {9, 5, 5, 9},  {40, 0, 41, 1}};
  // On a 40 x 30 surface these go one pixel over each edge in turn, then have no width, no height
  // or swapped sides, and last start just past the right edge. They must be refused, not clipped.
  for (RECT bad : refused) {
    DDSURFACEDESC2 d = SurfaceDesc();
    EXPECT_EQ(s->Lock(&bad, &d, DDLOCK_WAIT, nullptr), DDERR_INVALIDRECT)
        << bad.left << "," << bad.top << "," << bad.right << "," << bad.bottom;
    EXPECT_EQ(d.lpSurface, nullptr);
  }
  DDSURFACEDESC2 small = SurfaceDesc();
  small.dwSize = 124;
  EXPECT_EQ(s->Lock(nullptr, &small, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
  s->Release();
  dd->Release();
}

TEST(DirectDraw, BltFillCopyKeyAndOverlap) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *a = MakeSurface(dd, 8, 4), *b = MakeSurface(dd, 8, 4);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  // At 16 bits the fill stores 0x2345.
  fx.dwFillColor = 0x12345;  // only the pixel's 16 bits count
  RECT band{2, 1, 6, 3};
  ASSERT_EQ(a->Blt(&band, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  EXPECT_EQ(PixelOf(a, 2, 1), 0x2345u);
  EXPECT_EQ(PixelOf(a, 5, 2), 0x2345u);
  // Column 6 is the band's exclusive right edge. This and the next check rely on a new surface
  // being all zero.
  EXPECT_EQ(PixelOf(a, 6, 2), 0u);
  EXPECT_EQ(PixelOf(a, 1, 1), 0u);

  // Copy with a source colour key: key pixels leave the destination alone.
  for (int x = 0; x < 8; ++x) PutPixel(b, x, 0, x % 2 ? 0xF81F : DWORD(x + 1));
  DDCOLORKEY key{0xF81F, 0xF81F};
  b->SetColorKey(DDCKEY_SRCBLT, &key);
  RECT row{0, 0, 8, 1};
  ASSERT_EQ(a->Blt(&row, b, &row, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
  // Row 0 of a lies outside the filled band, so it was zero and stays zero under the key pixels.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelOf(a, x, 0), x % 2 ? 0u : DWORD(x + 1)) << x;
  // The key is still set on b, but without DDBLT_KEYSRC it has no effect and the key colour is
  // copied like any other.
  ASSERT_EQ(a->Blt(&row, b, &row, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(PixelOf(a, 1, 0), 0xF81Fu);

  // A surface onto itself, shifted right by one: every pixel reads its old left neighbour.
  for (int x = 0; x < 8; ++x) PutPixel(a, x, 3, DWORD(100 + x));
  RECT from{0, 3, 7, 4}, to{1, 3, 8, 4};
  // The values 100 to 106 must land in columns 1 to 7. A plain copy from left to right would read
  // pixels it had just written and spread 100 over the whole row.
  ASSERT_EQ(a->Blt(&to, a, &from, DDBLT_WAIT, nullptr), DD_OK);
  for (int x = 1; x < 8; ++x) EXPECT_EQ(PixelOf(a, x, 3), DWORD(100 + x - 1)) << x;

  // Stretching doubles each source pixel.
  IDirectDrawSurface4 *big = MakeSurface(dd, 16, 2);
  RECT src{0, 3, 8, 4};
  // 8 x 1 pixels go to 16 x 2, a factor of two both ways: columns 2 and 3 come from source column
  // 1, and both rows from the single source row.
  ASSERT_EQ(big->Blt(nullptr, a, &src, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(PixelOf(big, 2, 1), PixelOf(a, 1, 3));
  EXPECT_EQ(PixelOf(big, 3, 0), PixelOf(a, 1, 3));

  // Without a clipper a rectangle must lie inside both surfaces.
  RECT outside{-1, 0, 4, 2}, tooBig{0, 0, 9, 4};
  EXPECT_EQ(a->Blt(&outside, b, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(a->Blt(nullptr, b, &tooBig, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  IDirectDrawSurface4 *wide = MakeSurface(dd, 8, 4, 32);
  // Blt does not convert between pixel formats: a 32-bit source cannot go to the 16-bit surface.
  EXPECT_EQ(a->Blt(nullptr, wide, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPIXELFORMAT);

  // BltFast: the key by flag, no clipper allowed, and the rectangle must fit.
  ASSERT_EQ(a->BltFast(0, 1, b, &row, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(PixelOf(a, 0, 1), 1u);
  // Column 3 of b holds the key, so the colour from the band fill shows through.
  EXPECT_EQ(PixelOf(a, 3, 1), 0x2345u);
  // Eight pixels starting at column 1 would end at 9 on a surface 8 wide.
  EXPECT_EQ(a->BltFast(1, 0, b, &row, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
  LPDIRECTDRAWCLIPPER clipper;
  dd->CreateClipper(0, &clipper, nullptr);
  a->SetClipper(clipper);
  EXPECT_EQ(a->BltFast(0, 0, b, &row, DDBLTFAST_WAIT), DDERR_BLTFASTCANTCLIP);
  // The clipper has neither a window nor a clip list, so Blt cannot tell where it may draw and
  // refuses.
  EXPECT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPLIST);
  clipper->Release();
  for (IDirectDrawSurface4 *s : {a, b, big, wide}) s->Release();
  dd->Release();
}

// The window covers columns 1000 to 1049 and rows 700 to 739, but the desktop ends at column 1023.
// What may be drawn is the part common to the window, the desktop and the target rectangle.
TEST(DirectDraw, ClipperConfinesThePrimaryToItsWindow) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *primary = Primary(dd);
  HWND window = platform::CreateDesktopWindowAt(1000, 700, 50, 40);  // partly off the 1024x768 desktop
  LPDIRECTDRAWCLIPPER clipper;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, window), DD_OK);
  // The address of a local variable serves as a handle that names no window; the refusal must
  // leave the valid window in place for the blit below.
  EXPECT_EQ(clipper->SetHWnd(0, reinterpret_cast<HWND>(&window)), DDERR_INVALIDPARAMS);
  primary->SetClipper(clipper);
  clipper->Release();  // the surface keeps its own reference
  IDirectDrawSurface4 *source = MakeSurface(dd, 100, 100);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x07E0;
  source->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  RECT to{990, 690, 1090, 790};
  // The target reaches beyond the window on every side and beyond the desktop at the right and
  // bottom. With a clipper set it is cut down, not refused as in the test without one.
  ASSERT_EQ(primary->Blt(&to, source, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  platform::Framebuffer f = platform::DesktopFramebuffer();
  // Reads one 16-bit pixel of the visible desktop, low byte first, and steps rows by the pitch,
  // not by the width.
  auto at = [&](int x, int y) { return WORD(f.bits[y * f.pitch + 2 * x] | f.bits[y * f.pitch + 2 * x + 1] << 8); };
  EXPECT_EQ(at(1000, 700), 0x07E0);
  EXPECT_EQ(at(1023, 739), 0x07E0);
  EXPECT_EQ(at(999, 700), 0);
  EXPECT_EQ(at(1000, 740), 0);
  platform::DestroyDesktopWindow(window);  // a clipper on a gone window draws nothing
  fx.dwFillColor = 0xFFFF;
  // The call succeeds although it draws nothing, so the pixel below keeps its old green.
  EXPECT_EQ(primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(at(1000, 700), 0x07E0);
  source->Release();
  primary->Release();
  dd->Release();
}

TEST(DirectDraw, FlipChainsRotateAndRespectTheBackBufferLimit) {
  platform::DirectDrawDevice device;
  device.maxBackBuffers = 2;
  HeadlessScreen screen(platform::DesktopConfig(), device);
  IDirectDraw4 *dd = FullScreen(screen.window);
  EXPECT_EQ(platform::CurrentDesktop().width, 640);
  // Three back buffers exceed the limit of 2. The request fails as a whole, and no primary is left
  // behind to block the next one.
  EXPECT_EQ(Primary(dd, 3), nullptr);
  IDirectDrawSurface4 *front = Primary(dd, 2);
  ASSERT_NE(front, nullptr);
  DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
  IDirectDrawSurface4 *back = nullptr, *third = nullptr;
  ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  caps.dwCaps = DDSCAPS_FLIP;
  // Asked of the back buffer, not of the front, so the answer is the next surface in the chain.
  ASSERT_EQ(back->GetAttachedSurface(&caps, &third), DD_OK);
  EXPECT_NE(third, front);
  EXPECT_NE(third, back);
  // Each surface gets its own mark, so the checks after the flip can follow the contents as they
  // rotate.
  PutPixel(back, 0, 0, 1);
  PutPixel(third, 0, 0, 2);
  PutPixel(front, 0, 0, 3);
  // Asks for the framebuffer anew for each read, so a flip that moves the visible memory is picked
  // up.
  auto visible = [] {
    return WORD(platform::DesktopFramebuffer().bits[0] | platform::DesktopFramebuffer().bits[1] << 8);
  };
  // The contents move one place forward and the front's go to the end, while the interface
  // pointers keep their roles: front shows 1, back holds 2 and third holds 3.
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(visible(), 1);
  EXPECT_EQ(PixelOf(back, 0, 0), 2u);
  EXPECT_EQ(PixelOf(third, 0, 0), 3u);
  // Only the front surface can start a flip.
  EXPECT_EQ(back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
  DDSURFACEDESC2 locked = SurfaceDesc();
  back->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr);
  // A lock on any one member would be left with a stale pointer by the rotation, so the locked
  // back buffer stops the whole flip.
  EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
  back->Unlock(nullptr);
  EXPECT_EQ(platform::LiveDirectDrawObjects().surfaces, 3);
  // The count falls from 3 to 0, so back and third must not be used after this line.
  front->Release();  // takes its back buffers with it
  EXPECT_EQ(platform::LiveDirectDrawObjects().surfaces, 0);
  dd->Release();
  EXPECT_EQ(platform::CurrentDesktop().width, 1024) << "the mode returns when the device goes";
}

TEST(DirectDraw, LostSurfacesRefuseWorkUntilRestored) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *s = MakeSurface(dd, 4, 4);
  PutPixel(s, 0, 0, 0x1234);
  platform::LoseSurface(s);
  EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
  DDSURFACEDESC2 desc = SurfaceDesc();
  HDC hdc;
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(s->GetDC(&hdc), DDERR_SURFACELOST);
  EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
  // The description stays available while the surface is lost; it does not touch the pixel memory.
  EXPECT_EQ(s->GetSurfaceDesc(&desc), DD_OK);
  EXPECT_EQ(s->Restore(), DD_OK);
  EXPECT_EQ(s->IsLost(), DD_OK);
  // Restore brings back the memory, not the picture, so a caller has to draw the surface again.
  EXPECT_NE(PixelOf(s, 0, 0), 0x1234u) << "contents are not kept";

  // A primary made for one mode cannot come back in another.
  IDirectDrawSurface4 *primary = Primary(dd);
  ASSERT_NE(primary, nullptr);
  platform::DesktopConfig changed;
  changed.width = 800;
  changed.height = 600;
  // Changing the desktop loses the primary without a call to LoseSurface.
  platform::ResetDesktop(changed);
  EXPECT_EQ(primary->IsLost(), DDERR_SURFACELOST);
  // The surface belongs to the default desktop size, not to 800x600; it stays lost until that size
  // is back, and then the same object can be restored.
  EXPECT_EQ(primary->Restore(), DDERR_WRONGMODE);
  platform::ResetDesktop(platform::DesktopConfig());
  EXPECT_EQ(primary->Restore(), DD_OK);
  EXPECT_EQ(primary->IsLost(), DD_OK);
  primary->Release();
  s->Release();
  dd->Release();
}

TEST(DirectDraw, ColorKeysAndPalettes) {
  platform::DesktopConfig eight;
  // The primary has to be an 8-bit surface to take a palette; s is made with an explicit 16 bits
  // to test the refusal.
  eight.bpp = 8;
  HeadlessScreen screen(eight);
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *s = MakeSurface(dd, 4, 4, 16);
  DDCOLORKEY key{5, 9};
  EXPECT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
  // Without DDCKEY_COLORSPACE the high value 9 is ignored and the low value stands for both ends;
  // with the flag, below, the range 5 to 9 is kept.
  s->SetColorKey(DDCKEY_SRCBLT, &key);
  DDCOLORKEY read{};
  s->GetColorKey(DDCKEY_SRCBLT, &read);
  EXPECT_EQ(read.dwColorSpaceHighValue, 5u) << "a single key colour";
  s->SetColorKey(DDCKEY_SRCBLT | DDCKEY_COLORSPACE, &key);
  s->GetColorKey(DDCKEY_SRCBLT, &read);
  EXPECT_EQ(read.dwColorSpaceHighValue, 9u);
  // A null key removes the one that was set.
  s->SetColorKey(DDCKEY_SRCBLT, nullptr);
  EXPECT_EQ(s->GetColorKey(DDCKEY_SRCBLT, &read), DDERR_NOCOLORKEY);

  PALETTEENTRY entries[256] = {};
  entries[7] = PALETTEENTRY{10, 20, 30, 0};
  LPDIRECTDRAWPALETTE palette;
  EXPECT_EQ(dd->CreatePalette(DDPCAPS_4BIT, entries, &palette, nullptr), DDERR_INVALIDPARAMS);
  ASSERT_EQ(dd->CreatePalette(DDPCAPS_8BIT, entries, &palette, nullptr), DD_OK);
  EXPECT_EQ(s->SetPalette(palette), DDERR_INVALIDPIXELFORMAT) << "palettes belong on 8-bit surfaces";
  IDirectDrawSurface4 *primary = Primary(dd);
  ASSERT_EQ(primary->SetPalette(palette), DD_OK);
  // Gives up the test's own reference; the primary holds the palette, which GetPalette hands out
  // again below.
  palette->Release();
  EXPECT_EQ(platform::DesktopPalette()[7], (platform::Rgb{10, 20, 30}));
  entries[7] = PALETTEENTRY{1, 2, 3, 0};
  LPDIRECTDRAWPALETTE held;
  primary->GetPalette(&held);
  // Writes one entry starting at index 7. The pointer leads to the first entry to copy, not to the
  // start of a table. The change reaches the desktop at once, without another SetPalette.
  held->SetEntries(0, 7, 1, &entries[7]);
  EXPECT_EQ(platform::DesktopPalette()[7], (platform::Rgb{1, 2, 3}));
  held->Release();
  primary->Release();
  s->Release();
  dd->Release();
}

TEST(DirectDraw, InjectedFaultsHitTheChosenCall) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *s = MakeSurface(dd, 4, 4);
  DDSURFACEDESC2 desc = SurfaceDesc();
  HDC hdc;
  // The last argument is the number of calls to let through first: the first lock works, the
  // second fails and the third works again, since a fault is used up once it strikes.
  platform::FailNextCall(platform::DDCall::Lock, DDERR_SURFACEBUSY, 1);
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
  s->Unlock(nullptr);
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr), DD_OK);
  s->Unlock(nullptr);
  // With the defaults the very next call fails with DDERR_GENERIC.
  platform::FailNextCall(platform::DDCall::GetSurfaceDesc);
  EXPECT_EQ(s->GetSurfaceDesc(&desc), DDERR_GENERIC);
  EXPECT_EQ(s->GetSurfaceDesc(&desc), DD_OK);
  platform::FailNextCall(platform::DDCall::GetDC);
  EXPECT_EQ(s->GetDC(&hdc), DDERR_GENERIC);
  // A failed GetDC clears the handle, so the caller is not left with the uninitialised value.
  EXPECT_EQ(hdc, nullptr);
  platform::FailNextCall(platform::DDCall::CreateSurface, DDERR_OUTOFMEMORY);
  // The fault also strikes a call made inside a helper; MakeSurface passes the failure on as null.
  EXPECT_EQ(MakeSurface(dd, 4, 4), nullptr);

  platform::StartCallLog();
  IDirectDrawSurface4 *t = MakeSurface(dd, 4, 4);
  t->Release();
  platform::StopCallLog();
  // The log stays readable after it is stopped. Exactly two entries means that MakeSurface itself
  // makes one logged call.
  ASSERT_EQ(platform::CallLog().size(), 2u);
  EXPECT_EQ(platform::CallLog()[0].Call(), platform::ObjectName(dd) + ".CreateSurface");
  EXPECT_NE(platform::CallLog()[0].detail.find("system"), std::string::npos);
  EXPECT_EQ(platform::CallLog()[1].method, "Release");
  s->Release();
  dd->Release();
}

TEST(DirectDraw, PngDumpOfASurface) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  IDirectDrawSurface4 *s = MakeSurface(dd, 3, 2);
  PutPixel(s, 1, 0, 0xF800);
  PutPixel(s, 2, 1, 0x001F);
  std::string path = std::string(OV_BINARY_DIR) + "/ddraw_dump_test.png";
  std::string error;
  ASSERT_TRUE(platform::DumpSurfacePng(s, path, &error)) << error;
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  png_image image{};
  // libpng's simplified API requires a zeroed structure with the version set before reading
  // begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_stdio(&image, f));
  // The format has to be chosen between the begin and finish calls, and before PNG_IMAGE_SIZE,
  // which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, here 3 * 3 = 9 bytes; the offsets below depend on
  // that.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  std::fclose(f);
  EXPECT_EQ(image.width, 3u);
  EXPECT_EQ(image.height, 2u);
  EXPECT_EQ(rgb[3], 255);  // (1, 0) red
  EXPECT_EQ(rgb[4], 0);
  // (1 * 3 + 2) * 3 is 15, and blue is the third byte, 17. The full 5-bit value 0x1F widens to
  // 255, not to 248 as a bare shift would give.
  EXPECT_EQ(rgb[17], 255);  // (2, 1) blue
  EXPECT_EQ(rgb[0], 0);
  EXPECT_FALSE(platform::DumpSurfacePng(s, "/nonexistent/dir/x.png", &error));
  // The message names the path, so a failed dump can be traced to its file.
  EXPECT_NE(error.find("/nonexistent"), std::string::npos);
  std::remove(path.c_str());
  s->Release();
  dd->Release();
}
