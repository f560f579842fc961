// The decoder against the reference decoder, within one step of 16-bit PCM
// per sample: streams of random valid frames of every layer, mode, mode
// extension and sampling rate, and streams from two encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio_cpu.h"
#include "mpeg_audio_support.h"
#include "mpeg_audio_subbands.h"
#include "mpeg_audio_writer.h"
#include "synthesis_filter.h"
#include "ffmpeg_oracle.h"

namespace {

using testtools::MpegFrameSpec;

// Frames of the spec with fresh random content each; joint-stereo streams
// run through the four mode extensions, padded streams alternate padding.
std::vector<uint8_t> RandomStream(MpegFrameSpec spec, int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> stream;
  const bool padded = spec.padding;
  for (int i = 0; i < frames; ++i) {
    if (spec.mode == 1) spec.modeExtension = i % 4;
    if (padded) spec.padding = i % 2 == 1;
    std::vector<uint8_t> f = testtools::WriteMpegFrame(spec, rng);
    EXPECT_FALSE(f.empty());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  return stream;
}

// twoChannels: the stream has two channels (the AVX2 form of the Layer II
// sample reader then runs as well).
void ExpectMatchesReference(const std::vector<uint8_t> &stream, int layer, bool twoChannels) {
  std::vector<int16_t> ref = mpegtest::ReferenceDecode(stream, layer);
  ASSERT_FALSE(ref.empty());
  // Every form of the synthesis (plain, SSE2 and, where the processor has
  // it, AVX2): equal to each other, and to the reference within one step.
  DWORD saved = ovaudio::CpuFeatureFlags, savedAvx2 = ovaudio::CpuHasAvx2;
  ovaudio::CpuFeatureFlags = saved & ~CPU_FEATURE_SSE;
  mpegtest::EngineOutput out = mpegtest::EngineDecode(stream);
  ovaudio::CpuFeatureFlags = saved | CPU_FEATURE_SSE;
  ovaudio::CpuHasAvx2 = 0;
  mpegtest::EngineOutput sse = mpegtest::EngineDecode(stream);
  EXPECT_TRUE(out.pcm == sse.pcm);
  if (ovaudio::DetectAvx2()) {
    ovaudio::CpuHasAvx2 = 1;
    trace::Since steps(SynthesisPaths.avx2), rounds(MpegSamplePaths.avx2);
    mpegtest::EngineOutput avx2 = mpegtest::EngineDecode(stream);
    EXPECT_GT(steps(), 0u);
    if (layer == 2 && twoChannels) {
      EXPECT_GT(rounds(), 0u);
    }
    EXPECT_TRUE(out.pcm == avx2.pcm);
  }
  ovaudio::CpuFeatureFlags = saved;
  ovaudio::CpuHasAvx2 = savedAvx2;
  mpegtest::Comparison cmp = mpegtest::Compare(out.pcm, ref);
  ASSERT_EQ(out.pcm.size(), ref.size());
  EXPECT_LE(cmp.maxDiff, 1) << cmp.differing << " of " << cmp.samples << " samples differ";
  // The stream must not be near silence, or the comparison shows little.
  int peak = 0;
  for (int16_t s : ref) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 1000);
  ::testing::Test::RecordProperty("samples", static_cast<int>(cmp.samples));
  ::testing::Test::RecordProperty("differing", static_cast<int>(cmp.differing));
}

struct GeneratedCase {
  const char *name;
  int lowRate, layer, bitRate, rate, mode;
  bool crc = false, padding = false, syncLike = false;
  int loudest = 0;
};

void PrintTo(const GeneratedCase &c, std::ostream *os) { *os << c.name; }

class GeneratedStreams : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedStreams, MatchReference) {
  if (!mpegtest::HaveProgram("ffmpeg")) GTEST_SKIP() << "no reference decoder";
  const GeneratedCase &c = GetParam();
  MpegFrameSpec s;
  s.lowRate = c.lowRate;
  s.layer = c.layer;
  s.bitRateIndex = c.bitRate;
  s.sampleRateIndex = c.rate;
  s.mode = c.mode;
  s.crc = c.crc;
  s.padding = c.padding;
  s.syncLikeAncillary = c.syncLike;
  s.loudest = c.loudest;
  ExpectMatchesReference(RandomStream(s, 12, 1234), c.layer, c.mode != 3);
}

