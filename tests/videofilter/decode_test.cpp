// DVD packs and elementary streams through the filter on both roads,
// against ffmpeg's decode: discontinuities, flushing, the end of the stream,
// quality control, captions, time stamps and the frame-rate measurement.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "harness.h"
#include "mpeg_generator.h"
#include "sink.h"
#include "stream_state.h"

namespace {

using vftest::DecoderGraph;
using vftest::Frame;
using vftest::Unit;

const int kFrames = 30;
const REFERENCE_TIME kNtsc = 333667;

class VobDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("filter30", kFrames);
    ASSERT_FALSE(vob.empty());
    units = vftest::ReadUnits(vob, host::UnitKind::Video);
    ASSERT_GT(units.size(), 100u);
    ASSERT_TRUE(vftest::Reference(vob, &ref));
    ASSERT_EQ(ref.frames.size(), size_t(kFrames));
  }

  // A graph whose sink takes YV12 only, through its own proposal.
  std::unique_ptr<DecoderGraph> Graph() {
    auto g = std::make_unique<DecoderGraph>(
        vftest::VobType(vob), std::vector<GUID>{MEDIASUBTYPE_YV12},
        std::vector<CMediaType>{host::VideoFrameType(MEDIASUBTYPE_YV12, 720, 480, kNtsc)});
    EXPECT_TRUE(g->Connected());
    return g;
  }

  void PushAll(DecoderGraph &g, bool discontinuity = true) {
    for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], discontinuity && i == 0), S_OK);
  }

  // Each frame against the reference frame it should be, 45 dB or better.
  void ExpectFrames(const std::vector<Frame> &frames, const std::vector<int> &which) {
    ASSERT_EQ(frames.size(), which.size());
    testtools::Y4mVideo got = vftest::FromYv12(frames, 720, 480), want;
    want.width = 720;
    want.height = 480;
    for (int i : which) want.frames.push_back(ref.frames[size_t(i)]);
    const testtools::Y4mPsnr p = testtools::ComparePsnr(got, want);
    for (int plane = 0; plane < 3; ++plane) EXPECT_GE(p.average[plane], 50.0) << "plane " << plane;
    EXPECT_GE(p.worst, 45.0) << "frame " << p.worst_frame;
  }

  static std::vector<int> Range(int from, int to) {
    std::vector<int> r;
    for (int i = from; i < to; ++i) r.push_back(i);
    return r;
  }

  std::string vob;
  std::vector<Unit> units;
  testtools::Y4mVideo ref;
};

TEST_F(VobDecode, PacksOneByOneMatchTheReferenceAndTheEndCompletes) {
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  PushAll(*g);
  ASSERT_EQ(g->EndOfStream(), S_OK);
  const std::vector<Frame> frames = g->sink->Records();
  ExpectFrames(frames, Range(0, kFrames));
  EXPECT_EQ(g->sink->m_eos.load(), 1);
  const std::vector<LONG> events = g->Events();
  EXPECT_NE(std::find(events.begin(), events.end(), EC_COMPLETE), events.end());
  EXPECT_EQ(std::count(events.begin(), events.end(), EC_STREAM_ERROR_STILLPLAYING), 0);
  // Every picture, the drained last reference too, keeps the stream's time
  // stamp (ffmpeg's pictures follow each other by 3003 ticks from the first
  // pack's), a frame long; only the first follows a break.
  ASSERT_TRUE(units[0].timed);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].timed) << i;
    EXPECT_TRUE(frames[i].sync);
    EXPECT_EQ(frames[i].discontinuity, i == 0) << i;
    EXPECT_NEAR(double(frames[i].start), double(units[0].start) + double(i) * 3003 * 1000 / 9, 1.0) << i;
    EXPECT_EQ(frames[i].stop - frames[i].start, kNtsc);
  }
}

