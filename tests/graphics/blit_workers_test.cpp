// The blit workers and dispatchers on DirectDraw surfaces: what each
// dispatcher draws for run-length and raw frames, the lock it takes, the
// cases that draw nothing and take no lock, and the blend tables' build.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "blend_tables.h"
#include "blit.h"
#include "blit_support.h"
#include "display.h"
#include "headless_display.h"
#include "kernels.h"

namespace {

using oracle::Mode;

platform::DesktopConfig Desktop(bool is565) {
  platform::DesktopConfig c;
  c.width = 640;
  c.height = 480;
  c.rgb555 = !is565;
  c.pitch = platform::PitchPolicy::Padded;  // rows end in padding bytes
  return c;
}

// A headless desktop in one layout, a windowed display on it and one
// off-screen surface of that layout.
class Stage {
 public:
  // The depth passed to MakeSurface picks the layout: 16 gives 565, 15 gives 555.
  Stage(bool is565, int width, int height) : screen(Desktop(is565)), display(screen.window, 640, 480, 16, 0) {
    surface = testtools::MakeSurface(display.directDraw, width, height, is565 ? 16 : 15);
  }
  // The surface goes first, while the display whose DirectDraw object made it is still alive; the
  // members are destroyed after this body, display before screen.
  ~Stage() {
    if (surface) surface->Release();
    BackBufferCount = savedBackBuffers_;  // a windowed display sets it to 0
  }

  oracle::Surface Read() const {
    const testtools::SurfaceBytes b = testtools::ReadSurface(surface);
    oracle::Surface s;
    s.width = b.width;
    s.height = b.height;
    s.pitch = b.pitch;
    s.bytes = b.bytes;
    return s;
  }
  // Expects a surface that came from Read on this same stage: the bytes go over in one block,
  // which is right only if pitch and height match. A failed lock ends this function, not the test
  // that called it.
  void Write(const oracle::Surface &s) {
    DDSURFACEDESC2 desc = testtools::SurfaceDesc();
    ASSERT_TRUE(SUCCEEDED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)));
    std::memcpy(desc.lpSurface, s.bytes.data(), s.bytes.size());
    surface->Unlock(nullptr);
  }

  // Members are initialised in the order they are declared. This one has to come before display,
  // because a windowed display's constructor sets BackBufferCount to 0 and the old value would be
  // lost; screen has to come before display because its window is passed on.
  BYTE savedBackBuffers_ = BackBufferCount;
  testtools::HeadlessScreen screen;
  DDisplay display;
  IDirectDrawSurface4 *surface = nullptr;
};

// Calls the mode's dispatcher (the worker for the two modes without one).
void Dispatch(Mode mode, DDisplay *display, const RECT *dst, IDirectDrawSurface4 *surface, const RECT *src,
              const std::vector<WORD> &data, int width, bool rle, const oracle::Params &p) {
  // For an empty vector both pointers are null. Otherwise end is one past the last word of the
  // frame data.
  const WORD *px = data.empty() ? nullptr : data.data(), *end = px + data.size();
  const BYTE flag = rle ? 1 : 0;
  switch (mode) {
    case Mode::CopyRle:
    case Mode::CopyRaw: BlitCopy(display, dst, surface, src, px, width, flag, end); break;
    case Mode::HalfRle:
    case Mode::HalfRaw: BlitHalf(display, dst, surface, src, px, width, flag, end); break;
    case Mode::HalfRleNoKey: BlitHalfRleNoKey(display, dst, surface, src, px, width, end); break;
    case Mode::AlphaRle:
    case Mode::AlphaRaw: BlitAlpha(display, dst, surface, src, px, p.percent, width, flag, end); break;
    case Mode::GreyAlphaRle: BlitGreyAlpha(display, dst, surface, src, px, p.percent, width, flag, end); break;
    case Mode::LightMaskRle: BlitLightMask(display, dst, surface, src, px, p.percent, width, flag, end); break;
    case Mode::TintRle: BlitTint(display, dst, surface, src, px, p.colour, width, flag, end); break;
    case Mode::HalfBrightRle: BlitHalfBright(display, dst, surface, src, px, p.colour, width, flag, end); break;
    // Here the percentage goes before the colour, while the grey, red, green and blue variants
    // below take the colour first.
    case Mode::AlphaBrightRle:
      BlitAlphaBright(display, dst, surface, src, px, p.percent, p.colour, width, flag, end);
      break;
    case Mode::GreyBrightRle:
      BlitGreyBright(display, dst, surface, src, px, p.colour, p.percent, width, flag, end);
      break;
    case Mode::RedBrightRle:
      BlitRedBright(display, dst, surface, src, px, p.colour, p.percent, width, flag, end);
      break;
    case Mode::GreenBrightRle:
      BlitGreenBright(display, dst, surface, src, px, p.colour, p.percent, width, flag, end);
      break;
    case Mode::BlueBrightRle:
      BlitBlueBright(display, dst, surface, src, px, p.colour, p.percent, width, flag, end);
      break;
    case Mode::Shadow: BlitShadow(display, dst, surface, src, px, width, p.percent, end); break;
  }
}

