// The line-doubled and two-image layouts: which source rows each output row
// shows, the black bands and borders, the same layout in every format, and
// odd parameters kept inside the buffer.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "output_convert.h"
#include "output_reference.h"

namespace {

using outref::GuardedBuffer;
using outref::TestFrame;

// Two full groups of four YUY2 pixel pairs, so a quality mask that works on groups of four applies
// twice per row. One row takes 32 bytes.
constexpr int kWidth = 16;
// Written over each output buffer before a conversion, so a row or column the converter leaves
// alone can be told by this value.
constexpr BYTE kFill = 0x5A;

// Luma that differs by row and column; chroma that differs by row.
TestFrame Ramp(int height) {
  // The factor 37 is odd, so within one column no two rows of these short pictures share a luma
  // value even after the cast wraps: column 0 reads 11, 48, 85 for rows 0, 1 and 2, and 14 (270 -
  // 256) for row 7.
  TestFrame f = outref::FlatFrame(kWidth, height, 0, 0, 0);
  for (int r = 0; r < height; r++) {
    for (int x = 0; x < kWidth; x++) f.Y(r, x) = static_cast<BYTE>(r * 37 + x * 3 + 11);
    for (int x = 0; x < kWidth / 2; x++) {
      // Chroma has half the rows, rounded up: a picture 5 rows high has 3 chroma rows, and writing
      // further would leave the plane.
      if (r < (height + 1) / 2) {
        f.U(r, x) = static_cast<BYTE>(40 + r * 9);
        f.V(r, x) = static_cast<BYTE>(200 - r * 7);
      }
    }
  }
  return f;
}

// One layout and the picture of it that is expected. The height is that of the source picture and
// rows that of the output; expect needs exactly one token per output row.
struct LayoutCase {
  const char *name;
  DWORD mode;
  int height, rows;
  LONG extra_lines;
  bool mpeg1;
  DWORD quality;
  bool flip;
  // Per output row, top first: a frame row "r", the average "a+b" of two, "K"
  // for black, "." for a row left alone.
  const char *expect;
};

// Doubled rows put an average between two shown rows, and the last one repeats because nothing
// follows it. The two-image modes show every second row when the picture is as tall as the output
// (woven, 8 in 8) but all rows when the output has room for both images (woven_tall, 4 in 8). In
// the banded cases extra_lines is the number of K rows, one less with mpeg1 set. Quality 3 drops
// rows and closes up the rest: nine rows, then seven left alone.
const LayoutCase kLayouts[] = {
    {"double_field", OUTPUT_MODE_DOUBLE_FIELD, 8, 8, 20, false, 0, false, "0 0+2 2 2+4 4 4+6 6 6"},
    {"double_frame", OUTPUT_MODE_DOUBLE_FRAME, 8, 8, 20, false, 0, false, "0 0+1 1 1+2 2 2 3 3"},
    {"double_field_flipped", OUTPUT_MODE_DOUBLE_FIELD, 8, 8, 20, false, 0, true, "6 6 4+6 4 2+4 2 0+2 0"},
    {"double_field_quality1", OUTPUT_MODE_DOUBLE_FIELD, 8, 8, 20, false, 1, false, "0 0+2 2 2+4 4 4+6 . ."},
    {"double_field_short_picture", OUTPUT_MODE_DOUBLE_FIELD, 5, 10, 20, false, 0, false, "0 0+2 2 2+4 . . . . . ."},
    {"woven", OUTPUT_MODE_TWO_IMAGES_WOVEN, 8, 8, 20, false, 0, false, "0 0 2 2 4 4 6 6"},
    {"woven_tall", OUTPUT_MODE_TWO_IMAGES_WOVEN, 4, 8, 20, false, 0, false, "0 0 1 1 2 2 3 3"},
    {"woven_tall_uneven", OUTPUT_MODE_TWO_IMAGES_WOVEN, 4, 9, 20, false, 0, false, "0 0 1 1 2 2 3 3 ."},
    {"banded", OUTPUT_MODE_TWO_IMAGES_BANDED, 8, 12, 4, false, 0, false, "0 2 4 6 K K K K 0 2 4 6"},
    {"banded_mpeg1", OUTPUT_MODE_TWO_IMAGES_BANDED, 8, 12, 4, true, 0, false, "0 2 4 6 K K K 0 2 4 6 ."},
    {"banded_tall", OUTPUT_MODE_TWO_IMAGES_BANDED, 4, 10, 3, false, 0, false, "0 1 2 3 K K K 0 1 2"},
    {"banded_tall_no_gap", OUTPUT_MODE_TWO_IMAGES_BANDED, 4, 8, 0, false, 0, false, "0 1 2 3 0 1 2 3"},
    {"plain_quality3", OUTPUT_MODE_NORMAL, 16, 16, 20, false, 3, false, "2 3 4 5 6 9 10 13 14 . . . . . . ."},
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

// Rows are packed without padding. The sign of rows matters for RGB, where a negative height makes
// the output top-down.
OutputTarget Target(BYTE *buffer, size_t bytes, DWORD format, int bpp, LONG rows) {
  OutputTarget t;
  t.buffer = buffer;
  t.bytes = bytes;
  t.format = format;
  t.stride = kWidth * bpp;
  t.height = rows;
  return t;
}

OutputOptions Options(const LayoutCase &c) {
  OutputOptions o;
  o.mode = c.mode;
  // Keeps borders out of the table tests, whose column arithmetic has no place for them; the
  // border and format tests set their own shift.
  o.letterbox_shift = 0;
  o.extra_lines = c.extra_lines;
  o.mpeg1 = c.mpeg1;
  o.quality = c.quality;
  o.flip = c.flip;
  return o;
}

class Layout : public ::testing::TestWithParam<LayoutCase> {};

// Works out each output pixel from the row's token and the kept columns, then compares it on all
// three code paths, so the expectation never depends on the converter itself.
TEST_P(Layout, ShowsTheRowsOfTheTable) {
  const LayoutCase &c = GetParam();
  TestFrame f = Ramp(c.height);
  std::istringstream tokens(c.expect);
  std::vector<std::string> rows{std::istream_iterator<std::string>(tokens), {}};
  // Must hold before the loops below, which index the tokens by output row.
  ASSERT_EQ(static_cast<int>(rows.size()), c.rows);
  const size_t bytes = static_cast<size_t>(kWidth) * 2 * c.rows;
  for (OutputVariant v : {kOutputPlain, kOutputMmx, kOutputSse}) {
    GuardedBuffer out(bytes, kFill);
    ConvertFrame(f.View(), Target(out.data(), bytes, OUTPUT_YUY2, 2, c.rows), Options(c), nullptr, v);
    ASSERT_TRUE(out.GuardsIntact());
    const std::vector<BYTE> got = out.Inside();
    // Reduced quality keeps some pixel pairs of each four, at the left.
    const unsigned kept = c.quality == 0 ? 0xF : c.quality <= 2 ? 0xD : c.quality <= 4 ? 0x5 : 0x1;
    // Maps output pixel to source column. At quality 3 the mask 0x5 keeps pairs 0 and 2 of each
    // four, so the list is 0 1 4 5 8 9 12 13; output pixels 8 to 15 have no source and must still
    // hold the fill.
    std::vector<int> columns;
    for (int x = 0; x < kWidth; x++)
      if (kept >> (x / 2 % 4) & 1) columns.push_back(x);
    for (int r = 0; r < c.rows; r++) {
      const std::string &want = rows[r];
      const BYTE *row = got.data() + static_cast<size_t>(r) * kWidth * 2;
      for (int out_x = 0; out_x < kWidth; out_x++) {
        const int x = out_x < static_cast<int>(columns.size()) ? columns[out_x] : -1;
        // Chroma stays -1, meaning unchecked, for rows that show the picture; only fill and black
        // rows have it compared here.
        int luma, chroma = -1;
        if (want == "." || x < 0) {
          luma = kFill;
          chroma = kFill;
        } else if (want == "K") {
          luma = 0;
          chroma = 0x80;
        } else {
          // Without a plus sign the search gives npos, and the substring below is then the whole
          // token.
          const size_t plus = want.find('+');
          const int a = std::stoi(want.substr(0, plus));
          luma = f.Y(a, x);
          // The average rounds up: for "0+1" in column 0, (11 + 48 + 1) / 2 = 30.
          if (plus != std::string::npos) luma = (luma + f.Y(std::stoi(want.substr(plus + 1)), x) + 1) / 2;
        }
        ASSERT_EQ(row[2 * out_x], luma) << "row " << r << " column " << out_x << " path " << v;
        if (chroma >= 0) {
          ASSERT_EQ(row[2 * out_x + 1], chroma) << "row " << r;
        }
      }
    }
  }
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, Layout, ::testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase> &i) { return std::string(i.param.name); });

// A letterbox shift of -4: the first image pushed right behind a black
// band, the second with its first pixels covered; +4 the other way round.
TEST(LayoutBorders, LetterboxShiftPushesOneImageAndCoversTheOther) {
  TestFrame f = Ramp(8);
  for (LONG shift : {-4L, 4L, -5L}) {
    // Borders cover whole YUY2 pixel pairs, so an odd shift loses its lowest bit: -5 gives 4, the
    // same as -4.
    const int border = static_cast<int>(std::labs(shift)) & ~1;
    const size_t bytes = kWidth * 2 * 8;
    GuardedBuffer out(bytes, kFill);
    OutputOptions o;
    o.mode = OUTPUT_MODE_TWO_IMAGES_WOVEN;
    o.letterbox_shift = shift;
    ConvertFrame(f.View(), Target(out.data(), bytes, OUTPUT_YUY2, 2, 8), o, nullptr, kOutputSse);
    const std::vector<BYTE> got = out.Inside();
    for (int image = 0; image < 2; image++) {
      // The sign picks the image that keeps its place under the black. With -4, column 4 of the
      // first image shows source column 0 (luma 11), and column 4 of the second shows source
      // column 4 (luma 23).
      const bool cover = image == 0 ? shift > 0 : shift < 0;
      const BYTE *row = got.data() + image * kWidth * 2;  // rows 0 and 1 show frame row 0
      for (int x = 0; x < kWidth; x++) {
        const int want = x < border ? 0 : f.Y(0, cover ? x : x - border);
        EXPECT_EQ(row[2 * x], want) << "shift " << shift << " image " << image << " column " << x;
        if (x < border) {
          EXPECT_EQ(row[2 * x + 1], 0x80);
        }
      }
    }
  }
}

// The same layout in every format: RGB pixels are the YUY2 pixels
// converted, YV12's planes hold the YUY2 samples, rows left alone stay so.
TEST(LayoutFormats, EveryFormatShowsTheSameRows) {
  // The YUY2 output of the plain path serves as the reference; RGB is then made on the MMX path
  // and YV12 on the SSE path, so agreement covers both formats and paths.
  std::mt19937 rng(77);
  const TestFrame f = outref::RandomFrame(kWidth, 8, kWidth, kWidth / 2, &rng);
  outref::TestSubpicture sp = outref::RandomSubpicture(3, 1, 9, 5, &rng);
  SubpictureOverlay overlay;
  ASSERT_TRUE(PrepareSubpicture(&sp.state, &overlay));
  for (const LayoutCase &c : kLayouts) {
    // The frame above has 8 rows, so table entries for other heights do not fit it; flipped and
    // reduced-quality entries are left to the table test.
    if (c.height != 8 || c.flip || c.quality) continue;
    SCOPED_TRACE(c.name);
    OutputOptions o = Options(c);
    o.blend = true;
    o.luma_offset = 5;
    o.letterbox_shift = -2;
    const size_t yuy2_bytes = kWidth * 2 * c.rows;
    GuardedBuffer yuy2(yuy2_bytes, kFill);
    ConvertFrame(f.View(), Target(yuy2.data(), yuy2_bytes, OUTPUT_YUY2, 2, c.rows), o, &overlay, kOutputPlain);
    const std::vector<BYTE> ref = yuy2.Inside();
    // Byte k of a YUY2 pixel: 0 is luma, 1 is Cb on an even column and Cr on an odd one.
    auto at = [&](int row, int x, int k) { return ref[static_cast<size_t>(row) * kWidth * 2 + 2 * x + k]; };
    // Judges a whole row by its first pixel, whose luma and chroma must both still be the fill.
    auto untouched = [&](int row) { return at(row, 0, 0) == kFill && at(row, 0, 1) == kFill; };

    const struct {
      DWORD format;
      int bpp;
    } formats[] = {{OUTPUT_RGB565, 2}, {OUTPUT_RGB555, 2}, {OUTPUT_RGB24, 3}, {OUTPUT_RGB32, 4}};
    for (const auto &fm : formats) {
      const size_t bytes = static_cast<size_t>(kWidth) * fm.bpp * c.rows;
      GuardedBuffer out(bytes, kFill);
      // A negative height: top-down, like the YUY2 rows.
      ConvertFrame(f.View(), Target(out.data(), bytes, fm.format, fm.bpp, -c.rows), o, &overlay, kOutputMmx);
      ASSERT_TRUE(out.GuardsIntact());
      const std::vector<BYTE> got = out.Inside();
      for (int row = 0; row < c.rows; row++) {
        for (int x = 0; x < kWidth; x++) {
          const BYTE *px = got.data() + (static_cast<size_t>(row) * kWidth + x) * fm.bpp;
          if (untouched(row)) {
            EXPECT_EQ(px[0], kFill) << "row " << row;
            continue;
          }
          int r, g, b;
          // Both pixels of a pair share one Cb and one Cr, fetched from the even and the odd
          // column: x = 5 takes Cb from 4 and Cr from 5.
          outref::ReferenceRgb(at(row, x, 0), at(row, x & ~1, 1), at(row, x | 1, 1), &r, &g, &b);
          if (fm.bpp == 2) {
            // 16-bit pixels are stored low byte first. For r 255, g 128, b 8 the packed value is
            // 0xFC01 in RGB565 and 0x7E01 in RGB555.
            const int w = px[0] | px[1] << 8;
            const int want = fm.format == OUTPUT_RGB565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
                                                        : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
            ASSERT_EQ(w, want) << "format " << fm.format << " row " << row << " x " << x;
          } else {
            // Bytes run blue, green, red; the fourth byte of RGB32 is not compared.
            ASSERT_EQ(px[0], b) << "row " << row << " x " << x;
            ASSERT_EQ(px[1], g);
            ASSERT_EQ(px[2], r);
          }
        }
      }
    }

    const size_t bytes = outref::TargetBytes(OUTPUT_YV12, kWidth, c.rows);
    GuardedBuffer yv12(bytes, kFill);
    ConvertFrame(f.View(), Target(yv12.data(), bytes, OUTPUT_YV12, 1, c.rows), o, &overlay, kOutputSse);
    ASSERT_TRUE(yv12.GuardsIntact());
    const std::vector<BYTE> got = yv12.Inside();
    // Plane sizes in bytes. With 12 rows luma takes 192 and each chroma plane 48, so Cr starts at
    // 192 and Cb at 240.
    const size_t luma = static_cast<size_t>(kWidth) * c.rows, chroma = (kWidth / 2) * (c.rows / 2);
    for (int row = 0; row < c.rows; row++) {
      for (int x = 0; x < kWidth; x++) {
        EXPECT_EQ(got[row * kWidth + x], untouched(row) ? kFill : at(row, x, 0)) << "row " << row;
        // Chroma is compared once per 2 x 2 block, against the even YUY2 row. The middle test
        // skips a last odd row, which has no chroma row of its own.
        if (row % 2 || row / 2 >= c.rows / 2 || x % 2) continue;
        const size_t cat = static_cast<size_t>(row / 2) * (kWidth / 2) + x / 2;
        EXPECT_EQ(got[luma + cat], untouched(row) ? kFill : at(row, x | 1, 1)) << "Cr row " << row;
        EXPECT_EQ(got[luma + chroma + cat], untouched(row) ? kFill : at(row, x, 1)) << "Cb row " << row;
      }
    }
  }
}

// Odd parameters (modes between the named ones, shifts wider than the row,
// more black rows than there are rows, pictures taller than the output)
// write inside the buffer and nowhere else.
TEST(LayoutBounds, OddParametersStayInsideTheBuffer) {
  // Runs 5040 combinations and checks only the guards, not the picture. The fixed seed makes the
  // random qualities the same on each run.
  std::mt19937 rng(11);
  const TestFrame f = outref::RandomFrame(23, 17, 25, 13, &rng);
  const DWORD modes[] = {0x82, 0xC2, 0xA0, 0xA1, 0xA2, 0xE2, 0xE1, 0xFF, 0x83, 0x02};
  // The last value is the lowest 32-bit LONG, whose magnitude does not fit in a LONG; it is
  // written as a subtraction because the literal 0x80000000 would be unsigned.
  const LONG shifts[] = {8, -8, 0, 1000, -1000, -0x7FFFFFFF - 1};
  const LONG extras[] = {20, 0, -5, 1000};
  // Around the 17-row picture: far shorter, equal, exactly double, one more than double, far
  // taller, and a negative height.
  const LONG heights[] = {1, 2, 17, 34, 35, 80, -34};
  for (DWORD mode : modes)
    for (LONG shift : shifts)
      for (LONG extra : extras)
        for (LONG height : heights)
          for (DWORD format : {OUTPUT_YUY2, OUTPUT_YV12, OUTPUT_RGB24}) {
            // One byte of padding per row gives strides of 47 for YUY2, 24 for YV12 and 70 for
            // RGB24, so YUY2 rows start at odd offsets too.
            const LONG stride = 23 * (format == OUTPUT_RGB24 ? 3 : format == OUTPUT_YUY2 ? 2 : 1) + 1;
            const size_t bytes = outref::TargetBytes(format, stride, height);
            GuardedBuffer out(bytes);
            OutputTarget t;
            t.buffer = out.data();
            t.bytes = bytes;
            t.format = format;
            t.stride = stride;
            t.height = height;
            OutputOptions o;
            o.mode = mode;
            o.letterbox_shift = shift;
            o.extra_lines = extra;
            o.quality = static_cast<DWORD>(rng() % 8);
            o.blend = true;
            ConvertFrame(f.View(), t, o, nullptr, kOutputMmx);
            ASSERT_TRUE(out.GuardsIntact()) << "mode " << mode << " shift " << shift << " extra " << extra;
          }
}

}  // namespace
