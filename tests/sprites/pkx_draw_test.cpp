// The frame drawing entry points: placement by the hot spot and clipping
// with frames whose pixels are all distinct, no lock for a frame the clip
// rectangle leaves nothing of, and every mode through the entry points
// against its worker called directly.
#include <gtest/gtest.h>
#include <platform/directdraw.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "blit.h"
#include "draw_list.h"
#include "options.h"
#include "pkx_writer.h"
#include "sprite_support.h"

using namespace spritetest;

namespace {

// Transparent pixels of the run-length test frame: runs of both kinds at
// both ends of rows, and a row that is transparent throughout.
bool Holes(int x, int y) { return y == 2 || (x + 2 * y) % 5 == 0 || (y == 4 && x > 6); }

// 12 x 7 with its hot spot at (3, 5).
FrameSpec TestFrame() {
  FrameSpec frame;
  frame.mask = Holes;
  return frame;
}

// The surface a copy at (left, top) clipped to clip must give: the frame's
// opaque pixels where they fall inside the clip rectangle, the background
// everywhere else.
Picture ExpectedCopy(const Picture &background, const FrameSpec &frame, bool runLength, int left, int top,
                     const RECT &clip) {
  Picture out = background;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const int sx = left + x, sy = top + y;
      if (sx < clip.left || sx > clip.right || sy < clip.top || sy > clip.bottom) continue;
      if (runLength && SpecTransparent(frame, x, y)) continue;
      out.pixels[size_t(sy) * out.width + sx] = SpecPixel(frame, x, y);
    }
  return out;
}

struct Loaded {
  explicit Loaded(DDisplay *display, bool runLength, const FrameSpec &spec = TestFrame()) : image(display, 0) {
    EXPECT_EQ(LoadFromMemory(&image, SheetFile16({spec}, runLength)), 1);
  }
  CPkxImage image;
};

const BYTE kColour[4] = {40, 200, 120, 0};  // blue, green, red
constexpr int kLevel = 60;

// One drawing mode: its point method and its worker for each frame form
// (null where the mode has none), called with the rectangles the point
// method must compute.
struct Mode {
  const char *name;
  std::function<void(CPkxImage &, IDirectDrawSurface4 *, int, int, const RECT *)> point;
  std::function<void(DDisplay *, const RECT *, IDirectDrawSurface4 *, const RECT *, const CPkxImage &)> rle, raw;
};

#define OV_ARGS display, dst, surface, src, f.GetPixels()
#define OV_END f.GetFrameRecord()->width, f.GetPixels() + f.GetPixelCount()
std::vector<Mode> Modes() {
  using S = IDirectDrawSurface4 *;
  using D = DDisplay *;
  using R = const RECT *;
  using F = const CPkxImage &;
  return {
      {"copy", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawCopy(s, x, y, c); },
       [](D display, R dst, S surface, R src, F f) { BlitCopyRle(OV_ARGS, OV_END); },
       [](D display, R dst, S surface, R src, F f) { BlitCopyRaw(OV_ARGS, OV_END); }},
      {"half", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawHalf(s, x, y, c); },
       [](D display, R dst, S surface, R src, F f) {
         BlitHalfRle(OV_ARGS, f.GetFrameRecord()->width, TransparentColor, f.GetPixels() + f.GetPixelCount());
       },
       [](D display, R dst, S surface, R src, F f) { BlitHalfRaw(OV_ARGS, OV_END); }},
      {"alpha", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawAlpha(s, x, y, c, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitAlphaRle(OV_ARGS, kLevel, OV_END); },
       [](D display, R dst, S surface, R src, F f) { BlitAlphaRaw(OV_ARGS, kLevel, OV_END); }},
      {"grey alpha", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawGreyAlpha(s, x, y, c, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitGreyAlphaRle(OV_ARGS, kLevel, OV_END); }, nullptr},
      {"light mask", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawLightMask(s, x, y, c, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitLightMaskRle(OV_ARGS, kLevel, OV_END); }, nullptr},
      {"tint", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawTint(s, x, y, c, kColour); },
       [](D display, R dst, S surface, R src, F f) { BlitTintRle(OV_ARGS, kColour, OV_END); }, nullptr},
      {"half bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawHalfBright(s, x, y, c, kColour); },
       [](D display, R dst, S surface, R src, F f) { BlitHalfBrightRle(OV_ARGS, kColour, OV_END); }, nullptr},
      {"alpha bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawAlphaBright(s, x, y, c, kLevel, kColour); },
       [](D display, R dst, S surface, R src, F f) { BlitAlphaBrightRle(OV_ARGS, kLevel, kColour, OV_END); }, nullptr},
      {"grey bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawGreyBright(s, x, y, c, kColour, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitGreyBrightRle(OV_ARGS, kColour, kLevel, OV_END); }, nullptr},
      {"red bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawRedBright(s, x, y, c, kColour, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitRedBrightRle(OV_ARGS, kColour, kLevel, OV_END); }, nullptr},
      {"green bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawGreenBright(s, x, y, c, kColour, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitGreenBrightRle(OV_ARGS, kColour, kLevel, OV_END); }, nullptr},
      {"blue bright", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawBlueBright(s, x, y, c, kColour, kLevel); },
       [](D display, R dst, S surface, R src, F f) { BlitBlueBrightRle(OV_ARGS, kColour, kLevel, OV_END); }, nullptr},
      {"shadow", [](CPkxImage &i, S s, int x, int y, R c) { i.DrawShadow(s, x, y, c, kLevel); },
       [](D display, R dst, S surface, R src, F f) {
         BlitShadow(OV_ARGS, f.GetFrameRecord()->width, kLevel, f.GetPixels() + f.GetPixelCount());
       },
       nullptr},
  };
}
#undef OV_ARGS
#undef OV_END

