// dvdgraph and m2vdec on streams that are not a clean DVD, made by ffmpeg
// and mpeg2enc: pictures larger than the input buffer, soft telecine,
// a picture size that changes, damaged data. Against ffmpeg's decode and
// ffprobe's picture times.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ffmpeg_oracle.h"
#include "harness.h"
#include "ovvideo.h"
#include "run_program.h"
#include "sink.h"

namespace {

using testkit::BinDir;
using testkit::TempRegistry;

class StreamCases : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(vftest::Shell(BinDir() + "/regsvr " + BinDir() + "/" OVVIDEO_LIBRARY));
  }
  testtools::ProgramResult Dvdgraph(const std::vector<std::string> &args) {
    testtools::RunOptions o;
    o.environment = {{"OV_REGISTRY", registry.Path()}, {"OV_SCREEN_BACKEND", "headless"}};
    return testtools::RunProgram(BinDir() + "/dvdgraph", args, o);
  }
  std::string Out(const std::string &name) const { return registry.Dir() + "/" + name; }
  TempRegistry registry;  // the library is registered here only
};

std::vector<BYTE> ReadFile(const std::string &path);
std::vector<size_t> PictureStarts(const std::vector<BYTE> &d);

// Every picture of `got` against ffmpeg's decode of `stream`: as many, and
// 50 dB or better each.
void ExpectLikeTheReference(const std::string &stream, const std::string &got) {
  testtools::Y4mVideo ref, video;
  ASSERT_TRUE(vftest::Reference(stream, &ref));
  ASSERT_TRUE(testtools::ReadY4m(got, &video));
  ASSERT_EQ(video.frames.size(), ref.frames.size());
  const testtools::Y4mPsnr p = testtools::ComparePsnr(video, ref);
  EXPECT_GE(p.worst, 50.0) << "picture " << p.worst_frame;
}

