// The drawing modes on buffer regions against the test-side model: every
// source value over a set of destinations, run and row lengths around the
// four-pixel groups, the clipped walk and frames whose runs lie.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>

#include "blit.h"
#include "blit_support.h"
#include "kernels.h"

namespace {

using blittest::DrawRegion;
using blittest::Format;
using oracle::Mode;

// The first pixel (or padding byte) where two surfaces differ.
::testing::AssertionResult SameSurface(const oracle::Surface &expected, const oracle::Surface &actual) {
  if (expected.bytes == actual.bytes) return ::testing::AssertionSuccess();
  for (size_t i = 0; i < expected.bytes.size(); ++i) {
    if (expected.bytes[i] == actual.bytes[i]) continue;
    const long y = long(i) / expected.pitch, xb = long(i) % expected.pitch;
    if (xb >= 2L * expected.width)
      return ::testing::AssertionFailure() << "padding byte " << xb << " of row " << y << " changed";
    const int x = int(xb / 2);
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << "): expected 0x" << std::hex
                                         << expected.Get(x, int(y)) << ", got 0x" << actual.Get(x, int(y));
  }
  return ::testing::AssertionFailure() << "sizes differ";
}

WORD KeyFor(bool is565) { return is565 ? 0xF81F : 0x7C1F; }

// A frame held both ways: as the model's grid and as the words drawn.
struct TestFrame {
  oracle::Grid grid;
  std::vector<WORD> words;
  blit::Frame At(int left, int top) const {
    return blit::Frame{words.data(), words.data() + words.size(), grid.width, left, top};
  }
};

TestFrame RawFrame(const oracle::Grid &g) { return TestFrame{g, std::vector<WORD>(g.value.begin(), g.value.end())}; }

// Draws frame rows from (srcLeft, srcTop) at (x, y) with both paths and
// checks the whole surface against the model.
void CheckDraw(Mode mode, const oracle::Params &p, bool is565, const TestFrame &frame, const oracle::Surface &base,
               int srcLeft, int srcTop, int x, int y, int rows, int cols) {
  const PixelFormat pf = Format(is565);
  oracle::Surface expected = base;
  oracle::Render(mode, p, is565, frame.grid, srcLeft, srcTop, expected, x, y, rows, cols);
  for (int mmx : {0, 1}) {
    blittest::ScopedMmx scoped(mmx);
    oracle::Surface actual = base;
    DrawRegion(mode, p, pf, actual, x, y, rows, cols, frame.At(srcLeft, srcTop));
    ASSERT_TRUE(SameSurface(expected, actual))
        << oracle::ModeName(mode) << (is565 ? " 565" : " 555") << (mmx ? " mmx" : " plain") << " src (" << srcLeft
        << ", " << srcTop << ") " << cols << "x" << rows << " percent " << p.percent;
  }
}

oracle::Params ParamSet(int i, WORD key) {
  oracle::Params p;
  p.key = key;
  const struct {
    int percent;
    BYTE blue, green, red;
  } sets[] = {{37, 64, 130, 200}, {100, 255, 255, 255}, {4, 7, 3, 7}, {-60, 0, 0, 0}};
  p.percent = sets[i].percent;
  p.colour[0] = sets[i].blue;
  p.colour[1] = sets[i].green;
  p.colour[2] = sets[i].red;
  return p;
}

class EveryMode : public ::testing::TestWithParam<std::tuple<Mode, bool>> {};

std::string ModeCaseName(const ::testing::TestParamInfo<std::tuple<Mode, bool>> &info) {
  return std::string(oracle::ModeName(std::get<0>(info.param))) + (std::get<1>(info.param) ? "_565" : "_555");
}

// Every 16-bit source value, as a 256 x 256 frame of whole literal rows,
// over a destination of 0, of 0xFFFF, of the transparent colour and of
// random pixels (a quarter of them the transparent colour).
TEST_P(EveryMode, EverySourceOverEachDestination) {
  const Mode mode = std::get<0>(GetParam());
  const bool is565 = std::get<1>(GetParam());
  const WORD key = KeyFor(is565);
  oracle::Grid g;
  g.width = g.height = 256;
  for (int v = 0; v < 65536; ++v) g.value.push_back(uint16_t(v));
  g.opaque.assign(65536, true);
  const TestFrame frame = oracle::IsRaw(mode) ? RawFrame(g) : TestFrame{g, oracle::EncodeRle(g)};

  std::mt19937 rng(7);
  for (int kind = 0; kind < 4; ++kind) {
    oracle::Surface base(259, 258, 2 * 259 + 6, 0xA5);
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) {
        const WORD r = WORD(rng());
        base.Set(x, y, kind == 0 ? 0 : kind == 1 ? 0xFFFF : kind == 2 ? key : (r & 3) == 0 ? key : WORD(r >> 2));
      }
    for (int set = 0; set < 4; ++set) CheckDraw(mode, ParamSet(set, key), is565, frame, base, 0, 0, 1, 2, 256, 256);
  }
}