std::vector<std::string> Methods() {
  std::vector<std::string> out;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "Lock" || e.method == "Unlock") out.push_back(e.method + " " + e.detail);
  return out;
}

struct Scene {
  oracle::Grid grid;
  std::vector<WORD> rle, raw;
};

// A 23 x 9 frame with transparent holes (all opaque in its raw form).
Scene MakeScene() {
  std::mt19937 rng(5);
  Scene s;
  s.grid.width = 23;
  s.grid.height = 9;
  for (int i = 0; i < 23 * 9; ++i) {
    s.grid.value.push_back(uint16_t(rng()));
    s.grid.opaque.push_back(rng() % 4 != 0);
  }
  s.rle = oracle::EncodeRle(s.grid, 32767, true);
  // Transparent cells keep their random colour here, which gives 23 * 9 = 207 words, one for each
  // cell.
  s.raw.assign(s.grid.value.begin(), s.grid.value.end());
  return s;
}

// Changes the global key for the length of a scope and puts the former value back, also when a
// failed ASSERT leaves the test early.
class TransparentColorScope {
 public:
  explicit TransparentColorScope(WORD key) : saved_(TransparentColor) { TransparentColor = key; }
  ~TransparentColorScope() { TransparentColor = saved_; }

 private:
  WORD saved_;
};

// Every mode through its dispatcher, clipped on all four sides, both forms
// where the mode has both, plain and MMX: the surface matches the model byte
// for byte, padding included, and the worker locked exactly the rectangle.
TEST(BlitWorkers, EveryDispatcherDrawsTheModel) {
  const Scene scene = MakeScene();
  for (bool is565 : {true, false}) {
    Stage stage(is565, 40, 16);
    ASSERT_NE(stage.surface, nullptr);
    // Full red, no green and full blue in either layout: 31, 0, 31 packs to 0xF81F in 565 and to
    // 0x7C1F in 555.
    const WORD key = is565 ? 0xF81F : 0x7C1F;
    TransparentColorScope keyScope(key);
    std::mt19937 rng(9);
    oracle::Surface base = stage.Read();
    // About a quarter of the background holds the key colour, so that a difference in how a mode
    // treats such destination pixels shows.
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) base.Set(x, y, rng() % 4 == 0 ? key : WORD(rng()));
    // With 40 pixels a row, bytes 80 and up of each pitch are padding. They get a fixed pattern,
    // and the comparison below fails if a worker changes it.
    for (size_t i = 0; i < base.bytes.size(); ++i)
      if (i % base.pitch >= size_t(2 * base.width)) base.bytes[i] = 0xA5;
    for (Mode mode : blittest::kAllModes) {
      oracle::Params p;
      p.percent = 70;
      p.key = key;
      p.colour[0] = 90;
      p.colour[1] = 20;
      p.colour[2] = 160;
      const bool rle = !oracle::IsRaw(mode);
      oracle::Grid frame = scene.grid;
      // The raw form has no transparency, so the model has to draw each cell of the frame.
      if (!rle) frame.opaque.assign(frame.opaque.size(), true);
      // Right and bottom are inclusive: columns 2 to 18 and rows 1 to 7, which is 17 x 7 pixels,
      // as the last two arguments of Render say. Of the 23 x 9 frame this cuts off 2 columns on
      // the left, 4 on the right, and 1 row each at the top and the bottom.
      const RECT src{2, 1, 2 + 16, 1 + 6};
      const RECT dst{5, 3, 5 + 16, 3 + 6};
      oracle::Surface expected = base;
      oracle::Render(mode, p, is565, frame, 2, 1, expected, 5, 3, 7, 17);
      for (int mmx : {0, 1}) {
        SCOPED_TRACE(std::string(oracle::ModeName(mode)) + (is565 ? " 565" : " 555") + (mmx ? " mmx" : " plain"));
        blittest::ScopedMmx scoped(mmx);
        // Each pass starts from the same background, since the one before drew on it.
        stage.Write(base);
        const trace::Since sections(blit::MmxSectionsRun);
        // The log covers the dispatch alone, because Write locks the surface too.
        platform::StartCallLog();
        Dispatch(mode, &stage.display, &dst, stage.surface, &src, rle ? scene.rle : scene.raw, 23, rle, p);
        platform::StopCallLog();
        // The lock rectangle has exclusive edges, so the inclusive 5 to 21 and 3 to 9 end at 22
        // and 10.
        const std::vector<std::string> locks = {"Lock (5,3,22,10)", "Unlock null"};
        EXPECT_EQ(Methods(), locks);
        EXPECT_EQ(stage.Read().bytes, expected.bytes);
        // Without this count the mmx pass could take the plain path and still match the model.
        EXPECT_EQ(sections(), mmx && blittest::HasMmx(mode) ? 1u : 0u);
      }
    }
  }
}

