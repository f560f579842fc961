#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "program_stream.h"
#include "streams.h"
#include "video_hints.h"

using namespace host;
using namespace host_test;

namespace {

TEST(ProgramStream, CutsADvdStreamIntoPacksWithTimes) {
  std::vector<uint8_t> data = DvdVideo(3);
  std::vector<uint8_t> ac3 = {0x01, 0x00, 0x01, 0x0B, 0x77, 0x00, 0x00, 0x40};  // frames, pointer, sync, 44.1 kHz
  std::vector<uint8_t> audio = DvdPack(3500, 0xBD, 0x80, true, 46000, ac3);
  std::vector<uint8_t> subpicture = DvdPack(3600, 0xBD, 0x20, true, 46000);
  std::vector<uint8_t> other_audio = DvdPack(3700, 0xBD, 0x81, true, 46000);
  for (auto *p : {&audio, &subpicture, &other_audio}) data.insert(data.end(), p->begin(), p->end());
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(data.data(), data.size(), &error)) << error;
  const StreamInfo &info = ps.Info();
  EXPECT_TRUE(info.dvd);
  EXPECT_TRUE(info.mpeg2Video);
  EXPECT_EQ(info.width, 720);
  EXPECT_EQ(info.height, 480);
  EXPECT_EQ(info.frameRateCode, 4);
  EXPECT_EQ(info.sequenceHeader.size(), 22u);  // up to the GOP start code
  EXPECT_EQ(info.audio, AudioCoding::Ac3);
  EXPECT_EQ(info.audioSubstream, 0x80);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.endPts, 45000 + 3 * 3003);  // the last picture's end
  Unit u;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ps.Next(&u));
    EXPECT_EQ(u.kind, UnitKind::Video);
    EXPECT_EQ(u.size, 2048u);
    EXPECT_EQ(u.data, data.data() + 2048 * i);
    EXPECT_TRUE(u.hasPts);
    EXPECT_EQ(u.pts, 45000 + 3003 * i);
    EXPECT_EQ(u.scr, 1000 * i);
  }
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Audio);
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Subpicture);
  EXPECT_EQ(u.data, data.data() + 2048 * 4);
  EXPECT_FALSE(ps.Next(&u));  // the second audio stream is not played
  EXPECT_EQ(TicksToReferenceTime(90000), 10000000);
}

TEST(ProgramStream, MalformedStreamsGiveAClearErrorOrAreSkipped) {
  std::vector<uint8_t> good = DvdVideo(2);
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    bool opens;
  };
  std::vector<Case> cases;
  cases.push_back({"not a stream", std::vector<uint8_t>(4096, 0x47), false});
  cases.push_back({"a pack header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 10), false});
  cases.push_back({"not whole packs", std::vector<uint8_t>(good.begin(), good.begin() + 3000), true});
  {
    std::vector<uint8_t> d = good;
    d[2048 + 14 + 4] = 0xFF;  // a PES length beyond the pack: the pack is skipped
    d[2048 + 14 + 5] = 0xFF;
    cases.push_back({"a PES packet longer than its pack", d, true});
  }
  {
    std::vector<uint8_t> d = good;
    d[2048 + 14 + 8] = 0xFF;  // a header length beyond the packet
    cases.push_back({"a PES header longer than its packet", d, true});
  }
  {
    std::vector<uint8_t> d = good;
    d[2048 + 13] = 0xFF;  // 7 stuffing bytes in the pack header, the PES then misplaced
    cases.push_back({"pack stuffing", d, true});
  }
  {
    std::vector<uint8_t> d = DvdVideo(1);
    std::vector<uint8_t> noHeader = DvdPack(0, 0xE0, -1, true, 0);
    d = noHeader;
    cases.push_back({"video without a sequence header", d, false});
  }
  cases.push_back({"an MPEG-1 pack alone", {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1}, false});
  {
    // MPEG-1: a packet whose length runs past the end.
    std::vector<uint8_t> d = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0xE0, 0x7F, 0xFF, 0x0F};
    cases.push_back({"an MPEG-1 packet cut short", d, false});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramStream ps;
    std::string error;
    bool opened = ps.OpenMemory(c.data.data(), c.data.size(), &error);
    EXPECT_EQ(opened, c.opens) << error;
    if (!opened) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    Unit u;
    size_t n = 0;
    while (ps.Next(&u)) {
      ASSERT_GE(u.data, c.data.data());
      ASSERT_LE(u.data + u.size, c.data.data() + c.data.size());
      ++n;
    }
    EXPECT_LE(n, 2u);
  }
  // The whole packs of a stream cut short are read, and the cut is told.
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(good.data(), 2048 + 1000, &error)) << error;
  Unit u;
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.data, good.data());
  EXPECT_FALSE(ps.Next(&u));
  ASSERT_EQ(ps.Skipped().spots.size(), 1u);
  EXPECT_EQ(ps.Skipped().spots[0].offset, 2048u);
  EXPECT_EQ(ps.Skipped().spots[0].bytes, 1000u);
  EXPECT_TRUE(ps.Skipped().spots[0].atEnd);
  ASSERT_TRUE(ps.OpenMemory(good.data(), good.size(), &error)) << error;
  while (ps.Next(&u)) {
  }
  EXPECT_EQ(ps.Skipped().spotCount, 0u);
}

