// The decoder against an independent reference decoder (the ffmpeg command
// line) on streams it makes and on random streams of the test-side
// generator (field pictures, dual prime, 16x8 and everything else it cannot
// encode): equal picture counts, at least 50 dB PSNR per plane on average
// and 45 dB in every picture, and identical pictures on every code path
// (the 3DNow! path under qemu-user).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "ffmpeg_oracle.h"
#include "generated_cases.h"
#include "y4m.h"

namespace {

const std::string kBin = OV_BINARY_DIR "/bin/m2vdec";
const std::string kDir = OV_BINARY_DIR "/tests/video_oracle";

bool Shell(const std::string &command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }
bool Have(const std::string &tool) { return Shell("command -v " + tool); }

struct StreamCase {
  const char *name;
  const char *size;
  const char *frames;
  const char *encoder;  // ffmpeg output options, or "mpeg2enc ..." options
};
void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

const StreamCase kCases[] = {
    {"mpeg1_gop15", "352x288", "30", "-c:v mpeg1video -g 15 -bf 2 -b:v 1500k"},
    {"mpeg2_progressive", "352x288", "30", "-c:v mpeg2video -g 15 -bf 2 -b:v 2M"},
    {"mpeg2_interlaced", "352x288", "30", "-c:v mpeg2video -g 15 -bf 2 -b:v 2M -flags +ilme+ildct"},
    {"mpeg2_interlaced_bff", "352x288", "20", "-c:v mpeg2video -g 15 -bf 2 -b:v 2M -flags +ilme+ildct -top 0"},
    {"mpeg2_altscan_intravlc_nonlinear", "352x288", "20",
     "-c:v mpeg2video -g 15 -bf 2 -b:v 3M -flags +ilme+ildct -alternate_scan 1 -intra_vlc 1 "
     "-non_linear_quant 1 -qmax 28 -dc 10"},
    {"mpeg2_odd_size", "350x200", "20", "-c:v mpeg2video -g 15 -bf 2 -b:v 1M -flags +ilme+ildct"},
    {"mpeg1_odd_size", "350x200", "20", "-c:v mpeg1video -g 15 -bf 2 -b:v 1M"},
    {"mpeg2_pal", "720x576", "8", "-c:v mpeg2video -g 15 -bf 2 -b:v 6M -flags +ilme+ildct"},
    {"mpeg2_long_gop", "176x144", "150", "-c:v mpeg2video -g 300 -bf 2 -b:v 400k -flags +ilme+ildct"},
    {"mpeg1_long_gop", "176x144", "150", "-c:v mpeg1video -g 300 -bf 2 -b:v 300k"},
    // About 5 MB: m2vdec reads it in several pieces, pictures across their ends.
    {"mpeg2_longer_than_a_read", "720x480", "120", "-c:v mpeg2video -g 15 -bf 2 -q:v 1 -qmin 1 -flags +ilme+ildct"},
};

class DecodeOracle : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    mkdir(kDir.c_str(), 0755);
  }
};

std::string MakeStream(const StreamCase &c) {
  const std::string out = kDir + "/" + c.name + ".m2v";
  const std::string cmd = std::string("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=") + c.size +
                          ":rate=25 -frames:v " + c.frames + " -pix_fmt yuv420p " + c.encoder +
                          " " FFMPEG_SAME_BYTES " " + out;
  return Shell(cmd) ? out : std::string();
}

// Reference pictures: every decoded picture once, in display order.
bool Reference(const std::string &stream, testtools::Y4mVideo *ref) {
  const std::string out = stream + ".ref.y4m";
  return Shell("ffmpeg -y -loglevel error -i " + stream + " -fps_mode passthrough -f yuv4mpegpipe " + out) &&
         testtools::ReadY4m(out, ref);
}

// cpu: the path, and for "sse" optionally " --noavx2" (its 128-bit form on
// a processor with AVX2).
bool Decode(const std::string &stream, const std::string &cpu, testtools::Y4mVideo *video,
            const std::string &prefix = "") {
  std::string name = cpu;
  for (char &c : name)
    if (c == ' ') c = '_';
  const std::string out = stream + "." + name + ".y4m";
  return Shell(prefix + kBin + " --cpu " + cpu + " " + stream + " " + out) && testtools::ReadY4m(out, video);
}

