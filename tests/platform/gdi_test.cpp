// The GDI stand-in: device contexts, DIB sections, object selection and
// deletion, BitBlt conversions, bitmap files and text.
#include <gtest/gtest.h>

#include <cstdio>

#include "bmp_writer.h"
#include "headless_display.h"

using testtools::HeadlessScreen;

namespace {

// Pairs a DIB section with the memory behind it, so a test can plant or inspect raw pixels while
// GDI works through the handle. The memory belongs to the bitmap: bits must not be freed, and it
// is invalid once the bitmap is deleted. Each test deletes the bitmap itself, after selecting it
// out of its DC.
struct Dib {
  HBITMAP bitmap = nullptr;
  BYTE *bits = nullptr;
};

// A DIB section; for 8 bits `colors` gives the colour table (blue, green, red).
Dib MakeDib(int width, int height, int bpp, std::vector<RGBQUAD> colors = {}) {
  // The colour table follows the header directly, four bytes per entry. Room for at least one
  // entry is kept because BITMAPINFO itself declares one.
  std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 4 * std::max<size_t>(colors.size(), 1), 0);
  auto *h = reinterpret_cast<BITMAPINFOHEADER *>(info.data());
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  // A positive height stores the bottom row first and a negative one the top row first, so the
  // sign decides which row bits points at.
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = WORD(bpp);
  h->biCompression = BI_RGB;
  h->biClrUsed = DWORD(colors.size());
  if (!colors.empty()) std::memcpy(info.data() + sizeof(BITMAPINFOHEADER), colors.data(), 4 * colors.size());
  Dib d;
  void *bits = nullptr;
  d.bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0);
  d.bits = static_cast<BYTE *>(bits);
  return d;
}

std::string TempPath(const char *name) { return std::string(OV_BINARY_DIR) + "/" + name; }

// Lets a text test skip itself when the font files are not installed; the name of the missing file
// is dropped.
bool Fonts() {
  std::string missing;
  return platform::FontFilesAvailable(&missing);
}

const char kKai[] = "\xBC\xD0\xB7\xA2\xC5\xE9";  // the Kai face's name in code page 950

}  // namespace