// A stream cut anywhere reaches its first sequence header late: after more
// than 64 KiB of video here, with the start code split between two packs.
TEST(ProgramStream, FindsTheFirstSequenceHeaderFarIntoTheVideo) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> pack = DvdPack(1000 * i, 0xE0, -1, true, 45000 + 3003 * i, {}, uint8_t(0x11 + i));
    data.insert(data.end(), pack.begin(), pack.end());
  }
  const std::vector<uint8_t> header = SequenceHeader();
  std::vector<uint8_t> tail(2020, 0x55);  // a whole payload, ending in the start code's first bytes
  tail[2018] = tail[2019] = 0;
  std::vector<uint8_t> rest(header.begin() + 2, header.end());
  for (const std::vector<uint8_t> &payload : {tail, rest}) {
    std::vector<uint8_t> pack = DvdPack(50000, 0xE0, -1, true, 200000, payload, 0x66);
    data.insert(data.end(), pack.begin(), pack.end());
  }
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(data.data(), data.size(), &error)) << error;
  EXPECT_EQ(ps.Info().width, 720);
  EXPECT_TRUE(ps.Info().mpeg2Video);
  EXPECT_EQ(ps.Info().sequenceHeader, std::vector<uint8_t>(header.begin(), header.end() - 4));
}

// A time stamp marks the first picture that starts in its packet: the
// stream's end lies behind every picture that follows it.
TEST(ProgramStream, TheEndLiesBehindThePicturesAfterTheLastStamp) {
  std::vector<uint8_t> payload = SequenceHeader();
  for (int i = 0; i < 50; ++i) payload.insert(payload.end(), {0, 0, 1, 0, 0x11, 0x22});
  std::vector<uint8_t> data = DvdPack(0, 0xE0, -1, true, 45000, payload, 0x33);
  const std::vector<uint8_t> more = DvdPack(1000, 0xE0, -1, false, 0, {0, 0, 1, 0, 0x11}, 0x33);
  data.insert(data.end(), more.begin(), more.end());
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(data.data(), data.size(), &error)) << error;
  EXPECT_EQ(ps.Info().endPts, 45000 + 51 * 3003);  // 29.97 Hz: 50 pictures behind the stamped one

  // Behind the highest stamp: a packet with a lower one (a B picture) does
  // not move the count, and start codes split between two packets (the
  // packets end in zeros) count once.
  std::vector<uint8_t> stamped = SequenceHeader();
  stamped.insert(stamped.end(), {0, 0, 1, 0, 0x11, 0, 0, 1, 0, 0x22});
  std::vector<uint8_t> later = DvdPack(0, 0xE0, -1, true, 90000, stamped, 0);
  for (const auto &pack : {DvdPack(1000, 0xE0, -1, true, 80000, {0, 1, 0, 0x44}, 0),
                           DvdPack(2000, 0xE0, -1, false, 0, {1, 0, 0x55}, 0x33)})
    later.insert(later.end(), pack.begin(), pack.end());
  ASSERT_TRUE(ps.OpenMemory(later.data(), later.size(), &error)) << error;
  EXPECT_EQ(ps.Info().endPts, 90000 + 4 * 3003);  // the stamped picture and three behind it
}

