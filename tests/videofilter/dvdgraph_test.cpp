// dvdgraph end to end: VOBs made by ffmpeg through the registered OVVideo
// (and OVAudio) libraries into YUV4MPEG2 and WAVE files, against ffmpeg's
// decode and ffprobe's times; and sub-picture packs in the VOB shown on the
// pictures ffmpeg overlays them on.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ffmpeg_oracle.h"
#include "harness.h"
#include "subpicture_writer.h"

namespace {

using testkit::BinDir;
using testkit::TempRegistry;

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
  // dvdgraph's YV12 pictures of a stream against ffmpeg's decode, which is
  // left in *ref: as many pictures, 50 dB on average, 45 dB in each.
  void ExpectYv12LikeTheReference(const std::string &input, testtools::Y4mVideo *ref) {
    testtools::Y4mVideo yv12;
    ASSERT_TRUE(vftest::Reference(input, ref));
    const std::string out = registry.Dir() + "/yv12.y4m";
    ASSERT_TRUE(Run(input, out, "--video-format yv12"));
    ASSERT_TRUE(testtools::ReadY4m(out, &yv12));
    ASSERT_EQ(yv12.frames.size(), ref->frames.size());
    const testtools::Y4mPsnr p = testtools::ComparePsnr(yv12, *ref);
    for (int plane = 0; plane < 3; ++plane) EXPECT_GE(p.average[plane], 50.0) << "plane " << plane;
    EXPECT_GE(p.worst, 45.0) << "frame " << p.worst_frame;
  }
  TempRegistry registry;  // the library is registered here only
  std::string vob;
};

TEST_F(VideoDvdgraph, AVobDecodesLikeTheReference) {
  testtools::Y4mVideo ref, rgb;
  ExpectYv12LikeTheReference(vob, &ref);
  if (HasFatalFailure()) return;

  // Without --video-format the file takes the decoder's 4:2:0 pictures:
  // the YV12 road, byte for byte.
  const std::string plain = registry.Dir() + "/default.y4m";
  ASSERT_TRUE(Run(vob, plain));
  EXPECT_TRUE(vftest::Shell("cmp -s '" + plain + "' '" + registry.Dir() + "/yv12.y4m'"));

  // RGB 24 when asked for, turned back into 4:2:0.
  const std::string rgbOut = registry.Dir() + "/rgb.y4m", back = registry.Dir() + "/rgb420.y4m";
  ASSERT_TRUE(Run(vob, rgbOut, "--video-format rgb24"));
  ASSERT_TRUE(
      vftest::Shell("ffmpeg -y -loglevel error -i '" + rgbOut + "' -pix_fmt yuv420p -f yuv4mpegpipe '" + back + "'"));
  ASSERT_TRUE(testtools::ReadY4m(back, &rgb));
  ASSERT_EQ(rgb.frames.size(), ref.frames.size());
  const testtools::Y4mPsnr p = testtools::ComparePsnr(rgb, ref);
  EXPECT_GE(p.average[0], 45.0);
  EXPECT_GE(p.average[1], 35.0);
  EXPECT_GE(p.average[2], 35.0);
}

