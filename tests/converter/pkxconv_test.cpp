// Runs the real pkxconv on sheets from the BMP writer and compares its
// output, byte for byte, with files built from the format by the test-side
// PKX writer.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>

#include "bmp_writer.h"
#include "pkx_writer.h"
#include "run_program.h"

using namespace testtools;

namespace {

uint32_t PixelValue(const BmpImage &image, int x, int y) {
  const uint8_t *p = image.At(x, y);
  return image.bitsPerPixel == 8 ? p[0] : uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
}

// What the converter must write for this sheet: cells cut left to right, top
// to bottom; with a key each cell is trimmed to the box around its non-key
// pixels (the whole cell when it has none) and coded in runs.
std::vector<uint8_t> ExpectedPkx(const BmpImage &sheet, int cellW, int cellH, int ofsX, int ofsY,
                                 std::optional<uint32_t> key, uint32_t paletteEntries = 256) {
  PkxFileSpec spec;
  spec.bitsPerPixel = uint8_t(sheet.bitsPerPixel);
  spec.runLength = key ? 1 : 0;
  spec.sheetWidth = sheet.width;
  spec.sheetHeight = sheet.height;
  if (sheet.bitsPerPixel == 8) {
    spec.palette.assign(1024, 0);
    for (uint32_t i = 0; i < paletteEntries; ++i) {
      spec.palette[i * 4 + 0] = sheet.colors[i * 4 + 2];
      spec.palette[i * 4 + 1] = sheet.colors[i * 4 + 1];
      spec.palette[i * 4 + 2] = sheet.colors[i * 4 + 0];
    }
  }
  const int bpp = sheet.BytesPerPixel();
  for (int row = 0; row < sheet.height / cellH; ++row) {
    for (int col = 0; col < sheet.width / cellW; ++col) {
      const int cx = col * cellW, cy = row * cellH;
      int left = cellW, top = cellH, right = -1, bottom = -1;
      if (key) {
        for (int y = 0; y < cellH; ++y)
          for (int x = 0; x < cellW; ++x)
            if (PixelValue(sheet, cx + x, cy + y) != *key) {
              left = std::min(left, x), right = std::max(right, x);
              top = std::min(top, y), bottom = std::max(bottom, y);
            }
      }
      if (right < 0) left = 0, top = 0, right = cellW - 1, bottom = cellH - 1;
      PkxImageSpec image;
      image.width = right - left + 1;
      image.height = bottom - top + 1;
      image.hotX = ofsX - left;
      image.hotY = ofsY - top;
      std::vector<uint8_t> pixels;
      std::vector<bool> transparent;
      for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
          const uint8_t *p = sheet.At(cx + x, cy + y);
          pixels.insert(pixels.end(), p, p + bpp);
          transparent.push_back(key && PixelValue(sheet, cx + x, cy + y) == *key);
        }
      image.data = key ? RunLengthRows(pixels.data(), image.width, image.height, bpp, transparent) : pixels;
      spec.images.push_back(image);
    }
  }
  return MakePkx(spec);
}

// A small figure per cell: a body whose height and position change with the
// cell number, one cell left empty and one holding a single pixel.
void DrawFigures(BmpImage *sheet, int cellW, int cellH, uint32_t background, uint32_t ink, uint32_t eye) {
  sheet->Fill(0, 0, sheet->width, sheet->height, background);
  int n = 0;
  for (int cy = 0; cy + cellH <= sheet->height; cy += cellH)
    for (int cx = 0; cx + cellW <= sheet->width; cx += cellW, ++n) {
      if (n == 1) continue;  // empty cell
      if (n == 2) {
        sheet->Fill(cx + cellW - 2, cy + 1, 1, 1, ink);  // lone pixel
        continue;
      }
      const int w = std::max(1, cellW / 2), h = std::max(1, cellH - 1 - n % 3);
      const int x = cx + (n % 4) * (cellW - w) / 3, y = cy + cellH - h;
      sheet->Fill(x, y, w, h, ink);
      sheet->Fill(x + w / 2, y, 1, 1, eye);                        // hole-free opaque run of another colour
      if (w > 2) sheet->Fill(x + 1, y + h / 2, 1, 1, background);  // key pixel inside the body
    }
}