TEST_F(VobDecode, BatchesMatchTheReference) {
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  for (size_t i = 0; i < units.size(); i += 8) {
    LONG done = 0;
    ASSERT_EQ(g->PushBatch(units, i, 8, i == 0, &done), S_OK);
    EXPECT_EQ(done, LONG(std::min<size_t>(8, units.size() - i)));
  }
  ASSERT_EQ(g->EndOfStream(), S_OK);
  ExpectFrames(g->sink->Records(), Range(0, kFrames));

  // A batch ends at a sample it cannot read: two of three counted.
  Unit garbage;
  garbage.data.assign(2048, 0x47);
  std::vector<Unit> three = {units[0], units[1], garbage};
  LONG done = 0;
  EXPECT_EQ(g->PushBatch(three, 0, 3, true, &done), S_OK);
  EXPECT_EQ(done, 2);
}

TEST_F(VobDecode, ADiscontinuityShowsWhatIsBufferedThenStartsAgain) {
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  PushAll(*g);
  PushAll(*g);  // the same stream again, after a discontinuity
  ASSERT_EQ(g->EndOfStream(), S_OK);
  // At the break the last picture has no start code behind it, but nothing
  // more of it can come: it is decoded, and the last reference picture shown.
  std::vector<int> which = Range(0, kFrames);
  for (int i = 0; i < kFrames; ++i) which.push_back(i);
  const std::vector<Frame> frames = g->sink->Records();
  ExpectFrames(frames, which);
  // The drained reference ends the stream before the break with its own
  // time; the first picture after the break is marked.
  EXPECT_FALSE(frames[kFrames - 1].discontinuity);
  EXPECT_NEAR(double(frames[kFrames - 1].start), double(frames[0].start) + (kFrames - 1) * 3003 * 1000 / 9.0, 1.0);
  EXPECT_TRUE(frames[kFrames].discontinuity);
  EXPECT_EQ(frames[kFrames].start, frames[0].start);
}

TEST_F(VobDecode, FlushMidStreamThenTheWholeStream) {
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  for (size_t i = 0; i < units.size() / 2; ++i) ASSERT_EQ(g->Push(units[i], i == 0), S_OK);
  IPin *in = testkit::PinOf(g->filter, 0);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(g->Push(units[units.size() / 2]), S_OK);  // taken while flushing, and dropped at its end
  ASSERT_EQ(in->EndFlush(), S_OK);
  in->Release();
  EXPECT_EQ(g->sink->m_beginFlush.load(), 1);
  EXPECT_EQ(g->sink->m_endFlush.load(), 1);
  const size_t before = g->sink->Count();
  EXPECT_GT(before, 5u);
  PushAll(*g);
  ASSERT_EQ(g->EndOfStream(), S_OK);
  std::vector<Frame> frames = g->sink->Records();
  frames.erase(frames.begin(), frames.begin() + long(before));
  ExpectFrames(frames, Range(0, kFrames));
}

TEST_F(VobDecode, IPicturesOnlyWithTheFramesDecodedSetting) {
  auto g = Graph();
  ASSERT_EQ(g->filter->SetFramesDecoded(1), S_OK);
  ASSERT_EQ(g->Run(), S_OK);
  PushAll(*g);
  ASSERT_EQ(g->EndOfStream(), S_OK);
  // Each I-picture shows the P-picture decoded before it; the end shows the
  // last reference.
  ExpectFrames(g->sink->Records(), {9, 21, 29});
}

// The unit that holds the n-th (from 1) start code `code` of the video, and
// the code's offset in it.
std::pair<size_t, size_t> FindCode(const std::vector<Unit> &units, BYTE code, int n) {
  for (size_t u = 0; u < units.size(); ++u) {
    const std::vector<BYTE> &d = units[u].data;
    for (size_t i = 24; i + 8 <= d.size(); ++i)
      if (!d[i] && !d[i + 1] && d[i + 2] == 1 && d[i + 3] == code && --n == 0) return {u, i};
  }
  return {units.size(), 0};
}