bool Locked() {
  const std::vector<std::string> methods = platform::LoggedMethods();
  return std::find(methods.begin(), methods.end(), "Lock") != methods.end();
}

}  // namespace

TEST(FrameDrawing, PlacementAndClippingByHotSpot) {
  Screen screen;
  IDirectDrawSurface4 *surface = screen.MakeSurface(200, 150);
  const Picture background = Screen::Read(surface);
  const FrameSpec spec = TestFrame();
  const RECT whole{0, 0, 199, 149};
  struct Case {
    const char *name;
    int x, y;
    RECT clip;
  };
  const Case cases[] = {
      {"inside, clip at the origin", 100, 100, whole},
      {"the clip rectangle moves the frame", 30, 40, {50, 40, 199, 149}},
      {"cut by the left edge", 2, 20, {5, 10, 150, 100}},
      {"cut by the top edge", 40, 3, {5, 10, 150, 100}},
      {"cut by the right and bottom edges", 140, 88, {5, 10, 150, 100}},
      {"one column left", -8, 30, {20, 0, 199, 149}},
      {"one row left", 60, -1, {0, 0, 199, 149}},
      {"a one-pixel clip rectangle", -2, 2, {17, 16, 17, 16}},
      {"the surface's last pixels", 198 + 3, 149 + 5, whole},
  };
  for (bool runLength : {false, true}) {
    Loaded frame(screen.display(), runLength);
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (runLength ? ", run-length" : ", raw"));
      Screen::FillPattern(surface);
      frame.image.DrawCopy(surface, c.x, c.y, &c.clip);
      const int left = c.clip.left + c.x - spec.hotX, top = c.clip.top + c.y - spec.hotY;
      const Picture want = ExpectedCopy(background, spec, runLength, left, top, c.clip);
      EXPECT_TRUE(Screen::Read(surface) == want);
      EXPECT_FALSE(want == background) << "the case draws something";
    }
  }
  // The hot spot (10, 20) drawn at (100, 100) covers columns 90.. and rows 80..
  FrameSpec far = spec;
  far.hotX = 10;
  far.hotY = 20;
  Loaded frame(screen.display(), false, far);
  Screen::FillPattern(surface);
  frame.image.DrawCopy(surface, 100, 100, &whole);
  EXPECT_TRUE(Screen::Read(surface) == ExpectedCopy(background, far, false, 90, 80, whole));

  // Unclipped forms: Draw by the hot spot from the surface's origin, the
  // copy without hot spot from the clip rectangle's corner.
  Screen::FillPattern(surface);
  frame.image.Draw(surface, 50, 60);
  EXPECT_TRUE(Screen::Read(surface) == ExpectedCopy(background, far, false, 40, 40, whole));
  const RECT clip{30, 20, 199, 149};
  Screen::FillPattern(surface);
  frame.image.DrawCopyNoHotSpot(surface, 5, 6, &clip);
  EXPECT_TRUE(Screen::Read(surface) == ExpectedCopy(background, far, false, 35, 26, clip));
}