TEST(ProgramStream, StepsOverASystemHeaderInsideAPack) {
  // As ffmpeg writes a VOB without navigation packs: the first pack of each
  // unit holds a system header before its packet, video or audio alike.
  std::vector<uint8_t> mp2 = {0xFF, 0xFD, 0xE4, 0xC4};  // Layer II, 384 kbit/s, 48 kHz, mono
  std::vector<uint8_t> v = WithSystemHeader(DvdPack(0, 0xE0, -1, true, 45000, SequenceHeader()), 12);
  std::vector<uint8_t> a = WithSystemHeader(DvdPack(1000, 0xC0, -1, true, 45000, mp2), 9);
  std::vector<uint8_t> overlong = WithSystemHeader(DvdPack(2000, 0xC0, -1, true, 46000, mp2), 2040);
  std::vector<uint8_t> a2 = DvdPack(3000, 0xC0, -1, true, 47000, mp2);
  std::vector<uint8_t> data;
  for (auto *p : {&v, &a, &overlong, &a2}) data.insert(data.end(), p->begin(), p->end());
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(data.data(), data.size(), &error)) << error;
  const StreamInfo &info = ps.Info();
  EXPECT_EQ(info.width, 720);  // the sequence header behind the system header
  EXPECT_EQ(info.audio, AudioCoding::Mpeg);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 1);
  Unit u;
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Video);
  EXPECT_EQ(u.pts, 45000);
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Audio);
  EXPECT_EQ(u.data, data.data() + 2048);  // the whole pack
  EXPECT_EQ(u.pts, 45000);
  ASSERT_TRUE(ps.Next(&u));  // the pack whose system header fills it holds no packet
  EXPECT_EQ(u.pts, 47000);
  EXPECT_FALSE(ps.Next(&u));
}

TEST(ProgramStream, ReadsAnMpeg1SystemStream) {
  // pack, system header, video PES (PTS), audio PES (PTS and DTS form), padding, end code
  std::vector<uint8_t> d = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
  std::vector<uint8_t> sys = {0, 0, 1, 0xBB, 0, 6, 0x80, 0, 1, 0x04, 0xE1, 0xFF};
  d.insert(d.end(), sys.begin(), sys.end());
  std::vector<uint8_t> seq = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0, 0, 1, 0xB8};
  std::vector<uint8_t> video = {0, 0, 1, 0xE0, 0, 0, 0xFF, 0x40, 0x20, 0x21, 0x00, 0x05, 0x00, 0x01};
  video.insert(video.end(), seq.begin(), seq.end());
  video[5] = uint8_t(video.size() - 6);
  std::vector<uint8_t> audio = {
      0,    0,    1,    0xC0, 0,    0,    0x31, 0x00, 0x05, 0x00,
      0x01, 0x11, 0x00, 0x03, 0x00, 0x01, 0xFF, 0xFD, 0x94, 0xC0};  // Layer II, 160 kbit/s, 48 kHz, mono
  audio[5] = uint8_t(audio.size() - 6);
  d.insert(d.end(), video.begin(), video.end());
  d.insert(d.end(), audio.begin(), audio.end());
  d.insert(d.end(), {0, 0, 1, 0xB9});
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(d.data(), d.size(), &error)) << error;
  const StreamInfo &info = ps.Info();
  EXPECT_FALSE(info.dvd);
  EXPECT_FALSE(info.mpeg2Video);
  EXPECT_EQ(info.width, 352);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.audio, AudioCoding::Mpeg);
  EXPECT_EQ(info.mpegLayer, 2);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.mpegBitRate, 160000u);
  Unit u;
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Video);
  EXPECT_EQ(u.size, video.size());  // the whole PES packet
  EXPECT_TRUE(u.hasPts);
  EXPECT_EQ(u.pts, 2 * 32768 + 0);
  ASSERT_TRUE(ps.Next(&u));
  EXPECT_EQ(u.kind, UnitKind::Audio);
  EXPECT_EQ(u.size, 4u);  // the payload only
  EXPECT_EQ(u.data[0], 0xFF);
  EXPECT_FALSE(ps.Next(&u));
}

}  // namespace