// Frames of widths 1..9, 15..17, 31..33 and 255..257 whose rows are literal
// and transparent runs of those lengths (and empty literal runs), one kind
// following the other or repeating, drawn whole and cut on every side, so
// that spans start and end at every position of a four-pixel group and on
// both sides of every size the copies move at once.
TEST_P(EveryMode, RunAndRowLengthsAroundTheGroups) {
  const Mode mode = std::get<0>(GetParam());
  const bool is565 = std::get<1>(GetParam());
  const WORD key = KeyFor(is565);
  const int lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 255, 256, 257};
  const int count = int(sizeof lengths / sizeof lengths[0]);
  std::mt19937 rng(11);
  for (int width : lengths) {
    if (width == 0) continue;
    const int height = 6;
    TestFrame frame;
    if (oracle::IsRaw(mode)) {
      oracle::Grid g;
      g.width = width;
      g.height = height;
      for (int i = 0; i < width * height; ++i) g.value.push_back(uint16_t(rng()));
      g.opaque.assign(size_t(width) * height, true);
      frame = RawFrame(g);
    } else {
      for (int y = 0; y < height; ++y) {
        int x = 0, k = y;
        while (x < width) {
          const int n = std::min(lengths[(k * 5 + 3) % count], width - x);
          // 1001 1100 0101 1010: runs of either kind alone, in pairs, in threes
          const bool literal = ((0x9C5A >> ((k + y) % 16)) & 1) != 0 || n == 0;
          if (literal) {
            frame.words.push_back(WORD(n));
            for (int i = 0; i < n; ++i) frame.words.push_back(WORD(rng()));
          } else {
            frame.words.push_back(WORD(-n));
          }
          x += n;
          ++k;
        }
      }
      frame.grid = oracle::DecodeRle(frame.words.data(), frame.words.size(), width, height);
    }
    oracle::Surface base(width + 4, height + 2, 2 * (width + 4) + 2, 0x5A);
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) base.Set(x, y, (rng() & 3) == 0 ? key : WORD(rng()));
    const oracle::Params p = ParamSet(0, key);
    for (int left : {0, 1, 3, 4, 5}) {
      if (left >= width) continue;
      for (int cols : lengths) {
        if (left + cols > width) continue;
        for (int top : {0, 2})
          CheckDraw(mode, p, is565, frame, base, left, top, 2, 1, height - top - (top ? 1 : 0), cols);
      }
      CheckDraw(mode, p, is565, frame, base, left, 0, 2, 1, height, width - left);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode,
                         ::testing::Combine(::testing::ValuesIn(blittest::kAllModes), ::testing::Bool()), ModeCaseName);

