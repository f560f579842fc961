// Test-side writers of small program streams.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace host_test {

// A 2048-byte DVD pack with one PES packet of the given stream (and
// substream for private stream 1), payload bytes set to `fill`.
inline std::vector<uint8_t> DvdPack(int64_t scr, int id, int sub, bool hasPts, int64_t pts,
                                    const std::vector<uint8_t> &payload = {}, uint8_t fill = 0) {
  std::vector<uint8_t> p(2048, 0);
  p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xBA;
  p[4] = uint8_t(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 3));
  p[5] = uint8_t(scr >> 20);
  p[6] = uint8_t(((scr >> 12) & 0xF8) | 4 | ((scr >> 13) & 3));
  p[7] = uint8_t(scr >> 5);
  p[8] = uint8_t(((scr << 3) & 0xF8) | 4);
  p[9] = 1;
  p[10] = 0x89, p[11] = 0xC3, p[12] = 0xF8;
  p[13] = 0xF8;  // no stuffing
  size_t o = 14;
  const size_t pesLength = 2048 - o - 6;
  p[o] = 0, p[o + 1] = 0, p[o + 2] = 1, p[o + 3] = uint8_t(id);
  p[o + 4] = uint8_t(pesLength >> 8), p[o + 5] = uint8_t(pesLength);
  p[o + 6] = 0x81;
  p[o + 7] = hasPts ? 0x80 : 0;
  p[o + 8] = hasPts ? 5 : 0;
  size_t q = o + 9;
  if (hasPts) {
    p[q] = uint8_t(0x21 | ((pts >> 29) & 0x0E));
    p[q + 1] = uint8_t(pts >> 22);
    p[q + 2] = uint8_t(((pts >> 14) & 0xFE) | 1);
    p[q + 3] = uint8_t(pts >> 7);
    p[q + 4] = uint8_t(((pts << 1) & 0xFE) | 1);
    q += 5;
  }
  if (sub >= 0) p[q++] = uint8_t(sub);
  for (size_t i = q; i < 2048; ++i) p[i] = fill;
  for (size_t i = 0; i < payload.size() && q + i < 2048; ++i) p[q + i] = payload[i];
  return p;
}

// The pack with a system header of `length` bytes after its pack header,
// the packet shortened to fit.
inline std::vector<uint8_t> WithSystemHeader(std::vector<uint8_t> pack, size_t length) {
  std::vector<uint8_t> sys = {0, 0, 1, 0xBB, uint8_t(length >> 8), uint8_t(length)};
  sys.resize(6 + std::min<size_t>(length, 2048), 0x80);
  pack.insert(pack.begin() + 14, sys.begin(), sys.end());
  pack.resize(2048);
  const size_t pes = 14 + sys.size();
  if (pes + 6 <= 2048) {
    const size_t pesLength = 2048 - pes - 6;
    pack[pes + 4] = uint8_t(pesLength >> 8), pack[pes + 5] = uint8_t(pesLength);
  }
  return pack;
}

// An MPEG-2 sequence header for 720x480 at 29.97 fps, 4:3, with an extension.
inline std::vector<uint8_t> SequenceHeader() {
  return {0, 0, 1,    0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18, 0,
          0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0,    0,    1,    0xB8};
}

// `count` video packs, each with a PTS 3003 ticks after the last (the first
// carries the sequence header), the SCR running 1000 ticks per pack.
inline std::vector<uint8_t> DvdVideo(int count, int64_t firstPts = 45000) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> pack = DvdPack(1000 * i, 0xE0, -1, true, firstPts + 3003 * i,
                                        i == 0 ? SequenceHeader() : std::vector<uint8_t>(), uint8_t(i));
    out.insert(out.end(), pack.begin(), pack.end());
  }
  return out;
}

}  // namespace host_test