// Pictures of several hundred kilobytes, then of two megabytes: more than
// a decode step of a batch used to wait for, more than the input buffer
// first holds. Both roads decode each picture whole.
TEST_F(StreamCases, PicturesLargerThanTheInputBufferDecodeWhole) {
  const struct {
    const char *name, *source;
    int frames;
  } cases[] = {
      {"large480.vob", "testsrc2=size=720x480:rate=30000/1001", 4},
      {"large1080.vob", "testsrc2=size=1920x1080:rate=30000/1001", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vob = vftest::MakeStream(
        c.name, std::string("-f lavfi -i ") + c.source + " -vf noise=alls=30:allf=t -frames:v " +
                    std::to_string(c.frames) + " -threads 1 -c:v mpeg2video -q:v 1 -qmin 1 -g 4 -bf 1 -f dvd");
    ASSERT_FALSE(vob.empty());
    for (const char *batch : {"1", "8"}) {
      SCOPED_TRACE(batch);
      const std::string out = Out("large.y4m");
      const testtools::ProgramResult r = Dvdgraph({vob, "--video", out, "--video-format", "yv12", "--batch", batch});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      ExpectLikeTheReference(vob, out);
    }
  }
}

// Two streams of different picture sizes one after the other: the filter
// delivers each picture in its own size, with the new type on the first
// sample of the second size and the size event; a YUV4MPEG2 file cannot
// follow, so dvdgraph and m2vdec end it at the change and fail, naming it.
TEST_F(StreamCases, APictureSizeChangeEndsTheY4mOutput) {
  const struct { int w1, h1, w2, h2; } cases[] = {{352, 240, 720, 480}, {720, 480, 352, 240}};
  for (const auto &c : cases) {
    const std::string first = std::to_string(c.w1) + "x" + std::to_string(c.h1),
                      second = std::to_string(c.w2) + "x" + std::to_string(c.h2);
    SCOPED_TRACE(first + " then " + second);
    std::string parts[2];
    for (int i = 0; i < 2; ++i) {
      parts[i] = vftest::MakeStream("size" + (i ? second : first) + ".m2v",
                                    "-f lavfi -i testsrc2=size=" + (i ? second : first) +
                                        ":rate=30000/1001 -frames:v 6 -threads 1 -c:v mpeg2video -g 6 -bf 2 "
                                        "-f mpeg2video");
      ASSERT_FALSE(parts[i].empty());
    }
    const std::string both = vftest::Dir() + "/size" + first + "_" + second + ".m2v";
    ASSERT_TRUE(vftest::Shell("cat '" + parts[0] + "' '" + parts[1] + "' > '" + both + ".part' && mv '" + both +
                              ".part' '" + both + "'"));
    const std::string vob =
        vftest::MakeStream("size" + first + "_" + second + ".vob", "-fflags +genpts -i '" + both + "' -c copy -f dvd");
    ASSERT_FALSE(vob.empty());
    const std::string message = "the picture size changes from " + first + " to " + second + " after picture 6";

    const std::string out = Out("size.y4m");
    testtools::ProgramResult r = Dvdgraph({vob, "--video", out, "--video-format", "yv12"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    ExpectLikeTheReference(parts[0], out);
    r = testtools::RunProgram(BinDir() + "/m2vdec", {both, out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    ExpectLikeTheReference(parts[0], out);

    for (bool batches : {false, true}) {
      SCOPED_TRACE(batches ? "batches" : "samples");
      const std::vector<vftest::Unit> units = vftest::ReadUnits(vob, host::UnitKind::Video);
      vftest::DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_YV12},
                             {host::VideoFrameType(MEDIASUBTYPE_YV12, c.w1, c.h1, 333667)});
      ASSERT_TRUE(g.Connected());
      ASSERT_EQ(g.Run(), S_OK);
      for (size_t i = 0; i < units.size(); i += batches ? 8 : 1) {
        LONG done = 0;
        ASSERT_EQ(batches ? g.PushBatch(units, i, 8, i == 0, &done) : g.Push(units[i], i == 0), S_OK);
      }
      ASSERT_EQ(g.EndOfStream(), S_OK);
      std::vector<vftest::Frame> frames = g.sink->Records();
      ASSERT_EQ(frames.size(), 12u);
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, i < 6 ? c.w1 : c.w2) << i;
        EXPECT_EQ(std::abs(frames[i].height), i < 6 ? c.h1 : c.h2) << i;
      }
      const std::vector<vftest::Frame> tail(frames.begin() + 6, frames.end());
      frames.resize(6);
      testtools::Y4mVideo ref[2];
      ASSERT_TRUE(vftest::Reference(parts[0], &ref[0]));
      ASSERT_TRUE(vftest::Reference(parts[1], &ref[1]));
      EXPECT_GE(testtools::ComparePsnr(vftest::FromYv12(frames, c.w1, c.h1), ref[0]).worst, 50.0);
      EXPECT_GE(testtools::ComparePsnr(vftest::FromYv12(tail, c.w2, c.h2), ref[1]).worst, 50.0);
      int sized = 0;
      for (const vftest::Event &e : g.EventsWithParameters())
        if (e.code == EC_USER + 1 && e.param1 == LONG_PTR(c.h2 << 16 | c.w2)) ++sized;
      EXPECT_EQ(sized, 1);
    }
  }
}

// Display times in seconds as ffprobe reads them (best effort), the
// pictures without one left out; and the picture types in display order.
std::vector<double> ProbeTimes(const std::string &file, std::string *types = nullptr) {
  std::string out;
  EXPECT_TRUE(
      RunCommand("ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time,pict_type "
                 "-of csv=p=0 '" +
                     file + "'",
                 &out));
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    if (types) *types += line[comma + 1];
    if (line.compare(0, 3, "N/A") != 0) times.push_back(std::stod(line));
  }
  return times;
}

