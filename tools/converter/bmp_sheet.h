// Reading the BMP sprite sheet that the converter cuts.
//
// Takes uncompressed BMP files of 8 or 24 bits per pixel with an information
// header of 40 bytes or more, bottom-up or top-down rows, any colour count
// up to 256 and the pixel data wherever the file header's offset puts it.
// The file is read in order, so a pipe serves as well as a file. Every size
// is checked against a file's length before anything is allocated or read;
// from a pipe, memory grows only with the rows that arrive.
#pragma once

#include <windef.h>

#include <cstdio>

enum BmpStatus {
  BMP_OK = 0,
  BMP_SHORT,        // the file ends before the headers, the colour table or the rows
  BMP_DEPTH,        // bits per pixel other than 8 and 24 (the depth is reported)
  BMP_UNSUPPORTED,  // not a BMP, or a form this reader does not take
  BMP_NO_MEMORY,    // the pixel buffer cannot be allocated
};

struct BmpSheet {
  LONG width = 0;
  LONG height = 0;          // rows, positive whatever the file's row order
  int bitsPerPixel = 0;     // 8 or 24
  BYTE palette[1024] = {};  // 8 bits: red, green, blue, 0 per entry; missing entries 0
  BYTE *pixels = nullptr;   // height rows, top row first, RowBytes() each, unpadded
  size_t RowBytes() const { return size_t(width) * size_t(bitsPerPixel / 8); }
  const BYTE *Pixel(LONG x, LONG y) const {
    return pixels + size_t(y) * RowBytes() + size_t(x) * size_t(bitsPerPixel / 8);
  }

  BmpSheet() = default;
  ~BmpSheet();
  BmpSheet(const BmpSheet &) = delete;
  BmpSheet &operator=(const BmpSheet &) = delete;
};

// Reads the whole sheet from an open file or pipe, from where it stands.
// *depth gets the information header's bit count once it has been read
// (for the depth message); the sheet is filled only on BMP_OK.
BmpStatus ReadBmpSheet(FILE *file, BmpSheet *sheet, int *depth);