// MPEG-1 video in a system stream: PES packets on both roads (one at a time
// and in batches), small pictures that leave room below for the enlarged
// layouts.
TEST_F(VideoDvdgraph, AnMpeg1SystemStreamDecodesLikeTheReference) {
  const std::string stream = vftest::MakeStream(
      "mpeg1.mpg",
      "-f lavfi -i testsrc2=size=352x240:rate=25 -frames:v 24 -c:v mpeg1video -g 12 -bf 2 -b:v 1M -f mpeg");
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

// Streams that a DVD is not, but players take: pictures so small that one
// pack carries them all (the stream runs on long after its only time stamp),
// and two VOBs one after the other, whose clock starts again in between.
TEST_F(VideoDvdgraph, ManyPicturesInAPackAndVobsOneAfterTheOther) {
  const std::string tiny = vftest::MakeStream(
      "tiny.vob", "-f lavfi -i testsrc2=size=16x16:rate=25 -frames:v 40 -c:v mpeg2video -g 10 -bf 2 -f dvd");
  ASSERT_FALSE(tiny.empty());
  testtools::Y4mVideo ref;
  ExpectYv12LikeTheReference(tiny, &ref);
  EXPECT_EQ(ref.frames.size(), 40u);

  const std::string twice = registry.Dir() + "/twice.vob";
  ASSERT_TRUE(vftest::Shell("cat '" + vob + "' '" + vob + "' > '" + twice + "'"));
  ASSERT_TRUE(vftest::Reference(vob, &ref));
  for (const char *batch : {"1", "8"}) {
    SCOPED_TRACE(batch);
    const std::string out = registry.Dir() + "/twice.y4m";
    testtools::Y4mVideo got, first, second;
    ASSERT_TRUE(Run(twice, out, std::string("--video-format yv12 --batch ") + batch));
    ASSERT_TRUE(testtools::ReadY4m(out, &got));
    ASSERT_EQ(got.frames.size(), 2 * ref.frames.size());
    first = second = got;
    first.frames.resize(ref.frames.size());
    second.frames.erase(second.frames.begin(), second.frames.begin() + long(ref.frames.size()));
    for (const testtools::Y4mVideo *part : {&first, &second}) {
      const testtools::Y4mPsnr p = testtools::ComparePsnr(*part, ref);
      EXPECT_GE(p.worst, 45.0) << "frame " << p.worst_frame;
    }
  }
}

std::vector<uint8_t> ReadBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The frames of a 4:2:2 YUV4MPEG2 file: Y, then Cb and Cr at half width.
std::vector<std::vector<uint8_t>> ReadY4m422(const std::string &path, int width, int height) {
  const std::vector<uint8_t> d = ReadBytes(path);
  std::vector<std::vector<uint8_t>> frames;
  const size_t size = size_t(width) * height * 2;
  size_t at = std::string(d.begin(), d.end()).find('\n');
  if (at == std::string::npos) return frames;
  for (at += 1; at + 6 + size <= d.size(); at += 6 + size)
    frames.emplace_back(d.begin() + long(at + 6), d.begin() + long(at + 6 + size));
  return frames;
}

// A 4:2:0 picture as the packed converter writes it for interlaced video:
// every row but the first and the last becomes avg(row, avg(above, below)),
// avg(a, b) = (a + b + 1) >> 1; chroma likewise on its own rows (clamped at
// the edges), chroma row i / 2 serving luma row i.
std::vector<uint8_t> Blended422(const std::vector<uint8_t> &f, int w, int h) {
  const int cw = w / 2, ch = h / 2;
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  std::vector<uint8_t> out(size_t(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = f[size_t(y) * w + x];
      out[size_t(y) * w + x] =
          uint8_t(y >= 1 && y + 1 < h ? avg(v, avg(f[size_t(y - 1) * w + x], f[size_t(y + 1) * w + x])) : v);
    }
  for (int plane = 0; plane < 2; ++plane) {
    const uint8_t *c = f.data() + size_t(w) * h + size_t(plane) * cw * ch;
    uint8_t *o = out.data() + size_t(w) * h + size_t(plane) * cw * h;
    for (int y = 0; y < h; ++y) {
      const int j = y / 2, above = std::max(j - 1, 0), below = std::min(j + 1, ch - 1);
      for (int x = 0; x < cw; ++x) {
        const int v = c[size_t(j) * cw + x];
        o[size_t(y) * cw + x] =
            uint8_t(y >= 1 && y + 1 < h ? avg(v, avg(c[size_t(above) * cw + x], c[size_t(below) * cw + x])) : v);
      }
    }
  }
  return out;
}

// Interlaced pictures: YV12 is a plain copy of the decoded picture; YUY2
// blends each line with its neighbours. Both against ffmpeg's decode.
TEST_F(VideoDvdgraph, AnInterlacedVobInYv12AndYuy2) {
  const std::string interlaced = vftest::MakeVob("interlaced30", 30, "-flags +ilme+ildct");
  ASSERT_FALSE(interlaced.empty());
  testtools::Y4mVideo ref;
  ExpectYv12LikeTheReference(interlaced, &ref);
  if (HasFatalFailure()) return;
  ASSERT_EQ(ref.frames.size(), 30u);
  const std::string out = registry.Dir() + "/interlaced.y4m";
  ASSERT_TRUE(Run(interlaced, out, "--video-format yuy2"));
  const std::vector<std::vector<uint8_t>> yuy2 = ReadY4m422(out, 720, 480);
  ASSERT_EQ(yuy2.size(), ref.frames.size());
  const size_t luma = 720 * 480;
  for (size_t i = 0; i < yuy2.size(); ++i) {
    const std::vector<uint8_t> want = Blended422(ref.frames[i], 720, 480);
    EXPECT_GE(Psnr(yuy2[i].data(), want.data(), luma), 50.0) << "luma of picture " << i;
    EXPECT_GE(Psnr(yuy2[i].data() + luma, want.data() + luma, luma), 50.0) << "chroma of picture " << i;
  }
}

// Presentation times as ffprobe reads them, in seconds.
std::vector<double> ProbeTimes(const std::string &file, const char *stream) {
  std::string out;
  EXPECT_TRUE(RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                             " -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + file + "'",
                         &out));
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != ',' && line.compare(0, 3, "N/A") != 0) times.push_back(std::stod(line));
  return times;
}

