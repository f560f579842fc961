// A writer of DVD sub-picture units from the public layout of the format:
// run-length coded fields, display-control sequences, the 2048-byte packs
// that carry a unit (private stream 1, sub-stream 0x20 and up), and those
// packs put into a program stream between its packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testtools {

// Pixel types 0..3, one byte per pixel, rows top first.
struct SpuImage {
  int width = 0, height = 0;
  std::vector<uint8_t> types;
  uint8_t &at(int x, int y) { return types[size_t(y) * size_t(width) + size_t(x)]; }
};

// An image of one pixel type.
SpuImage FilledImage(int width, int height, uint8_t type);

// The run-length codes of one field's lines (field 0: rows 0, 2, 4...).
// With `fillLast`, each line's last run is the end-of-line code.
std::vector<uint8_t> EncodeField(const SpuImage &image, int field, bool fillLast = false);

// A display-control sequence after the first: its delay (units of
// 1024 / 90000 s from the unit's time) and its commands (0xFF is added).
struct SpuSequence {
  int delay = 0;
  std::vector<uint8_t> commands;
};

enum : uint8_t {
  SPU_FORCED_START = 0x00,
  SPU_START = 0x01,
  SPU_STOP = 0x02,
  SPU_SET_COLOUR = 0x03,
  SPU_SET_CONTRAST = 0x04,
};

struct SpuLayout {
  int left = 0, top = 0;              // top even
  uint8_t colours[4] = {0, 1, 2, 3};  // palette index per pixel type
  uint8_t contrasts[4] = {0, 15, 15, 15};
  bool forced = false;             // forced start instead of start
  bool stopBeforeStart = false;    // the first sequence stops the display, then starts it
  int startDelay = 0;              // the first sequence's delay
  int stopDelay = -1;              // >= 0: a last sequence stops the display after this delay
  std::vector<SpuSequence> later;  // sequences between the first and the stop
  bool fillLast = false;           // end each line with the end-of-line code
};

// The two command bytes of SET_COLOR or SET_CONTR for four values by pixel type.
std::vector<uint8_t> NibbleCommand(uint8_t command, const uint8_t values[4]);

// A whole unit: size, table offset, both fields, then the sequences.
std::vector<uint8_t> MakeUnit(const SpuImage &image, const SpuLayout &layout);

// The packs that carry a unit; the first carries the PTS (90 kHz) when
// hasPts. Each PES packet ends where its payload ends; a padding packet
// fills the pack.
std::vector<std::vector<uint8_t>> PackUnit(const std::vector<uint8_t> &unit, bool hasPts, int64_t pts,
                                           int substream = 0x20, size_t payloadPerPack = 2000);

// Puts packs into a program stream of 2048-byte packs behind its
// `videoPacks`-th video pack (0: before the first), each taking the clock
// reference of the pack before it. False when the stream has fewer.
bool InsertPacks(std::vector<uint8_t> *stream, const std::vector<std::vector<uint8_t>> &packs, size_t videoPacks);

}  // namespace testtools
