// The PKX module against files written from the format's description by
// the test-side writer: good files read exactly, bad ones fail cleanly.
#include <gtest/gtest.h>
#include <pkx_format.h>

#include <functional>

#include "bmp_writer.h"
#include "pkx_writer.h"
#include "run_program.h"

using namespace testtools;

namespace {

// Builds small PKX files in memory, reads them back and compares fields, pixels and status codes
// with figures worked out by hand. Bytes, Word and Cat assemble run data, Image wraps it in a
// record, and MakePkx turns a PkxFileSpec into file bytes. Reading goes from a source through
// ReadHeader, ReadRecord and ReadData to PkxDecodeImage; records and the palette are refused until
// the header has been read. The last test goes the other way and compares the rows coded by
// PkxCodeRunRow with those of the test-side RunLengthRows.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

// One run as file bytes: a 16-bit count, negative for transparent pixels and positive for opaque
// ones whose bytes follow. The count is passed separately from the pixels, so a malformed case can
// claim two pixels and store one byte.
std::vector<uint8_t> Word(int16_t count, std::vector<uint8_t> pixels = {}) {
  std::vector<uint8_t> d;
  AppendRun(&d, count, pixels);
  return d;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Sets the measures and the data; offset and size keep the spec's defaults, so a case that needs
// particular values assigns them afterwards.
PkxImageSpec Image(int32_t width, int32_t height, int32_t hotX, int32_t hotY, std::vector<uint8_t> data) {
  PkxImageSpec image;
  image.width = width, image.height = height, image.hotX = hotX, image.hotY = hotY;
  image.data = std::move(data);
  return image;
}

// Two 8-bit run-length images whose data lie in the other order than their
// records, the first with an empty run inside a row and a hot spot outside
// the image, the second all transparent.
PkxFileSpec EightBitRuns() {
  PkxFileSpec spec;
  spec.bitsPerPixel = 8;
  spec.runLength = 1;
  spec.sheetWidth = 64;
  spec.sheetHeight = 32;
  // The value wraps at 256 (entry 86 gives 258, stored as 2), which is enough to show a shifted or
  // truncated palette.
  for (int i = 0; i < 1024; ++i) spec.palette.push_back(uint8_t(i * 3));
  // 4 x 2: [. 7 8 .] [9 9 9 9]
  PkxImageSpec a =
      Image(4, 2, -5, 40, Cat({Word(-1), Word(0), Word(2, Bytes({7, 8})), Word(-1), Word(4, Bytes({9, 9, 9, 9}))}));
  PkxImageSpec b = Image(3, 1, 1, 1, Word(-3));
  // The offsets count from the start of the data area and must agree with the order in the Cat
  // call below: b takes 2 bytes at 0, so a starts at 2 although its record comes first.
  b.offset = 0;
  a.offset = int32_t(b.data.size());
  spec.dataArea = Cat({b.data, a.data});
  spec.images = {a, b};
  return spec;
}

}  // namespace

TEST(PkxReader, ReadsGoodFilesExactly) {
  const PkxFileSpec spec = EightBitRuns();
  const PkxImageSpec &a = spec.images[0], &b = spec.images[1];
  const std::vector<uint8_t> file = MakePkx(spec);

  PkxMemorySource source(file.data(), file.size());
  PkxReader reader(&source);
  PkxHeader h;
  ASSERT_EQ(reader.ReadHeader(&h), PKX_OK);
  EXPECT_EQ(h.format, 1);
  EXPECT_EQ(h.bitsPerPixel, 8);
  EXPECT_EQ(h.runLength, 1);
  EXPECT_EQ(h.imageCount, 2u);
  EXPECT_EQ(h.sheetWidth, 64);
  EXPECT_EQ(h.sheetHeight, 32);
  // 20 bytes of header, two records of 24 bytes and a palette of 256 entries of 4 bytes: the data
  // start at 1092.
  EXPECT_EQ(reader.DataStart(), 20u + 48 + 1024);

  BYTE palette[1024];
  ASSERT_EQ(reader.ReadPalette(palette, sizeof palette), PKX_OK);
  EXPECT_EQ(std::vector<uint8_t>(palette, palette + 1024), spec.palette);

  PkxFrameRecord ra, rb;
  ASSERT_EQ(reader.ReadRecord(1, &rb), PKX_OK);  // any order
  ASSERT_EQ(reader.ReadRecord(0, &ra), PKX_OK);
  EXPECT_EQ(ra.offset, int32_t(b.data.size()));
  EXPECT_EQ(ra.size, int32_t(a.data.size()));
  EXPECT_EQ(ra.width, 4);
  EXPECT_EQ(ra.height, 2);
  EXPECT_EQ(ra.hotX, -5);
  EXPECT_EQ(ra.hotY, 40);
  EXPECT_EQ(rb.offset, 0);

  std::vector<BYTE> data(size_t(ra.size));
  ASSERT_EQ(reader.ReadData(ra, data.data(), data.size()), PKX_OK);
  EXPECT_EQ(data, a.data);
  std::vector<BYTE> pixels, opaque;
  // Transparent pixels decode to 0 and only the opaque mask tells them from real pixels of value
  // 0, so both vectors are compared.
  ASSERT_EQ(PkxDecodeImage(h, ra, data.data(), data.size(), &pixels, &opaque), PKX_OK);
  EXPECT_EQ(pixels, Bytes({0, 7, 8, 0, 9, 9, 9, 9}));
  EXPECT_EQ(opaque, Bytes({0, 1, 1, 0, 1, 1, 1, 1}));

  // The empty run is visited like any other.
  std::vector<int> counts;
  EXPECT_EQ(
      PkxWalkRuns(data.data(), data.size(), 4, 2, 8, [&](LONG, LONG, int n, const BYTE *) { counts.push_back(n); }),
      PKX_OK);
  EXPECT_EQ(counts, (std::vector<int>{-1, 0, 2, -1, 4}));

  std::vector<BYTE> dataB(size_t(rb.size));
  ASSERT_EQ(reader.ReadData(rb, dataB.data(), dataB.size()), PKX_OK);
  // The vectors still hold the eight values of the first image. Expecting exactly three mask
  // entries shows that decoding replaces old contents and does not append.
  ASSERT_EQ(PkxDecodeImage(h, rb, dataB.data(), dataB.size(), &pixels, &opaque), PKX_OK);
  EXPECT_EQ(opaque, Bytes({0, 0, 0}));
  // Two images make 0 and 1 the valid indexes, so 2 is the first one refused.
  EXPECT_EQ(reader.ReadRecord(2, &ra), PKX_E_INDEX);
}

// The decoder is called without the opaque mask here, which makes that argument optional; each
// case compares the pixel bytes alone.
TEST(PkxReader, RawAndSixteenBitAndEmptyFiles) {
  struct Case {
    const char *name;
    uint8_t bpp, runLength;
    PkxImageSpec image;
    std::vector<uint8_t> pixels;
  };
  // Raw rows are packed without padding: two pixels of 3 bytes make 6 bytes a row, 12 in all.
  PkxImageSpec raw24 = Image(2, 2, 0, 0, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // A run counts pixels, not bytes: a count of 1 is followed by 2 bytes at this depth, and the
  // transparent pixel decodes to two zero bytes.
  PkxImageSpec runs16 = Image(3, 1, 2, 2, Cat({Word(1, Bytes({0x34, 0x12})), Word(-1), Word(1, Bytes({0x78, 0x56}))}));
  PkxImageSpec raw8 = Image(3, 1, 0, 0, Bytes({4, 5, 6}));
  const Case cases[] = {
      {"24-bit raw", 24, 0, raw24, raw24.data},
      {"16-bit runs", 16, 1, runs16, Bytes({0x34, 0x12, 0, 0, 0x78, 0x56})},
      {"8-bit raw", 8, 0, raw8, raw8.data},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PkxFileSpec spec;
    spec.bitsPerPixel = c.bpp;
    spec.runLength = c.runLength;
    spec.images = {c.image};
    std::vector<uint8_t> file = MakePkx(spec);
    PkxMemorySource source(file.data(), file.size());
    PkxReader reader(&source);
    PkxHeader h;
    PkxFrameRecord r;
    ASSERT_EQ(reader.ReadHeader(&h), PKX_OK);
    ASSERT_EQ(reader.ReadRecord(0, &r), PKX_OK);
    std::vector<BYTE> data(size_t(r.size)), pixels;
    ASSERT_EQ(reader.ReadData(r, data.data(), data.size()), PKX_OK);
    ASSERT_EQ(PkxDecodeImage(h, r, data.data(), data.size(), &pixels), PKX_OK);
    EXPECT_EQ(pixels, c.pixels);
    BYTE palette[1024];
    // Only 8-bit files carry a palette; at the other depths the call must report the depth and not
    // hand out record or data bytes as colours.
    EXPECT_EQ(reader.ReadPalette(palette, sizeof palette), c.bpp == 8 ? PKX_OK : PKX_E_DEPTH);
  }
  // No images: the header alone, and the palette for 8 bits.
  for (uint8_t bpp : {8, 24}) {
    PkxFileSpec spec;
    spec.bitsPerPixel = bpp;
    std::vector<uint8_t> file = MakePkx(spec);
    // 20 header bytes, plus 1024 of palette at 8 bits.
    EXPECT_EQ(file.size(), bpp == 8 ? 1044u : 20u);
    PkxMemorySource source(file.data(), file.size());
    PkxReader reader(&source);
    PkxFrameRecord r;
    EXPECT_EQ(reader.ReadHeader(), PKX_OK);
    EXPECT_EQ(reader.ReadRecord(0, &r), PKX_E_INDEX);
  }
}

// One way to spoil the good file and the status each reading step must then give. A case that
// stops at the header or the record leaves the later fields at PKX_OK, and the loop does not look
// at them.
struct BadFile {
  const char *name;
  std::function<void(PkxFileSpec &, std::vector<uint8_t> &)> spoil;  // on the spec, then on the bytes
  PkxStatus header;  // expected at each step; later steps only when the earlier pass
  PkxStatus record = PKX_OK;
  PkxStatus rows = PKX_OK;
};

// Every case starts from the same good 8-bit run-length image of 4 x 2 and spoils it in one
// respect. The "good" case proves that the base itself passes, so a failure elsewhere comes from
// the change.
TEST(PkxReader, MalformedFilesFailCleanly) {
  // These three adapters give a spoiler for the spec, the first image or the finished bytes the
  // common signature of BadFile::spoil. They capture f by value because the returned lambda
  // outlives the call.
  auto spec = [](std::function<void(PkxFileSpec &)> f) {
    return [f](PkxFileSpec &s, std::vector<uint8_t> &) { f(s); };
  };
  auto image = [](std::function<void(PkxImageSpec &)> f) {
    return [f](PkxFileSpec &s, std::vector<uint8_t> &) { f(s.images[0]); };
  };
  auto bytes = [](std::function<void(std::vector<uint8_t> &)> f) {
    return [f](PkxFileSpec &, std::vector<uint8_t> &b) { f(b); };
  };
  // Several values aim at 32-bit wrap-around. For the largest count, 20 + 24 * 0xFFFFFFFF + 1024
  // wraps to 1020, which would seem to fit the file; 65536 * 65536 wraps to 0; and INT32_MAX twice
  // adds up to -2. A palette cut short is reported as PKX_E_COUNT, because the header step checks
  // that records and palette fit: 20 + 24 + 1024 is 1068 bytes, and 1044 are left.
  const BadFile cases[] = {
      {"good", spec([](PkxFileSpec &) {}), PKX_OK, PKX_OK, PKX_OK},
      {"shorter than a header", bytes([](std::vector<uint8_t> &b) { b.resize(19); }), PKX_E_READ},
      {"depth 0", spec([](PkxFileSpec &s) { s.bitsPerPixel = 0; }), PKX_E_DEPTH},
      {"depth 32", spec([](PkxFileSpec &s) { s.bitsPerPixel = 32; }), PKX_E_DEPTH},
      {"depth 15", spec([](PkxFileSpec &s) { s.bitsPerPixel = 15; }), PKX_E_DEPTH},
      {"count beyond the file", spec([](PkxFileSpec &s) { s.imageCount = 1000; }), PKX_E_COUNT},
      {"largest count", spec([](PkxFileSpec &s) { s.imageCount = 0xFFFFFFFFu; }), PKX_E_COUNT},
      {"palette cut", bytes([](std::vector<uint8_t> &b) { b.resize(20 + 24 + 1000); }), PKX_E_COUNT},
      {"width 0", image([](PkxImageSpec &i) { i.width = 0; }), PKX_OK, PKX_E_SIZE},
      {"width negative", image([](PkxImageSpec &i) { i.width = -4; }), PKX_OK, PKX_E_SIZE},
      {"height 0", image([](PkxImageSpec &i) { i.height = 0; }), PKX_OK, PKX_E_SIZE},
      {"width beyond the limit", image([](PkxImageSpec &i) { i.width = 65537; }), PKX_OK, PKX_E_SIZE},
      {"area beyond the limit", image([](PkxImageSpec &i) { i.width = i.height = 65536; }), PKX_OK, PKX_E_SIZE},
      {"offset negative", image([](PkxImageSpec &i) { i.offset = -1; }), PKX_OK, PKX_E_RANGE},
      {"size negative", image([](PkxImageSpec &i) { i.size = -5; }), PKX_OK, PKX_E_RANGE},
      {"data past the end", image([](PkxImageSpec &i) { i.size = 1000; }), PKX_OK, PKX_E_RANGE},
      {"largest offset and size", image([](PkxImageSpec &i) { i.offset = i.size = INT32_MAX; }), PKX_OK, PKX_E_RANGE},
      {"opaque run past the row", image([](PkxImageSpec &i) {
         i.data = Word(5, Bytes({1, 2, 3, 4, 5}));
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"transparent run past the row", image([](PkxImageSpec &i) {
         i.data = Cat({Word(-5), Word(-1)});
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"pixels past the data", image([](PkxImageSpec &i) {
         // The runs fill the first row exactly (2 + 2), so the row width gives no reason to
         // refuse. The fault is that the second run claims 2 bytes and 1 is left.
         i.data = Cat({Word(-2), Word(2, Bytes({1}))});
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"data ends inside a row", image([](PkxImageSpec &i) {
         i.data = Cat({Word(-3), Word(-2)});
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"only empty runs", image([](PkxImageSpec &i) {
         // An empty run is legal but covers no pixel, so all 6 bytes are used up with the first
         // row still at column 0.
         i.data = Cat({Word(0), Word(0), Word(0)});
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"half a count word", image([](PkxImageSpec &i) {
         // The first row is complete; then one byte remains where a count needs two.
         i.data = Cat({Word(-4), Bytes({0xFC})});
       }),
       PKX_OK, PKX_OK, PKX_E_ROWS},
      {"size 0", image([](PkxImageSpec &i) { i.data.clear(); }), PKX_OK, PKX_OK, PKX_E_ROWS},
      // A record of no data is not measured: it holds no pixels to read.
      {"size 0 and width 0", image([](PkxImageSpec &i) { i.data.clear(), i.width = 0; }), PKX_OK, PKX_OK, PKX_E_SIZE},
      {"size 0 and height negative", image([](PkxImageSpec &i) { i.data.clear(), i.height = -1; }), PKX_OK, PKX_OK,
       PKX_E_SIZE},
      {"raw rows short",
       [](PkxFileSpec &s, std::vector<uint8_t> &) {
         // Without run lengths the image needs 4 * 2 = 8 bytes, and 7 are given. This case is
         // written out in full because it changes both the file's mode and the image.
         s.runLength = 0;
         s.images[0].data = Bytes({1, 2, 3, 4, 5, 6, 7});
       },
       PKX_OK, PKX_OK, PKX_E_ROWS},
  };
  for (const BadFile &c : cases) {
    SCOPED_TRACE(c.name);
    PkxFileSpec s;
    s.bitsPerPixel = 8;
    s.runLength = 1;
    // Row one is 1 transparent and 3 opaque pixels, row two is 4 transparent ones: 9 bytes of
    // data.
    s.images = {Image(4, 2, 0, 0, Cat({Word(-1), Word(3, Bytes({1, 2, 3})), Word(-4)}))};
    std::vector<uint8_t> none;
    // The spoiler runs twice because a spec must be changed before MakePkx and bytes after it. In
    // the first call a byte spoiler works on a throwaway vector; in the second a spec spoiler
    // changes a spec that has already been written out.
    c.spoil(s, none);
    std::vector<uint8_t> file = MakePkx(s);
    c.spoil(s, file);
    // An exact-size heap copy, so that any read past the end shows under ASan.
    std::unique_ptr<uint8_t[]> heap(new uint8_t[file.size() + 1]);
    std::copy(file.begin(), file.end(), heap.get());
    PkxMemorySource source(heap.get(), file.size());
    PkxReader reader(&source);
    PkxHeader h;
    ASSERT_EQ(reader.ReadHeader(&h), c.header);
    // After a refused header there is no record to ask for, so the case ends here; the same holds
    // for a refused record below.
    if (c.header != PKX_OK) continue;
    PkxFrameRecord r;
    ASSERT_EQ(reader.ReadRecord(0, &r), c.record);
    if (c.record != PKX_OK) continue;
    std::unique_ptr<BYTE[]> data(new BYTE[size_t(r.size) + 1]);
    ASSERT_EQ(reader.ReadData(r, data.get(), size_t(r.size)), PKX_OK);
    EXPECT_EQ(PkxCheckRows(h, r, data.get(), size_t(r.size)), c.rows);
    std::vector<BYTE> pixels;
    // Checking and decoding must agree on the status, or a caller that checks first could still
    // meet a failure when it decodes.
    EXPECT_EQ(PkxDecodeImage(h, r, data.get(), size_t(r.size), &pixels), c.rows);
  }
}

TEST(PkxReader, ReadsNeedTheHeaderAndRoomForTheData) {
  PkxFileSpec spec = EightBitRuns();
  std::vector<uint8_t> file = MakePkx(spec);
  PkxMemorySource source(file.data(), file.size());
  PkxReader reader(&source);
  PkxFrameRecord r;
  BYTE palette[1024];
  // The source holds a good file, so the status comes from the missing ReadHeader call and not
  // from the contents.
  EXPECT_EQ(reader.ReadRecord(0, &r), PKX_E_READ);
  EXPECT_EQ(reader.ReadPalette(palette, sizeof palette), PKX_E_READ);
  ASSERT_EQ(reader.ReadHeader(), PKX_OK);
  // One byte short of the 1024 needed; the reader must refuse rather than fill the buffer in part.
  EXPECT_EQ(reader.ReadPalette(palette, 1023), PKX_E_ARG);
  ASSERT_EQ(reader.ReadRecord(0, &r), PKX_OK);
  std::vector<BYTE> data(size_t(r.size));
  EXPECT_EQ(reader.ReadData(r, data.data(), data.size() - 1), PKX_E_ARG);
  EXPECT_EQ(reader.ReadData(r, nullptr, data.size()), PKX_E_ARG);
  PkxFrameRecord forged = r;
  // The record is caller-owned data and may have been changed since ReadRecord, so ReadData has to
  // check the range itself. Offsets count from the data area, which puts this one well past the
  // end of the file.
  forged.offset = int32_t(file.size());
  EXPECT_EQ(reader.ReadData(forged, data.data(), data.size()), PKX_E_RANGE);
}

TEST(PkxFileSource, ReadsAFileByPath) {
  TempDir dir;
  std::vector<uint8_t> file = MakePkx(EightBitRuns());
  ASSERT_TRUE(WriteFileBytes(dir.File("a.pkx"), file));
  PkxFileSource source;
  // The same object is opened again below, so a failed Open must leave it usable.
  EXPECT_FALSE(source.Open(dir.File("missing.pkx").c_str()));
  ASSERT_TRUE(source.Open(dir.File("a.pkx").c_str()));
  EXPECT_EQ(source.Size(), file.size());
  BYTE tail[4];
  ASSERT_TRUE(source.ReadAt(file.size() - 4, tail, 4));
  EXPECT_EQ(std::vector<uint8_t>(tail, tail + 4), std::vector<uint8_t>(file.end() - 4, file.end()));
  // Four bytes from three before the end would run one byte over; the read fails as a whole and
  // does not return a short count.
  EXPECT_FALSE(source.ReadAt(file.size() - 3, tail, 4));
  PkxReader reader(&source);
  EXPECT_EQ(reader.ReadHeader(), PKX_OK);
}

TEST(PkxWriter, RunRowsMatchTheFormat) {
  struct Case {
    const char *name;
    int bpp;
    std::vector<uint8_t> pixels;
    DWORD key;
  };
  std::vector<uint8_t> longRow(40000, 1);
  // The count word holds at most 32768 transparent pixels, so a stretch of 39997 needs more than
  // one run.
  std::fill(longRow.begin() + 2, longRow.end() - 1, 0);  // 1 1 then 39997 key pixels then 1
  // Opaque runs end at 32767 pixels, so 70000 need at least three: two full ones cover 65534.
  std::vector<uint8_t> opaqueRow(70000, 3);
  const Case cases[] = {
      {"alternating 8-bit", 8, Bytes({0, 0, 1, 2, 0, 3}), 0},
      {"starts opaque", 8, Bytes({5, 0, 5}), 0},
      {"all key", 8, Bytes({7, 7, 7, 7}), 7},
      {"24-bit magenta key", 24, Bytes({255, 0, 255, 1, 2, 3, 255, 0, 255}), 0xFF00FF},
      {"24-bit key is compared as red | green << 8 | blue << 16", 24, Bytes({3, 2, 1, 1, 2, 3}), 0x030201},
      {"long transparent run split", 8, longRow, 0},
      {"long opaque run split", 8, opaqueRow, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes per pixel from here on, while c.bpp stays in bits; the calls below take one or the
    // other.
    const int bpp = c.bpp / 8;
    const int width = int(c.pixels.size()) / bpp;
    std::vector<bool> transparent;
    for (int x = 0; x < width; ++x) transparent.push_back(PkxPixelValue(&c.pixels[size_t(x) * bpp], c.bpp) == c.key);
    std::vector<BYTE> out;
    // With no output vector the function only counts. A caller can size its buffer from this, so
    // the count has to match the bytes written by the second call.
    const size_t counted = PkxCodeRunRow(c.pixels.data(), size_t(width), c.bpp, c.key, nullptr);
    EXPECT_EQ(PkxCodeRunRow(c.pixels.data(), size_t(width), c.bpp, c.key, &out), counted);
    EXPECT_EQ(out.size(), counted);
    // Byte equality also fixes where long runs are split and that no needless empty runs appear,
    // not just the decoded pixels.
    EXPECT_EQ(out, RunLengthRows(c.pixels.data(), width, 1, bpp, transparent));
  }
  EXPECT_EQ(PkxPixelValue(Bytes({3, 2, 1}).data(), 24), 0x030201u) << "blue, green, red bytes";

  PkxHeader h8 = PkxMakeHeader(8, true, 3, 100, 50);
  EXPECT_EQ(h8.format, 1);
  EXPECT_EQ(h8.runLength, 1);
  EXPECT_EQ(h8.reserved, 0);
  // Three records take 72 bytes, so the data start at 1116 with a palette and at 92 without one.
  EXPECT_EQ(h8.dataOffset, 20u + 72 + 1024);
  EXPECT_EQ(PkxMakeHeader(24, false, 3, 100, 50).dataOffset, 20u + 72);
}