// The stream (a GOP of 12 pictures, I B B P...) from its second GOP on: the
// GOP is open, and its first two B pictures lack their forward reference.
// As ffmpeg does, they are not shown; the rest is.
TEST_F(VobDecode, AStartInAnOpenGopShowsNoBrokenPictures) {
  const auto at = FindCode(units, 0xB8, 2);
  ASSERT_LT(at.first, units.size());
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "batches" : "one by one");
    auto g = Graph();
    ASSERT_EQ(g->Run(), S_OK);
    for (size_t i = at.first; i < units.size(); i += batches ? 8 : 1) {
      LONG done = 0;
      ASSERT_EQ(batches ? g->PushBatch(units, i, 8, i == at.first, &done) : g->Push(units[i], i == at.first), S_OK);
    }
    ASSERT_EQ(g->EndOfStream(), S_OK);
    ExpectFrames(g->sink->Records(), Range(12, kFrames));
  }
}

// A broken link in the second GOP header: the B pictures before its second
// reference cannot be decoded and are not shown, though their forward
// reference is at hand.
TEST_F(VobDecode, ABrokenLinkDropsTheBPicturesThatFollowIt) {
  const auto at = FindCode(units, 0xB8, 2);
  ASSERT_LT(at.first, units.size());
  units[at.first].data[at.second + 7] |= 0x20;  // broken_link
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  PushAll(*g);
  ASSERT_EQ(g->EndOfStream(), S_OK);
  std::vector<int> which = Range(0, 10);
  for (int i = 12; i < kFrames; ++i) which.push_back(i);
  ExpectFrames(g->sink->Records(), which);
}

// Field pairs (either field first, I/P pairs among them), one picture per
// sample: each frame takes the time stamp of its first field's sample; the
// second field's stamp, a half frame later, is not its frame's. Every frame
// is shown at its own time, in display order.
TEST(PictureTimes, FieldPairsTakeTheStampOfTheirFirstField) {
  testtools::GeneratorOptions o;
  o.seed = 5;
  o.interlaced = true;
  o.field_percent = 100;
  o.frames = 12;
  const std::vector<uint8_t> data = testtools::GenerateStream(o);
  const std::string path = vftest::Dir() + "/fields.m2v";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
  std::vector<Unit> pictures = vftest::CutPictures(path);
  ASSERT_EQ(pictures.size(), 24u);
  const REFERENCE_TIME F = 400000, base = 10000000;  // 25 frames a second
  int coded = 0, gopStart = 0, lastTr = -1;
  for (Unit &u : pictures) {
    const std::vector<BYTE> &d = u.data;
    for (size_t i = 0; i + 6 < d.size(); ++i) {
      if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
      if (d[i + 3] == 0xB8) gopStart = coded;
      if (d[i + 3] != 0) continue;
      const int tr = d[i + 4] << 2 | d[i + 5] >> 6;
      const bool second = tr == lastTr;
      lastTr = second ? -1 : tr;
      if (!second) ++coded;
      u.timed = true;
      u.start = base + (gopStart + tr) * F + (second ? F / 2 : 0);
      break;
    }
  }
  DecoderGraph g(vftest::ElementaryType(path, true), {MEDIASUBTYPE_YV12},
                 {host::VideoFrameType(MEDIASUBTYPE_YV12, o.width, o.height, F)});
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.filter->Input().stream.frame_time, F);
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(g.Push(pictures[i], i == 0), S_OK);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  const std::vector<Frame> frames = g.sink->Records();
  ASSERT_EQ(frames.size(), 12u);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].timed) << i;
    EXPECT_EQ(frames[i].start, base + REFERENCE_TIME(i) * F) << i;
    EXPECT_EQ(frames[i].stop, frames[i].start + F) << i;
  }
}

