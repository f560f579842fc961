// The shared audio bit reader: both paths read the same bits, count them,
// keep the same CRC and never touch a byte past the end pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio_bitreader.h"
#include "audio_cpu.h"

namespace {

// The n bits at bit position pos of data, most significant first; bits past
// size read as 0.
uint32_t ReferenceBits(const std::vector<BYTE> &data, size_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    size_t bit = pos + i;
    uint32_t b = bit / 8 < data.size() ? (data[bit / 8] >> (7 - bit % 8)) & 1 : 0;
    v = (v << 1) | b;
  }
  return v;
}

// The CRC register fed one bit at a time, as the definition reads.
WORD ReferenceCrc(WORD crc, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    unsigned bit = (value >> i) & 1;
    unsigned top = crc >> 15;
    crc = static_cast<WORD>(crc << 1);
    if (bit != top) crc ^= 0x8005;
  }
  return crc;
}

struct PathGuard {
  DWORD saved = ovaudio::CpuHasMmx;
  ~PathGuard() { ovaudio::CpuHasMmx = saved; }
};

}  // namespace

// A long run of reads of every width at every bit offset, on both paths,
// from a buffer allocated to its exact size so that ASan sees any read
// past the end pointer. The run continues 40 bits past the end.
TEST(AudioBitReader, BothPathsReadTheSameBitsCountsAndCrc) {
  PathGuard guard;
  std::mt19937 rng(7);
  const size_t size = 301;
  std::unique_ptr<BYTE[]> buf(new BYTE[size]);
  std::vector<BYTE> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = buf[i] = static_cast<BYTE>(rng());
  std::vector<int> widths;
  size_t total = 0;
  while (total < size * 8 + 40) {
    int n = 1 + static_cast<int>(rng() % 32);
    widths.push_back(n);
    total += n;
  }
  for (DWORD mmx : {1u, 0u}) {
    ovaudio::CpuHasMmx = mmx;
    trace::Since window(AudioBitReaderPaths.window), byte(AudioBitReaderPaths.byte);
    AudioBitReaderSet(buf.get(), buf.get() + size);
    AudioBitReader.frameBits = 16;
    AudioBitReader.crc = 0;
    size_t pos = 0;
    WORD crc = 0;
    for (int n : widths) {
      uint32_t want = ReferenceBits(data, pos, n);
      ASSERT_EQ(GetBitsCrc(n), want) << "mmx " << mmx << " at bit " << pos << " width " << n;
      pos += n;
      crc = ReferenceCrc(crc, want, n);
      ASSERT_EQ(AudioBitReader.read, buf.get() + pos / 8);
      ASSERT_EQ(AudioBitReader.bitOffset, pos % 8);
      ASSERT_EQ(AudioBitReader.crc, crc);
    }
    EXPECT_EQ(AudioBitReader.frameBits, 16 + total);
    EXPECT_EQ(mmx ? window() : byte(), widths.size());
    EXPECT_EQ(mmx ? byte() : window(), 0u);
  }
}

TEST(AudioBitReader, ThirtyTwoBitsAtOffsetSevenSpanFiveBytes) {
  PathGuard guard;
  const BYTE bytes[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
  for (DWORD mmx : {1u, 0u}) {
    ovaudio::CpuHasMmx = mmx;
    AudioBitReaderSet(bytes, bytes + sizeof bytes);
    EXPECT_EQ(GetBitsCrc(7), 0u);
    EXPECT_EQ(GetBitsCrc(32), 0x91A2B3C4u) << mmx;
    EXPECT_EQ(AudioBitReader.read, bytes + 4);
    EXPECT_EQ(AudioBitReader.bitOffset, 7);
    EXPECT_EQ(GetBitsCrc(0), 0u);
    EXPECT_EQ(AudioBitReader.read, bytes + 4);
  }
}

// CRC-16 with generator 0x8005, register 0, most significant bit first:
// the check value of "123456789" is 0xFEE8; a message followed by its CRC
// leaves the register at 0.
TEST(AudioBitReader, Crc16MatchesTheGeneratorAndClosesOnItsOwnValue) {
  const char *msg = "123456789";
  AudioBitReader.crc = 0;
  for (const char *p = msg; *p; ++p) UpdateCrc16(static_cast<BYTE>(*p), 8);
  EXPECT_EQ(AudioBitReader.crc, 0xFEE8);
  EXPECT_EQ(Crc16Bytes(0, reinterpret_cast<const BYTE *>(msg), 9), 0xFEE8);
  UpdateCrc16(0xFEE8, 16);
  EXPECT_EQ(AudioBitReader.crc, 0);
  // Odd widths through the table and the bit loop agree with the definition.
  std::mt19937 rng(3);
  WORD ref = 0;
  AudioBitReader.crc = 0;
  for (int i = 0; i < 500; ++i) {
    int n = static_cast<int>(rng() % 33);
    uint32_t v = rng();
    UpdateCrc16(v, n);
    ref = ReferenceCrc(ref, n ? v & (0xFFFFFFFFu >> (32 - n)) : 0, n);
    ASSERT_EQ(AudioBitReader.crc, ref);
  }
}