// Start times in seconds of the video samples in a dvdgraph log.
std::vector<double> LoggedTimes(const std::string &log) {
  std::vector<double> times;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    std::string what, index, start;
    words >> what >> index >> start;
    if (what == "video") times.push_back(start == "-" ? -1 : std::stod(start) / 1e7);
  }
  return times;
}

// Soft telecine: pictures stamped only where a GOP starts run on by their
// own durations, three fields with repeat_first_field, and in a progressive
// sequence two or three frames with repeat_first_field and top_field_first.
// Every picture's time is ffprobe's, to a millisecond.
TEST_F(StreamCases, RepeatedFieldsAndFramesLengthenTheirPictures) {
  if (!vftest::Shell("command -v mpeg2enc && command -v mplex")) GTEST_SKIP() << "mjpegtools is not installed";
  // 3:2 pulldown of film by mpeg2enc, in a VOB by mplex (which stamps the I pictures only).
  const std::string film = vftest::MakeStream(
      "film.y4m", "-f lavfi -i testsrc2=size=720x480:rate=24000/1001 -frames:v 12 -pix_fmt yuv420p -f yuv4mpegpipe");
  ASSERT_FALSE(film.empty());
  const std::string vob = vftest::Dir() + "/pulldown.vob";
  ASSERT_TRUE(vftest::Shell("mpeg2enc -f 8 -p -q 6 -R 2 -G 6 -g 6 -o '" + vob + ".m2v' < '" + film +
                            "' && mplex -f 8 -o '" + vob + ".part' '" + vob + ".m2v' && mv '" + vob + ".part' '" + vob +
                            "'"));
  const std::string out = Out("pulldown.y4m"), log = Out("pulldown.log");
  const testtools::ProgramResult r = Dvdgraph({vob, "--video", out, "--video-format", "yv12", "--log", log});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ExpectLikeTheReference(vob, out);
  const std::vector<double> want = ProbeTimes(vob), got = LoggedTimes(log);
  ASSERT_GE(want.size(), 11u);
  ASSERT_GE(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i] - got[0], want[i] - want[0], 0.001) << "picture " << i;

  // Frames of a progressive sequence shown twice or three times: an
  // ffmpeg stream with repeat_first_field (and top_field_first) set on
  // every second and third picture, stamped on its I pictures only.
  const std::string base =
      vftest::MakeStream("progressive.m2v",
                         "-f lavfi -i testsrc2=size=176x144:rate=30000/1001 -frames:v 12 -threads 1 -c:v mpeg2video "
                         "-g 6 -bf 2 -f mpeg2video");
  ASSERT_FALSE(base.empty());
  std::vector<BYTE> data = ReadFile(base);
  int pictures = 0;
  for (size_t i = 0; i + 8 < data.size(); ++i)
    if (!data[i] && !data[i + 1] && data[i + 2] == 1 && data[i + 3] == 0xB5 && data[i + 4] >> 4 == 8) {
      // The byte of top_field_first (bit 7) and repeat_first_field (bit 1).
      if (pictures % 3 == 1) data[i + 7] |= 0x02;
      if (pictures % 3 == 2) data[i + 7] |= 0x82;
      ++pictures;
    }
  ASSERT_EQ(pictures, 12);
  const std::string repeated = vftest::Dir() + "/repeated.m2v";
  std::ofstream(repeated, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
  std::string types;
  const std::vector<double> times = ProbeTimes(repeated, &types);
  std::vector<double> iTimes;
  for (size_t i = 0; i < types.size() && i < times.size(); ++i)
    if (types[i] == 'I') iTimes.push_back(times[i]);
  std::vector<vftest::Unit> units = vftest::CutPictures(repeated);
  ASSERT_EQ(units.size(), 12u);
  size_t stamped = 0;
  for (vftest::Unit &u : units) {
    const std::vector<size_t> at = PictureStarts(u.data);
    if (at.empty() || ((u.data[at[0] + 5] >> 3) & 7) != 1 || stamped == iTimes.size()) continue;
    u.timed = true;
    u.start = REFERENCE_TIME(iTimes[stamped++] * 1e7 + 0.5);
  }
  ASSERT_GE(stamped, 2u);
  vftest::DecoderGraph g(vftest::ElementaryType(repeated, true), {MEDIASUBTYPE_YV12},
                         {host::VideoFrameType(MEDIASUBTYPE_YV12, 176, 144, 333667)});
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  const std::vector<vftest::Frame> frames = g.sink->Records();
  ASSERT_EQ(frames.size(), 12u);
  ASSERT_GE(times.size(), 11u);
  for (size_t i = 0; i < times.size(); ++i) {
    ASSERT_TRUE(frames[i].timed) << i;
    EXPECT_NEAR(double(frames[i].start) / 1e7, times[i], 0.001) << "picture " << i;
  }
}