// Picture start codes counted packet by packet, whichever way the payload is
// cut, as a byte-by-byte scan counts them.
TEST(ProgramStream, CountsPictureStartsSplitAcrossPackets) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Mostly zeros and ones, so that codes and near-codes are dense.
    std::vector<uint8_t> bytes(1 + rng() % 300);
    for (uint8_t &b : bytes) b = rng() % 4 == 0 ? uint8_t(rng()) : uint8_t(rng() % 2);
    size_t expected = 0;
    uint32_t window = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
      window = window << 8 | b;
      if (window == 0x00000100) ++expected;
    }
    size_t counted = 0;
    uint32_t recent = 0xFFFFFFFF;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = std::min(bytes.size() - at, size_t(rng() % 9));
      counted += CountPictureStarts(bytes.data() + at, n, &recent);
      at += n;
    }
    EXPECT_EQ(counted, expected) << "round " << round;
    EXPECT_EQ(recent, window) << "round " << round;
  }
}

namespace {

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Part(const std::vector<uint8_t> &d, size_t from, size_t to) {
  return std::vector<uint8_t>(d.begin() + long(from), d.begin() + long(std::min(to, d.size())));
}

// The PTS of every unit, in order, and what was skipped.
std::vector<int64_t> ReadAll(ProgramStream *ps) {
  std::vector<int64_t> pts;
  Unit u;
  while (ps->Next(&u)) pts.push_back(u.hasPts ? u.pts : -1);
  return pts;
}

int64_t Pts(int i) { return 45000 + 3003 * i; }

// Bytes that are not packs are stepped over to the next pack start, each
// spot told with its offset: garbage between packs or inside one, a pack cut
// short where two streams were joined, a stream cut at both ends.
TEST(ProgramStream, ResynchronisesOnThePackStartAfterDamage) {
  using Spot = SkippedBytes::Spot;
  const std::vector<uint8_t> v = DvdVideo(4), zeros(1001, 0);
  std::vector<uint8_t> badMarker = v;
  badMarker[2048 + 4] &= ~4;  // a marker bit of the second pack header
  // A stream cut inside its first pack: the second one carries a sequence header too.
  const std::vector<uint8_t> second = DvdPack(1000, 0xE0, -1, true, Pts(1), SequenceHeader(), 1);
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    std::vector<int64_t> pts;
    std::vector<Spot> spots;
  } cases[] = {
      {"garbage between packs",
       Join({Part(v, 0, 4096), zeros, Part(v, 4096, 8192)}),
       {Pts(0), Pts(1), Pts(2), Pts(3)},
       {{4096, 1001, false, false}}},
      {"garbage inside a pack",
       Join({Part(v, 0, 2148), zeros, Part(v, 2148, 8192)}),
       {Pts(0), Pts(1), Pts(2), Pts(3)},
       {{4096, 1001, false, false}}},
      {"a pack cut short where two streams were joined",
       Join({Part(v, 0, 3048), v}),
       {Pts(0), Pts(0), Pts(1), Pts(2), Pts(3)},
       {{2048, 1000, true, false}}},
      {"the end code between joined streams",
       Join({Part(v, 0, 4096), {0, 0, 1, 0xB9}, v}),
       {Pts(0), Pts(1), Pts(0), Pts(1), Pts(2), Pts(3)},
       {}},
      {"a stream cut at both ends",
       Join({Part(v, 1000, 2048), second, Part(v, 4096, 4596)}),
       {Pts(1)},
       {{0, 1048, false, false}, {3096, 500, true, true}}},
      {"garbage at the end", Join({Part(v, 0, 4096), zeros}), {Pts(0), Pts(1)}, {{4096, 1001, false, true}}},
      {"a pack header with a marker bit cleared", badMarker, {Pts(0), Pts(2), Pts(3)}, {{2048, 2048, false, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ProgramStream ps;
    std::string error;
    ASSERT_TRUE(ps.OpenMemory(c.data.data(), c.data.size(), &error)) << error;
    EXPECT_EQ(ReadAll(&ps), c.pts);
    const SkippedBytes &s = ps.Skipped();
    ASSERT_EQ(s.spots.size(), c.spots.size());
    for (size_t i = 0; i < c.spots.size(); ++i) {
      EXPECT_EQ(s.spots[i].offset, c.spots[i].offset) << i;
      EXPECT_EQ(s.spots[i].bytes, c.spots[i].bytes) << i;
      EXPECT_EQ(s.spots[i].cutPack, c.spots[i].cutPack) << i;
      EXPECT_EQ(s.spots[i].atEnd, c.spots[i].atEnd) << i;
    }
    // Read again from the start, the same.
    ps.Rewind();
    EXPECT_EQ(ReadAll(&ps), c.pts);
    EXPECT_EQ(ps.Skipped().spotCount, c.spots.size());
  }

  // Many spots: the first few are kept, all are counted.
  std::vector<uint8_t> many;
  const std::vector<uint8_t> v12 = DvdVideo(12);
  for (int i = 0; i < 12; ++i) {
    many.insert(many.end(), v12.begin() + 2048 * i, v12.begin() + 2048 * (i + 1));
    if (i < 10) many.insert(many.end(), size_t(i + 1), 0xAA);
  }
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(many.data(), many.size(), &error)) << error;
  EXPECT_EQ(ReadAll(&ps).size(), 12u);
  EXPECT_EQ(ps.Skipped().spots.size(), SkippedBytes::kSpotsKept);
  EXPECT_EQ(ps.Skipped().spotCount, 10u);
  EXPECT_EQ(ps.Skipped().bytes, 55u);
  EXPECT_FALSE(ps.Skipped().cutPack);
}

// A file is read through a window smaller than it: the units are those of
// the same bytes in memory, also where packs lie across the window's edges.
TEST(ProgramStream, ReadsAFileThroughABoundedWindow) {
  const std::vector<uint8_t> v = DvdVideo(1600);
  std::vector<uint8_t> data;
  for (size_t i = 0; i < 1600; ++i) {
    data.insert(data.end(), v.begin() + long(2048 * i), v.begin() + long(2048 * (i + 1)));
    if (i % 300 == 7) data.insert(data.end(), 7 + i % 5, 0x00);
  }
  const std::string path = ::testing::TempDir() + "/window.vob";
  {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
  }
  ProgramStream file, memory;
  std::string error;
  ASSERT_TRUE(file.Open(path, &error)) << error;
  ASSERT_TRUE(memory.OpenMemory(data.data(), data.size(), &error)) << error;
  EXPECT_EQ(file.Info().endPts, memory.Info().endPts);
  EXPECT_EQ(file.Info().endPts, Pts(1600));
  Unit a, b;
  size_t n = 0;
  while (memory.Next(&b)) {
    ASSERT_TRUE(file.Next(&a)) << n;
    ASSERT_EQ(a.offset, b.offset) << n;
    ASSERT_EQ(a.size, b.size) << n;
    ASSERT_EQ(std::memcmp(a.data, b.data, a.size), 0) << n;
    ASSERT_EQ(a.pts, b.pts) << n;
    ++n;
  }
  EXPECT_FALSE(file.Next(&a));
  EXPECT_EQ(n, 1600u);
  EXPECT_EQ(file.Skipped().spotCount, 6u);
  EXPECT_EQ(file.Skipped().bytes, memory.Skipped().bytes);
  EXPECT_TRUE(file.ReadError().empty());
  std::remove(path.c_str());
}

// The end is read from the file's last packs; while they hold no video time
// stamp the tail read grows, and the pictures behind the last stamp count.
TEST(ProgramStream, EstimatesTheEndFromTheTail) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 600; ++i) {
    std::vector<uint8_t> payload = i == 0 ? SequenceHeader() : std::vector<uint8_t>();
    payload.insert(payload.end(), {0, 0, 1, 0, 0x11});
    const std::vector<uint8_t> pack = DvdPack(1000 * i, 0xE0, -1, i < 400, Pts(i), payload, 0x33);
    data.insert(data.end(), pack.begin(), pack.end());
  }
  ProgramStream ps;
  std::string error;
  ASSERT_TRUE(ps.OpenMemory(data.data(), data.size(), &error)) << error;
  EXPECT_EQ(ps.Info().endPts, Pts(399) + 201 * 3003);  // the stamped picture and 200 behind it
}

