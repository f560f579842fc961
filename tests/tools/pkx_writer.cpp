/*
 * Builds PKX bytes in memory. MakePkx writes the header, image records, palette and data area in
 * one forward pass, and an override in the spec changes just the field it names, so a file can be
 * wrong in one place. It stores image data as given: the runLength flag encodes nothing, so
 * callers get run-length rows from RunLengthRows, which emits its runs through AppendRun.
 */
#include "pkx_writer.h"

namespace testtools {
namespace {
void Put8(std::vector<uint8_t> &b, uint8_t v) { b.push_back(v); }
void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> MakePkx(const PkxFileSpec &spec) {
  const uint32_t count = spec.imageCount ? *spec.imageCount : uint32_t(spec.images.size());
  // Counts the images present, not an overridden imageCount, since their records take the space:
  // two images at 8 bits give 20 + 48 + 1024 = 1092.
  uint32_t dataStart = 20 + 24 * uint32_t(spec.images.size()) + (spec.bitsPerPixel == 8 ? 1024 : 0);
  std::vector<uint8_t> b;
  Put8(b, spec.format);
  Put8(b, spec.bitsPerPixel);
  Put8(b, spec.runLength);
  Put8(b, spec.reserved);
  Put32(b, count);
  Put32(b, uint32_t(spec.sheetWidth));
  Put32(b, uint32_t(spec.sheetHeight));
  Put32(b, spec.dataOffset ? *spec.dataOffset : dataStart);
  int32_t packed = 0;
  for (const PkxImageSpec &image : spec.images) {
    const int32_t size = image.size ? *image.size : int32_t(image.data.size());
    Put32(b, uint32_t(image.offset ? *image.offset : packed));
    Put32(b, uint32_t(size));
    Put32(b, uint32_t(image.width));
    Put32(b, uint32_t(image.height));
    Put32(b, uint32_t(image.hotX));
    Put32(b, uint32_t(image.hotY));
    // Advances by the bytes stored, even where size is overridden, so a false size leaves later
    // default offsets right.
    packed += int32_t(image.data.size());
  }
  if (spec.bitsPerPixel == 8) {
    for (size_t i = 0; i < 1024; ++i) b.push_back(i < spec.palette.size() ? spec.palette[i] : 0);
  }
  if (spec.dataArea)
    b.insert(b.end(), spec.dataArea->begin(), spec.dataArea->end());
  else
    for (const PkxImageSpec &image : spec.images) b.insert(b.end(), image.data.begin(), image.data.end());
  return b;
}

void AppendRun(std::vector<uint8_t> *data, int16_t count, const std::vector<uint8_t> &pixels) {
  data->push_back(uint8_t(uint16_t(count) & 0xFF));
  data->push_back(uint8_t(uint16_t(count) >> 8));
  data->insert(data->end(), pixels.begin(), pixels.end());
}

std::vector<uint8_t> RunLengthRows(const uint8_t *pixels, int width, int height, int bytesPerPixel,
                                   const std::vector<bool> &transparent) {
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      // A run is the longest stretch equal to its first pixel within the row, so n is at least 1.
      // The mask 1,1,0,0,0 gives count -2 without pixels, then 3 with its pixels.
      const bool skip = transparent[size_t(y) * width + x];
      int n = 0;
      while (x + n < width && n < 32767 && transparent[size_t(y) * width + x + n] == skip) ++n;
      if (skip) {
        AppendRun(&out, int16_t(-n));
      } else {
        const uint8_t *p = pixels + (size_t(y) * width + x) * bytesPerPixel;
        AppendRun(&out, int16_t(n), std::vector<uint8_t>(p, p + size_t(n) * bytesPerPixel));
      }
      x += n;
    }
  }
  return out;
}

}  // namespace testtools