// Sampling-rate index: 0 44.1 kHz, 1 48 kHz, 2 32 kHz (halved for low-rate
// streams). Layer II bit-rate index 4 is 64 kbit/s, 10 is 192 kbit/s.
INSTANTIATE_TEST_SUITE_P(
    Frames, GeneratedStreams,
    ::testing::Values(
        // clang-format off
        // Layer II at the full rates: each allocation table, each mode.
        GeneratedCase{"L2_48k_192_stereo", 0, 2, 10, 1, 0},
        GeneratedCase{"L2_44k_64_stereo_crc", 0, 2, 4, 0, 0, true},
        GeneratedCase{"L2_32k_64_stereo", 0, 2, 4, 2, 0},
        GeneratedCase{"L2_44k_128_mono", 0, 2, 8, 0, 3},
        GeneratedCase{"L2_44k_32_mono", 0, 2, 1, 0, 3},
        GeneratedCase{"L2_32k_48_mono_crc", 0, 2, 2, 2, 3, true},
        GeneratedCase{"L2_44k_56_mono", 0, 2, 3, 0, 3},
        GeneratedCase{"L2_48k_384_joint_crc", 0, 2, 14, 1, 1, true},
        GeneratedCase{"L2_44k_112_joint_padded", 0, 2, 7, 0, 1, false, true},
        GeneratedCase{"L2_44k_256_dual_padded", 0, 2, 12, 0, 2, false, true},
        GeneratedCase{"L2_32k_320_stereo", 0, 2, 13, 2, 0},
        GeneratedCase{"L2_48k_384_stereo_syncs_in_ancillary", 0, 2, 14, 1, 0, false, false, true},
        GeneratedCase{"L2_48k_256_stereo_loud", 0, 2, 12, 1, 0, false, false, false, 0},
        // Layer II at the low rates.
        GeneratedCase{"L2_24k_160_stereo", 1, 2, 14, 1, 0},
        GeneratedCase{"L2_22k_64_joint_crc", 1, 2, 8, 0, 1, true},
        GeneratedCase{"L2_16k_8_mono", 1, 2, 1, 2, 3},
        GeneratedCase{"L2_22k_32_dual_padded", 1, 2, 4, 0, 2, false, true},
        // Layer I.
        GeneratedCase{"L1_44k_384_stereo", 0, 1, 12, 0, 0},
        GeneratedCase{"L1_48k_448_joint_crc", 0, 1, 14, 1, 1, true},
        GeneratedCase{"L1_32k_128_mono", 0, 1, 4, 2, 3},
        GeneratedCase{"L1_44k_64_dual_padded", 0, 1, 2, 0, 2, false, true},
        GeneratedCase{"L1_24k_256_stereo", 1, 1, 14, 1, 0},
        GeneratedCase{"L1_16k_32_mono_crc", 1, 1, 1, 2, 3, true},
        GeneratedCase{"L1_22k_128_joint_padded", 1, 1, 8, 0, 1, false, true}),
    // clang-format on
    [](const ::testing::TestParamInfo<GeneratedCase> &i) { return std::string(i.param.name); });

// ---- Encoded streams.

struct EncodedCase {
  const char *name;
  const char *encoder;  // "twolame" or "ffmpeg"
  int rate, channels;
  const char *options;
  double peak = 0.5;
};

void PrintTo(const EncodedCase &c, std::ostream *os) { *os << c.name; }

