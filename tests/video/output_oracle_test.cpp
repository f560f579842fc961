// Decoded and converted pictures against an independent reference: m2vdec's
// RGB 24 output of a stream beside the ffmpeg command line's own decoding and
// conversion of it (BT.601, 4:2:0 chroma shared by row pairs), and its YV12
// output beside ffmpeg's 4:2:0 planes.
//
// The bar: at least 45 dB on average and 40 dB in every picture. The decoder
// alone is within 50 dB of the reference in every plane; the conversion
// magnifies chroma differences up to twice (Cb to blue, 2.018) and the 16-bit
// fixed point loses up to three levels a channel. Measured: 58 to 60 dB. A
// chroma row paired with the wrong luma rows gives 25 dB on these pictures,
// interlaced pictures blended against an unblended reference 29 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ffmpeg_oracle.h"

namespace {

const std::string kBin = OV_BINARY_DIR "/bin/m2vdec";
const std::string kDir = OV_BINARY_DIR "/tests/video_output_oracle";

bool Shell(const std::string &command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }
bool Have(const std::string &tool) { return Shell("command -v " + tool); }

std::vector<unsigned char> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

struct Psnr {
  double average = 0, worst = 99;
  size_t frames = 0;
};

Psnr Compare(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b, size_t frame_bytes) {
  Psnr p;
  if (a.size() != b.size() || a.empty() || a.size() % frame_bytes) return p;
  p.frames = a.size() / frame_bytes;
  double sum = 0;
  for (size_t f = 0; f < p.frames; f++) {
    double se = 0;
    for (size_t i = f * frame_bytes; i < (f + 1) * frame_bytes; i++) se += (a[i] - b[i]) * (a[i] - b[i]);
    const double db = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * frame_bytes / se);
    sum += db;
    p.worst = std::min(p.worst, db);
  }
  p.average = sum / p.frames;
  return p;
}

struct OracleCase {
  const char *name;
  int width, height;
  const char *encoder;
};

const OracleCase kCases[] = {
    {"mpeg2_progressive", 352, 288, "-c:v mpeg2video -g 15 -bf 2 -b:v 3M"},
    {"mpeg1", 352, 288, "-c:v mpeg1video -g 15 -bf 2 -b:v 1500k"},
    {"mpeg2_odd_size", 350, 200, "-c:v mpeg2video -g 15 -bf 2 -b:v 1M"},
    // 24-bit RGB takes interlaced pictures as they are: only YUY2 and
    // 16-bit RGB blend lines.
    {"mpeg2_interlaced", 352, 288, "-c:v mpeg2video -g 15 -bf 2 -b:v 3M -flags +ilme+ildct"},
};
void PrintTo(const OracleCase &c, std::ostream *os) { *os << c.name; }

class OutputOracle : public ::testing::TestWithParam<OracleCase> {
 protected:
  void SetUp() override {
    if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    mkdir(kDir.c_str(), 0755);
  }
};

TEST_P(OutputOracle, Rgb24CloseToTheReference) {
  const OracleCase &c = GetParam();
  const std::string base = kDir + "/" + c.name;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  ASSERT_TRUE(Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=" + size +
                    ":rate=25 -frames:v 12 -pix_fmt yuv420p " + c.encoder + " " FFMPEG_SAME_BYTES " " + base + ".m2v"));
  ASSERT_TRUE(Shell("ffmpeg -y -loglevel error -i " + base + ".m2v -fps_mode passthrough -f rawvideo -pix_fmt bgr24 " +
                    base + ".ref.bgr"));
  ASSERT_TRUE(Shell(kBin + " " + base + ".m2v " + base + ".bgr --format rgb24"));
  const size_t frame = static_cast<size_t>(c.width) * c.height * 3;
  const Psnr p = Compare(ReadFile(base + ".bgr"), ReadFile(base + ".ref.bgr"), frame);
  ASSERT_EQ(p.frames, 12u);
  EXPECT_GE(p.average, 45.0);
  EXPECT_GE(p.worst, 40.0);
}

INSTANTIATE_TEST_SUITE_P(Streams, OutputOracle, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OracleCase> &i) { return std::string(i.param.name); });

// YV12 holds Y, then Cr, then Cb: with the chroma planes swapped back it is
// the reference's 4:2:0 picture.
TEST(OutputOracleYv12, PlanesInYv12Order) {
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  mkdir(kDir.c_str(), 0755);
  const std::string base = kDir + "/yv12";
  ASSERT_TRUE(
      Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 "
            "-pix_fmt yuv420p -c:v mpeg2video -g 6 -bf 2 " FFMPEG_SAME_BYTES " " +
            base + ".m2v"));
  ASSERT_TRUE(Shell("ffmpeg -y -loglevel error -i " + base +
                    ".m2v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + base + ".ref.yuv"));
  ASSERT_TRUE(Shell(kBin + " " + base + ".m2v " + base + ".yv12 --format yv12"));
  std::vector<unsigned char> got = ReadFile(base + ".yv12");
  const size_t luma = 176 * 144, chroma = luma / 4, frame = luma + 2 * chroma;
  ASSERT_EQ(got.size(), 8 * frame);
  for (size_t f = 0; f < 8; f++) {
    auto cr = got.begin() + f * frame + luma;
    std::swap_ranges(cr, cr + chroma, cr + chroma);
  }
  const Psnr p = Compare(got, ReadFile(base + ".ref.yuv"), frame);
  EXPECT_GE(p.average, 50.0);
  EXPECT_GE(p.worst, 45.0);
}

}  // namespace
