// Loading PKX images into 16-bit frames: the conversion of every depth and
// row form into both layouts, from files written by the real pkxconv and by
// the test-side writer; the loader's edge cases; and a table of malformed
// files, each of which must fail to load and leave nothing behind.
#include "pkx_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "bmp_writer.h"
#include "pkx_writer.h"
#include "run_program.h"
#include "sprite_support.h"

using namespace testtools;
using spritetest::Pack;
using spritetest::Screen;

namespace {

// A 9 x 4 picture with every edge touching an opaque pixel (so the
// converter keeps the whole cell), an all-transparent row, and runs of both
// kinds at both ends of rows.
constexpr int kW = 9, kH = 4, kHotX = 4, kHotY = 3;
// Rows are indexed first, so (x, y) is kMask[y][x], and '.' marks a transparent pixel. Each row
// needs exactly kW characters and the array kH rows, because the loops below read every cell.
const char *const kMask[kH] = {
    "#..###..#",
    ".........",
    "##.#.#.##",
    ".#######.",
};
bool Transparent(int x, int y) { return kMask[y][x] == '.'; }

struct Rgb {
  int r, g, b;
};
// Opaque pixel colours are all different and never the key colour; the
// transparent ones hold the key (magenta, palette index 0).
Rgb KeyColour() { return {255, 0, 255}; }
// Odd multipliers are invertible modulo 256, so the formula gives no two indices the same value in
// a channel. Index 1 gives (69, 60, 161).
Rgb EntryColour(int index) {
  if (index == 0) return KeyColour();
  return {(index * 29 + 40) & 0xFF, (index * 47 + 13) & 0xFF, (index * 71 + 90) & 0xFF};
}
// Opaque pixels are numbered by position from 1, leaving 0 free for the key. The pixel at (0, 0)
// gets 1 and the one at (8, 3) gets 1 + 3 * 9 + 8 = 36, so an index fits in a byte.
int IndexAt(int x, int y) { return Transparent(x, y) ? 0 : 1 + y * kW + x; }
Rgb ColourAt(int x, int y) { return EntryColour(IndexAt(x, y)); }

// Row by row with true for transparent, the same order in which FilePixels writes its pixels.
// RunLengthRows gets both, so the two loops must stay in step.
std::vector<bool> MaskVector() {
  std::vector<bool> mask;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) mask.push_back(Transparent(x, y));
  return mask;
}

// The picture's file pixels at a depth: palette indices, display pixels of
// the layout, or blue, green, red.
std::vector<uint8_t> FilePixels(int bitsPerPixel, bool is565) {
  // The picture takes 36 bytes at 8 bits, 72 at 16 and 108 at 24. The layout argument matters only
  // at 16 bits; the other depths ignore it.
  std::vector<uint8_t> out;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgb c = ColourAt(x, y);
      if (bitsPerPixel == 8) {
        out.push_back(uint8_t(IndexAt(x, y)));
      } else if (bitsPerPixel == 16) {
        // 16-bit pixels go out low byte first: a value of 0x1234 is written as 0x34, 0x12.
        const WORD v = Pack(is565, c.r, c.g, c.b);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
      } else {
        out.insert(out.end(), {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r)});
      }
    }
  return out;
}

// Each of the 256 entries takes four bytes, red, green, blue and a zero, 1024 in all. The order is
// the reverse of the blue-first order of 24-bit pixels.
std::vector<uint8_t> Palette() {
  std::vector<uint8_t> palette;
  for (int i = 0; i < 256; ++i) {
    const Rgb c = EntryColour(i);
    palette.insert(palette.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 0});
  }
  return palette;
}