class EncodedStreams : public ::testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedStreams, MatchReference) {
  const EncodedCase &c = GetParam();
  if (!mpegtest::HaveProgram("ffmpeg") || !mpegtest::HaveProgram(c.encoder)) GTEST_SKIP() << "no encoder";
  std::vector<int16_t> signal = mpegtest::TestSignal(c.rate / 2, c.channels, c.rate, c.peak, 7);
  std::vector<uint8_t> raw(signal.size() * 2);
  std::memcpy(raw.data(), signal.data(), raw.size());
  std::string in = mpegtest::TempPath("in.raw"), out = mpegtest::TempPath("out.mp2");
  mpegtest::WriteFile(in, raw);
  std::string rate = std::to_string(c.rate), ch = std::to_string(c.channels);
  std::string cmd =
      std::string(c.encoder) == "twolame"
          ? "twolame --quiet -r -s " + rate + " -N " + ch + " " + c.options + " '" + in + "' '" + out + "'"
          : "ffmpeg -v error -nostdin -y -f s16le -ar " + rate + " -ac " + ch + " -i '" + in + "' -c:a mp2 " +
                c.options + " " FFMPEG_SAME_BYTES " -f mp2 '" + out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> stream = mpegtest::ReadFile(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  ASSERT_GT(stream.size(), 1000u);
  ExpectMatchesReference(stream, 2, c.channels == 2);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, EncodedStreams,
    ::testing::Values(EncodedCase{"twolame_48k_192_stereo", "twolame", 48000, 2, "-m s -b 192"},
                      EncodedCase{"twolame_48k_128_joint", "twolame", 48000, 2, "-m j -b 128"},
                      EncodedCase{"twolame_44k_256_dual_padded", "twolame", 44100, 2, "-m d -b 256 -d"},
                      EncodedCase{"twolame_44k_96_mono", "twolame", 44100, 1, "-m m -b 96"},
                      EncodedCase{"twolame_32k_64_stereo_crc", "twolame", 32000, 2, "-m s -b 64 -p"},
                      EncodedCase{"twolame_44k_64_stereo_padded", "twolame", 44100, 2, "-m s -b 64 -d"},
                      EncodedCase{"twolame_24k_64_joint", "twolame", 24000, 2, "-m j -b 64"},
                      EncodedCase{"twolame_22k_160_stereo_crc_padded", "twolame", 22050, 2, "-m s -b 160 -p -d"},
                      EncodedCase{"twolame_16k_32_mono", "twolame", 16000, 1, "-m m -b 32"},
                      EncodedCase{"twolame_48k_vbr_stereo", "twolame", 48000, 2, "-m s -v"},
                      EncodedCase{"twolame_48k_384_joint_energy", "twolame", 48000, 2, "-m j -b 384 -E"},
                      EncodedCase{"twolame_44k_224_stereo_loud", "twolame", 44100, 2, "-m s -b 224", 0.99},
                      EncodedCase{"ffmpeg_48k_224_stereo", "ffmpeg", 48000, 2, "-b:a 224k"},
                      EncodedCase{"ffmpeg_44k_128_mono", "ffmpeg", 44100, 1, "-b:a 128k"},
                      EncodedCase{"ffmpeg_22k_64_stereo", "ffmpeg", 22050, 2, "-b:a 64k"},
                      EncodedCase{"ffmpeg_48k_384_stereo_loud", "ffmpeg", 48000, 2, "-b:a 384k", 0.99},
                      // Mode and bit rate pairings outside the standard's list, which ffmpeg writes.
                      EncodedCase{"ffmpeg_44k_384_mono", "ffmpeg", 44100, 1, "-b:a 384k"},
                      EncodedCase{"ffmpeg_48k_80_stereo", "ffmpeg", 48000, 2, "-b:a 80k"},
                      EncodedCase{"ffmpeg_32k_48_stereo", "ffmpeg", 32000, 2, "-b:a 48k"}),
    [](const ::testing::TestParamInfo<EncodedCase> &i) { return std::string(i.param.name); });

}  // namespace
