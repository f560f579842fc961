// Header checks and the values derived from a header: allocation table by
// bit rate per channel and sampling rate, joint-stereo bound, frame length
// with padding, output size; the refusals.
#include <gtest/gtest.h>

#include "mpeg_audio_header.h"

namespace {

// A header word from its fields; id 1 for the full sampling rates, layer
// bits 3 - layer + 1 (Layer I = 3, Layer II = 2, Layer III = 1).
DWORD Word(int id, int layerBits, int bitRate, int rate, int mode, int ext = 0, int padding = 0, int prot = 1) {
  return 0xFFF00000u | DWORD(id) << 19 | DWORD(layerBits) << 17 | DWORD(prot) << 16 | DWORD(bitRate) << 12 |
         DWORD(rate) << 10 | DWORD(padding) << 9 | DWORD(mode) << 6 | DWORD(ext) << 4;
}

struct HeaderCase {
  const char *name;
  DWORD word;
  bool valid;
  int sblimit = 0, bound = 0;
  DWORD frameBytes = 0, outputBytes = 0;
};

void PrintTo(const HeaderCase &c, std::ostream *os) { *os << c.name; }

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, ParseAsExpected) {
  const HeaderCase &c = GetParam();
  MpegAudioHeader h;
  ASSERT_EQ(ParseMpegAudioHeader(c.word, &h), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(h.sblimit, c.sblimit);
  EXPECT_EQ(h.bound, c.bound);
  EXPECT_EQ(h.frameBytes, c.frameBytes);
  EXPECT_EQ(h.OutputBytes(), c.outputBytes);
  if (h.layer == 2) {
    EXPECT_EQ(h.allocation->sblimit, h.sblimit);
  }
}

// Layer II bit-rate indexes: 1 32, 2 48, 3 56, 4 64, 5 80, 6 96, 8 128,
// 10 192, 11 224, 14 384 kbit/s; low rates 1 8, 14 160 kbit/s. Sampling
// index 0 44.1 kHz, 1 48 kHz, 2 32 kHz (low rates 22.05, 24, 16 kHz).
INSTANTIATE_TEST_SUITE_P(
    Table, Headers,
    ::testing::Values(HeaderCase{"L2_48k_192_stereo", Word(1, 2, 10, 1, 0), true, 27, 27, 576, 4608},
                      HeaderCase{"L2_44k_64_stereo", Word(1, 2, 4, 0, 0), true, 8, 8, 208, 4608},
                      HeaderCase{"L2_32k_64_stereo", Word(1, 2, 4, 2, 0), true, 12, 12, 288, 4608},
                      HeaderCase{"L2_32k_96_stereo", Word(1, 2, 6, 2, 0), true, 12, 12, 432, 4608},
                      HeaderCase{"L2_44k_128_mono", Word(1, 2, 8, 0, 3), true, 30, 30, 417, 2304},
                      HeaderCase{"L2_48k_128_mono", Word(1, 2, 8, 1, 3), true, 27, 27, 384, 2304},
                      HeaderCase{"L2_44k_56_mono", Word(1, 2, 3, 0, 3), true, 27, 27, 182, 2304},
                      HeaderCase{"L2_44k_48_mono", Word(1, 2, 2, 0, 3), true, 8, 8, 156, 2304},
                      HeaderCase{"L2_44k_384_dual", Word(1, 2, 14, 0, 2), true, 30, 30, 1253, 4608},
                      HeaderCase{"L2_44k_192_padded", Word(1, 2, 10, 0, 0, 0, 1), true, 30, 30, 627, 4608},
                      HeaderCase{"L2_48k_joint_ext2", Word(1, 2, 10, 1, 1, 2), true, 27, 12, 576, 4608},
                      HeaderCase{"L2_44k_64_joint_ext3", Word(1, 2, 4, 0, 1, 3), true, 8, 8, 208, 4608},
                      HeaderCase{"L2_24k_160_stereo_low", Word(0, 2, 14, 1, 0), true, 30, 30, 960, 4608},
                      HeaderCase{"L2_16k_8_mono_low", Word(0, 2, 1, 2, 3), true, 30, 30, 72, 2304},
                      HeaderCase{"L2_22k_160_mono_low", Word(0, 2, 14, 0, 3), true, 30, 30, 1044, 2304},
                      HeaderCase{"L1_44k_384_stereo", Word(1, 3, 12, 0, 0), true, 32, 32, 416, 1536},
                      HeaderCase{"L1_44k_384_padded", Word(1, 3, 12, 0, 0, 0, 1), true, 32, 32, 420, 1536},
                      HeaderCase{"L1_32k_32_mono", Word(1, 3, 1, 2, 3), true, 32, 32, 48, 768},
                      HeaderCase{"L1_48k_joint_ext3", Word(1, 3, 14, 1, 1, 3), true, 32, 16, 448, 1536},
                      HeaderCase{"L1_24k_256_low", Word(0, 3, 14, 1, 0), true, 32, 32, 512, 1536},
                      // Pairings of mode and bit rate that encoders are not meant to write
                      // (ffmpeg writes mono at 384 kbit/s by default): the table by the bit
                      // rate per channel.
                      HeaderCase{"L2_48k_224_mono", Word(1, 2, 11, 1, 3), true, 27, 27, 672, 2304},
                      HeaderCase{"L2_44k_384_mono", Word(1, 2, 14, 0, 3), true, 30, 30, 1253, 2304},
                      HeaderCase{"L2_48k_80_stereo", Word(1, 2, 5, 1, 0), true, 8, 8, 240, 4608},
                      HeaderCase{"L2_44k_56_stereo", Word(1, 2, 3, 0, 0), true, 8, 8, 182, 4608},
                      HeaderCase{"L2_32k_32_joint", Word(1, 2, 1, 2, 1), true, 12, 4, 144, 4608},
                      // Refused.
                      HeaderCase{"layer_3", Word(1, 1, 9, 1, 0), false},
                      HeaderCase{"layer_reserved", Word(1, 0, 9, 1, 0), false},
                      HeaderCase{"bit_rate_15", Word(1, 2, 15, 1, 0), false},
                      HeaderCase{"free_format", Word(1, 2, 0, 1, 0), false},
                      HeaderCase{"sample_rate_3", Word(1, 2, 9, 3, 0), false},
                      HeaderCase{"sync_11_bits", Word(0, 2, 9, 1, 0) & ~0x00100000u, false}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.name); });

TEST(MpegAudioFrameBytes, NeedsAllFourHeaderBytes) {
  const BYTE header[4] = {0xFF, 0xFD, 0xA4, 0x00};  // Layer II, 48 kHz, 192 kbit/s
  EXPECT_EQ(MpegAudioFrameBytes(header, header + 4), 576u);
  EXPECT_EQ(MpegAudioFrameBytes(header, header + 3), 0u);
  const BYTE bad[4] = {0xFF, 0xFD, 0xF4, 0x00};
  EXPECT_EQ(MpegAudioFrameBytes(bad, bad + 4), 0u);
}

}  // namespace
