// dvdgraph end to end: a VOB made by ffmpeg through the registered OVVideo
// library into a YUV4MPEG2 file, against ffmpeg's decode; and sub-picture
// packs in the VOB shown in the pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"
#include "subpicture_writer.h"

namespace {

using testing_dshow::BinDir;
using testing_dshow::TempRegistry;

class VideoDvdgraph : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("filter30", 30);
    ASSERT_FALSE(vob.empty());
    ASSERT_TRUE(vftest::Shell(BinDir() + "/regsvr " + BinDir() + "/" OVVIDEO_LIBRARY));
  }
  bool Run(const std::string &input, const std::string &out, const std::string &options = "") {
    return vftest::Shell(BinDir() + "/dvdgraph '" + input + "' --video '" + out + "' " + options);
  }
  TempRegistry registry;  // the library is registered here only
  std::string vob;
};

TEST_F(VideoDvdgraph, AVobDecodesLikeTheReference) {
  testtools::Y4mVideo ref, yv12, rgb;
  ASSERT_TRUE(vftest::Reference(vob, &ref));
  const std::string out = registry.Dir() + "/yv12.y4m";
  ASSERT_TRUE(Run(vob, out, "--video-format yv12"));
  ASSERT_TRUE(testtools::ReadY4m(out, &yv12));
  ASSERT_EQ(yv12.frames.size(), ref.frames.size());
  testtools::Y4mPsnr p = testtools::ComparePsnr(yv12, ref);
  for (int plane = 0; plane < 3; ++plane) EXPECT_GE(p.average[plane], 50.0) << "plane " << plane;
  EXPECT_GE(p.worst, 45.0) << "frame " << p.worst_frame;

  // The stand-in display has no YUV overlays: RGB 24, turned back into 4:2:0.
  const std::string rgbOut = registry.Dir() + "/rgb.y4m", back = registry.Dir() + "/rgb420.y4m";
  ASSERT_TRUE(Run(vob, rgbOut));
  ASSERT_TRUE(vftest::Shell("ffmpeg -y -loglevel error -i '" + rgbOut + "' -pix_fmt yuv420p -f yuv4mpegpipe '" + back +
                            "'"));
  ASSERT_TRUE(testtools::ReadY4m(back, &rgb));
  ASSERT_EQ(rgb.frames.size(), ref.frames.size());
  p = testtools::ComparePsnr(rgb, ref);
  EXPECT_GE(p.average[0], 45.0);
  EXPECT_GE(p.average[1], 35.0);
  EXPECT_GE(p.average[2], 35.0);
}

// MPEG-1 video in a system stream: PES packets on both roads (one at a time
// and in batches), small pictures that leave room below for the enlarged
// layouts.
TEST_F(VideoDvdgraph, AnMpeg1SystemStreamDecodesLikeTheReference) {
  const std::string stream = vftest::MakeStream(
      "mpeg1.mpg", "-f lavfi -i testsrc2=size=352x240:rate=25 -frames:v 24 -c:v mpeg1video -g 12 -bf 2 -b:v 1M -f mpeg");
  ASSERT_FALSE(stream.empty());
  testtools::Y4mVideo ref;
  ASSERT_TRUE(vftest::Reference(stream, &ref));
  for (const char *batch : {"1", "8"}) {
    SCOPED_TRACE(batch);
    const std::string out = registry.Dir() + "/mpeg1.y4m";
    testtools::Y4mVideo got;
    ASSERT_TRUE(Run(stream, out, std::string("--video-format yv12 --batch ") + batch));
    ASSERT_TRUE(testtools::ReadY4m(out, &got));
    ASSERT_EQ(got.width, 352);
    ASSERT_EQ(got.height, 240);
    ASSERT_EQ(got.frames.size(), ref.frames.size());
    const testtools::Y4mPsnr p = testtools::ComparePsnr(got, ref);
    for (int plane = 0; plane < 3; ++plane) EXPECT_GE(p.average[plane], 50.0) << "plane " << plane;
    EXPECT_GE(p.worst, 45.0) << "frame " << p.worst_frame;
  }
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST_F(VideoDvdgraph, SubpicturePacksInTheVobAreShown) {
  // A unit in palette colour 13 (of the host's palette), stamped 0.9 s
  // into the stream, put in after the VOB's hundredth video pack.
  vftest::SpuImage image;
  image.width = 96;
  image.height = 40;
  image.types.assign(size_t(96) * 40, 1);
  vftest::SpuLayout layout;
  layout.left = 64;
  layout.top = 300;
  layout.colours[1] = 13;
  std::vector<uint8_t> data = ReadBytes(vob);
  host::StreamInfo info;
  vftest::ReadUnits(vob, host::UnitKind::Video, &info);
  const int64_t pts = info.firstScr + 81000;
  std::vector<std::vector<uint8_t>> packs = vftest::PackUnit(vftest::MakeUnit(image, layout), true, pts, 0x20, 1500);
  size_t video = 0, at = 0;
  for (; at + 2048 <= data.size(); at += 2048)
    if (data[at + 17] == 0xE0 && ++video == 100) break;
  at += 2048;
  for (auto &pack : packs) {
    std::copy(data.begin() + long(at) - 2048 + 4, data.begin() + long(at) - 2048 + 10, pack.begin() + 4);  // its SCR
    data.insert(data.begin() + long(at), pack.begin(), pack.end());
    at += 2048;
  }
  const std::string withSub = registry.Dir() + "/sub.vob";
  std::ofstream(withSub, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));

  const std::string out = registry.Dir() + "/sub.y4m";
  ASSERT_TRUE(Run(withSub, out, "--video-format yuy2 --subpicture"));
  std::vector<uint8_t> y4m = ReadBytes(out);
  // 4:2:2 frames: Y, then Cb and Cr of 360 x 480.
  const size_t header = std::string(y4m.begin(), y4m.end()).find('\n') + 1;
  const size_t frame = 6 + 720 * 480 * 2;
  ASSERT_EQ((y4m.size() - header) % frame, 0u);
  const size_t frames = (y4m.size() - header) / frame;
  EXPECT_EQ(frames, 30u);
  auto shows = [&](size_t f, int x, int y) {
    const uint8_t *p = y4m.data() + header + f * frame + 6;
    const uint8_t Y = p[y * 720 + x], Cb = p[720 * 480 + y * 360 + x / 2], Cr = p[720 * 480 * 3 / 2 + y * 360 + x / 2];
    return Y == 140 && Cb == 180 && Cr == 60;
  };
  size_t shown = 0;
  for (size_t f = 0; f < frames; ++f)
    if (shows(f, 100, 320)) {
      ++shown;
      EXPECT_TRUE(shows(f, 64, 300));
      EXPECT_TRUE(shows(f, 159, 339));
      EXPECT_FALSE(shows(f, 100, 340));
    }
  EXPECT_GT(shown, 5u);
  EXPECT_LT(shown, frames);  // not before its time
  EXPECT_FALSE(shows(0, 100, 320));

  // Without --subpicture sub-pictures stay off.
  ASSERT_TRUE(Run(withSub, out, "--video-format yuy2"));
  y4m = ReadBytes(out);
  ASSERT_EQ(y4m.size(), header + frames * frame);
  for (size_t f = 0; f < frames; ++f) EXPECT_FALSE(shows(f, 100, 320)) << f;
}

}  // namespace