// The values worked out by hand for the modes; the model and the drawing
// must both give them.
TEST(PixelRules, HandWorkedValues) {
  struct Case {
    Mode mode;
    bool is565;
    WORD s, d;
    int percent;
    BYTE blue, green, red;
    WORD key;
    WORD expected;
  };
  const WORD r31g0b31 = 0xF81F;
  const Case cases[] = {
      {Mode::HalfRle, true, 0xFFFF, 0x0000, 0, 0, 0, 0, 0x1234, 0x7BEF},
      {Mode::HalfRle, true, 0xFFFF, 0x1234, 0, 0, 0, 0, 0x1234, 0xFFFF},
      {Mode::HalfRle, true, 0x0001, 0x0001, 0, 0, 0, 0, 0x1234, 0x0000},
      {Mode::HalfRaw, true, 0x0001, 0x0001, 0, 0, 0, 0, 0x1234, 0x0001},
      {Mode::AlphaRle, true, 0xF800, 0x07E0, 50, 0, 0, 0, 0x1234, WORD((15 << 11) | (31 << 5))},
      {Mode::AlphaRle, true, 0x001F, 0x1234, 50, 0, 0, 0, 0x1234, 0x001F},
      {Mode::GreyAlphaRle, true, 0xF800, 0x07E0, 0, 0, 0, 0, 0, WORD((8 << 11) | (49 << 5) | 2)},
      {Mode::GreyAlphaRle, true, 0x001F, r31g0b31, 0, 0, 0, 0, 0, WORD((29 << 11) | (2 << 5) | 31)},
      {Mode::GreyAlphaRle, true, 0x0000, 0x4567, 0, 0, 0, 0, 0, 0x4567},
      {Mode::LightMaskRle, true, 0x0000, 0xFFFF, 0, 0, 0, 0, 0, 0x0020},
      {Mode::LightMaskRle, true, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0xFFFF},
      {Mode::LightMaskRle, true, 0xF800, 0x07E0, 0, 0, 0, 0, 0, WORD(19 << 5)},
      {Mode::LightMaskRle, true, 0x001F, r31g0b31, 0, 0, 0, 0, 0, WORD((3 << 11) | 3)},
      {Mode::LightMaskRle, true, 0xFFFF, 0xFFFF, -100, 0, 0, 0, 0, 0xFFFF},
      {Mode::TintRle, true, 0xF800, 0, 0, 0, 0, 255, 0, 0xF800},
      {Mode::TintRle, true, 0x0000, 0, 0, 255, 255, 255, 0, 0xFFFF},
      {Mode::TintRle, true, 0x1234, 0, 0, 7, 3, 7, 0, 0x1234},
      {Mode::TintRle, false, 0x7FFF, 0, 0, 255, 255, 255, 0, 0x7FFF},
      {Mode::HalfBrightRle, true, 0x0000, 0x1234, 0, 255, 0, 0, 0x1234, 0x001F},
      {Mode::HalfBrightRle, true, 0x0000, 0x0000, 0, 255, 0, 0, 0x1234, 0x000F},
      {Mode::HalfBrightRle, true, 0x0000, 0xFFFF, 0, 64, 0, 0, 0x1234, WORD((15 << 11) | (31 << 5) | 19)},
      {Mode::AlphaBrightRle, true, 0x0000, 0xFFFF, 50, 64, 128, 0, 0, WORD((15 << 11) | (47 << 5) | 19)},
      {Mode::AlphaBrightRle, true, 0x001F, r31g0b31, 50, 64, 128, 0, 0, WORD((15 << 11) | (16 << 5) | 31)},
      {Mode::GreyBrightRle, true, 0xF800, 0x07E0, 0, 64, 128, 0, 0, WORD((8 << 11) | (54 << 5) | 2)},
      {Mode::GreyBrightRle, true, 0x0000, 0x4567, 0, 64, 128, 0, 0, 0x4567},
      {Mode::RedBrightRle, true, 0x07FF, 0x4567, 0, 255, 255, 255, 0, 0x4567},
      {Mode::GreenBrightRle, true, 0x0020, 0x4567, 0, 255, 255, 255, 0, 0x4567},
      {Mode::Shadow, true, 0x0000, 0xFFFF, 50, 0, 0, 0, 0, 0x7BEF},
      {Mode::Shadow, true, 0x0000, 0xFFFF, 100, 0, 0, 0, 0, 0x0020},
      {Mode::Shadow, true, 0x0000, 0xFFFF, 3, 0, 0, 0, 0, 0xFFFF},
      {Mode::AlphaRle, true, 0xFFFF, 0x0000, 3, 0, 0, 0, 0x1234, 0x0000},
  };
  for (const Case &c : cases) {
    oracle::Params p;
    p.percent = c.percent;
    p.colour[0] = c.blue;
    p.colour[1] = c.green;
    p.colour[2] = c.red;
    p.key = c.key;
    SCOPED_TRACE(std::string(oracle::ModeName(c.mode)) + " s=" + std::to_string(c.s) + " d=" + std::to_string(c.d));
    EXPECT_EQ(oracle::Pixel(c.mode, c.s, c.d, p, c.is565), c.expected);
    const WORD words[] = {1, c.s};
    const blit::Frame frame{oracle::IsRaw(c.mode) ? words + 1 : words, words + 2, 1, 0, 0};
    for (int mmx : {0, 1}) {
      blittest::ScopedMmx scoped(mmx);
      oracle::Surface s(1, 1, 2, 0);
      s.Set(0, 0, c.d);
      DrawRegion(c.mode, p, Format(c.is565), s, 0, 0, 1, 1, frame);
      EXPECT_EQ(s.Get(0, 0), c.expected) << (mmx ? "mmx" : "plain");
    }
  }
}

