// CImage: PKX images decoded into bitmaps of the screen's depth, and files
// that are not PKX images of 8 or 24 bits refused with a clear error.
#include <forms/stream.h>
#include <image.h>

#include "browser_support.h"
#include "cimage.h"

namespace browsertest {
namespace {

using platform::Rgb;

// Returns null on failure. The caller owns the device and must release it after the surfaces made
// from it.
IDirectDraw7 *OpenDevice() {
  IDirectDraw7 *dd = nullptr;
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void **>(&dd), IID_IDirectDraw7, nullptr))) return nullptr;
  dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  return dd;
}

// The colour of a surface pixel in the desktop's 16-bit layout.
Rgb SurfaceColor(DImage *image, int x, int y) {
  return platform::PixelToRgb(image->GetPixel(x, y), platform::Layout565());
}

// Objects local to a test body are destroyed before these members, so images and sprites are gone
// by the time the Screen destructor counts what is still alive.
class CImageTest : public ::testing::Test {
 protected:
  Screen screen;
  TempDir dir;
};

TEST_F(CImageTest, RunLengthEightBitImageIsUprightWithItsHotSpotAndItsTransparentPixelsKeyed) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 8;
  spec.runLength = 1;
  spec.sheetWidth = 96;
  spec.sheetHeight = 64;
  spec.palette = TestPalette();
  spec.palette[0] = 10, spec.palette[1] = 20, spec.palette[2] = 30;  // entry 0 is not black
  // The hot spot (10, 70) lies outside this 4 x 3 picture and must come back unclamped.
  spec.images.push_back(RunLengthImage({"..11", "2..3", "4444"}, 10, 70));
  // A second image of another size shows that index 0 picks the first: the width must be 4, not 1.
  spec.images.push_back(RunLengthImage({"1"}, 0, 0));
  WriteFile(dir / "a.pkx", testtools::MakePkx(spec));

  CImage image;
  image.Load(dir / "a.pkx", 0);
  ASSERT_FALSE(image.Empty());
  EXPECT_EQ(image.FileName(), dir / "a.pkx");
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 3);
  EXPECT_EQ(image.HotX(), 10);
  EXPECT_EQ(image.HotY(), 70);
  EXPECT_EQ(image.SheetWidth(), 96);
  EXPECT_EQ(image.SheetHeight(), 64);
  EXPECT_TRUE(image.RunLength());
  EXPECT_EQ(image.FirstPaletteColor(), RGB(10, 20, 30));
  ASSERT_NE(image.Copy(), nullptr);
  EXPECT_EQ(image.Copy()->Width(), 4);

  IDirectDraw7 *dd = OpenDevice();
  ASSERT_NE(dd, nullptr);
  {
    // The inner block ends the sprite's life before the device is released below.
    DImage sprite(dd);
    image.CopyToSurface(&sprite, DDSCAPS_SYSTEMMEMORY);
    ASSERT_NE(sprite.surface, nullptr);
    EXPECT_EQ(sprite.width, 4);
    EXPECT_EQ(sprite.hotSpotX, 10);
    EXPECT_EQ(sprite.hotSpotY, 70);
    // The transparent pixels hold the surface's colour key, which no
    // other pixel has; the others are as they are.
    DDCOLORKEY key{};
    ASSERT_EQ(sprite.surface->GetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    // This marker equals no colour used in the picture, so the loop can tell keyed pixels from
    // opaque ones.
    const Rgb see{1, 2, 3};  // stands for the key
    const Rgb expected[3][4] = {{see, see, kRed, kRed}, {kGreen, see, see, kBlue}, {kWhite, kWhite, kWhite, kWhite}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        if (expected[y][x] == see) {
          EXPECT_EQ(sprite.GetPixel(x, y), key.dwColorSpaceLowValue) << x << "," << y;
        } else {
          EXPECT_EQ(SurfaceColor(&sprite, x, y), expected[y][x]) << x << "," << y;
          // An opaque pixel equal to the key would vanish in a keyed blit, so its raw value is
          // compared as well as its colour.
          EXPECT_NE(sprite.GetPixel(x, y), key.dwColorSpaceLowValue) << x << "," << y;
        }
      }
    // One byte per pixel, top row first: "..11" gives 0, 0, 1, 1 and "2..3" gives 1, 0, 0, 1.
    EXPECT_EQ(image.Opaque(), (std::vector<BYTE>{0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1}));
    // The library bitmap holds the same picture.
    COLORREF c = GetPixel(image.Copy()->GetCanvas()->Handle(), 3, 1);
    // Column 3 of row 1 is the '3' that ends "2..3", which is blue in the test palette.
    EXPECT_EQ(c, RGB(0, 0, 255));
  }
  dd->Release();
}

TEST_F(CImageTest, RawTwentyFourBitImage) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 24;
  testtools::PkxImageSpec raw;
  raw.width = 3;
  raw.height = 2;
  // Hot spots are signed and may lie outside the picture: here 5 pixels left of it and far below
  // its two rows.
  raw.hotX = -5;
  raw.hotY = 100;
  // Two rows of 3 pixels at 3 bytes each make 18 bytes, with no padding between rows. The first
  // pixel, 0, 0, 255, is therefore red.
  raw.data = {0, 0, 255, 0, 255, 0, 255, 0, 0, /**/ 255, 255, 255, 0, 0, 0, 0, 0, 255};  // blue, green, red
  spec.images.push_back(raw);
  WriteFile(dir / "raw.pkx", testtools::MakePkx(spec));
  CImage image;
  image.Load(dir / "raw.pkx", 0);
  ASSERT_FALSE(image.Empty());
  EXPECT_FALSE(image.RunLength());
  EXPECT_EQ(image.HotX(), -5);
  EXPECT_EQ(image.HotY(), 100);
  IDirectDraw7 *dd = OpenDevice();
  {
    DImage sprite(dd);
    image.CopyToSurface(&sprite, 0);
    const Rgb expected[2][3] = {{kRed, kGreen, kBlue}, {kWhite, kBlack, kRed}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(SurfaceColor(&sprite, x, y), expected[y][x]) << x << "," << y;
  }
  dd->Release();
}

