// Text output of the display: fonts, colour codes, Big5 advances and the
// smoothed text's 2 x 2 reduction.
#include <gtest/gtest.h>

#include <set>

#include "display.h"
#include "headless_display.h"
#include "kernels.h"
#include "options.h"

using testtools::HeadlessScreen;

namespace {

const char kKai[] = "\xBC\xD0\xB7\xA2\xC5\xE9";  // the Kai face's name in code page 950
// Colours are given as blue, green, red and a fourth byte that stays 0 here, so kRed has its 255
// at index 2 and comes out as 0xF800 on a 565 screen.
const BYTE kGreen[4] = {0, 255, 0, 0};
const BYTE kRed[4] = {0, 0, 255, 0};

bool NoFonts() { return !platform::FontFilesAvailable(); }

// The distinct nonzero pixels in columns [x0, x1) of rows [y0, y1).
std::set<DWORD> Ink(IDirectDrawSurface4 *s, int x0, int x1, int y0 = 0, int y1 = 60, DWORD background = 0) {
  testtools::SurfaceBytes b = testtools::ReadSurface(s);
  std::set<DWORD> found;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (b.Pixel(x, y) != background) found.insert(b.Pixel(x, y));
  return found;
}

// Holds everything smoothed text needs: CreateFonts makes the memory DC and the bitmap,
// CreateLayer1 the surface to draw on, and GetPixelFormat the record without which DrawSmoothText
// draws nothing.
struct TextDisplay {
  explicit TextDisplay(HWND window) : display(window, 640, 480, 16, 0) {
    display.CreateFonts(0, 10, 1, 0, 0, kKai);
    display.CreateLayer1(0);
    display.GetPixelFormat(display.primarySurface);
  }
  DDisplay display;
};

}  // namespace

TEST(DisplayText, ParseColorNumber) {
  struct Case {
    const char *text;
    int value;
  } cases[] = {{"7f", 127}, {"FF", 255}, {"a0", 160}, {"g1", 0}, {"1g", 0}, {"", 0}, {"00", 0}, {"1234", 0x1234}};
  for (const Case &c : cases) EXPECT_EQ(ParseColorNumber(c.text), c.value) << c.text;
}

TEST(DisplayText, CreateFontsMakesBothFontsAndTheTextBitmap) {
  if (NoFonts()) GTEST_SKIP() << "font files not installed";
  HeadlessScreen screen;
  const int baseline = platform::LiveGdiObjects().fonts;
  {
    DDisplay display(screen.window, 640, 480, 16, 0);
    EXPECT_EQ(display.CreateFonts(0, 10, 1, 0, 0, kKai), 1);
    EXPECT_EQ(display.charWidth, 10);
    EXPECT_EQ(display.charHeight, 0);
    // The large font is twice the requested size: 10 gives a width of 20 here and 16 a height of
    // 32 below. This lets DrawSmoothText turn each 2 x 2 block into one pixel. Its weight is not
    // the one passed in: 1 gives 800 and 500 gives 700.
    LOGFONTA large{};
    ASSERT_EQ(GetObjectA(display.largeFont, sizeof large, &large), int(sizeof large));
    EXPECT_EQ(large.lfHeight, 0);
    EXPECT_EQ(large.lfWidth, 20);
    EXPECT_EQ(large.lfWeight, 800);
    EXPECT_EQ(large.lfCharSet, CHINESEBIG5_CHARSET);
    EXPECT_EQ(large.lfQuality, NONANTIALIASED_QUALITY);
    ASSERT_NE(display.memoryDC, nullptr);
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(display.textBitmap, sizeof ds, &ds), int(sizeof ds));
    EXPECT_EQ(ds.dsBm.bmWidth, 640);
    // A negative height means the rows run from the top down, so row r starts at textBits + r *
    // 640.
    EXPECT_EQ(ds.dsBmih.biHeight, -480);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 8);
    EXPECT_EQ(ds.dsBmih.biClrUsed, 2u);
    EXPECT_EQ(ds.dsBm.bmBits, display.textBits);

    // Replacing the fonts deletes the old ones, the selected large one included.
    HDC memory = display.memoryDC;
    HBITMAP bitmap = display.textBitmap;
    EXPECT_EQ(display.CreateFonts(16, 0, 500, 0, 0, kKai), 1);
    EXPECT_EQ(display.charWidth, 10) << "a width of 0 keeps the character width";
    EXPECT_EQ(display.charHeight, 16);
    GetObjectA(display.largeFont, sizeof large, &large);
    EXPECT_EQ(large.lfWeight, 700);
    EXPECT_EQ(large.lfHeight, 32);
    EXPECT_EQ(platform::LiveGdiObjects().fonts, baseline + 2);
    EXPECT_EQ(display.memoryDC, memory);
    EXPECT_EQ(display.textBitmap, bitmap);
  }
  EXPECT_EQ(platform::LiveGdiObjects().fonts, baseline) << "fonts left behind by the display";
}

