#include "bmp_sheet.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kInfoHeaderSize = 40;

uint32_t U32(const BYTE *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t U16(const BYTE *p) { return uint16_t(p[0] | p[1] << 8); }

bool ReadAt(FILE *file, uint64_t pos, void *buffer, size_t n) {
  return fseeko(file, off_t(pos), SEEK_SET) == 0 && std::fread(buffer, 1, n, file) == n;
}
}  // namespace

BmpSheet::~BmpSheet() { std::free(pixels); }

BmpStatus ReadBmpSheet(FILE *file, BmpSheet *sheet, int *depth) {
  if (!file || !sheet) return BMP_SHORT;
  if (fseeko(file, 0, SEEK_END) != 0) return BMP_SHORT;
  const off_t end = ftello(file);
  if (end < 0) return BMP_SHORT;
  const uint64_t fileSize = uint64_t(end);

  BYTE head[kFileHeaderSize + kInfoHeaderSize];
  if (!ReadAt(file, 0, head, sizeof head)) return BMP_SHORT;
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
  if (stride > fileSize || rowsAt + (height - 1) * stride + rowBytes > fileSize) return BMP_SHORT;

  BYTE table[1024] = {};
  if (entries && !ReadAt(file, tableAt, table, size_t(entries * 4))) return BMP_SHORT;

  BYTE *pixels = static_cast<BYTE *>(std::calloc(size_t(height), size_t(rowBytes)));
  if (!pixels) return BMP_NO_MEMORY;
  for (uint64_t i = 0; i < height; ++i) {
    // File row i is sheet row i in a top-down file, else counted from the bottom.
    const uint64_t y = topDown ? i : height - 1 - i;
    if (!ReadAt(file, rowsAt + i * stride, pixels + y * rowBytes, size_t(rowBytes))) {
      std::free(pixels);
      return BMP_SHORT;
    }
  }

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