// An index past the last image is not an error: Load returns without throwing, keeps the file name
// and leaves the image empty. Index 0 of a file with no images and index 1 of a file with one are
// both just past the end.
TEST_F(CImageTest, IndexBeyondTheImagesLoadsNothing) {
  testtools::PkxFileSpec empty;
  empty.bitsPerPixel = 8;  // header and palette only
  WriteFile(dir / "empty.pkx", testtools::MakePkx(empty));
  WriteFile(dir / "one.pkx", RunLengthFile({"1"}, 0, 0));
  for (auto [name, index] : {std::pair<const char *, int>{"empty.pkx", 0}, {"one.pkx", 1}}) {
    CImage image;
    image.Load(dir / name, index);
    EXPECT_TRUE(image.Empty()) << name;
    EXPECT_EQ(image.FileName(), dir / name);
    EXPECT_EQ(image.Copy(), nullptr);
    // The sprite has no device behind it, so copying an empty image has to leave it alone.
    DImage sprite(nullptr);
    image.CopyToSurface(&sprite, 0);  // nothing for an empty image
    EXPECT_EQ(sprite.surface, nullptr);
  }
}

// Failing to read at all raises the stream library's own error, while readable but malformed
// content raises CImageError, as the next test checks.
TEST_F(CImageTest, AFileThatCannotBeReadRaisesTheStreamError) {
  CImage image;
  EXPECT_THROW(image.Load(dir / "missing.pkx", 0), forms::StreamError);
  EXPECT_THROW(image.Load(dir.path(), 0), forms::StreamError);  // a folder
  EXPECT_TRUE(image.Empty());
}

TEST_F(CImageTest, MalformedFilesAreRefusedWithTheirNameAndReason) {
  // Starts each case from a fresh 2 x 2 run-length file description, so that a case changes only
  // what it is about.
  auto base = [] {
    testtools::PkxFileSpec spec;
    spec.bitsPerPixel = 8;
    spec.runLength = 1;
    spec.palette = TestPalette();
    spec.images.push_back(RunLengthImage({"11", "22"}, 0, 0));
    return spec;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short header", std::vector<uint8_t>(10, 1)});
  {
    auto s = base();
    s.bitsPerPixel = 32;
    cases.push_back({"32 bits per pixel", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.bitsPerPixel = 16;
    s.palette.clear();
    cases.push_back({"16 bits per pixel", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    // The header claims 100000 images although only one is present, so the count has to be checked
    // against the file's length.
    s.imageCount = 100000;
    cases.push_back({"table beyond the file", testtools::MakePkx(s)});
  }
  {
    auto bytes = testtools::MakePkx(base());
    bytes.resize(20 + 24 + 500);
    cases.push_back({"palette cut short", bytes});
  }
  {
    auto s = base();
    s.images[0].width = 0;
    cases.push_back({"zero width", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.images[0].height = -3;
    cases.push_back({"negative height", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    // 2^20 x 2^20 is 2^40 pixels, which wraps to 0 in 32 bits. A size check done in 32-bit
    // arithmetic would let this image pass.
    s.images[0].width = 1 << 20;
    s.images[0].height = 1 << 20;
    cases.push_back({"huge image", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.images[0].offset = -4;
    cases.push_back({"negative offset", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    // The stated size is 2^30 bytes, far more than this small file holds.
    s.images[0].size = 1 << 30;
    cases.push_back({"size beyond the file", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.images[0].size = 0;
    cases.push_back({"no data", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.images[0].data.clear();
    // An image listed in the table with no pixels is refused, unlike an index beyond the table,
    // which loads nothing quietly.
    s.images[0].width = s.images[0].height = 0;
    cases.push_back({"an empty image of 0 x 0", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.images[0].data.clear();
    // Only the first row is wrong. The second has the right two pixels, so the refusal must come
    // from checking each run against the row width.
    testtools::AppendRun(&s.images[0].data, 3, {1, 1, 1});  // three pixels in a row of two
    testtools::AppendRun(&s.images[0].data, 2, {2, 2});
    cases.push_back({"run past the row", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    // Dropping the last byte leaves the final row incomplete while the image still claims two
    // rows.
    s.images[0].data.resize(s.images[0].data.size() - 1);
    cases.push_back({"rows cut short", testtools::MakePkx(s)});
  }
  {
    auto s = base();
    s.runLength = 0;
    s.images[0].data = {1, 1, 2};  // raw rows need four bytes
    cases.push_back({"raw rows cut short", testtools::MakePkx(s)});
  }
  for (const Case &c : cases) {
    WriteFile(dir / "bad.pkx", c.bytes);
    CImage image;
    // A plain try block is used because the message is examined too: it must contain the full
    // path. An exception of another type is not caught here and fails the test.
    try {
      image.Load(dir / "bad.pkx", 0);
      // Reached only when Load returns normally, meaning the malformed file was accepted.
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const CImageError &e) {
      EXPECT_NE(std::string(e.what()).find(dir / "bad.pkx"), std::string::npos) << c.what << ": " << e.what();
    }
    // A refused load must not leave a partly filled image behind.
    EXPECT_TRUE(image.Empty()) << c.what;
  }
}

}  // namespace
}  // namespace browsertest