struct Outcome {
  ProgramResult result;
  std::vector<uint8_t> output;
  bool outputExists = false;
  std::string inName;  // the input's name on the command line
};

// Converts bmp into out.pkx; with throughPipe the sheet comes from a pipe
// (cat in.bmp | pkxconv ... /dev/stdin out.pkx).
Outcome Convert(const TempDir &dir, const std::vector<uint8_t> &bmp, std::vector<std::string> args,
                const RunOptions &options = {}, bool throughPipe = false) {
  const std::string in = dir.File("in.bmp"), out = dir.File("out.pkx");
  EXPECT_TRUE(WriteFileBytes(in, bmp));
  Outcome run;
  run.inName = throughPipe ? "/dev/stdin" : in;
  args.push_back(run.inName);
  args.push_back(out);
  if (throughPipe) {
    args.insert(args.begin(), {"-c", "in=$1; shift; cat \"$in\" | \"$@\"", "sh", in, PKXCONV_PATH});
    run.result = RunProgram("/bin/sh", args, options);
  } else {
    run.result = RunProgram(PKXCONV_PATH, args, options);
  }
  run.outputExists = FileExists(out);
  if (run.outputExists) run.output = ReadFileBytes(out);
  return run;
}

std::vector<std::string> ListDir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Success(int depth, int count) {
  return "Color Mode = " + std::to_string(depth) + "\nImage Number = " + std::to_string(count) + "\n";
}

const char kUsage[] = "Usage : pkxconv width height ofsx ofsy colorkey[pxxx|rrrgggbbb|null] infile outfile.\n";
const uint32_t kMagenta = 0xFF00FF;  // red 255, green 0, blue 255

}  // namespace

struct GoodCase {
  const char *name;
  std::function<BmpImage()> sheet;
  BmpLayout layout;
  int cellW, cellH, ofsX, ofsY;
  std::string key;                   // as given on the command line
  std::optional<uint32_t> keyValue;  // what it means
  uint32_t paletteEntries = 256;
};