// Start times in seconds of the samples of one stream in a dvdgraph log
// (negative for a sample without times).
std::vector<double> LoggedTimes(const std::string &log, const std::string &label) {
  std::vector<double> times;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    std::string what, index, start;
    words >> what >> index >> start;
    if (what == label) times.push_back(start == "-" ? -1 : std::stod(start) / 1e7);
  }
  return times;
}

// Every picture keeps the stream's own timing: its time from the first
// audio sample is ffprobe's within a frame period, with AC-3, LPCM and
// MPEG audio, interlaced and progressive.
TEST_F(VideoDvdgraph, EveryPictureKeepsItsTimeAgainstTheAudio) {
  ASSERT_TRUE(vftest::Shell(BinDir() + "/regsvr " + BinDir() + "/libOVAudio.so"));
  const struct {
    const char *name, *options;
    double frame;
  } cases[] = {
      {"sync_ac3.vob", "-s 720x480 -r 30000/1001 -flags +ilme+ildct -c:a ac3 -b:a 192k", 1001 / 30000.0},
      {"sync_lpcm.vob", "-s 720x480 -r 30000/1001 -c:a pcm_s16be", 1001 / 30000.0},
      {"sync_mp2.vob", "-s 720x576 -r 25 -flags +ilme+ildct -c:a mp2 -b:a 192k", 0.04},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vob = vftest::MakeStream(
        c.name, std::string("-f lavfi -i testsrc2 -f lavfi -i sine=f=440:r=48000 -t 2 -pix_fmt yuv420p ") + c.options +
                    " -c:v mpeg2video -b:v 5M -g 15 -bf 2 -f dvd");
    ASSERT_FALSE(vob.empty());
    const std::string log = registry.Dir() + "/sync.log", wav = registry.Dir() + "/sync.wav";
    ASSERT_TRUE(
        Run(vob, registry.Dir() + "/sync.y4m", "--video-format yv12 --audio '" + wav + "' --log '" + log + "'"));
    const std::vector<double> video = LoggedTimes(log, "video"), audio = LoggedTimes(log, "audio");
    std::vector<double> wantVideo = ProbeTimes(vob, "v");
    const std::vector<double> wantAudio = ProbeTimes(vob, "a");
    std::sort(wantVideo.begin(), wantVideo.end());
    ASSERT_EQ(video.size(), wantVideo.size());
    ASSERT_FALSE(audio.empty());
    ASSERT_FALSE(wantAudio.empty());
    ASSERT_GE(audio[0], 0);
    for (size_t i = 0; i < video.size(); ++i) {
      ASSERT_GE(video[i], 0) << "picture " << i << " has no time";
      EXPECT_NEAR(video[i] - audio[0], wantVideo[i] - wantAudio[0], c.frame) << "picture " << i;
    }
  }
}