std::vector<BYTE> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An elementary stream in samples of `size` bytes.
std::vector<vftest::Unit> Samples(const std::vector<BYTE> &data, size_t size) {
  std::vector<vftest::Unit> units;
  for (size_t at = 0; at < data.size(); at += size) {
    vftest::Unit u;
    u.data.assign(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + size)));
    units.push_back(std::move(u));
  }
  return units;
}

// Picture starts (00 00 01 00) of an elementary stream.
std::vector<size_t> PictureStarts(const std::vector<BYTE> &d) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= d.size(); ++i)
    if (!d[i] && !d[i + 1] && d[i + 2] == 1 && !d[i + 3]) at.push_back(i);
  return at;
}

// A picture far larger than any of its size can be (1.2 MB of garbage in a
// 176x144 picture) is dropped on both roads, with a stream error, and the
// input buffer does not grow for it beyond what a whole picture may need.
TEST(InputBuffer, APictureLargerThanItsSizeAllowsIsDropped) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string base =
      vftest::MakeStream("oversize.m2v",
                         "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 4 -threads 1 -c:v mpeg2video -g 1 "
                         "-f mpeg2video");
  ASSERT_FALSE(base.empty());
  testtools::Y4mVideo ref;
  ASSERT_TRUE(vftest::Reference(base, &ref));
  ASSERT_EQ(ref.frames.size(), 4u);
  std::vector<BYTE> data = ReadFile(base);
  const std::vector<size_t> pictures = PictureStarts(data);
  ASSERT_EQ(pictures.size(), 4u);
  data.insert(data.begin() + long(pictures[2]) + 64, 1200000, 0xFF);
  const std::vector<vftest::Unit> units = Samples(data, 2048);
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "batches" : "samples");
    vftest::DecoderGraph g(vftest::ElementaryType(base, true), {MEDIASUBTYPE_YV12},
                           {host::VideoFrameType(MEDIASUBTYPE_YV12, 176, 144, 400000)});
    ASSERT_TRUE(g.Connected());
    ASSERT_EQ(g.Run(), S_OK);
    for (size_t i = 0; i < units.size(); i += batches ? 8 : 1) {
      LONG done = 0;
      ASSERT_EQ(batches ? g.PushBatch(units, i, 8, i == 0, &done) : g.Push(units[i], i == 0), S_OK);
    }
    ASSERT_EQ(g.EndOfStream(), S_OK);
    EXPECT_LE(g.filter->Input().capacity, size_t(1) << 21);
    testtools::Y4mVideo got = vftest::FromYv12(g.sink->Records(), 176, 144), want;
    want.width = 176;
    want.height = 144;
    for (int i : {0, 1, 3}) want.frames.push_back(ref.frames[size_t(i)]);
    ASSERT_EQ(got.frames.size(), want.frames.size());
    EXPECT_GE(testtools::ComparePsnr(got, want).worst, 50.0);
    int overflows = 0;
    for (const vftest::Event &e : g.EventsWithParameters())
      if (e.code == EC_STREAM_ERROR_STILLPLAYING && e.param1 == VFW_E_BUFFER_OVERFLOW && e.param2 == 0) ++overflows;
    EXPECT_EQ(overflows, 1);
  }
}