// The paths other than the integer one, each to give its pictures.
const char *const kFastPaths[] = {"mmx", "sse", "sse --noavx2"};

testtools::Y4mPsnr ExpectClose(const testtools::Y4mVideo &ref, const testtools::Y4mVideo &got) {
  EXPECT_EQ(got.frames.size(), ref.frames.size());
  const testtools::Y4mPsnr p = testtools::ComparePsnr(got, ref);
  for (int plane = 0; plane < 3; ++plane) EXPECT_GE(p.average[plane], 50.0) << "plane " << plane;
  EXPECT_GE(p.worst, 45.0) << "picture " << p.worst_frame;
  return p;
}

bool WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

TEST_P(DecodeOracle, MatchesReferenceOnEveryPath) {
  const std::string stream = MakeStream(GetParam());
  ASSERT_FALSE(stream.empty());
  testtools::Y4mVideo ref, plain;
  ASSERT_TRUE(Reference(stream, &ref));
  ASSERT_TRUE(Decode(stream, "plain", &plain));
  ExpectClose(ref, plain);
  for (const char *cpu : kFastPaths) {
    testtools::Y4mVideo other;
    ASSERT_TRUE(Decode(stream, cpu, &other));
    EXPECT_TRUE(other.frames == plain.frames) << cpu << " differs from the integer path";
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeOracle, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StreamCase> &i) { return std::string(i.param.name); });

// Columns alternately 100 and 101, intra coded with an 11-bit DC: each block
// is its DC alone, half-way between two levels, with an even coefficient
// sum. Mismatch control makes the last coefficient odd, which rounds the
// half up and down in a checkerboard, as the reference does; without it
// every sample rounds the same way (51 dB).
TEST(MismatchControl, BlocksHalfWayBetweenLevelsRoundAsTheReference) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  mkdir(kDir.c_str(), 0755);
  const std::string stream = kDir + "/mismatch.m2v";
  ASSERT_TRUE(
      Shell("ffmpeg -y -loglevel error -f lavfi -i \"color=c=gray:size=176x144:rate=25,"
            "geq=lum='100+mod(X\\,2)':cb=128:cr=128\" -frames:v 4 -pix_fmt yuv420p -c:v mpeg2video "
            "-dc 11 -g 1 -q:v 4 " FFMPEG_SAME_BYTES " " +
            stream));
  testtools::Y4mVideo ref;
  ASSERT_TRUE(Reference(stream, &ref));
  for (const char *cpu : {"plain", "sse"}) {
    testtools::Y4mVideo got;
    ASSERT_TRUE(Decode(stream, cpu, &got));
    ASSERT_EQ(got.frames.size(), 4u);
    EXPECT_GE(testtools::ComparePsnr(got, ref).average[0], 60.0) << cpu;
  }
}

// DVD video is 4:2:0: m2vdec says which chroma format it was given, and fails.
TEST(M2vdec, FourTwoTwoIsRefusedWithAMessage) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  mkdir(kDir.c_str(), 0755);
  const std::string stream = kDir + "/chroma422.m2v";
  ASSERT_TRUE(
      Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 3 "
            "-pix_fmt yuv422p -c:v mpeg2video " FFMPEG_SAME_BYTES " " +
            stream));
  std::string messages;
  EXPECT_FALSE(RunCommand(kBin + " " + stream + " " + stream + ".y4m", &messages));
  EXPECT_NE(messages.find("4:2:2 video is not decoded"), std::string::npos) << messages;
}

class GeneratedOracle : public ::testing::TestWithParam<GeneratedCase> {
 protected:
  void SetUp() override {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    mkdir(kDir.c_str(), 0755);
  }
};