// Times run on across breaks of the pack clock, for every stream alike.
TEST(StreamClock, RunsOnAcrossBreaksOfThePackClock) {
  struct Step {
    int64_t scr;
    bool timed;
    int64_t pts, span;
    bool breaks;
    int64_t time;
  };
  struct Case {
    const char *what;
    int64_t zero;
    std::vector<Step> steps;
  } cases[] = {
      {"one clock", 1000, {{1000, true, 46000, 3003, false, 45000}, {2000, true, 49003, 0, false, 48003}}},
      {"a second file whose clock starts lower: it starts where the first ends",
       900000,
       {{900000, true, 903003, 3003, false, 3003},
        {910000, true, 930030, 3003, false, 30030},
        {0, false, 0, 0, true, 0},
        {500, true, 45000, 0, false, 33033},
        {1000, true, 44000, 0, false, 32033},
        {3000, true, 48003, 0, false, 36036}}},
      {"a jump forward of more than five seconds",
       0,
       {{0, true, 45000, 3003, false, 45000},
        {StreamClock::kJump + 1, true, StreamClock::kJump + 46000, 0, true, 48003},
        {StreamClock::kJump + 2, true, StreamClock::kJump + 47000, 0, false, 49003}}},
      {"a jump forward of less is no break",
       0,
       {{0, true, 45000, 3003, false, 45000}, {StreamClock::kJump, true, 405000, 0, false, 405000}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    StreamClock clock(c.zero);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step &s = c.steps[i];
      EXPECT_EQ(clock.Pack(s.scr), s.breaks) << i;
      if (s.timed) {
        EXPECT_EQ(clock.Time(s.pts, s.span), s.time) << i;
      }
    }
  }
}

}  // namespace