TEST(FrameDrawing, NothingOutsideTheClipTakesALock) {
  Screen screen;
  IDirectDrawSurface4 *surface = screen.MakeSurface(200, 150);
  const Picture background = Screen::Read(surface);
  const RECT clip{100, 100, 150, 140};
  struct Place {
    int x, y;
  };
  // Just outside each edge (the frame is 12 x 7 with its hot spot at 3, 5),
  // and hot spots that put the frame beyond 32-bit coordinates.
  const Place places[] = {{-9, 10}, {54, 10}, {10, -2}, {10, 46}, {INT_MAX, 0}, {INT_MIN, INT_MIN}};
  for (bool runLength : {false, true}) {
    Loaded frame(screen.display(), runLength);
    for (const Mode &mode : Modes())
      for (const Place &p : places) {
        SCOPED_TRACE(::testing::Message() << mode.name << " at " << p.x << ", " << p.y);
        platform::StartCallLog();
        mode.point(frame.image, surface, p.x, p.y, &clip);
        EXPECT_FALSE(Locked());
        platform::StopCallLog();
      }
    platform::StartCallLog();
    frame.image.DrawCopy(surface, 0, 0, nullptr);
    EXPECT_FALSE(Locked()) << "no clip rectangle";
    frame.image.DrawCopy(surface, 10, 10, &clip);
    EXPECT_TRUE(Locked()) << "a frame inside the clip rectangle is drawn";
    platform::StopCallLog();
  }
  // A frame that holds no pixels draws nothing either.
  Screen::FillPattern(surface);
  CPkxImage empty(screen.display(), 0);
  platform::StartCallLog();
  for (const Mode &mode : Modes()) mode.point(empty, surface, 110, 110, &clip);
  empty.Draw(surface, 110, 110);
  EXPECT_FALSE(Locked());
  platform::StopCallLog();
  EXPECT_TRUE(Screen::Read(surface) == background);
}

TEST(FrameDrawing, EveryModeEqualsItsWorker) {
  Screen screen;
  IDirectDrawSurface4 *viaEntry = screen.MakeSurface(120, 90);
  IDirectDrawSurface4 *direct = screen.MakeSurface(120, 90);
  const Picture background = Screen::Read(direct);
  const FrameSpec spec = TestFrame();
  // A clip rectangle inside the surface, and the common whole-screen one
  // that reaches past it: the frame is cut to both.
  struct Place {
    const char *name;
    RECT clip;
    int x, y;
  };
  const RECT inner{10, 8, 100, 80}, screenClip{0, 0, 639, 479};
  const Place places[] = {{"inside", inner, 30, 30},
                          {"cut left and top", inner, -4, 1},
                          {"cut right and bottom", inner, 91, 74},
                          {"across the surface's left and top edges", screenClip, 1, 2},
                          {"across the surface's right and bottom edges", screenClip, 117, 90},
                          {"across its right edge only", screenClip, 114, 40}};
  for (bool runLength : {false, true}) {
    Loaded frame(screen.display(), runLength);
    for (const Mode &mode : Modes())
      for (const Place &p : places) {
        SCOPED_TRACE(::testing::Message() << mode.name << ", " << p.name << (runLength ? ", run-length" : ", raw"));
        const RECT clip{p.clip.left, p.clip.top, std::min(p.clip.right, LONG(119)), std::min(p.clip.bottom, LONG(89))};
        Screen::FillPattern(viaEntry);
        Screen::FillPattern(direct);
        mode.point(frame.image, viaEntry, p.x, p.y, &p.clip);
        const auto &worker = runLength ? mode.rle : mode.raw;
        if (!worker) {
          // Run-length-only modes, the shadow among them, draw nothing
          // for a raw frame.
          EXPECT_TRUE(Screen::Read(viaEntry) == background);
          continue;
        }
        // The rectangles worked out by hand: the hot spot placed from the
        // clip rectangle's corner, each edge cut to the clip rectangle and
        // the surface.
        const int left = clip.left + p.x - spec.hotX, top = clip.top + p.y - spec.hotY;
        const int cutLeft = std::max(0, int(clip.left) - left), cutTop = std::max(0, int(clip.top) - top);
        const int cutRight = std::max(0, left + spec.width - 1 - int(clip.right));
        const int cutBottom = std::max(0, top + spec.height - 1 - int(clip.bottom));
        const RECT dst{left + cutLeft, top + cutTop, left + spec.width - 1 - cutRight,
                       top + spec.height - 1 - cutBottom};
        const RECT src{cutLeft, cutTop, spec.width - 1 - cutRight, spec.height - 1 - cutBottom};
        worker(screen.display(), &dst, direct, &src, frame.image);
        const Picture want = Screen::Read(direct);
        EXPECT_FALSE(want == background) << "the worker draws";
        EXPECT_TRUE(Screen::Read(viaEntry) == want);
      }
  }
}