// DVD video is 4:2:0. A 4:2:2 stream is refused at the connection when its
// type holds the sequence header, else at its first picture: the rest of
// the stream is refused, the output ends and the graph is told why.
TEST(Chroma, FourTwoTwoIsRefused) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string vob = vftest::MakeVob("chroma422", 6, "-pix_fmt yuv422p");
  ASSERT_FALSE(vob.empty());
  const std::vector<CMediaType> yv12 = {host::VideoFrameType(MEDIASUBTYPE_YV12, 720, 480, kNtsc)};
  {
    DecoderGraph typed(vftest::VobType(vob), {MEDIASUBTYPE_YV12}, yv12);
    EXPECT_FALSE(typed.Connected());
  }
  DecoderGraph g(vftest::DvdType(), {MEDIASUBTYPE_YV12}, yv12);
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.Run(), S_OK);
  const std::vector<Unit> units = vftest::ReadUnits(vob, host::UnitKind::Video);
  HRESULT last = S_OK;
  for (size_t i = 0; i < units.size(); ++i) last = g.Push(units[i], i == 0);
  EXPECT_EQ(last, VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(g.sink->Count(), 0u);
  EXPECT_EQ(g.sink->m_eos.load(), 1);
  const std::vector<LONG> events = g.Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), EC_ERRORABORT), 1);
}

TEST_F(VobDecode, CorruptPacksAreDecodedSafely) {
  auto g = Graph();
  ASSERT_EQ(g->Run(), S_OK);
  std::mt19937 random(7);
  for (size_t i = 0; i < units.size(); ++i) {
    Unit u = units[i];
    switch (random() % 8) {
      case 0:
        for (int k = 0; k < 40; ++k) u.data[30 + random() % (u.data.size() - 30)] = BYTE(random());
        break;
      case 1: u.data.resize(random() % u.data.size()); break;
      case 2:
        u.data[18] = BYTE(random());  // the PES length
        break;
      default: break;
    }
    g->Push(u, i == 0);
  }
  EXPECT_EQ(g->EndOfStream(), S_OK);
  EXPECT_GT(g->sink->Count(), 0u);
}

TEST(QualityControl, LatenessStepsThePictureTypes) {
  HRESULT hr = S_OK;
  auto *f = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  f->NonDelegatingAddRef();
  f->Input().stream.frame_time = 1000;
  IPin *out = testkit::PinOf(f, 2);
  IQualityControl *q = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IQualityControl, reinterpret_cast<void **>(&q)), S_OK);
  const struct {
    DWORD from;
    REFERENCE_TIME late;
    DWORD to;
  } cases[] = {
      {7, 3000, 7},  {7, 3001, 3},  {7, 7000, 3},  {7, 7001, 1},
      {3, 3000, 7},  {3, 7000, 3},  {1, 3000, 3},  {1, 3001, 1},
      {1, 30000, 1}, {1, 30001, 7}, {7, -5000, 7}, {1, (REFERENCE_TIME(1) << 32) + 100, 3},  // the low 32 bits count
  };
  f->Rate().quality_bits = 0x10000000;
  for (const auto &c : cases) {
    f->Rate().decode_mode = c.from | f->Rate().quality_bits;
    Quality message{Famine, 500, c.late, 0};
    EXPECT_EQ(q->Notify(f, message), S_OK);
    EXPECT_EQ(f->Rate().decode_mode.load(), c.to | 0x10000000u) << c.from << " late " << c.late;
  }
  f->Rate().ignore_quality = 1;
  f->Rate().decode_mode = 7;
  EXPECT_EQ(q->Notify(f, Quality{Famine, 500, 100000, 0}), S_OK);
  EXPECT_EQ(f->Rate().decode_mode.load(), 7u);
  q->Release();
  out->Release();
  f->NonDelegatingRelease();
}

