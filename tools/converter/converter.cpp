/*
 * Turns a BMP sheet into a PKX file in two passes over its cells. PkxconvMain parses the
 * arguments, reads the whole sheet into memory and lets PlanCells trim the cells and compute each
 * record's size and offset. WritePkx then walks the same plan and produces the rows themselves.
 * Both passes must code rows with the same key and in the same order, or the records would not
 * match the data. The output is opened only once the plan has succeeded.
 */
#include "converter.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output_file.h"

namespace {
const char kUsage[] = "Usage : pkxconv width height ofsx ofsy colorkey[pxxx|rrrgggbbb|null] infile outfile.";
const char kUnsupported[] = "The format is unsupport!";

// Keeps a hot spot inside its 32-bit field: an offset of -2147483648 less a left edge of 1 stays
// at -2147483648.
LONG Saturate(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : LONG(v); }

// Bounding box of the cell's non-key pixels, right and bottom exclusive; the
// whole cell when every pixel is the key.
RECT TrimCell(const BmpSheet &sheet, LONG cellX, LONG cellY, LONG width, LONG height, DWORD key) {
  auto opaque = [&](LONG x, LONG y) {
    return PkxPixelValue(sheet.Pixel(cellX + x, cellY + y), sheet.bitsPerPixel) != key;
  };
  // A top of -1 means that no opaque row has been found yet. Opaque pixels at (2, 3) and (5, 4)
  // give top 3, bottom 5, left 2 and right 6, an image of 4 by 2.
  RECT r{0, -1, 0, 0};
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      if (opaque(x, y)) {
        if (r.top < 0) r.top = y;
        r.bottom = y + 1;
        break;
      }
    }
  }
  if (r.top < 0) return RECT{0, 0, width, height};
  // Starts past the last column so that the first opaque column replaces it. One must exist, since
  // the rows from top to bottom were found to hold opaque pixels.
  r.left = width;
  for (LONG x = 0; x < width; ++x) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      if (opaque(x, y)) {
        if (x < r.left) r.left = x;
        r.right = x + 1;
        break;
      }
    }
  }
  return r;
}

// fwrite that remembers the first failure.
struct Output {
  FILE *file;
  bool ok = true;
  void Write(const void *data, size_t n) {
    // After a failure the later writes are skipped, so callers can check ok once at the end. A
    // length of 0 counts as success.
    if (ok && n && std::fwrite(data, 1, n, file) != n) ok = false;
  }
};
}  // namespace

bool ParseNumber(const char *text, LONG *value) {
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // One more than INT32_MAX is let through here so that -2147483648 can be read; without the
    // minus sign it is refused below. Checking after every digit also keeps v from overflowing.
    if (v > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) return false;
  *value = LONG(v);
  return true;
}

bool ParseColorKey(const char *text, ConvertOptions *options) {
  const size_t length = std::strlen(text);
  LONG v = 0;
  if (length == 4 && std::strcmp(text, "null") == 0) {
    options->useKey = false;
    options->key = 0;
    return true;
  }
  // Exactly three characters must follow the p: "p005" gives index 5, while "p5" is refused.
  if (length == 4 && text[0] == 'p') {
    ParseNumber(text + 1, &v);  // three characters always fit
    options->useKey = true;
    options->key = DWORD(v);
    return true;
  }
  if (length == 9 && ParseNumber(text, &v)) {
    // 255128000 splits into red 255, green 128 and blue 0, giving the key 0x000080FF with red in
    // the low byte. Each part keeps only its low 8 bits, so 256 becomes 0.
    const DWORD red = DWORD(v / 1000000) & 0xFF;
    const DWORD green = DWORD(v / 1000 % 1000) & 0xFF;
    const DWORD blue = DWORD(v % 1000) & 0xFF;
    options->useKey = true;
    options->key = red | green << 8 | blue << 16;
    return true;
  }
  return false;
}

