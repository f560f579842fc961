// DImage's two BMP loaders on generated files: their pixels, their agreement,
// and malformed files.
#include <gtest/gtest.h>

#include <cstdio>

#include "bmp_writer.h"
#include "headless_display.h"
#include "image.h"

using testtools::BmpImage;
using testtools::BmpLayout;
using testtools::HeadlessScreen;

namespace {

std::string Path(const char *name) { return std::string(OV_BINARY_DIR) + "/" + name; }

platform::DesktopConfig Desktop(int bpp, bool rgb555, platform::PitchPolicy pitch) {
  platform::DesktopConfig c;
  c.bpp = bpp;
  c.rgb555 = rgb555;
  c.pitch = pitch;
  return c;
}

// A picture with a different colour in every pixel (8 bits: every index).
BmpImage Picture(int width, int height, int bpp) {
  BmpImage image(width, height, bpp);
  // Products wrap at 256: entry 100 becomes 188, 155, 20. The middle value, 255 - i, differs for
  // each i, so no two entries are alike.
  for (int i = 0; i < 256 && bpp == 8; ++i) image.SetColor(i, BYTE(i * 7), BYTE(255 - i), BYTE(i * 13));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The index counts pixels row by row, which stays unique as long as the picture has no more
      // than 256 pixels. In 24 bits, pixel (4, 2) gets 163, 108 and 272 - 256 = 16.
      if (bpp == 8)
        image.SetIndex(x, y, BYTE(y * width + x));
      else
        image.SetRgb(x, y, BYTE(x * 40 + 3), BYTE(y * 50 + 8), BYTE(x * y * 9 + 200));
    }
  return image;
}

// The red, green and blue of pixel (x, y) of the picture.
void Colour(const BmpImage &image, int x, int y, BYTE *r, BYTE *g, BYTE *b) {
  // An 8-bit pixel is an index into colour entries of 4 bytes; a 24-bit pixel is its own colour.
  // Both store blue first.
  const uint8_t *p = image.bitsPerPixel == 8 ? image.colors.data() + 4 * *image.At(x, y) : image.At(x, y);
  *b = p[0];
  *g = p[1];
  *r = p[2];
}

DWORD Expected(const BmpImage &image, int x, int y, int depth, bool rgb555) {
  BYTE r, g, b;
  Colour(image, x, y, &r, &g, &b);
  // Sixteen bits keep the top bits of each colour: 0xF8, 0x08, 0x08 gives 31 << 11 | 2 << 5 | 1 =
  // 0xF841 in 565. Depths 24 and 32 share the default, 8 bits per colour with red highest.
  switch (depth) {
    case 16:
      return rgb555 ? DWORD(r >> 3) << 10 | DWORD(g >> 3) << 5 | DWORD(b >> 3)
                    : DWORD(r >> 3) << 11 | DWORD(g >> 2) << 5 | DWORD(b >> 3);
    default: return DWORD(r) << 16 | DWORD(g) << 8 | b;
  }
}

}  // namespace

TEST(BmpLoading, BothLoadersAgreeOnEveryDepth) {
  struct Depth {
    int bpp;
    bool rgb555;
  } depths[] = {{16, false}, {16, true}, {24, false}, {32, false}};
  for (const Depth &d : depths) {
    for (int fileBpp : {8, 24}) {
      // File rows are padded to 4 bytes. At 24 bits these widths take 9, 12 and 15 bytes, so 3, 0
      // and 1 bytes of padding; at 8 bits the padding is 1, 0 and 3.
      for (int width : {3, 4, 5}) {
        // Padded surface rows make a loader go wrong if it takes the width for the pitch.
        HeadlessScreen screen(Desktop(d.bpp, d.rgb555, platform::PitchPolicy::Padded));
        BmpImage image = Picture(width, 3, fileBpp);
        std::string path = Path("bmp_loading.bmp");
        ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(image)));
        IDirectDraw4 *dd = testtools::OpenDirectDraw();
        {
          // The images live in an inner block so that they are destroyed before the DirectDraw
          // object is released.
          DImage own(dd), system(dd);
          ASSERT_TRUE(own.ReadBmp(path.c_str(), 0));
          ASSERT_TRUE(system.LoadBitmap(path.c_str(), 0));
          ASSERT_EQ(own.width, width);
          ASSERT_EQ(own.height, 3);
          EXPECT_EQ(system.width, width);
          for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
              DWORD want = Expected(image, x, y, d.bpp, d.rgb555);
              ASSERT_EQ(own.GetPixel(x, y), want) << d.bpp << "/" << fileBpp << " w" << width << " " << x << "," << y;
              ASSERT_EQ(system.GetPixel(x, y), want) << d.bpp << "/" << fileBpp << " w" << width;
            }
        }
        dd->Release();
        std::remove(path.c_str());
      }
    }
  }
}

