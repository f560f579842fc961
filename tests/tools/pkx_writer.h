// Writes PKX files for tests straight from the format's description, with
// no code of the PKX module, so that it can check the module and the
// converter. Every field can be set to anything, for bad-input tables.
//
// Layout: 20-byte header (format, bits per pixel, run-length flag, reserved,
// u32 image count, i32 sheet width and height, u32 data offset), 24-byte
// records (i32 offset, size, width, height, hot x, hot y), a 1024-byte
// palette of red, green, blue, reserved for 8 bits, then the data area.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testtools {

struct PkxImageSpec {
  int32_t width = 0;
  int32_t height = 0;
  int32_t hotX = 0;
  int32_t hotY = 0;
  std::vector<uint8_t> data;      // the image's rows as stored
  std::optional<int32_t> offset;  // default: images packed in order from 0
  std::optional<int32_t> size;    // default: data.size()
};

struct PkxFileSpec {
  uint8_t format = 1;
  uint8_t bitsPerPixel = 8;
  uint8_t runLength = 0;
  uint8_t reserved = 0;
  int32_t sheetWidth = 0;
  int32_t sheetHeight = 0;
  std::optional<uint32_t> imageCount;  // default: images.size()
  std::optional<uint32_t> dataOffset;  // default: where the data area starts
  std::vector<uint8_t> palette;        // 8 bits: red, green, blue, reserved; padded with zeros to 1024
  std::vector<PkxImageSpec> images;
  // Written as the data area in place of the images' data one after the
  // other (give the images their offsets then).
  std::optional<std::vector<uint8_t>> dataArea;
};

std::vector<uint8_t> MakePkx(const PkxFileSpec &spec);

// Appends one run-length count word (little-endian) and, for an opaque run,
// its pixel bytes.
void AppendRun(std::vector<uint8_t> *data, int16_t count, const std::vector<uint8_t> &pixels = {});

// Run-length rows of a width x height picture (top row first, bytesPerPixel
// bytes per pixel): each row alternates transparent and opaque runs, split
// every 32767 pixels. transparent[y * width + x] marks the skipped pixels.
std::vector<uint8_t> RunLengthRows(const uint8_t *pixels, int width, int height, int bytesPerPixel,
                                   const std::vector<bool> &transparent);

}  // namespace testtools