bool ParseArguments(int argc, char *const argv[], ConvertOptions *options, const char **inFile, const char **outFile) {
  if (argc != 8) return false;
  // Filled locally first, so the caller's options stay untouched when an argument is refused.
  ConvertOptions o;
  if (!ParseNumber(argv[1], &o.cellWidth) || !ParseNumber(argv[2], &o.cellHeight) || !ParseNumber(argv[3], &o.ofsX) ||
      !ParseNumber(argv[4], &o.ofsY))
    return false;
  // PlanCells divides by both sizes, so neither may be 0.
  if (o.cellWidth <= 0 || o.cellHeight <= 0) return false;
  if (!ParseColorKey(argv[5], &o)) return false;
  *options = o;
  *inFile = argv[6];
  *outFile = argv[7];
  return true;
}

CellPlan::~CellPlan() {
  std::free(records);
  std::free(origins);
}

PlanStatus PlanCells(const BmpSheet &sheet, const ConvertOptions &options, CellPlan *plan) {
  // Only whole cells count: a sheet 100 pixels wide with 32-pixel cells has 3 columns and its last
  // 4 pixels are ignored. A cell larger than the sheet gives no images, which is not an error.
  const uint64_t cols = uint64_t(sheet.width / options.cellWidth);
  const uint64_t rows = uint64_t(sheet.height / options.cellHeight);
  const uint64_t count = cols * rows;
  // The data offset is a 32-bit field: the table and the palette must fit below 4 GiB.
  if (count > (UINT32_MAX - kPkxHeaderSize - kPkxPaletteSize) / kPkxRecordSize) return PLAN_TOO_LARGE;
  if (count && (options.cellWidth > kPkxMaxSide || options.cellHeight > kPkxMaxSide ||
                uint64_t(options.cellWidth) * uint64_t(options.cellHeight) > kPkxMaxPixels))
    return PLAN_TOO_LARGE;

  std::free(plan->records);
  std::free(plan->origins);
  // calloc may return null for a count of 0, which would be mistaken for lack of memory, so at
  // least one entry is requested.
  plan->records = static_cast<PkxFrameRecord *>(std::calloc(count ? count : 1, sizeof(PkxFrameRecord)));
  plan->origins = static_cast<POINT *>(std::calloc(count ? count : 1, sizeof(POINT)));
  if (!plan->records || !plan->origins) return PLAN_NO_MEMORY;
  plan->header = PkxMakeHeader(sheet.bitsPerPixel, options.useKey, DWORD(count), sheet.width, sheet.height);
  plan->key = options.key;

  const size_t bpp = size_t(sheet.bitsPerPixel / 8);
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Cells are numbered along each row, then downwards: with 3 columns of 32 by 32 cells, image 5
    // starts at (64, 32).
    const LONG cellX = LONG(i % cols) * options.cellWidth;
    const LONG cellY = LONG(i / cols) * options.cellHeight;
    RECT r{0, 0, options.cellWidth, options.cellHeight};
    if (options.useKey) r = TrimCell(sheet, cellX, cellY, options.cellWidth, options.cellHeight, options.key);
    PkxFrameRecord &rec = plan->records[i];
    rec.width = r.right - r.left;
    rec.height = r.bottom - r.top;
    // Trimming moves the image's origin, so the hot spot moves with it: offset 16 with 2 columns
    // cut from the left becomes 14. It can turn negative.
    rec.hotX = Saturate(int64_t(options.ofsX) - r.left);
    rec.hotY = Saturate(int64_t(options.ofsY) - r.top);
    plan->origins[i] = POINT{cellX + r.left, cellY + r.top};
    const uint64_t start = total;
    for (LONG y = 0; y < rec.height; ++y) {
      // No output buffer is passed in this pass; only the returned size is used.
      total += options.useKey ? PkxCodeRunRow(sheet.Pixel(plan->origins[i].x, plan->origins[i].y + y),
                                              size_t(rec.width), sheet.bitsPerPixel, options.key, nullptr)
                              : size_t(rec.width) * bpp;
    }
    // Offsets and sizes are signed 32-bit fields.
    if (total > uint64_t(INT32_MAX)) return PLAN_TOO_LARGE;
    // Offsets count from the first image's data, not from the start of the file.
    rec.offset = LONG(start);
    rec.size = LONG(total - start);
  }
  return PLAN_OK;
}