TEST(BmpLoading, ReaderDetails) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  std::string path = Path("bmp_details.bmp");
  {
    DImage image(dd);
    BmpImage pixel(1, 2, 24);
    pixel.SetRgb(0, 1, 0xF8, 0x08, 0x08);  // bottom row: the file's first row
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(pixel)));
    ASSERT_TRUE(image.ReadBmp(path.c_str(), 0));
    EXPECT_EQ(image.GetPixel(0, 1), 0xF841u);
    // The upper row was not set, so a loader that turned the picture upside down would fail both
    // checks.
    EXPECT_EQ(image.GetPixel(0, 0), 0u);

    // The data offset is honoured for 24-bit files, and a short colour table
    // is read where it is, not from 1024 bytes before the rows.
    BmpImage gap = Picture(5, 2, 24);
    BmpLayout spaced;
    spaced.gap = 37;
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(gap, spaced)));
    // The same image is read into again and again, so each read also has to replace the former
    // picture and its size.
    ASSERT_TRUE(image.ReadBmp(path.c_str(), 0));
    EXPECT_EQ(image.GetPixel(4, 1), Expected(gap, 4, 1, 16, false));
    BmpImage few = Picture(4, 2, 8);
    // Indices reach 3 + 1 = 4 at most, well inside the 16 colours left in the table, which then
    // takes 64 bytes instead of 1024.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) few.SetIndex(x, y, BYTE(x + y));
    BmpLayout sixteen;
    sixteen.colorsUsed = 16;
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(few, sixteen)));
    ASSERT_TRUE(image.ReadBmp(path.c_str(), 0));
    EXPECT_EQ(image.GetPixel(3, 1), Expected(few, 3, 1, 16, false));
    BmpLayout longHeader;
    // The colour table follows the info header, so with 124 bytes instead of 40 it starts at 14 +
    // 124 = 138.
    longHeader.infoSize = 124;
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(few, longHeader)));
    ASSERT_TRUE(image.ReadBmp(path.c_str(), 0));
    EXPECT_EQ(image.GetPixel(2, 0), Expected(few, 2, 0, 16, false));
  }
  dd->Release();
  std::remove(path.c_str());
}

TEST(BmpLoading, EightBitSurfaces) {
  HeadlessScreen screen(Desktop(8, false, platform::PitchPolicy::Tight));
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  std::string path = Path("bmp_eight.bmp");
  {
    DImage image(dd);
    BmpImage indexed = Picture(3, 2, 8);
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(indexed)));
    ASSERT_TRUE(image.ReadBmp(path.c_str(), 0));
    EXPECT_EQ(image.GetPixel(2, 1), DWORD(*indexed.At(2, 1))) << "indices are copied as they are";
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(Picture(3, 2, 24))));
    // A 24-bit file has no indices to copy to an 8-bit surface. The refusal comes after the
    // surface was made, so unlike the malformed files below it leaves the image holding one.
    EXPECT_FALSE(image.ReadBmp(path.c_str(), 0));
    EXPECT_NE(image.surface, nullptr) << "the surface made for the file stays";
    EXPECT_EQ(image.width, 3);
  }
  dd->Release();
  std::remove(path.c_str());
}