TEST(Pkxconv, ConvertsSheetsByteForByte) {
  auto sheet24 = [] {
    BmpImage s(37, 20, 24);  // odd width: rows padded; 37 = 3 cells of 12 and one spare column
    DrawFigures(&s, 12, 10, kMagenta, 0x3060C0, 0x0000FF);
    return s;
  };
  auto sheet8 = [] {
    BmpImage s(23, 9, 8);  // 3 cells of 7, two spare columns
    for (int i = 0; i < 256; ++i) s.SetColor(i, uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    DrawFigures(&s, 7, 9, 0, 5, 9);
    return s;
  };
  auto shortPalette = [] {
    BmpImage s(8, 4, 8);
    for (int i = 0; i < 16; ++i) s.SetColor(i, uint8_t(16 * i), 1, 2);
    DrawFigures(&s, 4, 4, 3, 15, 7);
    return s;
  };
  auto longRows = [] {
    // Runs longer than a count word holds: 40000 opaque pixels, then a row
    // of 39998 key pixels between two opaque ones.
    BmpImage s(40000, 2, 8);
    s.Fill(0, 0, 40000, 1, 1);
    s.Fill(0, 1, 1, 1, 2);
    s.Fill(39999, 1, 1, 1, 3);
    return s;
  };
  auto large = [] {
    // More than a megabyte of rows: read from a pipe in several pieces.
    BmpImage s(700, 520, 24);
    DrawFigures(&s, 70, 52, kMagenta, 0x3060C0, 0x0000FF);
    return s;
  };
  BmpLayout topDown;
  topDown.topDown = true;
  BmpLayout bigHeader;  // 108-byte header, 16 colours, a gap before the rows, no fill after the last row
  bigHeader.infoSize = 108;
  bigHeader.colorsUsed = 16;
  bigHeader.gap = 6;
  bigHeader.padLastRow = false;
  BmpLayout colors16;
  colors16.colorsUsed = 16;

  const GoodCase cases[] = {
      {"24-bit magenta key", sheet24, {}, 12, 10, 6, 9, "255000255", kMagenta},
      {"24-bit null", sheet24, {}, 12, 10, -3, 40, "null", std::nullopt},
      {"24-bit top-down", sheet24, topDown, 12, 10, 6, 9, "255000255", kMagenta},
      {"24-bit p key is colour 0", sheet24, {}, 12, 10, 0, 0, "p000", 0u},
      {"24-bit one cell per row", sheet24, {}, 37, 10, 18, 10, "255000255", kMagenta},
      {"8-bit p000", sheet8, {}, 7, 9, 3, 8, "p000", 0u},
      {"8-bit p005", sheet8, {}, 7, 9, 3, 8, "p005", 5u},
      {"8-bit null", sheet8, {}, 7, 9, 3, 8, "null", std::nullopt},
      {"8-bit nine digits match an index", sheet8, {}, 7, 9, 3, 8, "009000000", 9u},
      {"8-bit sheet smaller than a cell", sheet8, {}, 24, 9, 0, 0, "p000", 0u},
      {"24-bit sheet smaller than a cell", sheet24, {}, 12, 21, 0, 0, "null", std::nullopt},
      {"8-bit short colour table", shortPalette, colors16, 4, 4, 2, 2, "p003", 3u, 16},
      {"8-bit big header, gap, offset", shortPalette, bigHeader, 4, 4, 2, 2, "p003", 3u, 16},
      {"8-bit runs split", longRows, {}, 40000, 2, 0, 0, "p000", 0u},
      {"24-bit over a megabyte", large, {}, 70, 52, 35, 50, "255000255", kMagenta},
      {"24-bit over a megabyte, top-down", large, topDown, 70, 52, 35, 50, "null", std::nullopt},
  };
  for (const GoodCase &c : cases) {
    for (bool throughPipe : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (throughPipe ? ", through a pipe" : ""));
      TempDir dir;
      const BmpImage sheet = c.sheet();
      Outcome run = Convert(
          dir, MakeBmp(sheet, c.layout),
          {std::to_string(c.cellW), std::to_string(c.cellH), std::to_string(c.ofsX), std::to_string(c.ofsY), c.key}, {},
          throughPipe);
      const int count = (sheet.width / c.cellW) * (sheet.height / c.cellH);
      EXPECT_EQ(run.result.exitCode, 0);
      EXPECT_EQ(run.result.out, Success(sheet.bitsPerPixel, count));
      EXPECT_EQ(run.result.err, "");
      EXPECT_EQ(run.output, ExpectedPkx(sheet, c.cellW, c.cellH, c.ofsX, c.ofsY, c.keyValue, c.paletteEntries));
    }
  }
}

TEST(Pkxconv, NumbersAreReadLikeTheCommandLineGivesThem) {
  BmpImage sheet(6, 3, 24);
  DrawFigures(&sheet, 3, 3, kMagenta, 0x102030, 0x405060);
  const std::vector<uint8_t> bmp = MakeBmp(sheet);
  const std::vector<uint8_t> expected = ExpectedPkx(sheet, 3, 3, -2, 7, kMagenta);
  TempDir dir;
  Outcome run = Convert(dir, bmp, {" 3", "+3xyz", "-2", "7.9", "255000255"});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.output, expected);
}

struct BadCase {
  const char *name;
  std::vector<std::string> args;  // before infile and outfile; a name of "" drops them
  std::function<std::vector<uint8_t>()> bmp;
  std::string out, err;
};

