// Writes BMP files (the sample sheets, the tests' inputs): 8 and 24 bits, any
// width (rows padded to four bytes), bottom-up by default, and with knobs
// that break the file in the ways bad-input tables need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testtools {

// A picture held top row first, unpadded.
struct BmpImage {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;        // 8 or 24
  std::vector<uint8_t> pixels;  // width * bitsPerPixel / 8 bytes per row
  // 8 bits: the colour table as the file stores it, blue, green, red,
  // reserved per entry. Starts as 256 entries of a grey ramp.
  std::vector<uint8_t> colors;

  BmpImage() = default;
  BmpImage(int width, int height, int bitsPerPixel);  // all pixels 0

  int BytesPerPixel() const { return bitsPerPixel / 8; }
  uint8_t *At(int x, int y) { return pixels.data() + (size_t(y) * width + x) * BytesPerPixel(); }
  const uint8_t *At(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * BytesPerPixel(); }
  // 24 bits: stores blue, green, red.
  void SetRgb(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
  // 8 bits: stores the index.
  void SetIndex(int x, int y, uint8_t index) { *At(x, y) = index; }
  void Fill(int x, int y, int w, int h, uint32_t value);  // index, or red | green << 8 | blue << 16
  void SetColor(int index, uint8_t red, uint8_t green, uint8_t blue);
};

// How to lay the file out. The defaults write a proper file.
struct BmpLayout {
  bool topDown = false;  // negative height, top row first
  char signature[2] = {'B', 'M'};
  uint32_t infoSize = 40;  // more than 40 pads the information header with zeros
  int bitCount = 0;        // the depth field; 0: the image's depth
  uint32_t compression = 0;
  std::optional<int32_t> widthField;   // written in place of the real width
  std::optional<int32_t> heightField;  // written in place of the real (signed) height
  // The colour count field; an 8-bit file's table then holds that many
  // entries (0: all 256).
  uint32_t colorsUsed = 0;
  uint32_t gap = 0;                    // bytes between the colour table and the rows
  std::optional<uint32_t> dataOffset;  // written in place of the real offset
  bool padLastRow = true;              // false leaves the last row's fill bytes out
  std::optional<size_t> truncateTo;    // cuts the file to this many bytes
};

std::vector<uint8_t> MakeBmp(const BmpImage &image, const BmpLayout &layout = {});

// Offset of the pixel rows in a file MakeBmp writes with this layout.
uint32_t BmpRowsOffset(const BmpImage &image, const BmpLayout &layout = {});

bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
// The file's bytes; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string &path);

}  // namespace testtools
