// Sub-picture compositing: contrast weights, pair chroma, placement (with the
// vertical shift and areas reaching past the picture), the highlight, marker
// mode and when nothing is drawn. On a flat grey picture converted to YUY2,
// where every output byte can be read back.
#include <gtest/gtest.h>

#include "output_convert.h"
#include "output_reference.h"

namespace {

constexpr int kW = 32, kH = 12;
constexpr BYTE kVideoY = 100, kVideoC = 128;

struct Yuy2 {
  std::vector<BYTE> bytes;
  int Y(int row, int x) const { return bytes[static_cast<size_t>(row) * kW * 2 + 2 * x]; }
  int Cb(int row, int x) const { return bytes[static_cast<size_t>(row) * kW * 2 + (x & ~1) * 2 + 1]; }
  int Cr(int row, int x) const { return bytes[static_cast<size_t>(row) * kW * 2 + (x & ~1) * 2 + 3]; }
};

// A sub-picture state whose palette entry i has Y = 10 + 16 i, Cr = 200 - i,
// Cb = 20 + i; unit colours 1, 2, 3, 4 for pixel types 0 to 3.
SubpictureState State(std::vector<BYTE> *bitmap, int left, int top, int width, int height) {
  SubpictureState s{};
  for (int i = 0; i < 16; i++) {
    s.palette[i][PALETTE_Y] = static_cast<BYTE>(10 + 16 * i);
    s.palette[i][PALETTE_CR] = static_cast<BYTE>(200 - i);
    s.palette[i][PALETTE_CB] = static_cast<BYTE>(20 + i);
  }
  for (int t = 0; t < 4; t++) s.unit_colours[t] = static_cast<BYTE>(t + 1);
  bitmap->assign(static_cast<size_t>(width) * height, 0);
  s.bitmap = bitmap->data();
  s.bitmap_bytes = bitmap->size();
  s.left = left;
  s.top = top;
  s.width = width;
  s.height = height;
  s.compositing = 1;
  return s;
}

Yuy2 Draw(SubpictureState *state, OutputVariant variant = kOutputPlain) {
  const outref::TestFrame f = outref::FlatFrame(kW, kH, kVideoY, kVideoC, kVideoC);
  Yuy2 out;
  out.bytes.assign(kW * 2 * kH, 0);
  OutputTarget t;
  t.buffer = out.bytes.data();
  t.bytes = out.bytes.size();
  t.format = OUTPUT_YUY2;
  t.stride = kW * 2;
  t.height = kH;
  SubpictureOverlay overlay;
  const bool shown = PrepareSubpicture(state, &overlay);
  ConvertFrame(f.View(), t, OutputOptions{}, shown ? &overlay : nullptr, variant);
  return out;
}

int Mix(int video, int colour, int contrast) {
  const int k = contrast ? contrast + 1 : 0;
  return ((video * (16 - k)) >> 4) + ((colour * k) >> 4);
}

TEST(SubpictureBlend, ContrastWeighsTheColour) {
  const int contrasts[] = {0, 1, 4, 7, 14, 15};
  for (int c : contrasts) {
    std::vector<BYTE> bitmap;
    SubpictureState s = State(&bitmap, 0, 0, 8, 2);
    for (BYTE &b : bitmap) b = static_cast<BYTE>(SUBPICTURE_EMPHASIS1 | c << 4);  // unit colour 3
    const Yuy2 out = Draw(&s);
    EXPECT_EQ(out.Y(0, 3), Mix(kVideoY, 10 + 16 * 3, c)) << "contrast " << c;
    EXPECT_EQ(out.Cb(0, 3), Mix(kVideoC, 23, c));
    EXPECT_EQ(out.Cr(1, 3), Mix(kVideoC, 197, c));
    if (c == 15) {
      EXPECT_EQ(out.Y(0, 3), 58) << "contrast 15 replaces the video";
    }
    EXPECT_EQ(out.Y(0, 8), kVideoY) << "right of the area";
    EXPECT_EQ(out.Y(2, 0), kVideoY) << "below the area";
  }
}

TEST(SubpictureBlend, PairChromaFollowsThePairsFirstPixel) {
  std::vector<BYTE> bitmap;
  SubpictureState s = State(&bitmap, 0, 0, 4, 1);
  bitmap = {0x00, 0xF1, 0xF1, 0x00};  // pixel 0 transparent, 1 and 2 opaque pattern
  const Yuy2 out = Draw(&s);
  EXPECT_EQ(out.Y(0, 0), kVideoY);
  EXPECT_EQ(out.Y(0, 1), 42);  // palette 2
  EXPECT_EQ(out.Cb(0, 1), kVideoC) << "pair 0 follows pixel 0";
  EXPECT_EQ(out.Y(0, 2), 42);
  EXPECT_EQ(out.Cb(0, 2), 22) << "pair 1 follows pixel 2";
  EXPECT_EQ(out.Cr(0, 2), 198);
  EXPECT_EQ(out.Y(0, 3), kVideoY);
}

// The bitmap lands at its exact column, also at an odd one, and at the top
// plus the vertical shift; a negative top shows the bitmap's later rows from
// picture row 0; an area reaching past the picture is cut at its edges.
TEST(SubpictureBlend, Placement) {
  struct Case {
    int left, top, width, height;
    LONG shift;
    int first_row, last_row;  // picture rows drawn
    int first_bitmap_row;
  } cases[] = {
      {5, 2, 6, 3, 0, 2, 4, 0},     {3, 4, 6, 3, -2, 2, 4, 0},    {0, 0, 6, 5, -3, 0, 1, 3},
      {28, 10, 9, 6, 0, 10, 11, 0}, {7, 2, 4, 2, 100, -1, -1, 0},
  };
  for (const Case &c : cases) {
    std::vector<BYTE> bitmap;
    SubpictureState s = State(&bitmap, c.left, c.top, c.width, c.height);
    s.vertical_shift = c.shift;
    // Row b of the bitmap at contrast 15 in pixel type b mod 4.
    for (int b = 0; b < c.height; b++)
      for (int x = 0; x < c.width; x++) bitmap[b * c.width + x] = static_cast<BYTE>(0xF0 | (b & 3));
    const Yuy2 out = Draw(&s);
    for (int row = 0; row < kH; row++) {
      for (int x = 0; x < kW; x++) {
        const bool inside =
            row >= c.first_row && row <= c.last_row && c.first_row >= 0 && x >= c.left && x < c.left + c.width;
        const int b = row - c.first_row + c.first_bitmap_row;
        const int want = inside ? 10 + 16 * ((b & 3) + 1) : kVideoY;
        ASSERT_EQ(out.Y(row, x), want) << "left " << c.left << " top " << c.top << " row " << row << " x " << x;
      }
    }
  }
}

// Inside an active highlight the highlight's colours and contrasts replace
// the unit's, from its exact start column to its inclusive stop; the vertical
// shift does not apply while it is active.
TEST(SubpictureBlend, HighlightRectangle) {
  std::vector<BYTE> bitmap;
  SubpictureState s = State(&bitmap, 0, 2, kW, 6);
  for (BYTE &b : bitmap) b = 0x21;  // pattern, contrast 2
  s.compositing = 0;
  s.vertical_shift = 3;
  s.highlight.hliss = 1;
  s.highlight.start_x = 13;
  s.highlight.stop_x = 20;
  s.highlight.start_y = 3;
  s.highlight.stop_y = 5;
  s.highlight.colcon[1] = 0x9 << 4;  // pattern colour 9
  s.highlight.colcon[3] = 0xF << 4;  // pattern contrast 15
  const Yuy2 out = Draw(&s);
  EXPECT_EQ(s.compositing, 1u);
  for (int row = 0; row < kH; row++) {
    for (int x = 0; x < kW; x++) {
      int want = kVideoY;
      if (row >= 2 && row < 8) want = Mix(kVideoY, 42, 2);
      if (row >= 3 && row <= 5 && x >= 13 && x <= 20) want = 10 + 16 * 9;
      ASSERT_EQ(out.Y(row, x), want) << "row " << row << " x " << x;
    }
  }
}

TEST(SubpictureBlend, MarkerModeDrawsTheAreaInOneColour) {
  std::vector<BYTE> bitmap;
  SubpictureState s = State(&bitmap, 4, 2, 10, 3);
  for (size_t i = 0; i < bitmap.size(); i++) bitmap[i] = static_cast<BYTE>(i * 37);
  s.compositing = 0;
  s.marker_mode = 1;
  const Yuy2 out = Draw(&s, kOutputMmx);
  for (int row = 0; row < kH; row++)
    for (int x = 0; x < kW; x++) {
      const bool inside = row >= 2 && row < 5 && x >= 4 && x < 14;
      ASSERT_EQ(out.Y(row, x), inside ? Mix(kVideoY, MARKER_Y, 4) : kVideoY) << row << "," << x;
      if (inside && x % 2 == 0) {
        ASSERT_EQ(out.Cb(row, x), Mix(kVideoC, MARKER_CB, 4));
        ASSERT_EQ(out.Cr(row, x), Mix(kVideoC, MARKER_CR, 4));
      }
    }
}

// Nothing is drawn without the compositing flag, highlight or marker mode,
// without a bitmap, or past the rows the bitmap holds.
TEST(SubpictureBlend, WhenNothingIsDrawn) {
  std::vector<BYTE> bitmap;
  SubpictureState s = State(&bitmap, 0, 0, 8, 4);
  for (BYTE &b : bitmap) b = 0xF1;
  SubpictureState off = s;
  off.compositing = 0;
  SubpictureOverlay overlay;
  EXPECT_FALSE(PrepareSubpicture(&off, &overlay));
  SubpictureState none = s;
  none.bitmap = nullptr;
  EXPECT_FALSE(PrepareSubpicture(&none, &overlay));
  SubpictureState empty = s;
  empty.width = 0;
  EXPECT_FALSE(PrepareSubpicture(&empty, &overlay));

  // The state says 4 rows, the bitmap holds 2 and a half.
  s.bitmap_bytes = 20;
  std::vector<BYTE> small(bitmap.begin(), bitmap.begin() + 20);
  s.bitmap = small.data();
  const Yuy2 out = Draw(&s);
  EXPECT_EQ(out.Y(1, 0), 42);
  EXPECT_EQ(out.Y(2, 0), kVideoY);
}

}  // namespace