// The field watch reads every picture's coding extension however the video
// is cut into units, and takes a field pair as one picture.
TEST(FieldWatch, SeesEveryPictureWhereverTheUnitsAreCut) {
  // Picture coding extensions: id 8, f codes, then structure, top_field_first
  // and progressive_frame where the decoder reads them.
  auto extension = [](unsigned structure, bool topFirst) {
    return std::vector<uint8_t>{0, 0, 1, 0xB5, 0x8F, 0xFF, uint8_t(structure), uint8_t(topFirst ? 0x80 : 0), 0, 0xAA};
  };
  std::vector<uint8_t> frames, pair;
  for (const auto &e : {extension(3, true), extension(3, true)}) frames.insert(frames.end(), e.begin(), e.end());
  // A bottom field then its top field: one bottom-first picture.
  for (const auto &e : {extension(2, false), extension(1, false)}) pair.insert(pair.end(), e.begin(), e.end());
  for (size_t cut = 0; cut <= frames.size(); ++cut) {
    SCOPED_TRACE(cut);
    FieldWatch top(false);
    top.See(frames.data(), cut);
    top.See(frames.data() + cut, frames.size() - cut);
    EXPECT_TRUE(top.Saw(y4m::Fields::kTopFirst));
    EXPECT_FALSE(top.Saw(y4m::Fields::kBottomFirst));
    FieldWatch bottom(false);
    for (size_t i = 0; i < pair.size(); ++i) {  // byte by byte, with an empty unit between
      bottom.See(&pair[i], 1);
      if (i == cut) bottom.See(&pair[i], 0);
    }
    EXPECT_TRUE(bottom.Saw(y4m::Fields::kBottomFirst));
    EXPECT_FALSE(bottom.Saw(y4m::Fields::kTopFirst)) << "the second field stood for a picture";
  }
  FieldWatch progressive(true);
  progressive.See(frames.data(), frames.size());
  EXPECT_TRUE(progressive.Saw(y4m::Fields::kProgressive));
  EXPECT_FALSE(progressive.Saw(y4m::Fields::kTopFirst));
}