TEST(DisplayText, ColourCodesSwitchColourInMidString) {
  if (NoFonts()) GTEST_SKIP() << "font files not installed";
  HeadlessScreen screen;
  TextDisplay t(screen.window);
  DDisplay &d = t.display;
  IDirectDrawSurface4 *layer = d.layer1;

  // One byte is 10 pixels wide and the code itself takes no room: A fills columns 20 to 29 and B
  // starts at 30. The code is written red first, unlike the colour arrays, so FF0000 is 0xF800.
  d.DrawText(layer, 20, 10, kGreen, "A#FF0000B");
  EXPECT_EQ(Ink(layer, 20, 30), std::set<DWORD>{0x07E0});
  EXPECT_EQ(Ink(layer, 30, 40), std::set<DWORD>{0xF800});
  EXPECT_TRUE(Ink(layer, 40, 640).empty());
  EXPECT_TRUE(Ink(layer, 0, 20).empty());

  // A Big5 character and a letter are three bytes: the next run starts 30 pixels on.
  d.FillSurface16(layer, 0);
  // The literal is split because a hex escape takes in every hex digit that follows it, and the
  // letter A would be read as part of the second escape.
  d.DrawText(layer, 100, 10, nullptr, "%s#00FF00B",
             "\xA4\xA4"
             "A");
  EXPECT_EQ(Ink(layer, 100, 130), std::set<DWORD>{0xFFFF}) << "a null colour is white";
  EXPECT_EQ(Ink(layer, 130, 140), std::set<DWORD>{0x07E0});

  d.FillSurface16(layer, 0);
  d.DrawText(layer, 0, 0, kRed, "#00FF00");
  EXPECT_TRUE(Ink(layer, 0, 640).empty()) << "a colour code alone draws nothing";
  d.DrawText(layer, 0, 0, kRed, "AB#12");
  EXPECT_EQ(Ink(layer, 0, 20), std::set<DWORD>{0xF800});
  EXPECT_TRUE(Ink(layer, 20, 640).empty()) << "a cut-short code ends the drawing";

  // Black ink cannot be told from a black layer, so the ground is white and Ink is told to ignore
  // 0xFFFF instead of 0.
  d.FillSurface16(layer, 0xFFFF);
  d.DrawText(layer, 0, 0, kRed, "#0g0000X");
  EXPECT_EQ(Ink(layer, 0, 10, 0, 60, 0xFFFF), std::set<DWORD>{0x0000}) << "0g reads as 0: black";

  d.FillSurface16(layer, 0);
  platform::FailNextCall(platform::DDCall::GetDC);
  d.DrawText(layer, 0, 0, kRed, "X");
  EXPECT_TRUE(Ink(layer, 0, 640).empty());
}

