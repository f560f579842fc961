// Bit reader: both paths against a bit-by-bit model, the end of the data,
// and the reader's edge cases.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "bit_reader.h"

namespace {

const DWORD kOn = 1, kOff = 0;

BitReader Reader(const std::vector<BYTE> &data, bool word, bool femms = false) {
  BitReader r;
  r.mmx_flag = word ? &kOn : &kOff;
  r.femms_flag = femms ? &kOn : &kOff;
  r.Start(data.data(), data.data() + data.size());
  return r;
}

// Bits consumed from the start of the data, whichever path.
size_t Position(const BitReader &r, const std::vector<BYTE> &data) {
  return static_cast<size_t>(r.ptr - data.data()) * 8 + r.ConsumedBitsOfByte();
}

// n bits at bit position pos, zeros past the end.
uint32_t Model(const std::vector<BYTE> &data, size_t pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    const size_t b = pos + i;
    const uint32_t bit = b / 8 < data.size() ? (data[b / 8] >> (7 - b % 8)) & 1 : 0;
    v = (v << 1) | bit;
  }
  return v;
}

TEST(BitReader, PathsAgreeWithModelOverLongRandomSequences) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 8; round++) {
    // Exactly sized heap buffers: a read past the end would be caught by the sanitizers.
    std::vector<BYTE> data(1 + rng() % 3000);
    for (BYTE &b : data) b = static_cast<BYTE>(rng());
    BitReader word = Reader(data, true, (round & 1) && CpuHas3DNow), byte = Reader(data, false);
    size_t pos = 0;
    // Runs past the end of the data: those reads see zeros.
    while (pos < data.size() * 8 + 300) {
      const int op = rng() % 4;
      const int n = op == 2 ? static_cast<int>(rng() % 249) : 1 + static_cast<int>(rng() % 32);
      SCOPED_TRACE(testing::Message() << "round " << round << " pos " << pos << " op " << op << " n " << n);
      switch (op) {
        case 0:
          ASSERT_EQ(word.ShowBits(n), Model(data, pos, n));
          ASSERT_EQ(byte.ShowBits(n), Model(data, pos, n));
          break;
        case 1:
          ASSERT_EQ(word.GetBits(n), Model(data, pos, n));
          ASSERT_EQ(byte.GetBits(n), Model(data, pos, n));
          pos += n;
          break;
        case 2:
          word.FlushBits(n);
          byte.FlushBits(n);
          pos += n;
          break;
        default:
          ASSERT_EQ(word.GetBit(), Model(data, pos, 1));
          ASSERT_EQ(byte.GetBit(), Model(data, pos, 1));
          pos += 1;
      }
      ASSERT_EQ(Position(word, data), pos);
      ASSERT_EQ(Position(byte, data), pos);
    }
    // Each path kept to its own partial-byte state.
    EXPECT_EQ(word.bits_left, 0u);
    EXPECT_EQ(byte.bit_offset, 0u);
  }
}

TEST(BitReader, EdgeCases) {
  const std::vector<BYTE> data = {0xFF, 0x12, 0x34, 0x56, 0x78, 0x9A};
  for (bool word : {true, false}) {
    SCOPED_TRACE(word ? "word path" : "byte path");
    BitReader r = Reader(data, word);
    // After a start code, 8 bits are the whole next byte.
    EXPECT_EQ(r.GetBits(8), 0xFFu);
    // Flushing nothing moves nothing, also on an untouched byte.
    r.FlushBits(0);
    EXPECT_EQ(Position(r, data), 8u);
    EXPECT_EQ(r.ShowBits(8), 0x12u);
    r.FlushBits(0);
    EXPECT_EQ(Position(r, data), 8u);
    // 32 bits at bit offset 7 span five bytes.
    r.FlushBits(7);
    EXPECT_EQ(r.ShowBits(32), 0x1A2B3C4Du);
    // A flush straight after a reset counts the untouched byte as 8 bits.
    r.Start(data.data() + 1, data.data() + data.size());
    r.FlushBits(4);
    EXPECT_EQ(r.GetBits(8), 0x23u);
    // Past the end everything reads as zero and the cursor still advances.
    r.Start(data.data() + 4, data.data() + data.size());
    EXPECT_EQ(r.GetBits(32), 0x789A0000u);
    EXPECT_EQ(r.GetBits(32), 0u);
    EXPECT_EQ(r.ShowBits(17), 0u);
    EXPECT_EQ(Position(r, data), 8u * 4 + 64);
  }
}

TEST(BitReader, NoEndMeansNoData) {
  const std::vector<BYTE> data = {0xAB, 0xCD};
  for (bool word : {true, false}) {
    BitReader r = Reader(data, word);
    r.end = nullptr;
    EXPECT_EQ(r.ShowBits(16), 0u);
    EXPECT_EQ(r.GetBits(32), 0u);
  }
}

TEST(BitReader, ProcessWideReader) {
  const BYTE data[] = {0xC5, 0x00};
  VideoBits.Start(data, data + 2);
  EXPECT_EQ(GetBit(), 1u);
  EXPECT_EQ(ShowBits(3), 0x4u);
  FlushBits(1);
  EXPECT_EQ(GetBits(6), 0x05u);
  EXPECT_EQ(VideoBits.ptr, data + 1);
}

}  // namespace