TEST(Pkxconv, RefusesBadCommandLinesAndSheets) {
  auto good = [](int bpp) {
    BmpImage s(10, 6, bpp);
    s.Fill(2, 2, 3, 3, 1);
    return s;
  };
  auto with = [&](int bpp, std::function<void(BmpLayout &)> change) {
    return [=] {
      BmpLayout layout;
      change(layout);
      return MakeBmp(good(bpp), layout);
    };
  };
  auto plain = with(24, [](BmpLayout &) {});
  const std::vector<std::string> ok = {"5", "3", "0", "0", "p000"};
  const std::string unsupported = "The format is unsupport!\n";
  const std::string cannotRead = "Cannot read \"%IN%\"\n";
  const BadCase cases[] = {
      {"no arguments", {}, plain, "", kUsage},
      {"six arguments", {"5", "3", "0", "0"}, plain, "", kUsage},
      {"eight arguments", {"5", "3", "0", "0", "null", "extra"}, plain, "", kUsage},
      {"key of three characters", {"5", "3", "0", "0", "nul"}, plain, "", kUsage},
      {"key of five characters", {"5", "3", "0", "0", "p0000"}, plain, "", kUsage},
      {"four characters, neither null nor p", {"5", "3", "0", "0", "abcd"}, plain, "", kUsage},
      {"null is case-sensitive", {"5", "3", "0", "0", "Null"}, plain, "", kUsage},
      {"cell width 0", {"0", "3", "0", "0", "null"}, plain, "", kUsage},
      {"cell width not a number", {"x", "3", "0", "0", "null"}, plain, "", kUsage},
      {"cell height negative", {"5", "-3", "0", "0", "null"}, plain, "", kUsage},
      {"hot spot beyond 32 bits", {"5", "3", "99999999999", "0", "null"}, plain, "", kUsage},
      {"32-bit sheet", ok, with(24, [](BmpLayout &l) { l.bitCount = 32; }), "biBitCount = 32\n", unsupported},
      {"16-bit sheet", ok, with(24, [](BmpLayout &l) { l.bitCount = 16; }), "biBitCount = 16\n", unsupported},
      {"empty file", ok, [] { return std::vector<uint8_t>(); }, "", cannotRead},
      {"cut inside the headers", ok, with(8, [](BmpLayout &l) { l.truncateTo = 30; }), "", cannotRead},
      {"cut inside the colour table", ok, with(8, [](BmpLayout &l) { l.truncateTo = 54 + 500; }), "", cannotRead},
      {"cut inside the rows", ok, with(24, [](BmpLayout &l) { l.truncateTo = 54 + 32 * 5 + 10; }), "", cannotRead},
      {"data offset past the end", ok, with(24, [](BmpLayout &l) { l.dataOffset = 100000; }), "", cannotRead},
      {"sizes beyond 32-bit arithmetic", ok,
       with(24, [](BmpLayout &l) { l.widthField = 65536, l.heightField = 65537; }), "", cannotRead},
      {"largest sizes", ok, with(8, [](BmpLayout &l) { l.widthField = INT32_MAX, l.heightField = INT32_MIN + 1; }), "",
       cannotRead},
      {"not a BMP", ok, with(24, [](BmpLayout &l) { l.signature[0] = 'X'; }), "", unsupported},
      {"core header", ok, with(24, [](BmpLayout &l) { l.infoSize = 12; }), "", unsupported},
      {"compressed", ok, with(8, [](BmpLayout &l) { l.compression = 1; }), "", unsupported},
      {"width 0", ok, with(24, [](BmpLayout &l) { l.widthField = 0; }), "", unsupported},
      {"width negative", ok, with(24, [](BmpLayout &l) { l.widthField = -10; }), "", unsupported},
      {"height 0", ok, with(24, [](BmpLayout &l) { l.heightField = 0; }), "", unsupported},
      {"more than 256 colours", ok, with(8, [](BmpLayout &l) { l.colorsUsed = 257; }), "", unsupported},
      {"rows inside the headers", ok, with(8, [](BmpLayout &l) { l.dataOffset = 54; }), "", unsupported},
      {"cells wider than an image may be",
       {"65537", "1", "0", "0", "null"},
       [] { return MakeBmp(BmpImage(65537, 1, 8)); },
       "",
       "The sheet is too large!\n"},
  };
  for (const BadCase &c : cases) {
    const bool full = c.args.size() == 5;
    for (bool throughPipe : {false, true}) {
      if (throughPipe && !full) continue;
      SCOPED_TRACE(std::string(c.name) + (throughPipe ? ", through a pipe" : ""));
      TempDir dir;
      Outcome run = full ? Convert(dir, c.bmp(), c.args, {}, throughPipe)
                         : Outcome{RunProgram(PKXCONV_PATH, c.args), {}, false, ""};
      std::string err = c.err;
      if (err.find("%IN%") != std::string::npos) err.replace(err.find("%IN%"), 4, run.inName);
      EXPECT_EQ(run.result.exitCode, 1);
      EXPECT_EQ(run.result.out, c.out);
      EXPECT_EQ(run.result.err, err);
      EXPECT_FALSE(run.outputExists);
    }
  }
}