// What the loaded frame must hold: the pixels in the layout, raw, or coded
// in the same runs with 16-bit pixels.
std::vector<WORD> ExpectedFrame(bool runLength, bool is565) {
  // The expectation starts from 16-bit pixels whatever depth the file had, because the loader
  // converts to that size. In the coded form the run counts are 16-bit too, so the byte count is
  // even and divides exactly into words. The copy into words counts on a little-endian machine, to
  // match the low-byte-first pixels.
  const std::vector<uint8_t> pixels = FilePixels(16, is565);
  const std::vector<uint8_t> bytes = runLength ? RunLengthRows(pixels.data(), kW, kH, 2, MaskVector()) : pixels;
  std::vector<WORD> words(bytes.size() / 2);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// Builds the one-image file in memory with the test-side writer. The runs are coded at the file's
// own pixel size, 1, 2 or 3 bytes, whereas ExpectedFrame codes the same runs with 2-byte pixels.
std::vector<uint8_t> WriterFile(int bitsPerPixel, bool runLength, bool is565) {
  PkxFileSpec spec;
  spec.bitsPerPixel = uint8_t(bitsPerPixel);
  spec.runLength = runLength ? 1 : 0;
  spec.sheetWidth = kW;
  spec.sheetHeight = kH;
  // Only 8-bit pixels are indices that need a palette to become colours.
  if (bitsPerPixel == 8) spec.palette = Palette();
  PkxImageSpec image;
  image.width = kW;
  image.height = kH;
  image.hotX = kHotX;
  image.hotY = kHotY;
  const std::vector<uint8_t> pixels = FilePixels(bitsPerPixel, is565);
  image.data = runLength ? RunLengthRows(pixels.data(), kW, kH, bitsPerPixel / 8, MaskVector()) : pixels;
  spec.images.push_back(image);
  return MakePkx(spec);
}

// The same picture as a BMP sheet of one cell, converted by pkxconv.
std::string ConverterFile(const TempDir &dir, int bitsPerPixel, bool runLength) {
  BmpImage sheet(kW, kH, bitsPerPixel);
  // The depth is part of the loop condition, so a 24-bit sheet skips the palette altogether.
  for (int i = 0; i < 256 && bitsPerPixel == 8; ++i) {
    const Rgb c = EntryColour(i);
    sheet.SetColor(i, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
  }
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const Rgb c = ColourAt(x, y);
      if (bitsPerPixel == 8)
        sheet.SetIndex(x, y, uint8_t(IndexAt(x, y)));
      else
        sheet.SetRgb(x, y, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
    }
  const std::string bmp = dir.File("sheet.bmp"), pkx = dir.File("sheet.pkx");
  EXPECT_TRUE(WriteFileBytes(bmp, MakeBmp(sheet)));
  // The key argument decides the row form. "null" names no key and gives raw rows; otherwise the
  // key is palette index 0 for an 8-bit sheet, or magenta written as three decimal digits a
  // channel for a 24-bit one. Both must agree with KeyColour and IndexAt, or the runs would not
  // match the mask.
  const std::string key = !runLength ? "null" : bitsPerPixel == 8 ? "p000" : "255000255";
  // The cell size passed equals the whole sheet, so the converter produces a single image.
  const ProgramResult run = RunProgram(PKXCONV_PATH, {std::to_string(kW), std::to_string(kH), std::to_string(kHotX),
                                                      std::to_string(kHotY), key, bmp, pkx});
  // A failed run is recorded with the program's output but does not stop the helper; the caller's
  // ASSERT on the load ends the test. The returned path lies inside dir, which the caller has to
  // keep until the file has been loaded.
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  return pkx;
}

// Copies the frame's 16-bit words for comparison. For run-length frames the count covers the run
// counts as well as the pixels, so three rows of one transparent run each give 3 words. A frame
// without pixels gives an empty vector.
std::vector<WORD> Pixels(const CPkxImage &image) {
  return std::vector<WORD>(image.GetPixels(), image.GetPixels() + image.GetPixelCount());
}

}  // namespace

// Each layout runs ten cases: 8 and 24 bits in both row forms from both sources, and 16 bits in
// both row forms from the writer alone. Every case uses a new image and directory, so nothing
// carries over from one to the next.
TEST(CPkxImage, ConversionTable) {
  for (bool is565 : {true, false}) {
    Screen screen(is565);
    for (int bitsPerPixel : {8, 16, 24})
      for (bool runLength : {false, true})
        for (bool converter : {false, true}) {
          if (converter && bitsPerPixel == 16) continue;  // the converter writes 8 and 24 bits only
          SCOPED_TRACE(::testing::Message()
                       << (is565 ? "565 " : "555 ") << bitsPerPixel << " bits " << (runLength ? "run-length " : "raw ")
                       << (converter ? "pkxconv" : "writer"));
          CPkxImage image(screen.display(), 0);
          TempDir dir;
          int loaded;
          if (converter) {
            loaded = image.LoadFrame(ConverterFile(dir, bitsPerPixel, runLength).c_str(), 0);
          } else {
            // The source is built on a pointer into this vector, so the vector stays in scope
            // until the load has returned.
            const std::vector<uint8_t> file = WriterFile(bitsPerPixel, runLength, is565);
            PkxMemorySource source(file.data(), file.size());
            loaded = image.LoadFrame(&source, 0);
          }
          ASSERT_EQ(loaded, 1);
          // The image goes on reporting the depth of the file, although the pixels it holds are
          // 16-bit by now.
          EXPECT_EQ(image.GetBitsPerPixel(), bitsPerPixel);
          EXPECT_EQ(image.GetFrameCount(), 1u);
          EXPECT_EQ(image.GetSheetWidth(), kW);
          EXPECT_EQ(image.GetSheetHeight(), kH);
          EXPECT_EQ(image.GetRunLengthFlag() != 0, runLength);
          const PkxFrameRecord *record = image.GetFrameRecord();
          ASSERT_NE(record, nullptr);
          EXPECT_EQ(record->width, kW);
          EXPECT_EQ(record->height, kH);
          EXPECT_EQ(record->hotX, kHotX);
          EXPECT_EQ(record->hotY, kHotY);
          // The expected words depend only on row form and layout, so files of different depths,
          // and files from the converter and from the writer, must all end in the same frame.
          EXPECT_EQ(Pixels(image), ExpectedFrame(runLength, is565));
        }
  }
}

TEST(CPkxImage, EdgeCases) {
  Screen screen;
  // The file bytes and the source are gone when this returns. The checks that follow therefore
  // read pixels that the image has to hold itself.
  auto load = [&](CPkxImage *image, const PkxFileSpec &spec, int index = 0) {
    const std::vector<uint8_t> file = MakePkx(spec);
    PkxMemorySource source(file.data(), file.size());
    return image->LoadFrame(&source, index);
  };
  PkxFileSpec spec;
  spec.bitsPerPixel = 24;
  spec.runLength = 1;
  PkxImageSpec empty;  // a cell without opaque pixels: one transparent run per row
  empty.width = 5;
  empty.height = 3;
  // A negative count is a transparent run and carries no pixel bytes, so each row is just its
  // two-byte count.
  for (int y = 0; y < 3; ++y) AppendRun(&empty.data, -5);
  PkxImageSpec zero;  // an empty run in the middle of a row stays in the frame
  zero.width = 3;
  zero.height = 1;
  AppendRun(&zero.data, 1, {0xFF, 0xFF, 0xFF});
  // The row still adds up to its width of 3: one opaque pixel, an empty run, two transparent
  // pixels.
  AppendRun(&zero.data, 0);
  AppendRun(&zero.data, -2);
  PkxImageSpec nothing;  // an entry of no data bytes
  nothing.width = 4;
  nothing.height = 4;
  PkxImageSpec ends;  // empty runs after the last row's pixels belong to that row
  ends.width = 3;
  ends.height = 1;
  AppendRun(&ends.data, 2, {1, 2, 3, 4, 5, 6});
  AppendRun(&ends.data, -1);
  AppendRun(&ends.data, 0);
  AppendRun(&ends.data, 0);
  PkxImageSpec none;  // no data, and no pixels whatever the size says
  none.width = 0;
  none.height = 0;
  // Copied from none, so it has no data either. An entry without data loads even with a size of -2
  // x 7; the malformed table below shows that a width of 0 or a negative height is refused once
  // there is data.
  PkxImageSpec negative = none;
  negative.width = -2;
  negative.height = 7;
  // The loads below pick these by position, 0 to 5, so a new image belongs at the end, and the
  // first out-of-range index then has to move too.
  spec.images = {empty, zero, nothing, ends, none, negative};

  CPkxImage image(screen.display(), 0);
  ASSERT_EQ(load(&image, spec, 0), 1);
  EXPECT_EQ(Pixels(image), (std::vector<WORD>{WORD(-5), WORD(-5), WORD(-5)}));
  ASSERT_EQ(load(&image, spec, 1), 1) << "a second load replaces the first";
  EXPECT_EQ(Pixels(image), (std::vector<WORD>{1, Pack(true, 255, 255, 255), 0, WORD(-2)}));
  ASSERT_EQ(load(&image, spec, 2), 1);
  EXPECT_NE(image.GetFrameRecord(), nullptr);
  EXPECT_EQ(image.GetPixels(), nullptr);
  EXPECT_EQ(image.GetPixelCount(), 0u);
  ASSERT_EQ(load(&image, spec, 3), 1);
  // The two empty runs at the end are accepted but leave no words in the frame, unlike the empty
  // run inside the row of image 1. Pixel bytes are blue first, so 1, 2, 3 becomes red 3, green 2,
  // blue 1.
  EXPECT_EQ(Pixels(image), (std::vector<WORD>{2, Pack(true, 3, 2, 1), Pack(true, 6, 5, 4), WORD(-1)}));
  for (int index : {4, 5}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(load(&image, spec, index), 1);
    EXPECT_EQ(image.GetFrameRecord()->width, spec.images[size_t(index)].width);
    EXPECT_EQ(image.GetPixels(), nullptr);
  }
  // Index 6 is one past the last image. With 24-byte table records, 1 << 30 times 24 wraps to 0 in
  // 32 bits, which would point back at the first record. The first of these loads also finds image
  // 5 still in place and has to drop its record.
  for (int index : {6, -1, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(load(&image, spec, index), 0);
    EXPECT_EQ(image.GetFrameRecord(), nullptr);
    EXPECT_EQ(image.GetPixels(), nullptr);
  }

  // The result is in bytes of the converted form: three rows, each a lone two-byte count, make 6.
  // When the data ends before the last row asked for, the result is 0.
  EXPECT_EQ(image.RleDecodedSize(5, 3, empty.data.data(), empty.data.size()), 6u);
  EXPECT_EQ(image.RleDecodedSize(5, 4, empty.data.data(), empty.data.size()), 0u) << "rows missing";

  // Without a display only 16-bit files, which need no conversion, load.
  CPkxImage orphan(nullptr, 0);
  // The same 24-bit image loaded above with a display, so the missing display is the only
  // difference here.
  EXPECT_EQ(load(&orphan, spec, 1), 0);
  spec.bitsPerPixel = 16;
  spec.images = {zero};
  // Low byte first these are the words 1, 0x1234, 0 and -2: the same row as zero, with a 16-bit
  // pixel. They must arrive unchanged.
  spec.images[0].data = {1, 0, 0x34, 0x12, 0, 0, 0xFE, 0xFF};
  ASSERT_EQ(load(&orphan, spec), 1);
  EXPECT_EQ(Pixels(orphan), (std::vector<WORD>{1, 0x1234, 0, WORD(-2)}));
}

TEST(CPkxImage, PathFormsAndHeader) {
  Screen screen;
  TempDir dir;
  const std::string path = dir.File("one.pkx");
  ASSERT_TRUE(WriteFileBytes(path, WriterFile(24, true, true)));
  CPkxImage image(screen.display(), 0);
  // A missing file is reported through the return value, by the header read as well as by the
  // frame load.
  EXPECT_EQ(image.ReadHeader(dir.File("missing.pkx").c_str()), 0);
  EXPECT_EQ(image.LoadFrame(dir.File("missing.pkx").c_str(), 0), 0);
  ASSERT_NE(image.ReadHeader(path.c_str()), 0);
  EXPECT_EQ(image.GetFrameCount(), 1u);
  EXPECT_EQ(image.GetFrameRecord(), nullptr) << "the header alone loads no image";
  // Loading on the same object after ReadHeader shows that the earlier header read does not get in
  // the way.
  ASSERT_EQ(image.LoadFrame(path.c_str(), 0), 1);
  EXPECT_EQ(Pixels(image), ExpectedFrame(true, true));

  // The whole-surface lock, and the record and header setters.
  IDirectDrawSurface4 *surface = screen.MakeSurface(20, 10);
  DDSURFACEDESC2 desc;
  // The descriptor is handed over uninitialised, so the test relies on LockSurface to prepare and
  // fill it; the width of 20 shows that it describes this surface.
  ASSERT_TRUE(SUCCEEDED(image.LockSurface(surface, &desc)));
  EXPECT_EQ(desc.dwWidth, 20u);
  image.UnlockSurface(surface);
  // A surface that is still locked would refuse a second whole-surface lock, so success here
  // proves that UnlockSurface released the first.
  ASSERT_TRUE(SUCCEEDED(image.LockSurface(surface, &desc))) << "unlocked again";
  image.UnlockSurface(surface);
  // Both setters refuse null and report it with 0.
  EXPECT_EQ(image.SetHeader(nullptr), 0);
  EXPECT_EQ(image.SetFrameRecord(nullptr), 0);
  PkxFrameRecord entry{0, 0, 2, 3, 4, 5};
  EXPECT_EQ(image.SetFrameRecord(&entry), 1);
  EXPECT_EQ(image.GetFrameRecord()->hotY, 5);
  // Changing one field of the current header and setting it back leaves the other values as
  // loaded, and the getter must then show the new one.
  PkxHeader header = image.GetHeader();
  header.sheetWidth = 777;
  EXPECT_EQ(image.SetHeader(&header), 1);
  EXPECT_EQ(image.GetSheetWidth(), 777);

  // Free clears the display pointer along with the record and the pixels.
  image.Free();
  EXPECT_EQ(image.GetFrameRecord(), nullptr);
  EXPECT_EQ(image.GetPixels(), nullptr);
  EXPECT_EQ(image.GetDisplay(), nullptr);
}

// LoadAll places every image of a raw 8-bit file in one block of 16-bit pixels and keeps the whole
// table, so GetFrameRecord points at an array with one record per image.
TEST(CPkxImage, LoadAll) {
  Screen screen;
  PkxFileSpec spec;
  spec.bitsPerPixel = 8;
  spec.palette = Palette();
  const int sizes[3][2] = {{2, 3}, {4, 1}, {1, 5}};
  std::vector<WORD> expected;
  for (int i = 0; i < 3; ++i) {
    PkxImageSpec image;
    image.width = sizes[i][0];
    image.height = sizes[i][1];
    for (int p = 0; p < image.width * image.height; ++p) {
      // The three images use indices 1 to 6, 11 to 14 and 21 to 25. No index occurs twice, so
      // pixels taken from another image would show up.
      const int index = 1 + 10 * i + p;
      image.data.push_back(uint8_t(index));
      const Rgb c = EntryColour(index);
      expected.push_back(Pack(true, c.r, c.g, c.b));
    }
    spec.images.push_back(image);
  }
  std::vector<uint8_t> file = MakePkx(spec);
  PkxMemorySource source(file.data(), file.size());
  CPkxImage image(screen.display(), 0);
  ASSERT_EQ(image.LoadAll(&source), 1);
  EXPECT_EQ(Pixels(image), expected);
  const PkxFrameRecord *table = image.GetFrameRecord();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0].offset, 0);
  // Offsets in the loaded table count bytes of 16-bit pixels, not bytes of the file: image 0 has 6
  // pixels, so image 1 starts at 12, and its 4 pixels put image 2 at 20.
  EXPECT_EQ(table[1].offset, 2 * 6);
  EXPECT_EQ(table[2].offset, 2 * (6 + 4));
  EXPECT_EQ(table[2].width, 1);
  EXPECT_EQ(image.GetRunLengthFlag(), 0u);

  // Files the whole-file load does not take.
  PkxFileSpec deep = spec;
  deep.bitsPerPixel = 16;
  PkxFileSpec runs = spec;
  runs.runLength = 1;
  PkxFileSpec none = spec;
  none.images.clear();
  PkxFileSpec shortImage = spec;
  // The image is 4 x 1 and needs 4 bytes at 8 bits, but its record now claims 3.
  shortImage.images[1].size = 3;
  // The image still holds the good file when the first of these is tried, so the null checks also
  // show that a failed load drops the earlier contents.
  for (const PkxFileSpec *bad : {&deep, &runs, &none, &shortImage}) {
    file = MakePkx(*bad);
    PkxMemorySource badSource(file.data(), file.size());
    EXPECT_EQ(image.LoadAll(&badSource), 0);
    EXPECT_EQ(image.GetFrameRecord(), nullptr);
    EXPECT_EQ(image.GetPixels(), nullptr);
  }
  CPkxImage orphan(nullptr, 0);
  file = MakePkx(spec);
  PkxMemorySource again(file.data(), file.size());
  EXPECT_EQ(orphan.LoadAll(&again), 0) << "no display";
}