TEST(Levels, GatedAndSigned) {
  const struct {
    int percent, gated, sign;
  } cases[] = {{0, 0, 0},    {3, 0, 0},        {4, 1, 1},        {50, 16, 16},         {51, 16, 16},
               {96, 30, 30}, {97, 31, 31},     {100, 31, 31},    {255, 31, 31},        {-3, 0, 0},
               {-4, -1, -1}, {-100, -32, -31}, {-300, -96, -31}, {0x7FFFFFFF, 31, 31}, {-0x7FFFFFFF, -687194767, -31}};
  for (const auto &c : cases) {
    EXPECT_EQ(blit::GatedLevel(c.percent), c.gated) << c.percent;
    EXPECT_EQ(blit::SignedLevel(c.percent), c.sign) << c.percent;
    EXPECT_EQ(oracle::GatedLevel(c.percent), c.gated) << c.percent;
  }
}

// Run lists laid out by hand: the clipped walk's corner cases.
TEST(RunLengthWalk, ClippedCorners) {
  struct Case {
    const char *what;
    std::vector<int> runs;  // per row, in order; literal pixels get fresh values
    int width, height, left, top, cols, rows;
  };
  const Case cases[] = {
      {"literal run straddling the left edge", {6, -2, 2}, 10, 1, 3, 0, 5, 1},
      {"literal run ending at the left edge", {3, 4, -3}, 10, 1, 3, 0, 7, 1},
      {"transparent run straddling the left edge", {-5, 5}, 10, 1, 2, 0, 6, 1},
      {"transparent run crossing the right edge", {2, -8, 3, 3, -4, 3}, 10, 2, 0, 0, 4, 2},
      {"literal run crossing the right edge", {1, 9, 10}, 10, 2, 0, 0, 5, 2},
      {"clipped at the top", {4, -6, -10, 10, 3, 7}, 10, 3, 0, 1, 10, 2},
      {"zero words", {0, 3, 0, -2, 0, 5, 0}, 10, 1, 0, 0, 10, 1},
      {"zero word where the visible part ends", {4, 0, 6, 0, 10}, 10, 2, 0, 0, 4, 2},
      {"one pixel wide", {2, 8, -4, 6}, 10, 2, 5, 0, 1, 2},
      {"one pixel high", {3, 3, -4, 10}, 10, 2, 0, 1, 10, 1},
      {"whole rows passed before the first", {-10, 10, 5, -5}, 10, 3, 2, 2, 6, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestFrame frame;
    WORD v = 0x1111;
    for (int n : c.runs) {
      frame.words.push_back(WORD(n));
      for (int i = 0; i < n; ++i) frame.words.push_back(v += 0x0101);
    }
    frame.grid = oracle::DecodeRle(frame.words.data(), frame.words.size(), c.width, c.height);
    oracle::Surface base(c.width + 2, c.height + 2, 2 * (c.width + 2) + 4, 0xEE);
    for (int y = 0; y < base.height; ++y)
      for (int x = 0; x < base.width; ++x) base.Set(x, y, WORD(0x8000 + y * 64 + x));
    for (Mode mode : {Mode::CopyRle, Mode::HalfRle, Mode::TintRle})
      CheckDraw(mode, ParamSet(0, 0), true, frame, base, c.left, c.top, 1, 1, c.rows, c.cols);
  }
}

// Frame data cut short at every length, and rows whose runs claim more than
// the data or the width holds: the walk reads only the data it is given and
// draws what the data reaches. Each cut lives in a buffer of exactly its size.
TEST(RunLengthWalk, StaysInsideTheData) {
  std::vector<WORD> words;
  std::mt19937 rng(3);
  const int width = 13, height = 5;
  for (int y = 0; y < height; ++y) {
    for (int n : {3, -2, 5, -1, 2}) {
      words.push_back(WORD(n));
      for (int i = 0; i < n; ++i) words.push_back(WORD(rng()));
    }
  }
  const std::vector<std::vector<int>> liars = {
      {32767},                    // a literal run with no pixels behind it
      {20, 1, 2, 3},              // a run far past the width and the data
      {-32768, 4, 1, 2, 3, 4},    // a transparent run of 32768
      {5, 1, 2, 3, 4, 5, 40, 9},  // a row that runs over into the next
      {0, 0, 0, 0},               // rows of nothing but empty runs
  };
  std::vector<std::vector<WORD>> frames;
  for (size_t cut = 0; cut <= words.size(); ++cut) frames.emplace_back(words.begin(), words.begin() + long(cut));
  for (const auto &l : liars) {
    std::vector<WORD> w;
    for (int n : l) w.push_back(WORD(n));
    frames.push_back(w);
  }
  for (const auto &data : frames) {
    SCOPED_TRACE(data.size());
    // A separate allocation of exactly the data, so that a read past it is
    // caught by the address sanitizer.
    std::unique_ptr<WORD[]> exact(new WORD[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), exact.get());
    TestFrame frame;
    frame.grid = oracle::DecodeRle(exact.get(), data.size(), width, height);
    frame.words.assign(data.begin(), data.end());
    oracle::Surface base(width, height, 2 * width + 2, 0x33);
    for (int left : {0, 4}) {
      for (int mode = 0; mode < 2; ++mode) {
        const Mode m = mode ? Mode::HalfRle : Mode::CopyRle;
        oracle::Surface expected = base;
        oracle::Render(m, ParamSet(0, 0x1111), true, frame.grid, left, 1, expected, 0, 0, height - 1, width - left);
        for (int mmx : {0, 1}) {
          blittest::ScopedMmx scoped(mmx);
          oracle::Surface actual = base;
          const blit::Frame f{exact.get(), exact.get() + data.size(), width, left, 1};
          DrawRegion(m, ParamSet(0, 0x1111), Format(true), actual, 0, 0, height - 1, width - left, f);
          ASSERT_TRUE(SameSurface(expected, actual)) << "left " << left << (mmx ? " mmx" : " plain");
        }
      }
    }
  }
}

TEST(RunLengthWalk, SkipHelpers) {
  //                 0   1  2  3   4   5    6  7   8  9  10
  const WORD w[] = {3, 1, 2, 3, WORD(-4), 0, 2, 8, 9, WORD(-3), 5};
  const WORD *end = w + 11;
  EXPECT_EQ(RleSkipRows(w, 0, 9, end), w);
  EXPECT_EQ(RleSkipRows(w, 1, 0, end), w);
  EXPECT_EQ(RleSkipRows(w, 1, 9, end), w + 9) << "3 + 4 + 0 + 2 covers nine pixels";
  EXPECT_EQ(RleSkipRows(w, 1, 7, end), w + 5);
  EXPECT_EQ(RleSkipRows(w, 2, 9, end), end) << "the second row is cut short by the data";
  EXPECT_EQ(RleSkipRows(w, 1000, 1000, end), end);

  const struct {
    WORD count;
    long at;
    SHORT remaining;
  } skips[] = {
      {0, 0, 0},                               // nothing passed
      {1, 2, 2},                               // inside the first literal run
      {3, 4, 0},                               // the literal run ends exactly: next run word
      {4, 5, -3},                              // inside the transparent run
      {7, 5, 0},                               // the transparent run ends exactly
      {8, 8, 1},                               // across the empty run, inside the last literal run
      {9, 9, 0},  {10, 10, -2}, {200, 11, 0},  // past the data
  };
  for (const auto &s : skips) {
    SHORT remaining = 99;
    EXPECT_EQ(RleSkipPixels(w, s.count, &remaining, end), w + s.at) << s.count;
    EXPECT_EQ(remaining, s.remaining) << s.count;
  }
}

TEST(ClipRects, CutsBothRectanglesAlike) {
  const RECT clip{10, 20, 109, 119};
  const struct {
    RECT dst, src, dstOut, srcOut;
    int result;
  } cases[] = {
      {{0, 0, 49, 49}, {0, 0, 49, 49}, {10, 20, 49, 49}, {10, 20, 49, 49}, 1},
      {{100, 110, 149, 159}, {5, 6, 54, 55}, {100, 110, 109, 119}, {5, 6, 14, 15}, 1},
      {{20, 30, 29, 39}, {0, 0, 9, 9}, {20, 30, 29, 39}, {0, 0, 9, 9}, 1},
      {{109, 119, 120, 130}, {0, 0, 11, 11}, {109, 119, 109, 119}, {0, 0, 0, 0}, 1},
      {{110, 20, 120, 30}, {0, 0, 10, 10}, {110, 20, 109, 30}, {0, 0, -1, 10}, 0},
      {{0, 0, 9, 19}, {0, 0, 9, 19}, {10, 20, 9, 19}, {10, 20, 9, 19}, 0},
  };
  for (const auto &c : cases) {
    RECT d = c.dst, s = c.src;
    EXPECT_EQ(ClipRects(&d, &s, &clip), c.result);
    EXPECT_EQ(std::make_tuple(d.left, d.top, d.right, d.bottom),
              std::make_tuple(c.dstOut.left, c.dstOut.top, c.dstOut.right, c.dstOut.bottom));
    EXPECT_EQ(std::make_tuple(s.left, s.top, s.right, s.bottom),
              std::make_tuple(c.srcOut.left, c.srcOut.top, c.srcOut.right, c.srcOut.bottom));
  }
}

// The MMX code really runs when UseMmx is set, and only then.
TEST(MmxPaths, RunOnlyWhenEnabled) {
  oracle::Grid g;
  g.width = 16;
  g.height = 2;
  g.value.assign(32, 0x1234);
  g.opaque.assign(32, true);
  const TestFrame rle{g, oracle::EncodeRle(g)}, raw = RawFrame(g);
  for (Mode mode : blittest::kAllModes) {
    SCOPED_TRACE(oracle::ModeName(mode));
    const TestFrame &frame = oracle::IsRaw(mode) ? raw : rle;
    for (int mmx : {0, 1}) {
      blittest::ScopedMmx scoped(mmx);
      oracle::Surface s(16, 2, 32, 0);
      const trace::Since groups(blit::MmxGroupsDrawn);
      DrawRegion(mode, ParamSet(0, 0), Format(true), s, 0, 0, 2, 16, frame.At(0, 0));
      EXPECT_EQ(groups(), mmx && blittest::HasMmx(mode) ? 8u : 0u) << mmx;
    }
  }
}

}  // namespace