TEST(Pkxconv, FilesThatCannotBeOpened) {
  TempDir dir;
  BmpImage sheet(4, 4, 8);
  ASSERT_TRUE(WriteFileBytes(dir.File("in.bmp"), MakeBmp(sheet)));
  const std::string missing = dir.File("missing.bmp"), badOut = dir.File("no/such/dir/out.pkx");
  ProgramResult r = RunProgram(PKXCONV_PATH, {"2", "2", "0", "0", "null", missing, dir.File("out.pkx")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Cannot open \"" + missing + "\"\n");
  EXPECT_FALSE(FileExists(dir.File("out.pkx")));
  r = RunProgram(PKXCONV_PATH, {"2", "2", "0", "0", "null", dir.File("in.bmp"), badOut});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot open \"" + badOut + "\"\n");
  // A folder is no file to read or write; a device that never ends is no sheet.
  const struct {
    std::string in, out, err;
  } kSpecial[] = {
      {dir.path(), dir.File("out.pkx"), "Cannot open \"" + dir.path() + "\"\n"},
      {dir.File("in.bmp"), dir.path(), "Cannot open \"" + dir.path() + "\"\n"},
      {"/dev/zero", dir.File("out.pkx"), "The format is unsupport!\n"},
  };
  RunOptions bounded;
  bounded.cpuSecondsLimit = 5;
  for (const auto &c : kSpecial) {
    SCOPED_TRACE(c.in + " -> " + c.out);
    r = RunProgram(PKXCONV_PATH, {"2", "2", "0", "0", "null", c.in, c.out}, bounded);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(FileExists(dir.File("out.pkx")));
  }
}

// A file the user may not write is refused as the shell refuses it, and
// stays as it was; one that may be written keeps its owner and permissions.
TEST(Pkxconv, WriteProtectedOutputIsRefused) {
  TempDir dir;
  BmpImage sheet(4, 2, 8);
  ASSERT_TRUE(WriteFileBytes(dir.File("in.bmp"), MakeBmp(sheet)));
  const std::vector<uint8_t> previous(300, 0x55);
  ASSERT_TRUE(WriteFileBytes(dir.File("out.pkx"), previous));
  ASSERT_EQ(chmod(dir.File("out.pkx").c_str(), 0444), 0);
  ASSERT_EQ(symlink("out.pkx", dir.File("link.pkx").c_str()), 0);
  RunOptions asUser;
  asUser.user = PermissionBoundUser(dir);
  // A build tree under a folder only its owner may enter (mktemp -d) is out
  // of that user's reach: there is then no one to be refused.
  if (asUser.user >= 0 && RunProgram(PKXCONV_PATH, {}, asUser).exitCode == 127)
    GTEST_SKIP() << "pkxconv cannot be run by user " << asUser.user;
  for (const char *name : {"out.pkx", "link.pkx"}) {
    SCOPED_TRACE(name);
    ProgramResult r =
        RunProgram(PKXCONV_PATH, {"2", "2", "0", "0", "null", dir.File("in.bmp"), dir.File(name)}, asUser);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot open \"" + dir.File(name) + "\"\n");
    EXPECT_EQ(ReadFileBytes(dir.File("out.pkx")), previous);
    struct stat st;
    ASSERT_EQ(stat(dir.File("out.pkx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.bmp", "link.pkx", "out.pkx"}));
  }
  if (geteuid() == 0) {
    // Whom no permission stops may replace it; the file stays its owner's.
    ASSERT_EQ(chown(dir.File("out.pkx").c_str(), 65534, 65534), 0);
    ProgramResult r = RunProgram(PKXCONV_PATH, {"2", "2", "0", "0", "null", dir.File("in.bmp"), dir.File("out.pkx")});
    EXPECT_EQ(r.exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.File("out.pkx").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(ReadFileBytes(dir.File("out.pkx")), ExpectedPkx(sheet, 2, 2, 0, 0, std::nullopt));
  }
}