// A unit shown from 34 ms to 228 ms after its time stamp: on the pictures
// ffmpeg overlays it on.
TEST_F(VideoDvdgraph, SubpicturePacksInTheVobAreShown) {
  // A unit in palette colour 13 (of the host's palette), stamped 0.9 s
  // into the stream, put in after the VOB's hundredth video pack.
  testtools::SpuImage image;
  image.width = 96;
  image.height = 40;
  image.types.assign(size_t(96) * 40, 1);
  testtools::SpuLayout layout;
  layout.left = 64;
  layout.top = 300;
  layout.colours[1] = 13;
  layout.startDelay = 3;
  layout.stopDelay = 20;
  std::vector<uint8_t> data = ReadBytes(vob);
  host::StreamInfo info;
  vftest::ReadUnits(vob, host::UnitKind::Video, &info);
  const int64_t pts = info.firstScr + 81000;
  std::vector<std::vector<uint8_t>> packs =
      testtools::PackUnit(testtools::MakeUnit(image, layout), true, pts, 0x20, 1500);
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
  // ffmpeg's pictures with the sub-picture overlaid differ from its plain
  // decode where the unit lies.
  const std::string overlaid = registry.Dir() + "/overlaid.gray", plain = registry.Dir() + "/plain.gray";
  ASSERT_TRUE(vftest::Shell("ffmpeg -y -loglevel error -i '" + withSub +
                            "' -filter_complex '[0:v][0:s]overlay' -fps_mode passthrough -f rawvideo -pix_fmt gray '" +
                            overlaid + "' && ffmpeg -y -loglevel error -i '" + withSub +
                            "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray '" + plain + "'"));
  const std::vector<uint8_t> a = ReadBytes(overlaid), b = ReadBytes(plain);
  ASSERT_EQ(a.size(), frames * 720 * 480);
  ASSERT_EQ(b.size(), a.size());
  size_t shown = 0;
  for (size_t f = 0; f < frames; ++f) {
    const size_t probe = f * 720 * 480 + 320 * 720 + 100;
    EXPECT_EQ(shows(f, 100, 320), a[probe] != b[probe]) << "picture " << f;
    if (shows(f, 100, 320)) {
      ++shown;
      EXPECT_TRUE(shows(f, 64, 300));
      EXPECT_TRUE(shows(f, 159, 339));
      EXPECT_FALSE(shows(f, 100, 340));
    }
  }
  EXPECT_EQ(shown, 5u);

  // Without --subpicture sub-pictures stay off.
  ASSERT_TRUE(Run(withSub, out, "--video-format yuy2"));
  y4m = ReadBytes(out);
  ASSERT_EQ(y4m.size(), header + frames * frame);
  for (size_t f = 0; f < frames; ++f) EXPECT_FALSE(shows(f, 100, 320)) << f;
}

// A stream whose field order changes (two encodes joined, top field first
// then bottom field first) is marked mixed by both writers, as its header
// alone cannot say which pictures are which.
TEST_F(VideoDvdgraph, BothWritersMarkAFieldOrderThatChangesAsMixed) {
  const std::string dir = registry.Dir(), es = dir + "/joined.m2v", muxed = dir + "/joined.mpg";
  for (const char *top : {"1", "0"})
    ASSERT_TRUE(
        vftest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 6 "
                      "-threads 1 -c:v mpeg2video -flags +ilme+ildct -top " +
                      std::string(top) + " -f mpeg2video - >> '" + es + "'"));
  ASSERT_TRUE(vftest::Shell("ffmpeg -v error -y -i '" + es + "' -c copy -f dvd '" + muxed + "'"));
  const std::string m2vdec = dir + "/m2vdec.y4m", dvdgraph = dir + "/dvdgraph.y4m";
  ASSERT_TRUE(vftest::Shell(BinDir() + "/m2vdec '" + es + "' '" + m2vdec + "'"));
  ASSERT_TRUE(Run(muxed, dvdgraph));
  for (const std::string &file : {m2vdec, dvdgraph}) {
    std::ifstream f(file, std::ios::binary);
    std::string line;
    std::getline(f, line);
    EXPECT_NE(line.find(" Im "), std::string::npos) << file << ": " << line;
  }
  // Standard output cannot be mended: it keeps the first picture's order.
  std::string out;
  ASSERT_TRUE(RunCommand(BinDir() + "/dvdgraph '" + muxed + "' --video - --video-format yv12 | head -c 200", &out));
  EXPECT_NE(out.find(" It "), std::string::npos) << out.substr(0, 80);
}

