// A test-side writer of DVD sub-picture units: run-length coded fields,
// display-control sequences, and the 2048-byte packs that carry a unit
// (private stream 1, sub-stream 0x20 and up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vftest {

// Pixel types 0..3, one byte per pixel, rows top first.
struct SpuImage {
  int width = 0, height = 0;
  std::vector<uint8_t> types;
  uint8_t &at(int x, int y) { return types[size_t(y) * size_t(width) + size_t(x)]; }
};

// The run-length codes of one field's lines (field 0: rows 0, 2, 4...).
// With `fillLast`, each line's last run is the end-of-line code.
std::vector<uint8_t> EncodeField(const SpuImage &image, int field, bool fillLast = false);

struct SpuLayout {
  int left = 0, top = 0;               // top even
  uint8_t colours[4] = {0, 1, 2, 3};   // palette index per pixel type
  uint8_t contrasts[4] = {0, 15, 15, 15};
  bool forced = false;                 // forced start instead of start
  int startDelay = 0;                  // the first sequence's delay
  int stopDelay = -1;                  // >= 0: a second sequence stops the display after this delay
  bool fillLast = false;               // end each line with the end-of-line code
};

// A whole unit: size, table offset, both fields, then the sequences.
std::vector<uint8_t> MakeUnit(const SpuImage &image, const SpuLayout &layout);

// The packs that carry a unit; the first carries the PTS (90 kHz) when
// hasPts. Each PES packet ends where its payload ends; a padding packet
// fills the pack.
std::vector<std::vector<uint8_t>> PackUnit(const std::vector<uint8_t> &unit, bool hasPts, int64_t pts,
                                           int substream = 0x20, size_t payloadPerPack = 2000);

}  // namespace vftest
