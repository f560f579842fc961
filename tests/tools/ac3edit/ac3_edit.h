// Test-side editing of AC-3 streams: flips per-block header bits in every
// frame and recomputes both CRC words, so that a stream from any encoder
// can be turned into dither-free or block-switched frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Ac3Edit {
  bool clearDither = false;  // every dithflag 0
  unsigned shortBlocks = 0;  // bit k set: every blksw of block k set to 1
  int flipBit = -1;          // with frameToCorrupt: flip this bit (from the sync word), CRCs left alone
  int frameToCorrupt = -1;
};

// Frame start offsets of a stream (by each frame's own length).
std::vector<size_t> Ac3Frames(const std::vector<uint8_t> &data);

// Sets crc1 and crc2 of the frame at data so that both parts check.
void Ac3FixCrc(uint8_t *frame, size_t bytes);

// Applies the edit to every frame; false when a frame does not parse.
bool EditAc3(std::vector<uint8_t> &data, const Ac3Edit &edit);