TEST(Gdi, DibSectionsDescribeThemselves) {
  HeadlessScreen screen;
  // Five one-byte pixels are padded to a multiple of four, giving rows of 8 bytes. The negative
  // height means top-down: BITMAP reports it as 3, while DIBSECTION keeps the sign.
  Dib d = MakeDib(5, -3, 8, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  ASSERT_NE(d.bitmap, nullptr);
  BITMAP bm{};
  EXPECT_EQ(GetObjectA(d.bitmap, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 5);
  EXPECT_EQ(bm.bmHeight, 3);
  EXPECT_EQ(bm.bmWidthBytes, 8);
  EXPECT_EQ(bm.bmBitsPixel, 8);
  EXPECT_EQ(bm.bmBits, d.bits);
  DIBSECTION ds{};
  EXPECT_EQ(GetObjectA(d.bitmap, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBmih.biHeight, -3);
  EXPECT_EQ(ds.dsBmih.biClrUsed, 2u);
  // A buffer too small for a BITMAP gets nothing, and the return value 0 says so.
  EXPECT_EQ(GetObjectA(d.bitmap, 3, &bm), 0);
  DeleteObject(d.bitmap);

  struct Bad {
    const char *what;
    int width, height, bpp;
    WORD planes;
    DWORD compression;
  } bad[] = {{"zero width", 0, 4, 8, 1, BI_RGB},
             {"zero height", 4, 0, 8, 1, BI_RGB},
             {"7 bits", 4, 4, 7, 1, BI_RGB},
             {"two planes", 4, 4, 8, 2, BI_RGB},
             {"run-length", 4, 4, 8, 1, BI_RLE8},
             {"too large", 100000, 100000, 32, 1, BI_RGB},
             {"bit fields on 24", 4, 4, 24, 1, BI_BITFIELDS}};
  for (const Bad &b : bad) {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{
        sizeof(BITMAPINFOHEADER), b.width, b.height, b.planes, WORD(b.bpp), b.compression, 0, 0, 0, 0, 0};
    // Starts as a non-null value so that the check below proves the failing call cleared it.
    void *bits = reinterpret_cast<void *>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << b.what;
    EXPECT_EQ(bits, nullptr) << b.what;
  }
}

TEST(Gdi, SelectedObjectsCannotBeDeleted) {
  HeadlessScreen screen;
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  Dib d = MakeDib(4, 4, 24);
  // Keeps the DC's own default bitmap, which is selected again later to set d.bitmap free.
  HGDIOBJ stock = SelectObject(a, d.bitmap);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(SelectObject(b, d.bitmap), nullptr) << "a bitmap lives in one DC at a time";
  EXPECT_FALSE(DeleteObject(d.bitmap));
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  SelectObject(a, brush);
  EXPECT_FALSE(DeleteObject(brush));
  // Selecting another brush takes the first one out of the DC, and from then on it can be deleted.
  SelectObject(a, GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "a stale handle";
  // With the old bitmap back in a, d.bitmap belongs to no DC, so b can now take what it was
  // refused above.
  SelectObject(a, stock);
  EXPECT_NE(SelectObject(b, d.bitmap), nullptr);
  EXPECT_TRUE(DeleteDC(b));  // deleting the DC lets the bitmap go
  EXPECT_TRUE(DeleteObject(d.bitmap));
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_FALSE(DeleteDC(a));
  HDC window = GetDC(screen.window);
  EXPECT_FALSE(DeleteDC(window)) << "window DCs are released, not deleted";
  EXPECT_EQ(ReleaseDC(nullptr, window), 0) << "released by the window that gave it";
  EXPECT_EQ(ReleaseDC(screen.window, window), 1);
}

TEST(Gdi, BitBltConvertsBetweenLayouts) {
  HeadlessScreen screen;
  IDirectDraw4 *dd = testtools::OpenDirectDraw();
  // Channels are cut down to their top bits, not rounded. F8, 08, 08 in 565 gives 31, 2, 1, so
  // F800 + 40 + 1 = F841; in 555 it gives 31, 1, 1, so 7C21. In the last case blue 7 drops to 0.
  struct Case {
    int fileBpp;  // 24: the pixel is (r, g, b); 8: index 1 of a table holding it
    BYTE r, g, b;
    int surfaceBpp;  // 16 (565), 15 (555), 24, 32
    DWORD expected;
  } cases[] = {
      {24, 0xF8, 0x08, 0x08, 16, 0xF841},   {24, 0xF8, 0x08, 0x08, 15, 0x7C21},  {8, 0xF8, 0x08, 0x08, 16, 0xF841},
      {24, 0x30, 0x20, 0x10, 24, 0x302010}, {8, 0x30, 0x20, 0x10, 32, 0x302010}, {24, 255, 128, 7, 16, 0xFC00},
  };
  for (const Case &c : cases) {
    Dib d = c.fileBpp == 24 ? MakeDib(2, 1, 24) : MakeDib(2, 1, 8, {{0, 0, 0, 0}, {c.b, c.g, c.r, 0}});
    if (c.fileBpp == 24) {
      // Three bytes per pixel, stored blue, green, red, so the second pixel starts at byte 3. The
      // first pixel stays black and shows that the copy does not spill over. The bitmap is one row
      // high, so its row order does not matter.
      d.bits[3] = c.b, d.bits[4] = c.g, d.bits[5] = c.r;
    } else {
      d.bits[1] = 1;
    }
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, d.bitmap);
    IDirectDrawSurface4 *s = testtools::MakeSurface(dd, 2, 1, c.surfaceBpp);
    HDC hdc;
    ASSERT_EQ(s->GetDC(&hdc), DD_OK);
    EXPECT_TRUE(BitBlt(hdc, 0, 0, 2, 1, memory, 0, 0, SRCCOPY));
    // The surface is locked while its DC is out, so the DC has to be given back before the pixels
    // are read.
    s->ReleaseDC(hdc);
    EXPECT_EQ(testtools::PixelOf(s, 1, 0), c.expected) << c.fileBpp << " -> " << c.surfaceBpp;
    EXPECT_EQ(testtools::PixelOf(s, 0, 0), 0u);
    s->Release();
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(d.bitmap);
  }
  dd->Release();
}

TEST(Gdi, RasterOperationsClippingAndOverlap) {
  HeadlessScreen screen;
  Dib src = MakeDib(4, 1, 24), dst = MakeDib(4, 1, 24);
  HDC s = CreateCompatibleDC(nullptr), d = CreateCompatibleDC(nullptr);
  HGDIOBJ so = SelectObject(s, src.bitmap), dso = SelectObject(d, dst.bitmap);
  // The operations work on the bits of each channel. With 0F and 33, OR gives 3F, AND gives 03 and
  // XOR gives 3C. NOTSRCCOPY turns 0F into F0, and DSTINVERT turns 33 into CC without using the
  // source.
  struct Case {
    DWORD rop;
    COLORREF expected;  // source 0x0F0F0F (pixel 0x0F in each channel), destination 0x333333
  } cases[] = {{SRCCOPY, 0x0F0F0F},   {SRCPAINT, 0x3F3F3F},   {SRCAND, 0x030303},
               {SRCINVERT, 0x3C3C3C}, {NOTSRCCOPY, 0xF0F0F0}, {BLACKNESS, 0x000000},
               {WHITENESS, 0xFFFFFF}, {DSTINVERT, 0xCCCCCC},  {PATCOPY, 0xFFFFFF}};  // the default brush is white
  for (const Case &c : cases) {
    // Both pixels are set again for each case, because the previous operation has changed the
    // destination.
    SetPixel(s, 0, 0, 0x0F0F0F);
    SetPixel(d, 0, 0, 0x333333);
    EXPECT_TRUE(BitBlt(d, 0, 0, 1, 1, s, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(d, 0, 0), c.expected) << std::hex << c.rop;
  }
  // Pixels outside either bitmap are not drawn; one bitmap onto itself reads
  // its old pixels.
  for (int x = 0; x < 4; ++x) SetPixel(d, x, 0, RGB(x + 1, 0, 0));
  // The target covers columns -1 to 2. The column outside is dropped, and column 3 keeps its red
  // value of 4.
  EXPECT_TRUE(BitBlt(d, -1, 0, 4, 1, s, 0, 0, BLACKNESS));
  EXPECT_EQ(GetPixel(d, 2, 0), 0u);
  EXPECT_EQ(GetPixel(d, 3, 0), RGB(4, 0, 0));
  for (int x = 0; x < 4; ++x) SetPixel(d, x, 0, RGB(x + 1, 0, 0));
  // Source columns 0 to 2 overlap target columns 1 to 3. Copying in place from left to right would
  // spread the first pixel over the whole row; the right result is 1, 1, 2, 3.
  EXPECT_TRUE(BitBlt(d, 1, 0, 3, 1, d, 0, 0, SRCCOPY));
  EXPECT_EQ(GetPixel(d, 1, 0), RGB(1, 0, 0));
  EXPECT_EQ(GetPixel(d, 3, 0), RGB(3, 0, 0));
  EXPECT_EQ(GetPixel(d, 9, 0), CLR_INVALID);
  EXPECT_FALSE(BitBlt(d, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
  // PatBlt has no source, so an operation that needs one is refused.
  EXPECT_FALSE(PatBlt(d, 0, 0, 1, 1, SRCCOPY));
  SelectObject(s, so);
  SelectObject(d, dso);
  DeleteDC(s);
  DeleteDC(d);
  DeleteObject(src.bitmap);
  DeleteObject(dst.bitmap);
}

TEST(Gdi, WindowDCsDrawInsideTheClientArea) {
  HeadlessScreen screen;
  // Forty columns from 1000 reach 1040 on a desktop 1024 wide, so columns 1000 to 1023 can be
  // seen. The client rectangle still reports the full 40.
  HWND w = platform::CreateDesktopWindowAt(1000, 10, 40, 20);  // runs off the desktop's right edge
  RECT client;
  ASSERT_TRUE(GetClientRect(w, &client));
  EXPECT_EQ(client.right, 40);
  POINT p{5, 6};
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, 1005);
  EXPECT_EQ(p.y, 16);
  HDC hdc = GetDC(w);
  // The fill overshoots the client area on all four sides and must be clipped to it, and on the
  // right to the desktop as well.
  EXPECT_TRUE(PatBlt(hdc, -10, -10, 100, 100, WHITENESS));
  ReleaseDC(w, hdc);
  platform::Framebuffer f = platform::DesktopFramebuffer();
  // The desktop has two bytes per pixel, low byte first, and pitch counts bytes, so x is doubled
  // but the row offset is not.
  auto at = [&](int x, int y) { return WORD(f.bits[y * f.pitch + 2 * x] | f.bits[y * f.pitch + 2 * x + 1] << 8); };
  EXPECT_EQ(at(1000, 10), 0xFFFF);
  // The last visible pixel: column 1023 at the desktop's edge and row 10 + 20 - 1 = 29. The checks
  // after it look just outside the left, bottom and top edges.
  EXPECT_EQ(at(1023, 29), 0xFFFF);
  EXPECT_EQ(at(999, 10), 0);
  EXPECT_EQ(at(1000, 30), 0);
  EXPECT_EQ(at(1000, 9), 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
  platform::DestroyDesktopWindow(w);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(GetDC(w), nullptr);
}

TEST(Gdi, LoadImageReadsBitmapFiles) {
  HeadlessScreen screen;
  // Neither width fills its row to a multiple of four bytes: 3 bytes are padded to 4, and 5 * 3 =
  // 15 to 16. The marked pixels sit in the last column, and the black pixel at the origin is
  // checked as well.
  testtools::BmpImage image8(3, 2, 8);
  image8.SetColor(5, 200, 100, 50);
  image8.SetIndex(2, 0, 5);
  testtools::BmpImage image24(5, 2, 24);
  image24.SetRgb(4, 1, 1, 2, 3);
  for (auto *image : {&image8, &image24}) {
    std::string path = TempPath("gdi_load.bmp");
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(*image)));
    // Zero for width and height, without LR_DEFAULTSIZE, keeps the size stored in the file.
    auto bitmap = static_cast<HBITMAP>(
        LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, image->width);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, image->bitsPerPixel);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (image->bitsPerPixel == 8)
      EXPECT_EQ(GetPixel(memory, 2, 0), RGB(200, 100, 50));
    else
      EXPECT_EQ(GetPixel(memory, 4, 1), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(memory, 0, 0), 0u);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    std::remove(path.c_str());
  }
  EXPECT_EQ(LoadImageA(nullptr, "/nonexistent.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
}

TEST(Gdi, RunLengthAndCoreHeaderFiles) {
  HeadlessScreen screen;
  // 4 x 2, 8 bits, run-length. Bottom row: two white, then a literal run of
  // three (black, white and one beyond the row, dropped); top row: a delta to
  // column 3, one white, end of bitmap.
  std::vector<BYTE> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Writes the value low byte first, as bitmap files store their numbers, whatever the byte order
  // of the machine.
  auto put32 = [&](size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) file[at + i] = BYTE(v >> (8 * i));
  };
  BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 4, 2, 1, 8, BI_RLE8, 0, 0, 0, 2, 0};
  file.insert(file.end(), reinterpret_cast<BYTE *>(&h), reinterpret_cast<BYTE *>(&h) + sizeof h);
  BYTE table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  file.insert(file.end(), table, table + 8);
  // The offset of the pixel data is known only after the header and table have been added: 14 + 40
  // + 8 = 62.
  put32(10, DWORD(file.size()));
  // A literal run is padded to an even number of bytes, so the run of three is followed by one
  // filler byte that must be skipped and not read as a command.
  BYTE rle[] = {2, 1, 0, 3, 0, 1, 1, 0, 0, 0, 0, 2, 3, 0, 1, 1, 0, 1};
  file.insert(file.end(), rle, rle + sizeof rle);
  std::string path = TempPath("gdi_rle.bmp");
  ASSERT_TRUE(testtools::WriteFileBytes(path, file));
  auto bitmap = static_cast<HBITMAP>(
      LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Listed from the top as GetPixel counts, although the file stores the bottom row first. Pixels
  // that the delta jumps over are expected to be black.
  const COLORREF expected[2][4] = {{0, 0, 0, 0xFFFFFF}, {0xFFFFFF, 0xFFFFFF, 0, 0xFFFFFF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(memory, x, y), expected[y][x]) << x << "," << y;
  SelectObject(memory, old);
  DeleteDC(memory);
  DeleteObject(bitmap);
  std::remove(path.c_str());
}

TEST(Gdi, MalformedBitmapFilesAreRefused) {
  HeadlessScreen screen;
  testtools::BmpImage image8(3, 2, 8), image24(5, 3, 24);
  using Layout = testtools::BmpLayout;
  // Each case spoils an otherwise ordinary file, so a refusal points at that one property. The
  // cuts follow from a 14-byte file header and a 40-byte info header, ending at 54: 10 and 30 stop
  // inside a header, and 60 leaves the 24-bit image six bytes of rows.
  struct Case {
    const char *what;
    const testtools::BmpImage *image;
    void (*change)(Layout &);
  } cases[] = {
      {"signature", &image24, [](Layout &l) { l.signature[1] = 'A'; }},
      {"header size", &image24, [](Layout &l) { l.infoSize = 20; }},
      {"zero width", &image24, [](Layout &l) { l.widthField = 0; }},
      {"zero height", &image24, [](Layout &l) { l.heightField = 0; }},
      {"huge width", &image24, [](Layout &l) { l.widthField = 0x7FFFFFFF; }},
      {"negative width", &image24, [](Layout &l) { l.widthField = -5; }},
      {"7 bits", &image24, [](Layout &l) { l.bitCount = 7; }},
      {"compression 9", &image24, [](Layout &l) { l.compression = 9; }},
      {"run-length on 24 bits", &image24, [](Layout &l) { l.compression = BI_RLE8; }},
      {"top-down run-length", &image8,
       [](Layout &l) {
         // Run-length data is allowed at 8 bits, but only bottom-up, so it takes both settings
         // together to make this file wrong.
         l.compression = BI_RLE8;
         l.topDown = true;
       }},
      {"bit fields on 24 bits", &image24, [](Layout &l) { l.compression = BI_BITFIELDS; }},
      {"rows cut short", &image24, [](Layout &l) { l.truncateTo = 60; }},
      {"last row unpadded", &image24, [](Layout &l) { l.padLastRow = false; }},
      {"inside the header", &image24, [](Layout &l) { l.truncateTo = 30; }},
      {"table cut short", &image8, [](Layout &l) { l.truncateTo = 100; }},
      {"300 colours", &image8, [](Layout &l) { l.colorsUsed = 300; }},
      {"data past the end", &image24, [](Layout &l) { l.dataOffset = 100000; }},
      {"data inside the header", &image24, [](Layout &l) { l.dataOffset = 20; }},
      {"ten bytes", &image24, [](Layout &l) { l.truncateTo = 10; }},
  };
  std::string path = TempPath("gdi_bad.bmp");
  for (const Case &c : cases) {
    // A fresh layout for each case keeps one change from carrying over into the next.
    Layout layout;
    c.change(layout);
    ASSERT_TRUE(testtools::WriteFileBytes(path, testtools::MakeBmp(*c.image, layout)));
    std::string error;
    // Calls the loader directly instead of LoadImageA, because it also hands back an error text,
    // which has to be filled on each refusal.
    HBITMAP b = platform::LoadBitmapFile(path, true, &error);
    EXPECT_EQ(b, nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    if (b) DeleteObject(b);
  }
  std::remove(path.c_str());
}

TEST(Gdi, TextExtentsAndMonochromeInk) {
  if (!Fonts()) GTEST_SKIP() << "font files not installed";
  HeadlessScreen screen;
  // The negative height puts the top row first, and a width of 200 needs no padding, so pixel x, y
  // is simply byte y * 200 + x. With two table entries, index 1 is white.
  Dib d = MakeDib(200, -40, 8, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ oldBitmap = SelectObject(memory, d.bitmap);
  HFONT font = CreateFontA(0, 10, 0, 0, 1, 0, 0, 0, CHINESEBIG5_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           NONANTIALIASED_QUALITY, VARIABLE_PITCH, kKai);
  ASSERT_NE(font, nullptr);
  HGDIOBJ oldFont = SelectObject(memory, font);
  // A half-width byte advances the character width, a Big5 character twice it.
  SIZE ascii, big5, both;
  ASSERT_TRUE(GetTextExtentPoint32A(memory, "A", 1, &ascii));
  ASSERT_TRUE(GetTextExtentPoint32A(memory, "\xA4\xA4", 2, &big5));  // 中
  EXPECT_EQ(ascii.cx, 10);
  EXPECT_EQ(big5.cx, 20);
  EXPECT_EQ(big5.cy, ascii.cy);
  // The return value is the previous spacing, 0. The new one takes a pixel from each of the two
  // characters measured next, so 10 + 20 - 2 = 28.
  EXPECT_EQ(SetTextCharacterExtra(memory, -1), 0);
  ASSERT_TRUE(GetTextExtentPoint32A(memory, "A\xA4\xA4", 3, &both));
  EXPECT_EQ(both.cx, 10 + 20 - 2) << "the extra spacing counts per character, not per byte";

  // With a transparent background only the glyphs change pixels, so the count below measures ink
  // and not the filled text box.
  SetBkMode(memory, TRANSPARENT);
  SetTextColor(memory, RGB(255, 255, 255));
  ASSERT_TRUE(TextOutA(memory, 0, 0, "A\xA4\xA4", 3));
  int inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      BYTE v = d.bits[y * 200 + x];
      ASSERT_LE(v, 1) << "two colours only";
      inked += v;
      if (v) {
        // Ink may reach up to two pixels past the measured extent of 28, as a glyph can stick out
        // a little beyond its advance.
        EXPECT_LT(x, both.cx + 2);
      }
    }
  EXPECT_GT(inked, 30);
  // An opaque background fills the text's extent.
  SetBkMode(memory, OPAQUE);
  SetBkColor(memory, RGB(255, 255, 255));
  TextOutA(memory, 100, 0, "\xFF\x81", 2);  // bytes that are no Big5 character still draw something
  // The text's top left corner is white because the background was filled; under a transparent
  // background this pixel would depend on the glyph's shape.
  EXPECT_EQ(d.bits[100], 1);
  // The font and bitmap must leave the DC before they are deleted, since a selected object cannot
  // be deleted and the check on the font would fail.
  SelectObject(memory, oldFont);
  SelectObject(memory, oldBitmap);
  EXPECT_TRUE(DeleteObject(font));
  DeleteDC(memory);
  DeleteObject(d.bitmap);
}