TEST(Pkxconv, WriteErrorsFailAndLeaveNoPartialFile) {
  BmpImage sheet(64, 16, 24);
  DrawFigures(&sheet, 16, 16, kMagenta, 0x808080, 0x112233);
  const std::vector<uint8_t> bmp = MakeBmp(sheet);
  {
    // The file system refuses the writes past 100 bytes: the file goes.
    TempDir dir;
    RunOptions limit;
    limit.fileSizeLimit = 100;
    Outcome run = Convert(dir, bmp, {"16", "16", "0", "0", "null"}, limit);
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "Cannot write \"" + dir.File("out.pkx") + "\"\n");
    EXPECT_FALSE(run.outputExists);
  }
  {
    // The same over an earlier good output: that file stays as it was, and
    // nothing else is left in the folder.
    TempDir dir;
    const std::vector<uint8_t> previous(5000, 0xAA);
    ASSERT_TRUE(WriteFileBytes(dir.File("out.pkx"), previous));
    RunOptions limit;
    limit.fileSizeLimit = 100;
    Outcome run = Convert(dir, bmp, {"16", "16", "0", "0", "null"}, limit);
    EXPECT_EQ(run.result.exitCode, 1);
    EXPECT_EQ(run.result.err, "Cannot write \"" + dir.File("out.pkx") + "\"\n");
    EXPECT_EQ(run.output, previous);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.bmp", "out.pkx"}));
  }
  {
    // A full device reports the error at the flush; a device is never removed.
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("in.bmp"), bmp));
    ProgramResult r = RunProgram(PKXCONV_PATH, {"16", "16", "0", "0", "null", dir.File("in.bmp"), "/dev/full"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot write \"/dev/full\"\n");
    struct stat st;
    EXPECT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST(Pkxconv, ReplacesAnExistingOutputFile) {
  TempDir dir;
  BmpImage sheet(4, 2, 8);
  sheet.Fill(0, 0, 4, 2, 7);
  ASSERT_TRUE(WriteFileBytes(dir.File("out.pkx"), std::vector<uint8_t>(5000, 0xAA)));
  ASSERT_EQ(chmod(dir.File("out.pkx").c_str(), 0640), 0);
  Outcome run = Convert(dir, MakeBmp(sheet), {"2", "2", "1", "1", "null"});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.output, ExpectedPkx(sheet, 2, 2, 1, 1, std::nullopt));
  struct stat st;
  ASSERT_EQ(stat(dir.File("out.pkx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its permissions
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"in.bmp", "out.pkx"}));
  // Through a symbolic link the file it names is replaced; the link stays.
  ASSERT_EQ(symlink("out.pkx", dir.File("link.pkx").c_str()), 0);
  ProgramResult r = RunProgram(PKXCONV_PATH, {"4", "2", "0", "0", "null", dir.File("in.bmp"), dir.File("link.pkx")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("out.pkx")), ExpectedPkx(sheet, 4, 2, 0, 0, std::nullopt));
  ASSERT_EQ(lstat(dir.File("link.pkx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A link to a file not there yet makes that file.
  ASSERT_EQ(symlink("made.pkx", dir.File("new.pkx").c_str()), 0);
  r = RunProgram(PKXCONV_PATH, {"4", "2", "0", "0", "null", dir.File("in.bmp"), dir.File("new.pkx")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("made.pkx")), ExpectedPkx(sheet, 4, 2, 0, 0, std::nullopt));
  ASSERT_EQ(lstat(dir.File("new.pkx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

namespace {
// Runs pkxconv with stdout and stderr discarded and sends it sig the moment
// its temporary appears in dir. False when it ended before that was seen.
bool InterruptWhileWriting(const TempDir &dir, const std::vector<std::string> &args, int sig, int *status) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(), IN_CREATE) < 0) return false;
  std::vector<char *> argv{const_cast<char *>(PKXCONV_PATH)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As started from a terminal, whatever the test runner's own signals are.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(PKXCONV_PATH, argv.data());
    _exit(127);
  }
  bool seen = false;
  while (!seen && waitpid(pid, status, WNOHANG) == 0) {
    pollfd p{watch, POLLIN, 0};
    poll(&p, 1, 10);
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(events + at);
      if (e->len && std::strncmp(e->name, ".out.pkx.", 9) == 0) seen = true;
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
    if (seen) {
      kill(pid, sig);
      waitpid(pid, status, 0);
    }
  }
  close(watch);
  return seen;
}
}  // namespace

// A run stopped while it writes leaves the previous output as it was and no
// temporary beside it: a signal that can be caught removes it at once, and
// one that cannot (SIGKILL) leaves one that the next run removes.
TEST(Pkxconv, ARunStoppedWhileWritingLeavesNoTemporary) {
  TempDir dir;
  BmpImage sheet(2048, 1024, 24);
  DrawFigures(&sheet, 64, 64, kMagenta, 0x3060C0, 0x0000FF);
  ASSERT_TRUE(WriteFileBytes(dir.File("in.bmp"), MakeBmp(sheet)));
  const std::vector<uint8_t> previous(300, 0x55);
  const std::vector<std::string> args = {"64", "64", "0", "0", "255000255", dir.File("in.bmp"), dir.File("out.pkx")};
  // Temporaries that are not this program's stale ones: a live process's
  // and another program's.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string live = ".out.pkx.pkxconv." + std::to_string(getpid()) + ".aaaaaa";
  const std::string other = ".out.pkx.m2vdec." + std::to_string(gone) + ".aaaaaa";
  ASSERT_TRUE(WriteFileBytes(dir.File(live), {1}));
  ASSERT_TRUE(WriteFileBytes(dir.File(other), {1}));
  std::vector<std::string> kept = {live, other, "in.bmp", "out.pkx"};
  std::sort(kept.begin(), kept.end());
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_TRUE(WriteFileBytes(dir.File("out.pkx"), previous));
    int status = 0;
    bool seen = false;
    for (int attempt = 0; attempt < 5 && !seen; ++attempt) seen = InterruptWhileWriting(dir, args, sig, &status);
    ASSERT_TRUE(seen) << "pkxconv always ended before its temporary was seen";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_EQ(ReadFileBytes(dir.File("out.pkx")), previous);
    std::vector<std::string> names = ListDir(dir.path());
    if (sig == SIGKILL) {
      std::vector<std::string> left;
      std::set_difference(names.begin(), names.end(), kept.begin(), kept.end(), std::back_inserter(left));
      ASSERT_EQ(left.size(), 1u);
      EXPECT_EQ(left[0].rfind(".out.pkx.pkxconv.", 0), 0u) << left[0];
      ProgramResult r = RunProgram(PKXCONV_PATH, args);
      EXPECT_EQ(r.exitCode, 0);
      names = ListDir(dir.path());
    }
    EXPECT_EQ(names, kept);
  }
  // A write past the file size limit ends the program with SIGXFSZ.
  ASSERT_TRUE(WriteFileBytes(dir.File("out.pkx"), previous));
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(PKXCONV_PATH, PKXCONV_PATH, args[0].c_str(), args[1].c_str(), args[2].c_str(), args[3].c_str(),
          args[4].c_str(), args[5].c_str(), args[6].c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
  EXPECT_EQ(ReadFileBytes(dir.File("out.pkx")), previous);
  EXPECT_EQ(ListDir(dir.path()), kept);
}

// Written to standard output the file is the stream's only content; the
// information lines go to standard error.
TEST(Pkxconv, StandardOutputCarriesOnlyTheFile) {
  TempDir dir;
  BmpImage sheet(4, 2, 8);
  sheet.Fill(0, 0, 4, 2, 7);
  ASSERT_TRUE(WriteFileBytes(dir.File("in.bmp"), MakeBmp(sheet)));
  ProgramResult r = RunProgram(PKXCONV_PATH, {"2", "2", "1", "1", "null", dir.File("in.bmp"), "/dev/stdout"});
  EXPECT_EQ(r.exitCode, 0);
  const std::vector<uint8_t> expected = ExpectedPkx(sheet, 2, 2, 1, 1, std::nullopt);
  EXPECT_EQ(r.out, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(r.err, Success(8, 2));
}
