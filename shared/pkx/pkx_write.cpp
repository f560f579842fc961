// Building PKX files: the header and the run-length row coder.
#include "pkx_format.h"

// Zero means an unsupported depth, and callers test for it before using the result.
int PkxBytesPerPixel(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return 1;
    case 16: return 2;
    case 24: return 3;
    default: return 0;
  }
}

uint64_t PkxDataStart(const PkxHeader &header) {
  uint64_t start = kPkxHeaderSize + uint64_t(kPkxRecordSize) * header.imageCount;
  if (header.bitsPerPixel == 8) start += kPkxPaletteSize;
  return start;
}

PkxHeader PkxMakeHeader(int bitsPerPixel, bool runLength, DWORD imageCount, LONG sheetWidth, LONG sheetHeight) {
  PkxHeader h{};
  h.format = 1;
  h.bitsPerPixel = static_cast<BYTE>(bitsPerPixel);
  h.runLength = runLength ? 1 : 0;
  h.imageCount = imageCount;
  h.sheetWidth = sheetWidth;
  h.sheetHeight = sheetHeight;
  // Set last, because PkxDataStart reads the depth and image count already stored in h.
  h.dataOffset = static_cast<DWORD>(PkxDataStart(h));
  return h;
}

// The key given to PkxCodeRunRow must have this form. 16-bit pixels are low byte first (34 12
// gives 0x1234), while 24-bit ones put the first byte on top (01 02 03 gives 0x010203).
DWORD PkxPixelValue(const BYTE *pixel, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 8: return pixel[0];
    case 16: return DWORD(pixel[0]) | DWORD(pixel[1]) << 8;
    default: return DWORD(pixel[2]) | DWORD(pixel[1]) << 8 | DWORD(pixel[0]) << 16;
  }
}

// Returns the coded size, and with a null out only measures. Two key pixels then three others at 8
// bits give the count -2, the count 3 and three pixel bytes: 7 bytes in all.
size_t PkxCodeRunRow(const BYTE *pixels, size_t width, int bitsPerPixel, DWORD key, std::vector<BYTE> *out) {
  const size_t bpp = static_cast<size_t>(PkxBytesPerPixel(bitsPerPixel));
  if (!bpp) return 0;
  size_t bytes = 0;
  size_t x = 0;
  while (x < width) {
    const bool transparent = PkxPixelValue(pixels + x * bpp, bitsPerPixel) == key;
    size_t end = x + 1;
    while (end < width && (PkxPixelValue(pixels + end * bpp, bitsPerPixel) == key) == transparent) ++end;
    // One run of a kind per kPkxMaxRun pixels.
    while (x < end) {
      const size_t n = end - x < size_t(kPkxMaxRun) ? end - x : size_t(kPkxMaxRun);
      const int16_t count = static_cast<int16_t>(transparent ? -int(n) : int(n));
      bytes += 2;
      if (out) {
        // Stored low byte first whatever the host's order, so -2 becomes FE FF.
        const BYTE word[2] = {BYTE(uint16_t(count) & 0xFF), BYTE(uint16_t(count) >> 8)};
        out->insert(out->end(), word, word + 2);
      }
      if (!transparent) {
        bytes += n * bpp;
        if (out) out->insert(out->end(), pixels + x * bpp, pixels + (x + n) * bpp);
      }
      x += n;
    }
  }
  return bytes;
}