TEST(DisplayText, SmoothedTextFollowsTheQuarterFormula) {
  if (NoFonts()) GTEST_SKIP() << "font files not installed";
  for (bool rgb555 : {false, true}) {
    platform::DesktopConfig desktop;
    desktop.rgb555 = rgb555;
    HeadlessScreen screen(desktop);
    TextDisplay t(screen.window);
    DDisplay &d = t.display;
    // Shifting a 16-bit pixel right by two pushes the low bits of one channel into the top of the
    // next, and the mask clears them. Each channel is then at most 7 in five bits, or 15 in
    // green's six, so four quarters add up without a carry into a neighbour.
    const WORD mask = rgb555 ? 0x1CE7 : 0x39E7;
    const BYTE orange[4] = {0x20, 0x90, 0xF0, 0};
    const PixelFormat &pf = d.pixelFormat;
    const WORD p = WORD(((0xF0 >> pf.redLoss) << pf.redShift) | ((0x90 >> pf.greenLoss) << pf.greenShift) |
                        ((0x20 >> pf.blueLoss) << pf.blueShift));
    const WORD q = WORD((p >> 2) & mask);
    const char *text = "Tarnveil \xB6\x4B\xB9\xCF";  // 貼圖
    const int x = 13, y = 7;
    std::vector<BYTE> results[2];
    for (int mmx = 0; mmx < 2; ++mmx) {
      // A background of many colours, so every quarter term is exercised.
      for (int row = 0; row < 60; ++row)
        for (int col = 0; col < 300; ++col)
          testtools::PutPixel(d.layer1, col, row, DWORD((row * 977 + col * 131) & 0xFFFF));
      testtools::SurfaceBytes before = testtools::ReadSurface(d.layer1);
      UseMmx = mmx;
      // Counts the MMX sections run from here on. A count of 1 proves that the second pass really
      // took the MMX path, without which comparing the two results would show nothing.
      const trace::Since sections(blit::MmxSectionsRun);
      d.DrawSmoothText(d.layer1, x, y, orange, "%s", text);
      EXPECT_EQ(sections(), uint64_t(mmx));
      SIZE size;
      // The extent is in double-size pixels, because memoryDC has the large font selected; half of
      // it in each direction is the area of the layer that may change.
      GetTextExtentPoint32A(d.memoryDC, text, lstrlenA(text), &size);
      ASSERT_GT(size.cx, 100);
      testtools::SurfaceBytes after = testtools::ReadSurface(d.layer1);
      int changed = 0;
      for (int row = 0; row < 60; ++row)
        for (int col = 0; col < 300; ++col) {
          DWORD want = before.Pixel(col, row);
          int c = col - x, r = row - y;
          if (c >= 0 && r >= 0 && c < size.cx / 2 && r < size.cy / 2) {
            // Layer pixel (c, r) comes from the block at (2c, 2r). The bitmap has one byte per
            // pixel and 640 bytes per row, so the pixel below is 640 bytes on.
            const BYTE *bits = d.textBits + 2 * r * 640 + 2 * c;
            BYTE ink[4] = {bits[0], bits[1], bits[640], bits[641]};
            // A block with no ink must leave the pixel alone. Adding four quarters of the
            // background would darken it, as each quarter loses its low bits: on 565, 0xFFFF would
            // become 4 * 0x39E7 = 0xE79C.
            if (ink[0] | ink[1] | ink[2] | ink[3]) {
              WORD sum = 0;
              for (BYTE i : ink) sum = WORD(sum + (i ? q : (want >> 2) & mask));
              want = sum;
              ++changed;
            }
          }
          ASSERT_EQ(after.Pixel(col, row), want) << col << "," << row << " mmx " << mmx;
        }
      EXPECT_GT(changed, 100);
      results[mmx] = after.bytes;
    }
    EXPECT_EQ(results[0], results[1]);

    // White on black and black on white: the edge values of the formula.
    d.FillSurface16(d.layer1, 0);
    d.DrawSmoothText(d.layer1, 0, 0, nullptr, "W");
    std::set<DWORD> white = Ink(d.layer1, 0, 40, 0, 40);
    // A quarter of white is the mask itself and the black ground adds nothing, so n inked pixels
    // in a block give n * mask.
    std::set<DWORD> quarters = {WORD(mask), WORD(2 * mask), WORD(3 * mask), WORD(4 * mask)};
    for (DWORD v : white) EXPECT_TRUE(quarters.count(v)) << std::hex << v;
    EXPECT_TRUE(white.count(WORD(4 * mask))) << "a fully inked block";
    const BYTE black[4] = {0, 0, 0, 0};
    d.FillSurface16(d.layer1, 0xFFFF);
    d.DrawSmoothText(d.layer1, 0, 0, black, "W");
    const DWORD full = 0xFFFF;
    // Here the ink adds nothing and each blank pixel of a block brings one mask, so a block with
    // ink holds at most three.
    for (DWORD v : Ink(d.layer1, 0, 40, 0, 40, full))
      EXPECT_TRUE(v == 0 || v == WORD(mask) || v == WORD(2 * mask) || v == WORD(3 * mask)) << std::hex << v;
    EXPECT_TRUE(Ink(d.layer1, 0, 40, 0, 40, full).count(rgb555 ? 0x39CE : 0x73CE)) << "two inked pixels";
  }
  // UseMmx is global, so it goes back to 0 for whatever runs next.
  UseMmx = 0;
}

TEST(DisplayText, SmoothedTextIsCutAtTheDisplayAndTheBitmap) {
  if (NoFonts()) GTEST_SKIP() << "font files not installed";
  HeadlessScreen screen;
  TextDisplay t(screen.window);
  DDisplay &d = t.display;
  // Only 10 columns are left at x = 630. Text written past the edge would carry on at the left of
  // the rows below, which the second check reads over the full height.
  d.DrawSmoothText(d.layer1, 630, 0, nullptr, "WWWW");
  EXPECT_FALSE(Ink(d.layer1, 630, 640, 0, 30).empty());
  EXPECT_TRUE(Ink(d.layer1, 0, 630, 0, 480).empty()) << "nothing wraps into the next rows";
  // Double-size text wider than the bitmap: every block read stays inside it.
  d.FillSurface16(d.layer1, 0);
  std::string wide(90, 'W');
  d.DrawSmoothString(d.layer1, 0, 400, nullptr, wide.c_str());
  EXPECT_FALSE(Ink(d.layer1, 300, 320, 400, 480).empty());
  EXPECT_TRUE(Ink(d.layer1, 320, 640, 400, 480).empty()) << "half the bitmap's width at most";
  d.DrawSmoothText(d.layer1, 700, 10, nullptr, "W");  // starts past the edge
}

TEST(DisplayText, SmoothedTextWithoutBitmapOrFormat) {
  if (NoFonts()) GTEST_SKIP() << "font files not installed";
  HeadlessScreen screen;
  DDisplay d(screen.window, 640, 480, 16, 0);
  d.CreateLayer1(0);
  d.DrawSmoothText(d.layer1, 0, 0, nullptr, "#FF0000A");
  EXPECT_EQ(Ink(d.layer1, 0, 20), std::set<DWORD>{0xF800}) << "without fonts: plain text with colour codes";
  d.FillSurface16(d.layer1, 0);
  d.CreateFonts(0, 10, 1, 0, 0, kKai);
  d.DrawSmoothText(d.layer1, 0, 0, nullptr, "A");
  EXPECT_TRUE(Ink(d.layer1, 0, 640).empty()) << "no pixel format yet: nothing";
}
