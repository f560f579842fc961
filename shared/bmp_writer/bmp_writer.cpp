/*
 * Builds BMP files in memory from a BmpImage and moves byte vectors to and from disk. MakeBmp
 * appends the headers, the colour table, the gap and the rows in file order, so each field's place
 * depends on the pushes before it. BmpRowsOffset and MakeBmp share TableEntries, which keeps the
 * offset in the header in step with the table written. The layout's field overrides change only
 * what the header says, while the rows still follow the image.
 */
#include "bmp_writer.h"

#include <cstdio>
#include <cstring>

namespace testtools {
namespace {
void Put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// A 24-bit image gets no table even when colorsUsed is set; the count then appears only in the
// header.
uint32_t TableEntries(const BmpImage &image, const BmpLayout &layout) {
  if (image.bitsPerPixel != 8) return 0;
  return layout.colorsUsed ? layout.colorsUsed : 256;
}
}  // namespace

BmpImage::BmpImage(int w, int h, int bpp) : width(w), height(h), bitsPerPixel(bpp) {
  pixels.assign(size_t(w) * h * (bpp / 8), 0);
  if (bpp == 8) {
    colors.assign(1024, 0);
    for (int i = 0; i < 256; ++i) SetColor(i, uint8_t(i), uint8_t(i), uint8_t(i));
  }
}

void BmpImage::SetRgb(int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
  uint8_t *p = At(x, y);
  p[0] = blue;
  p[1] = green;
  p[2] = red;
}

// Nothing is clipped: the rectangle must lie inside the picture, as At does no range check.
void BmpImage::Fill(int x, int y, int w, int h, uint32_t value) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) {
      if (bitsPerPixel == 8)
        SetIndex(i, j, uint8_t(value));
      else
        SetRgb(i, j, uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16));
    }
}

void BmpImage::SetColor(int index, uint8_t red, uint8_t green, uint8_t blue) {
  colors[size_t(index) * 4 + 0] = blue;
  colors[size_t(index) * 4 + 1] = green;
  colors[size_t(index) * 4 + 2] = red;
  colors[size_t(index) * 4 + 3] = 0;
}

uint32_t BmpRowsOffset(const BmpImage &image, const BmpLayout &layout) {
  // With the default layout this gives 14 + 40 = 54 for 24 bits and 54 + 256 * 4 = 1078 for 8
  // bits.
  return 14 + layout.infoSize + TableEntries(image, layout) * 4 + layout.gap;
}

std::vector<uint8_t> MakeBmp(const BmpImage &image, const BmpLayout &layout) {
  const uint32_t rowBytes = uint32_t(image.width) * image.BytesPerPixel();
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words
  // or 16 bytes, one of them fill.
  const uint32_t stride = (uint32_t(image.bitsPerPixel) * image.width + 31) / 32 * 4;
  const uint32_t rowsAt = BmpRowsOffset(image, layout);
  const uint32_t imageSize = stride * image.height;
  std::vector<uint8_t> b;
  b.push_back(uint8_t(layout.signature[0]));
  b.push_back(uint8_t(layout.signature[1]));
  // Counts the full layout; padLastRow and truncateTo shorten the bytes but not this field.
  Put32(b, rowsAt + imageSize);  // file size
  Put32(b, 0);
  Put32(b, layout.dataOffset ? *layout.dataOffset : rowsAt);
  // Information header.
  Put32(b, layout.infoSize);
  Put32(b, uint32_t(layout.widthField ? *layout.widthField : image.width));
  Put32(b, uint32_t(layout.heightField ? *layout.heightField : (layout.topDown ? -image.height : image.height)));
  Put16(b, 1);
  Put16(b, uint32_t(layout.bitCount ? layout.bitCount : image.bitsPerPixel));
  Put32(b, layout.compression);
  Put32(b, imageSize);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, layout.colorsUsed);
  Put32(b, 0);
  b.resize(14 + size_t(layout.infoSize), 0);
  const uint32_t entries = TableEntries(image, layout);
  // Entries past the image's 256 colours are written as zeros.
  for (uint32_t i = 0; i < entries * 4; ++i) b.push_back(i < image.colors.size() ? image.colors[i] : 0);
  b.resize(b.size() + layout.gap, 0);
  for (int i = 0; i < image.height; ++i) {
    // Pixels are held top row first, so a bottom-up file of height 3 takes rows 2, 1, 0.
    const int y = layout.topDown ? i : image.height - 1 - i;
    const uint8_t *row = image.pixels.data() + size_t(y) * rowBytes;
    b.insert(b.end(), row, row + rowBytes);
    if (layout.padLastRow || i + 1 < image.height) b.resize(b.size() + (stride - rowBytes), 0);
  }
  if (layout.truncateTo && *layout.truncateTo < b.size()) b.resize(*layout.truncateTo);
  return b;
}

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write, and its result catches
  // a failed flush.
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace testtools