TEST(BmpLoading, MalformedFilesAreRefusedCleanly) {
  // Intact, the 24-bit file is 54 header bytes and 3 rows of 16, 102 in all, so a cut at 80 falls
  // in the rows. The 8-bit colour table runs from 54 to 1078, so a cut at 300 and rows starting at
  // 60 both fall inside it.
  BmpImage image8 = Picture(3, 2, 8), image24 = Picture(5, 3, 24);
  // The two large widths aim at 32-bit arithmetic: 0x55555556 * 3 is 0x100000002, which wraps to 2
  // and would pass for a tiny row.
  struct Case {
    const char *what;
    const BmpImage *image;
    void (*change)(BmpLayout &);
    bool systemLoads;  // the system loader reads some files the engine's reader does not
  } cases[] = {
      {"BA", &image24, [](BmpLayout &l) { l.signature[1] = 'A'; }, false},
      {"4 bits", &image8, [](BmpLayout &l) { l.bitCount = 4; }, true},
      {"run-length", &image8, [](BmpLayout &l) { l.compression = BI_RLE8; }, true},
      {"header size 12", &image24, [](BmpLayout &l) { l.infoSize = 12; }, false},
      {"header size 20", &image24, [](BmpLayout &l) { l.infoSize = 20; }, false},
      {"huge width", &image24, [](BmpLayout &l) { l.widthField = 0x40000001; }, false},
      {"width overflowing rows", &image24, [](BmpLayout &l) { l.widthField = 0x55555556; }, false},
      {"negative width", &image8, [](BmpLayout &l) { l.widthField = -3; }, false},
      {"zero height", &image8, [](BmpLayout &l) { l.heightField = 0; }, false},
      {"top-down", &image24, [](BmpLayout &l) { l.topDown = true; }, true},
      {"rows cut short", &image24, [](BmpLayout &l) { l.truncateTo = 80; }, false},
      {"last row unpadded", &image24, [](BmpLayout &l) { l.padLastRow = false; }, false},
      {"palette cut short", &image8, [](BmpLayout &l) { l.truncateTo = 300; }, false},
      {"300 colours", &image8, [](BmpLayout &l) { l.colorsUsed = 300; }, false},
      {"rows before the palette", &image8, [](BmpLayout &l) { l.dataOffset = 60; }, true},
      {"rows past the end", &image24, [](BmpLayout &l) { l.dataOffset = 1u << 30; }, false},
      {"header only", &image24, [](BmpLayout &l) { l.truncateTo = 54; }, false},
      {"half a header", &image24, [](BmpLayout &l) { l.truncateTo = 30; }, false},
  };
  std::string path = Path("bmp_bad.bmp");
  for (const Case &c : cases) {
    HeadlessScreen screen;
    IDirectDraw4 *dd = testtools::OpenDirectDraw();
    BmpLayout layout;
    c.change(layout);
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(*c.image, layout)));
    {
      DImage own(dd), system(dd);
      // The engine's reader has to refuse all of them, and without leaving a surface behind.
      EXPECT_FALSE(own.ReadBmp(path.c_str(), 0)) << c.what;
      EXPECT_EQ(own.surface, nullptr) << c.what << ": no surface for a refused file";
      EXPECT_EQ(system.LoadBitmap(path.c_str(), 0), c.systemLoads) << c.what;
    }
    dd->Release();
  }
  std::remove(path.c_str());
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  {
    DImage image(dd);
    EXPECT_FALSE(image.ReadBmp("/nonexistent/file.bmp", 0));
    EXPECT_FALSE(image.LoadBitmap("/nonexistent/file.bmp", 0));
    IDirectDrawSurface4 *s = testtools::MakeSurface(dd, 4, 4);
    DImage borrowed(dd, s);
    // The file is valid here, so what both loaders refuse is an image set up around a surface it
    // was given.
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(image24)));
    EXPECT_FALSE(borrowed.ReadBmp(path.c_str(), 0));
    EXPECT_FALSE(borrowed.LoadBitmap(path.c_str(), 0));
    borrowed.Release();
    s->Release();
  }
  dd->Release();
  std::remove(path.c_str());
}