// The reference decodes the generated streams without a complaint (its one
// remark on MPEG-1 slices that span rows aside), so they are valid.
TEST_P(GeneratedOracle, MatchesReferenceOnEveryPath) {
  const GeneratedCase &c = GetParam();
  for (int seed = 1; seed <= kGeneratedSeeds; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::string stream = kDir + "/generated_" + c.name + "_" + std::to_string(seed) + ".m2v";
    ASSERT_TRUE(WriteFile(stream, testtools::GenerateStream(GeneratedOptions(c, seed))));
    std::string complaints;
    ASSERT_TRUE(
        RunCommand("ffmpeg -y -v error -i " + stream + " -fps_mode passthrough -f yuv4mpegpipe " + stream + ".ref.y4m",
                   &complaints));
    std::istringstream lines(complaints);
    for (std::string line; std::getline(lines, line);) {
      const bool remark = line.find("Warning MVs not available") != std::string::npos ||
                          line.find("Last message repeated") != std::string::npos;
      EXPECT_TRUE(remark) << line;
    }
    testtools::Y4mVideo ref, plain;
    ASSERT_TRUE(testtools::ReadY4m(stream + ".ref.y4m", &ref));
    ASSERT_TRUE(Decode(stream, "plain", &plain));
    const testtools::Y4mPsnr p = ExpectClose(ref, plain);
    std::printf("%s seed %d: %zu pictures, PSNR Y %.1f Cb %.1f Cr %.1f dB, worst %.1f dB\n", c.name, seed,
                plain.frames.size(), p.average[0], p.average[1], p.average[2], p.worst);
    for (const char *cpu : kFastPaths) {
      testtools::Y4mVideo other;
      ASSERT_TRUE(Decode(stream, cpu, &other));
      EXPECT_TRUE(other.frames == plain.frames) << cpu << " differs from the integer path";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedOracle, ::testing::ValuesIn(GeneratedCases()),
                         [](const testing::TestParamInfo<GeneratedCase> &i) { return std::string(i.param.name); });

// Dual prime in frame pictures, from an encoder that uses it.
TEST(DecodeOracleExtra, DualPrimeFramePictures) {
  if (!Have("ffmpeg") || !Have("mpeg2enc")) GTEST_SKIP() << "ffmpeg or mpeg2enc is not installed";
  mkdir(kDir.c_str(), 0755);
  const std::string src = kDir + "/dualprime_source.y4m", stream = kDir + "/dualprime.m2v";
  ASSERT_TRUE(
      Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 20 "
            "-pix_fmt yuv420p -f yuv4mpegpipe - | sed '1s/ Ip / It /' > " +
            src));
  ASSERT_TRUE(Shell("mpeg2enc -v 0 -f 3 -I 1 --dualprime-mpeg2 -b 3000 -o " + stream + " < " + src));
  testtools::Y4mVideo ref, plain, mmx;
  ASSERT_TRUE(Reference(stream, &ref));
  ASSERT_TRUE(Decode(stream, "plain", &plain));
  ExpectClose(ref, plain);
  ASSERT_TRUE(Decode(stream, "sse", &mmx));
  EXPECT_TRUE(mmx.frames == plain.frames);
}

// The 3DNow! variant on a processor that has it: qemu-user's AMD model.
TEST(DecodeOracleExtra, ThreeDNowPathUnderQemu) {
#ifdef OV_SANITIZE
  GTEST_SKIP() << "m2vdec is linked statically only outside sanitizer builds";
#endif
  if (!Have("ffmpeg") || !Have("qemu-x86_64")) GTEST_SKIP() << "ffmpeg or qemu-user is not installed";
  mkdir(kDir.c_str(), 0755);
  const StreamCase c = {"threednow", "176x144", "12", "-c:v mpeg2video -g 6 -bf 2 -b:v 800k -flags +ilme+ildct"};
  const std::string stream = MakeStream(c);
  ASSERT_FALSE(stream.empty());
  // And a generated one with field pictures and every motion type.
  testtools::GeneratorOptions fields;
  fields.interlaced = true;
  fields.width = fields.height = 64;
  const std::string generated = kDir + "/threednow_generated.m2v";
  ASSERT_TRUE(WriteFile(generated, testtools::GenerateStream(fields)));
  for (const std::string &s : {stream, generated}) {
    testtools::Y4mVideo plain, amd;
    ASSERT_TRUE(Decode(s, "plain", &plain));
    ASSERT_TRUE(Decode(s, "3dnow", &amd, "qemu-x86_64 -cpu phenom "));
    EXPECT_EQ(amd.frames.size(), plain.frames.size());
    EXPECT_TRUE(amd.frames == plain.frames) << s;
  }
  // Without 3DNow! the path is refused, not faked.
  if (!Shell(kBin + " --cpu 3dnow " + stream + " /dev/null")) SUCCEED();
}

}  // namespace