// The unclipped draws (Draw, the rect methods, draw commands) are cut to
// the surface: a frame across its edge shows the part on it, one wholly off
// it takes no lock.
TEST(FrameDrawing, UnclippedDrawsAreCutToTheSurface) {
  Screen screen;
  IDirectDrawSurface4 *surface = screen.MakeSurface(200, 150);
  const Picture background = Screen::Read(surface);
  const FrameSpec spec = TestFrame();  // 12 x 7, hot spot (3, 5)
  const RECT whole{0, 0, 199, 149};
  const RECT src{0, 0, spec.width - 1, spec.height - 1};
  struct Place {
    const char *name;
    int left, top;  // where the frame's top-left pixel goes
    bool drawn;
  };
  const Place places[] = {{"across the left edge", -5, 20, true},   {"across the top edge", 40, -3, true},
                          {"across the right edge", 195, 60, true}, {"across the bottom edge", 80, 146, true},
                          {"across a corner", 190, 145, true},      {"off the left", -12, 20, false},
                          {"off the bottom", 10, 150, false},       {"far off", -100000, 100000, false}};
  for (bool runLength : {false, true}) {
    Loaded frame(screen.display(), runLength);
    for (const Place &p : places) {
      SCOPED_TRACE(::testing::Message() << p.name << (runLength ? ", run-length" : ", raw"));
      const RECT dst{p.left, p.top, p.left + spec.width - 1, p.top + spec.height - 1};
      const Picture want = p.drawn ? ExpectedCopy(background, spec, runLength, p.left, p.top, whole) : background;
      EXPECT_EQ(p.drawn, !(want == background));
      CDrawCommand at(0, &dst, &dst, &src, &frame.image);
      at.GetDstRect()->left += spec.hotX;  // type 0 takes the hot spot off
      at.GetDstRect()->top += spec.hotY;
      CDrawCommand rect(1, &dst, &dst, &src, &frame.image);
      const std::function<void()> draws[] = {
          [&] { frame.image.Draw(surface, p.left + spec.hotX, p.top + spec.hotY); },
          [&] { frame.image.DrawRect(&dst, surface, &src); },
          [&] { frame.image.DrawCopyRect(&dst, surface, &src); },
          [&] { at.Execute(nullptr, surface); },
          [&] { rect.Execute(nullptr, surface); },
      };
      for (const auto &draw : draws) {
        Screen::FillPattern(surface);
        platform::StartCallLog();
        draw();
        EXPECT_EQ(Locked(), p.drawn);
        platform::StopCallLog();
        EXPECT_TRUE(Screen::Read(surface) == want);
      }
      // Every other rect method takes no lock for a frame off the surface.
      if (!p.drawn) {
        platform::StartCallLog();
        frame.image.DrawHalfRect(&dst, surface, &src);
        frame.image.DrawAlphaRect(&dst, surface, &src, kLevel);
        frame.image.DrawTintRect(&dst, surface, &src, kColour);
        frame.image.DrawShadowRect(&dst, surface, &src, kLevel);
        frame.image.DrawBlueBrightRect(&dst, surface, &src, kColour, kLevel);
        EXPECT_FALSE(Locked());
        platform::StopCallLog();
      }
    }
  }
}

TEST(FrameDrawing, RunLengthOnlyModesDrawNothingForRawFrames) {
  Screen screen;
  IDirectDrawSurface4 *surface = screen.MakeSurface(40, 30);
  const Picture background = Screen::Read(surface);
  // A raw 4 x 2 frame whose pixel words also read as good runs (3 pixels,
  // 1 pixel; 4 transparent), so that treating it as run-length would draw.
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 16;
  testtools::PkxImageSpec image;
  image.width = 4;
  image.height = 2;
  for (WORD word : {WORD(3), WORD(0x1234), WORD(0x2345), WORD(0x3456), WORD(1), WORD(0x4567), WORD(-4), WORD(0)})
    image.data.insert(image.data.end(), {BYTE(word), BYTE(word >> 8)});
  spec.images.push_back(image);
  CPkxImage frame(screen.display(), 0);
  ASSERT_EQ(LoadFromMemory(&frame, testtools::MakePkx(spec)), 1);
  ASSERT_EQ(frame.GetRunLengthFlag(), 0u);
  const RECT clip{0, 0, 39, 29};
  for (const Mode &mode : Modes()) {
    if (mode.raw) continue;
    SCOPED_TRACE(mode.name);
    mode.point(frame, surface, 10, 10, &clip);
    EXPECT_TRUE(Screen::Read(surface) == background);
  }
  Modes()[0].point(frame, surface, 10, 10, &clip);
  EXPECT_FALSE(Screen::Read(surface) == background) << "the plain copy draws every pixel";
}