// The YUV4MPEG2 header players read the picture by: the field order, the
// sample aspect and the chroma siting, from m2vdec (the elementary stream)
// and dvdgraph (the stream multiplexed) alike, as ffmpeg writes them for the
// same stream and as ffprobe reads them back.
TEST_F(VideoDvdgraph, BothWritersGiveTheHeaderPlayersRead) {
  struct Case {
    const char *name;
    const char *video;   // ffmpeg's options for the video
    const char *format;  // of the multiplexed stream
  } cases[] = {
      {"mpeg1", "-s 352x240 -c:v mpeg1video", "mpeg"},
      {"4x3", "-s 720x480 -c:v mpeg2video -aspect 4:3", "dvd"},
      {"16x9pal", "-s 720x576 -r 25 -c:v mpeg2video -aspect 16:9", "dvd"},
      {"topfirst", "-s 720x480 -c:v mpeg2video -aspect 16:9 -flags +ilme+ildct -top 1", "dvd"},
      {"bottomfirst", "-s 720x576 -r 25 -c:v mpeg2video -aspect 4:3 -flags +ilme+ildct -top 0", "dvd"},
  };
  auto header = [](const std::string &file) {
    std::ifstream f(file, std::ios::binary);
    std::string line;
    std::getline(f, line);
    return line;
  };
  // The I, A and C parameters of a header line.
  auto shown = [](const std::string &line) {
    std::istringstream words(line);
    std::string w, out;
    while (words >> w)
      if (w[0] == 'I' || w[0] == 'A' || w[0] == 'C') out += w + " ";
    return out;
  };
  auto probe = [](const std::string &file) {
    std::string out;
    RunCommand(
        "ffprobe -v error -select_streams v -show_entries stream=field_order,sample_aspect_ratio -of "
        "default=nw=1 '" +
            file + "'",
        &out);
    return out;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string es = registry.Dir() + "/" + c.name + ".m2v", muxed = registry.Dir() + "/" + c.name + ".mpg";
    ASSERT_TRUE(vftest::Shell("ffmpeg -v error -y -f lavfi -i testsrc=rate=30000/1001 -frames:v 6 -threads 1 " +
                              std::string(c.video) + " -f mpeg2video '" + es + "'"));
    ASSERT_TRUE(vftest::Shell("ffmpeg -v error -y -i '" + es + "' -c copy -f " + c.format + " '" + muxed + "'"));
    const std::string reference = registry.Dir() + "/ref.y4m", m2vdec = registry.Dir() + "/m2vdec.y4m",
                      dvdgraph = registry.Dir() + "/dvdgraph.y4m";
    ASSERT_TRUE(
        vftest::Shell("ffmpeg -v error -y -i '" + es + "' -fps_mode passthrough -f yuv4mpegpipe '" + reference + "'"));
    ASSERT_TRUE(vftest::Shell(BinDir() + "/m2vdec '" + es + "' '" + m2vdec + "'"));
    ASSERT_TRUE(Run(muxed, dvdgraph));
    const std::string want = shown(header(reference));
    EXPECT_EQ(shown(header(m2vdec)), want);
    EXPECT_EQ(shown(header(dvdgraph)), want);
    // ffprobe: MPEG-1 has no field order of its own, which y4m calls progressive.
    std::string source = probe(es);
    if (std::string(c.name) == "mpeg1") source.replace(source.find("unknown"), 7, "progressive");
    EXPECT_EQ(probe(m2vdec), source);
    EXPECT_EQ(probe(dvdgraph), source);
  }
}

// A stream the decoder does not take says what it is.
TEST_F(VideoDvdgraph, AFourTwoTwoStreamIsNamed) {
  const std::string vob = vftest::MakeStream(
      "c422.vob",
      "-f lavfi -i testsrc=size=352x240:rate=25 -frames:v 4 -threads 1 -c:v mpeg2video -pix_fmt yuv422p -f dvd");
  ASSERT_FALSE(vob.empty());
  std::string out;
  EXPECT_FALSE(RunCommand(BinDir() + "/dvdgraph '" + vob + "' --video '" + registry.Dir() + "/c422.y4m'", &out));
  EXPECT_NE(out.find("the video is 4:2:2 (it decodes 4:2:0)"), std::string::npos) << out;
}

}  // namespace
