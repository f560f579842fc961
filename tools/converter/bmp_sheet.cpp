#include "bmp_sheet.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kInfoHeaderSize = 40;
constexpr uint64_t kPipePiece = uint64_t(1) << 20;  // what a pipe's rows are read (and memory grown) by

uint32_t U32(const BYTE *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t U16(const BYTE *p) { return uint16_t(p[0] | p[1] << 8); }

// Reads the file in order from where it stands: skipping forward reads past
// the bytes, so a pipe is read as well as a file.
struct InOrder {
  FILE *file;
  uint64_t pos = 0;
  bool Read(void *buffer, size_t n) {
    const size_t got = std::fread(buffer, 1, n, file);
    pos += got;
    return got == n;
  }
  bool SkipTo(uint64_t at) {
    BYTE scrap[4096];
    while (pos < at)
      if (!Read(scrap, size_t(std::min<uint64_t>(sizeof scrap, at - pos)))) return false;
    return pos == at;
  }
};

// The bytes left in a regular file; UINT64_MAX for a pipe or device, whose
// length is known only once it has been read.
uint64_t KnownLength(FILE *file) {
  struct stat st;
  const int fd = fileno(file);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return UINT64_MAX;
  const off_t at = ftello(file);
  return at >= 0 && at <= st.st_size ? uint64_t(st.st_size - at) : UINT64_MAX;
}

void FlipRows(BYTE *pixels, uint64_t height, size_t rowBytes) {
  std::vector<BYTE> row(rowBytes);
  for (uint64_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    BYTE *a = pixels + top * rowBytes, *b = pixels + bottom * rowBytes;
    std::memcpy(row.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, row.data(), rowBytes);
  }
}
}  // namespace

BmpSheet::~BmpSheet() { std::free(pixels); }

BmpStatus ReadBmpSheet(FILE *file, BmpSheet *sheet, int *depth) {
  if (!file || !sheet) return BMP_SHORT;
  const uint64_t fileSize = KnownLength(file);
  const bool known = fileSize != UINT64_MAX;
  InOrder in{file};

  BYTE head[kFileHeaderSize + kInfoHeaderSize];
  if (!in.Read(head, sizeof head)) return BMP_SHORT;
  const BYTE *info = head + kFileHeaderSize;
  const uint32_t dataOffset = U32(head + 10);
  const uint32_t infoSize = U32(info + 0);
  const int32_t width = int32_t(U32(info + 4));
  const int32_t rawHeight = int32_t(U32(info + 8));
  const int bitCount = U16(info + 14);
  const uint32_t compression = U32(info + 16);
  const uint32_t colorsUsed = U32(info + 32);

  if (head[0] != 'B' || head[1] != 'M' || infoSize < kInfoHeaderSize) return BMP_UNSUPPORTED;
  if (depth) *depth = bitCount;
  if (bitCount != 8 && bitCount != 24) return BMP_DEPTH;
  if (compression != 0 || width <= 0 || rawHeight == 0) return BMP_UNSUPPORTED;
  const bool topDown = rawHeight < 0;
  const uint64_t height = topDown ? uint64_t(-int64_t(rawHeight)) : uint64_t(rawHeight);
  if (height > uint64_t(INT32_MAX)) return BMP_UNSUPPORTED;

  // Colour table: biClrUsed entries (0 means all 256) after the information header.
  const uint64_t tableAt = kFileHeaderSize + infoSize;
  uint64_t entries = 0;
  if (bitCount == 8) {
    entries = colorsUsed ? colorsUsed : 256;
    if (entries > 256) return BMP_UNSUPPORTED;
  }
  const uint64_t tableEnd = tableAt + entries * 4;
  if (tableEnd > fileSize) return BMP_SHORT;
  // Pixel rows start at the file header's offset; 0 is taken as "right after the table".
  const uint64_t rowsAt = dataOffset ? dataOffset : tableEnd;
  if (rowsAt < tableEnd) return BMP_UNSUPPORTED;

  const uint64_t bytesPerPixel = uint64_t(bitCount / 8);
  const uint64_t rowBytes = uint64_t(width) * bytesPerPixel;
  const uint64_t stride = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4;
  // The last row needs no padding after it.
  if (known && (stride > fileSize || rowsAt + (height - 1) * stride + rowBytes > fileSize)) return BMP_SHORT;
  if (height > SIZE_MAX / rowBytes) return BMP_NO_MEMORY;
  const uint64_t total = height * rowBytes;

  BYTE table[1024] = {};
  if (entries && !(in.SkipTo(tableAt) && in.Read(table, size_t(entries * 4)))) return BMP_SHORT;

  // A file's rows go straight to their place. Rows from a pipe are kept in
  // file order, put upright at the end, in a buffer that grows as they come
  // (whatever the header says, memory follows the data).
  uint64_t capacity = known ? total : std::min<uint64_t>(total, kPipePiece);
  BYTE *pixels = static_cast<BYTE *>(std::malloc(size_t(capacity)));
  if (!pixels) return BMP_NO_MEMORY;
  BmpStatus status = BMP_OK;
  for (uint64_t i = 0; i < height && status == BMP_OK; ++i) {
    uint64_t at = (known && !topDown ? height - 1 - i : i) * rowBytes;
    if (!in.SkipTo(rowsAt + i * stride)) status = BMP_SHORT;
    for (uint64_t left = rowBytes; left && status == BMP_OK;) {
      const uint64_t piece = known ? left : std::min(left, kPipePiece);
      if (at + piece > capacity) {
        capacity = std::max(at + piece, std::min(total, capacity * 2));
        BYTE *grown = static_cast<BYTE *>(std::realloc(pixels, size_t(capacity)));
        if (!grown) {
          status = BMP_NO_MEMORY;
          break;
        }
        pixels = grown;
      }
      if (!in.Read(pixels + at, size_t(piece))) status = BMP_SHORT;
      at += piece;
      left -= piece;
    }
  }
  if (status != BMP_OK) {
    std::free(pixels);
    return status;
  }
  if (!known && !topDown) FlipRows(pixels, height, size_t(rowBytes));

  std::free(sheet->pixels);
  sheet->pixels = pixels;
  sheet->width = width;
  sheet->height = LONG(height);
  sheet->bitsPerPixel = bitCount;
  std::memset(sheet->palette, 0, sizeof sheet->palette);
  for (uint64_t i = 0; i < entries; ++i) {
    // Blue, green, red, reserved becomes red, green, blue, 0.
    sheet->palette[i * 4 + 0] = table[i * 4 + 2];
    sheet->palette[i * 4 + 1] = table[i * 4 + 1];
    sheet->palette[i * 4 + 2] = table[i * 4 + 0];
  }
  return BMP_OK;
}