TEST(CPkxImage, MalformedFilesDoNotLoad) {
  Screen screen;
  // A good file of one 4 x 2 run-length 24-bit image to break in one way
  // each.
  auto good = [] {
    // Row 0 is one transparent pixel and three opaque ones, row 1 four opaque ones. The data is 2
    // + (2 + 9) + (2 + 12) = 27 bytes.
    PkxFileSpec spec;
    spec.bitsPerPixel = 24;
    spec.runLength = 1;
    PkxImageSpec image;
    image.width = 4;
    image.height = 2;
    AppendRun(&image.data, -1);
    AppendRun(&image.data, 3, std::vector<uint8_t>(9, 0x40));
    AppendRun(&image.data, 4, std::vector<uint8_t>(12, 0x11));
    spec.images.push_back(image);
    return spec;
  };
  // One way to break the good file. breakSpec edits the description before the file is built,
  // breakFile edits the finished bytes, and either may be null.
  struct Case {
    const char *name;
    std::function<void(PkxFileSpec *)> breakSpec;
    std::function<void(std::vector<uint8_t> *)> breakFile;
  };
  // Raw rows of the image at a depth, with bytes missing or to spare.
  auto raw = [](PkxFileSpec *s, int bitsPerPixel, int spare) {
    s->bitsPerPixel = uint8_t(bitsPerPixel);
    s->runLength = 0;
    // The 4 x 2 pixels take 24 bytes at 24 bits, 16 at 16 bits and 8 at 8 bits; spare moves that
    // up or down, so 24 bits with -1 gives 23 bytes. A negative spare must stay smaller than the
    // image, as the sum becomes an unsigned size.
    s->images[0].data.assign(size_t(4 * 2 * bitsPerPixel / 8 + spare), 0x22);
  };
  // Some values are chosen for their arithmetic. 60000 x 60000 is 3,600,000,000, beyond a signed
  // 32-bit integer, and an offset of 0x7FFFFFF0 passes that limit once the 27 data bytes are
  // added.
  const Case cases[] = {
      {"file cut inside the last image's runs", nullptr, [](std::vector<uint8_t> *f) { f->resize(f->size() - 5); }},
      {"file cut inside the table", nullptr, [](std::vector<uint8_t> *f) { f->resize(30); }},
      {"file shorter than a header", nullptr, [](std::vector<uint8_t> *f) { f->resize(12); }},
      {"empty file", nullptr, [](std::vector<uint8_t> *f) { f->clear(); }},
      {"size short of the runs", [](PkxFileSpec *s) { s->images[0].size = 10; }, nullptr},
      {"size beyond the runs",
       [](PkxFileSpec *s) {
         // Read as a count, the two spare bytes are 0x5555, or 21845. Only empty runs may follow
         // the last row, as the image called ends shows in EdgeCases.
         s->images[0].data.insert(s->images[0].data.end(), {0x55, 0x55});
       },
       nullptr},
      {"size beyond the file", [](PkxFileSpec *s) { s->images[0].size = 1000; }, nullptr},
      {"negative size", [](PkxFileSpec *s) { s->images[0].size = -2; }, nullptr},
      {"negative offset", [](PkxFileSpec *s) { s->images[0].offset = -4; }, nullptr},
      {"offset beyond the data", [](PkxFileSpec *s) { s->images[0].offset = 0x7FFFFFF0; }, nullptr},
      {"opaque run past the row's end",
       [](PkxFileSpec *s) {
         // The runs cover 5 + 3 = 8 pixels, exactly the area of 4 x 2, so a check of the total
         // alone would accept them. Only a check against each row's width of 4 finds the overrun.
         s->images[0].data.clear();
         AppendRun(&s->images[0].data, 5, std::vector<uint8_t>(15, 1));
         AppendRun(&s->images[0].data, -3);
       },
       nullptr},
      {"transparent run past the row's end",
       [](PkxFileSpec *s) {
         // Again 6 + 2 matches the area of 8, this time with transparent runs, which have no pixel
         // bytes to run short of.
         s->images[0].data.clear();
         AppendRun(&s->images[0].data, -6);
         AppendRun(&s->images[0].data, -2);
       },
       nullptr},
      {"rows missing", [](PkxFileSpec *s) { s->images[0].height = 3; }, nullptr},
      {"width 0", [](PkxFileSpec *s) { s->images[0].width = 0; }, nullptr},
      {"negative height", [](PkxFileSpec *s) { s->images[0].height = -2; }, nullptr},
      {"huge width", [](PkxFileSpec *s) { s->images[0].width = 0x7FFFFFFF; }, nullptr},
      {"huge area", [](PkxFileSpec *s) { s->images[0].width = s->images[0].height = 60000; }, nullptr},
      {"image count beyond the file", [](PkxFileSpec *s) { s->imageCount = 0xFFFFFFFFu; }, nullptr},
      {"0 bits per pixel", [](PkxFileSpec *s) { s->bitsPerPixel = 0; }, nullptr},
      {"32 bits per pixel", [](PkxFileSpec *s) { s->bitsPerPixel = 32; }, nullptr},
      {"8-bit file cut inside its palette",
       [](PkxFileSpec *s) {
         // With an empty data area the palette is the last thing in the file, so cutting 600 bytes
         // lands inside its 1024.
         s->bitsPerPixel = 8;
         s->dataArea = std::vector<uint8_t>();
       },
       [](std::vector<uint8_t> *f) { f->resize(f->size() - 600); }},
      {"raw rows short", [&](PkxFileSpec *s) { raw(s, 24, -1); }, nullptr},
      {"raw rows long", [&](PkxFileSpec *s) { raw(s, 16, 2); }, nullptr},
      {"8-bit raw rows short", [&](PkxFileSpec *s) { raw(s, 8, -3); }, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PkxFileSpec spec = good();
    if (c.breakSpec) c.breakSpec(&spec);
    std::vector<uint8_t> file = MakePkx(spec);
    if (c.breakFile) c.breakFile(&file);
    // Every read goes through the exact bytes of the file, so any read past
    // its end shows under the address sanitizer.
    std::vector<uint8_t> exact(file);
    // The copy has an allocation of its own size. Shrinking with resize keeps the old capacity,
    // where a read past the cut could go unnoticed.
    PkxMemorySource source(exact.data(), exact.size());
    CPkxImage image(screen.display(), 0);
    EXPECT_EQ(image.LoadFrame(&source, 0), 0);
    EXPECT_EQ(image.GetFrameRecord(), nullptr);
    EXPECT_EQ(image.GetPixels(), nullptr);
    // The good header has the flag set, so 0 here means that a failed load also resets the header.
    EXPECT_EQ(image.GetRunLengthFlag(), 0u);
  }
  // The unbroken files load.
  PkxFileSpec runs = good();
  PkxFileSpec rows = good();
  // The raw-row cases above use this same helper, so loading with spare 0 shows that they fail
  // because of the missing or extra bytes.
  raw(&rows, 8, 0);
  for (const PkxFileSpec *spec : {&runs, &rows}) {
    const std::vector<uint8_t> file = MakePkx(*spec);
    PkxMemorySource source(file.data(), file.size());
    CPkxImage image(screen.display(), 0);
    EXPECT_EQ(image.LoadFrame(&source, 0), 1);
  }
}