// Nothing is drawn and the surface is not locked for a gated level of 0 or
// less, a raw frame in a run-length-only mode, an empty rectangle, or a
// source the frame's data cannot give.
TEST(BlitWorkers, NoDrawCasesTakeNoLock) {
  const Scene scene = MakeScene();
  Stage stage(true, 40, 16);
  const oracle::Surface before = stage.Read();
  const RECT src{0, 0, 9, 4}, dst{1, 1, 10, 5};
  struct Case {
    const char *what;
    Mode mode;
    bool rle;
    int percent;
    RECT dst, src;
    bool shortData;
  };
  // Percentages of 3 and 2 are above zero but still give a level of 0. The raw cases for
  // run-length modes use 50, so the level cannot be what stops them. With inclusive edges, 5 to 4
  // is a width of 0, and column 23 is one past the frame's last, 22.
  const Case cases[] = {
      {"translucent at 3 %", Mode::AlphaRle, true, 3, dst, src, false},
      {"raw translucent at 0 %", Mode::AlphaRaw, false, 0, dst, src, false},
      {"brightened at -50 %", Mode::AlphaBrightRle, true, -50, dst, src, false},
      {"shadow at 2 %", Mode::Shadow, true, 2, dst, src, false},
      {"raw keyed on luminance", Mode::GreyAlphaRle, false, 50, dst, src, false},
      {"raw light mask", Mode::LightMaskRle, false, 50, dst, src, false},
      {"raw tint", Mode::TintRle, false, 50, dst, src, false},
      {"raw brightened at 50 %", Mode::HalfBrightRle, false, 50, dst, src, false},
      {"raw brightened by percent", Mode::AlphaBrightRle, false, 50, dst, src, false},
      {"raw brightened on luminance", Mode::GreyBrightRle, false, 50, dst, src, false},
      {"raw brightened on red", Mode::RedBrightRle, false, 50, dst, src, false},
      {"raw brightened on green", Mode::GreenBrightRle, false, 50, dst, src, false},
      {"raw brightened on blue", Mode::BlueBrightRle, false, 50, dst, src, false},
      {"empty width", Mode::CopyRle, true, 50, {5, 1, 4, 5}, src, false},
      {"empty height", Mode::HalfRaw, false, 50, {1, 5, 10, 4}, src, false},
      {"source past the frame's width", Mode::CopyRle, true, 50, dst, {14, 0, 23, 4}, false},
      {"raw source past the data", Mode::CopyRaw, false, 50, dst, {0, 5, 9, 9}, true},
      {"negative source", Mode::TintRle, true, 50, dst, {-1, 0, 8, 4}, false},
      {"no frame data", Mode::HalfRle, true, 50, dst, src, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    oracle::Params p;
    p.percent = c.percent;
    std::vector<WORD> data = c.rle ? scene.rle : scene.raw;
    // An empty vector makes Dispatch pass null pointers; otherwise the data is one word short of
    // the frame, 206 instead of 207.
    if (c.shortData) data.resize(c.mode == Mode::HalfRle ? 0 : 23 * 9 - 1);
    platform::StartCallLog();
    Dispatch(c.mode, &stage.display, &c.dst, stage.surface, &c.src, data, 23, c.rle, p);
    platform::StopCallLog();
    EXPECT_TRUE(Methods().empty());
    EXPECT_EQ(stage.Read().bytes, before.bytes);
  }
}

TEST(BlitWorkers, FailedLockOrMissingFormatDrawsNothing) {
  const Scene scene = MakeScene();
  Stage stage(true, 40, 16);
  const oracle::Surface before = stage.Read();
  const RECT src{0, 0, 9, 4}, dst{1, 1, 10, 5};
  oracle::Params p;

  // The failure is spent on the lock inside Dispatch, so the Read after it works again.
  platform::FailNextCall(platform::DDCall::Lock);
  Dispatch(Mode::CopyRle, &stage.display, &dst, stage.surface, &src, scene.rle, 23, true, p);
  EXPECT_EQ(stage.Read().bytes, before.bytes);

  // The display's pixel format cannot be had: every mode but the copy draws
  // nothing, and takes no lock.
  platform::FailNextCall(platform::DDCall::GetSurfaceDesc);
  platform::StartCallLog();
  Dispatch(Mode::HalfRle, &stage.display, &dst, stage.surface, &src, scene.rle, 23, true, p);
  Dispatch(Mode::TintRle, nullptr, &dst, stage.surface, &src, scene.rle, 23, true, p);
  platform::StopCallLog();
  EXPECT_TRUE(Methods().empty());
  EXPECT_EQ(stage.Read().bytes, before.bytes);
  // This call comes last because it draws, and the checks above compare with the untouched
  // surface.
  Dispatch(Mode::CopyRle, nullptr, &dst, stage.surface, &src, scene.rle, 23, true, p);
  EXPECT_NE(stage.Read().bytes, before.bytes) << "the copy needs no pixel format";
}

// Zeroes the tables so that a test can tell whether a build wrote to them; sizeof covers each one
// whole because they are arrays and not pointers.
void ClearTables() {
  std::memset(BlendTables::unpack, 0, sizeof BlendTables::unpack);
  std::memset(BlendTables::pack, 0, sizeof BlendTables::pack);
  std::memset(BlendTables::luma, 0, sizeof BlendTables::luma);
  std::memset(BlendTables::alpha, 0, sizeof BlendTables::alpha);
  std::memset(BlendTables::clamp5, 0, sizeof BlendTables::clamp5);
  std::memset(BlendTables::clampGreen, 0, sizeof BlendTables::clampGreen);
  ForgetBlendTables();
}

TEST(BlendTablesBuild, FromTheDisplaysPrimarySurface) {
  {
    // A 555 desktop, in a block of its own so that it is gone before the 565 one is set up.
    Stage stage(false, 8, 8);
    ClearTables();
    EXPECT_EQ(BuildBlendTables(nullptr), 0);
    EXPECT_EQ(BlendTables::pack[PackIndex(31, 31, 31)], 0) << "a failed build writes nothing";
    EXPECT_EQ(BuildBlendTables(&stage.display), 1);
    // White in 555 is 31 << 10 | 31 << 5 | 31 = 0x7FFF. Unpacking 0xFFFF gives a green of 31,
    // where 565 would give 63, so the layout did come from the display.
    EXPECT_EQ(BlendTables::pack[PackIndex(31, 31, 31)], 0x7FFF);
    EXPECT_EQ(BlendTables::unpack[0xFFFF].green, 31);
  }
  // No Stage is in play here to restore the count, so it is saved by hand before the windowed
  // display changes it.
  const BYTE backBuffers = BackBufferCount;
  testtools::HeadlessScreen screen(Desktop(true));
  platform::FailNextCall(platform::DDCall::CreateSurface);
  DDisplay broken(screen.window, 640, 480, 16, 0);
  ASSERT_EQ(broken.primarySurface, nullptr);
  ClearTables();
  EXPECT_EQ(BuildBlendTables(&broken), 0);
  EXPECT_EQ(BlendTables::pack[PackIndex(31, 63, 31)], 0);
  BackBufferCount = backBuffers;
}

// Start-up goes on after a failed build; the table-based modes must still
// draw their own pixels, not black.
TEST(BlendTablesBuild, AFailedBuildDoesNotPaintBlack) {
  const Scene scene = MakeScene();
  Stage stage(true, 40, 16);
  ClearTables();
  ASSERT_EQ(BuildBlendTables(nullptr), 0);
  const RECT src{0, 0, 22, 8}, dst{0, 0, 22, 8};
  for (Mode mode : {Mode::AlphaRle, Mode::GreyAlphaRle, Mode::LightMaskRle, Mode::AlphaBrightRle, Mode::GreyBrightRle,
                    Mode::Shadow}) {
    SCOPED_TRACE(oracle::ModeName(mode));
    oracle::Params p;
    p.percent = 60;
    p.colour[1] = 100;
    oracle::Surface base = stage.Read();
    // Gives each pixel its own value, from 0x8410 up to 0x8410 + 39 + 64 * 15 = 0x87F7, none of
    // them black, so a blend that came out black would stand out.
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) base.Set(x, y, WORD(0x8410 + x + 64 * y));
    stage.Write(base);
    oracle::Surface expected = base;
    oracle::Render(mode, p, true, scene.grid, 0, 0, expected, 0, 0, 9, 23);
    Dispatch(mode, &stage.display, &dst, stage.surface, &src, scene.rle, 23, true, p);
    EXPECT_EQ(stage.Read().bytes, expected.bytes);
    // Whatever the mode set up for itself is wiped, so the next one also starts from empty tables.
    ClearTables();
  }
}

}  // namespace