// Needs the sheet the plan was made from, because the origins point into its pixels. Rows go out
// back to back in record order, which is what makes the planned offsets hold.
bool WritePkx(FILE *file, const BmpSheet &sheet, const CellPlan &plan) {
  Output out{file};
  const PkxHeader &h = plan.header;
  out.Write(&h, sizeof h);
  out.Write(plan.records, sizeof(PkxFrameRecord) * h.imageCount);
  if (h.bitsPerPixel == 8) out.Write(sheet.palette, kPkxPaletteSize);
  const size_t bpp = size_t(sheet.bitsPerPixel / 8);
  std::vector<BYTE> row;
  for (DWORD i = 0; i < h.imageCount && out.ok; ++i) {
    const PkxFrameRecord &rec = plan.records[i];
    for (LONG y = 0; y < rec.height; ++y) {
      const BYTE *pixels = sheet.Pixel(plan.origins[i].x, plan.origins[i].y + y);
      if (h.runLength) {
        // One buffer serves all rows; clearing it keeps its memory for the next.
        row.clear();
        PkxCodeRunRow(pixels, size_t(rec.width), sheet.bitsPerPixel, plan.key, &row);
        out.Write(row.data(), row.size());
      } else {
        out.Write(pixels, size_t(rec.width) * bpp);
      }
    }
  }
  return out.ok;
}

int PkxconvMain(int argc, char *const argv[]) {
  ConvertOptions options;
  const char *inName = nullptr;
  const char *outName = nullptr;
  if (!ParseArguments(argc, argv, &options, &inName, &outName)) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }

  FILE *in = std::fopen(inName, "rb");
  struct stat st;
  if (in && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder opens, but holds no sheet
    std::fclose(in);
    in = nullptr;
  }
  if (!in) {
    std::fprintf(stderr, "Cannot open \"%s\"\n", inName);
    return 1;
  }
  BmpSheet sheet;
  int depth = 0;
  const BmpStatus read = ReadBmpSheet(in, &sheet, &depth);
  // The sheet is now in memory, so the input can be closed before the result is examined,
  // whichever way that turns out.
  std::fclose(in);
  switch (read) {
    case BMP_OK: break;
    case BMP_SHORT: std::fprintf(stderr, "Cannot read \"%s\"\n", inName); return 1;
    case BMP_DEPTH:
      std::printf("biBitCount = %d\n", depth);
      // Flushed so that the depth comes before the error message when both streams go to the same
      // place.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", kUnsupported);
      return 1;
    case BMP_UNSUPPORTED: std::fprintf(stderr, "%s\n", kUnsupported); return 1;
    case BMP_NO_MEMORY: std::fprintf(stderr, "Not enough memory!\n"); return 1;
  }

  CellPlan plan;
  switch (PlanCells(sheet, options, &plan)) {
    case PLAN_OK: break;
    case PLAN_NO_MEMORY: return 1;
    case PLAN_TOO_LARGE: std::fprintf(stderr, "The sheet is too large!\n"); return 1;
  }

  OutputFile output(outName);
  FILE *out = output.Open();
  if (!out) {
    std::fprintf(stderr, "Cannot open \"%s\"\n", outName);
    return 1;
  }
  // Finish is told whether the writing succeeded, so one message covers a failed write and a
  // failed finish.
  if (!output.Finish(WritePkx(out, sheet, plan))) {
    std::fprintf(stderr, "Cannot write \"%s\"\n", outName);
    return 1;
  }
  // Written to standard output, the file leaves the information lines the
  // other stream.
  FILE *info = output.IsStandardOutput() ? stderr : stdout;
  std::fprintf(info, "Color Mode = %d\n", sheet.bitsPerPixel);
  std::fprintf(info, "Image Number = %d\n", int(plan.header.imageCount));
  return 0;
}