// MPEG-1 streams whose I-pictures are stamped at another spacing than their
// header's rate: after the second vote the frame time is the spacing's when
// it is a film, PAL or NTSC rate (0.04 s a picture in a 29.97 Hz stream);
// a stream of 50 or 59.94 pictures a second keeps its own.
TEST(FrameRate, IPictureSpacingVotesTheFrameTime) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char *rate;
    REFERENCE_TIME spacing, header, voted;
    DWORD index;  // the voted frame-rate index; 0: unchanged
  } kCases[] = {{"30000/1001", 400000, kNtsc, 400000, 3},
                {"60000/1001", 166833, 166833, 166833, 0},
                {"50", 200000, 200000, 200000, 0}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.rate);
    const std::string stream = vftest::MakeStream(std::string("rate") + std::to_string(c.spacing) + ".m1v",
                                                  std::string("-f lavfi -i testsrc2=size=176x144:rate=") + c.rate +
                                                      " -frames:v 72 -c:v mpeg1video -g 12 -bf 2 -f mpeg1video");
    ASSERT_FALSE(stream.empty());
    std::vector<Unit> pictures = vftest::CutPictures(stream);
    ASSERT_GE(pictures.size(), 72u);
    DecoderGraph g(vftest::ElementaryType(stream, false), {MEDIASUBTYPE_YUY2});
    ASSERT_TRUE(g.Connected());
    ASSERT_EQ(g.Run(), S_OK);
    const DWORD index = c.index ? c.index : g.filter->Rate().frame_rate_index;
    int gop = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      // Picture i of the coding order.
      Unit &u = pictures[i];
      // The picture coding type is in the picture header.
      for (size_t k = 0; k + 6 < u.data.size(); ++k)
        if (!u.data[k] && !u.data[k + 1] && u.data[k + 2] == 1 && u.data[k + 3] == 0) {
          if (((u.data[k + 5] >> 3) & 7) == 1) {
            u.timed = true;
            u.start = REFERENCE_TIME(i) * c.spacing + 10000000;
            ++gop;
          }
          break;
        }
      ASSERT_EQ(g.Push(u, i == 0), S_OK);
      if (gop == 2) {
        EXPECT_EQ(g.filter->Input().stream.frame_time, c.header);  // the first vote changes nothing
      }
    }
    ASSERT_EQ(g.EndOfStream(), S_OK);
    EXPECT_EQ(g.filter->Rate().frame_rate_index, index);
    EXPECT_EQ(g.filter->Input().stream.frame_time, c.voted);
    const std::vector<Frame> frames = g.sink->Records();
    ASSERT_GT(frames.size(), 60u);
    const Frame &late = frames[frames.size() - 3];
    ASSERT_TRUE(late.timed);
    EXPECT_EQ(late.stop - late.start, c.voted);
  }
}

// Line-21 caption blocks in the user data behind each GOP header go out on
// "Closed Caption Out", one sample per picture that carries them.
TEST(Captions, UserDataCaptionsGoOutOnTheirPin) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string stream = vftest::MakeStream(
      "captions.m2v",
      "-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 24 -c:v mpeg2video -g 6 -bf 2 -f mpeg2video");
  ASSERT_FALSE(stream.empty());
  std::vector<Unit> pictures = vftest::CutPictures(stream);
  // 00 00 01 B2, 43 43, two bytes, flags with a count of 2, two entries.
  const std::vector<BYTE> caption = {0, 0, 1, 0xB2, 0x43, 0x43, 0x01, 0xF8, 0x82, 0xFF, 0x94, 0x20, 0xFF, 0x94, 0x2C};
  int blocks = 0;
  for (Unit &u : pictures)
    for (size_t k = 0; k + 12 <= u.data.size(); ++k)
      if (!u.data[k] && !u.data[k + 1] && u.data[k + 2] == 1 && u.data[k + 3] == 0xB8) {
        u.data.insert(u.data.begin() + long(k + 8), caption.begin(), caption.end());
        ++blocks;
        break;
      }
  ASSERT_GE(blocks, 4);
  DecoderGraph g(vftest::ElementaryType(stream, true), {});
  ASSERT_TRUE(g.Connected());
  ASSERT_TRUE(g.ConnectCaptions());
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(g.Push(pictures[i], i == 0), S_OK);
  ASSERT_EQ(g.EndOfStream(), S_OK);
  const std::vector<Frame> samples = g.captions->Records();
  // The first group's I-picture shows nothing yet: its captions go with the first picture shown.
  ASSERT_EQ(samples.size(), size_t(blocks));
  for (const Frame &s : samples) EXPECT_EQ(s.bytes, caption);
  EXPECT_EQ(g.captions->m_eos.load(), 1);
}

}  // namespace