// Damage the filter conceals is told to the graph, one event per picture
// and kind (param2), and m2vdec sums it up in one line; a clean stream
// raises none. Each case damages an ffmpeg stream (I B B P..., open GOPs):
// eight bytes that do not decode in a slice of the fifth picture, a broken
// link in the second GOP (its two leading B pictures lose their forward
// reference), a picture type that is none in the first B picture's header.
TEST(StreamErrors, ConcealedDamageIsReportedOncePerPicture) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string base =
      vftest::MakeStream("damage.m2v",
                         "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 12 -threads 1 -c:v mpeg2video -g 6 -bf 2 "
                         "-f mpeg2video");
  ASSERT_FALSE(base.empty());
  const std::vector<BYTE> clean = ReadFile(base);
  const std::vector<size_t> pictures = PictureStarts(clean);
  ASSERT_EQ(pictures.size(), 12u);
  auto find = [&](BYTE code, size_t from) {
    for (size_t i = from; i + 4 <= clean.size(); ++i)
      if (!clean[i] && !clean[i + 1] && clean[i + 2] == 1 && clean[i + 3] == code) return i;
    return clean.size();
  };
  auto type = [&](size_t picture) { return (clean[pictures[picture] + 5] >> 3) & 7; };
  const struct {
    const char *name;
    LONG kind;
    int events;
  } cases[] = {{"clean", 0, 0},
               {"slice", OVVIDEO_STREAM_ERROR_SLICES, 1},
               {"broken link", OVVIDEO_STREAM_ERROR_NO_REFERENCE, 2},
               {"picture type", OVVIDEO_STREAM_ERROR_NO_HEADER, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BYTE> data = clean;
    if (c.kind == OVVIDEO_STREAM_ERROR_SLICES) {
      const size_t slice = find(0x01, pictures[4]);
      std::fill(data.begin() + long(slice) + 6, data.begin() + long(slice) + 14, 0xFF);
    } else if (c.kind == OVVIDEO_STREAM_ERROR_NO_REFERENCE) {
      const size_t gop = find(0xB8, pictures[1]);
      ASSERT_LT(gop, pictures[11]);
      data[gop + 7] |= 0x20;  // broken_link
    } else if (c.kind == OVVIDEO_STREAM_ERROR_NO_HEADER) {
      size_t b = 1;
      while (type(b) != 3) ++b;
      data[pictures[b] + 5] &= 0xC7;  // picture_coding_type 0
    }
    const std::string path = vftest::Dir() + "/damaged.m2v";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));

    vftest::DecoderGraph g(vftest::ElementaryType(base, true), {MEDIASUBTYPE_YV12},
                           {host::VideoFrameType(MEDIASUBTYPE_YV12, 176, 144, 400000)});
    ASSERT_TRUE(g.Connected());
    ASSERT_EQ(g.Run(), S_OK);
    const std::vector<vftest::Unit> units = Samples(data, 2048);
    for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
    ASSERT_EQ(g.EndOfStream(), S_OK);
    int matching = 0, others = 0;
    for (const vftest::Event &e : g.EventsWithParameters()) {
      if (e.code != EC_STREAM_ERROR_STILLPLAYING) continue;
      EXPECT_EQ(e.param1, E_FAIL);
      ++(e.param2 == c.kind ? matching : others);
    }
    EXPECT_EQ(matching, c.events);
    EXPECT_EQ(others, 0);

    const testtools::ProgramResult r =
        testtools::RunProgram(BinDir() + "/m2vdec", {path, vftest::Dir() + "/damaged.y4m"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("stream errors") != std::string::npos, c.events > 0) << r.err;
  }
}

}  // namespace
