// audiodec's exit status on input with nothing decodable: a message and 1;
// a stream whose frames decode (also muted) succeeds. Damaged streams made
// by the encoders: the output keeps its length and is never louder than the
// clean decode, and one line says what was concealed.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <random>

#include "ac3_writer.h"
#include "bmp_writer.h"
#include "mpeg_audio_support.h"
#include "run_program.h"

namespace {

using testtools::RunProgram;
using testtools::TempDir;
using testtools::WriteFileBytes;

TEST(Audiodec, InputWithNothingDecodableFails) {
  TempDir dir;
  std::vector<uint8_t> syncOnly(4000, 0x55);
  syncOnly[0] = 0x0B;
  syncOnly[1] = 0x77;
  std::vector<uint8_t> mpegSyncs(4000, 0xFF);  // sync words everywhere, no usable header
  const struct {
    const char *what;
    std::vector<uint8_t> bytes;
    const char *message;
  } cases[] = {
      {"zeros", std::vector<uint8_t>(5000, 0), "no AC-3 or MPEG audio sync word"},
      {"an AC-3 sync word before garbage", syncOnly, "no AC-3 frame could be decoded"},
      {"MPEG audio sync words only", mpegSyncs, "no MPEG audio frame could be decoded"},
  };
  const std::string in = dir.File("in.bin"), out = dir.File("out.wav");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(in, c.bytes));
    testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", {in, out});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("audiodec: ") + in + ": " + c.message + "\n"), std::string::npos) << r.err;
  }
  // Frames the writer makes decode, also muted; one good frame among bad
  // ones is enough.
  std::vector<uint8_t> frames = WriteAc3Frame(Ac3FrameSpec{});
  Ac3FrameSpec bad;
  bad.allGroups = 127;
  std::vector<uint8_t> badFrame = WriteAc3Frame(bad);
  frames.insert(frames.begin(), badFrame.begin(), badFrame.end());
  frames.insert(frames.end(), badFrame.begin(), badFrame.end());
  ASSERT_TRUE(WriteFileBytes(in, frames));
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{in, out}, std::vector<std::string>{in, out, "--mute"}}) {
    testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  // The bad frame alone does not.
  ASSERT_TRUE(WriteFileBytes(in, badFrame));
  EXPECT_EQ(RunProgram(OV_BINARY_DIR "/bin/audiodec", {in, out}).exitCode, 1);
  // Nor does a folder.
  testtools::ProgramResult r = RunProgram(OV_BINARY_DIR "/bin/audiodec", {dir.path(), out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "audiodec: " + dir.path() + ": is a directory\n");
}

struct Level {
  size_t samples = 0;
  double rms = 0;
  int peak = 0;
};

// The samples of a 16-bit WAV file from audiodec (44-byte header).
Level LevelOf(const std::vector<uint8_t> &wav) {
  Level l;
  double sum = 0;
  for (size_t i = 44; i + 1 < wav.size(); i += 2) {
    const int v = int16_t(wav[i] | wav[i + 1] << 8);
    sum += double(v) * v;
    l.peak = std::max(l.peak, std::abs(v));
    ++l.samples;
  }
  l.rms = l.samples ? std::sqrt(sum / double(l.samples)) : 0;
  return l;
}

// Streams made by the encoders, damaged here: the frames that fail play as
// silence of their length (a frame whose sync word is gone too), bytes that
// are no frame are skipped without a sound, and one line on stderr counts
// both; the status stays 0. A file of false sync words, or PCM, holds no
// frame: status 1 and no samples.
TEST(Audiodec, DamagedStreamsKeepTheirLengthAreNoLouderAndAreReported) {
  if (!mpegtest::HaveProgram("ffmpeg") || !mpegtest::HaveProgram("twolame"))
    GTEST_SKIP() << "ffmpeg or twolame missing";
  TempDir dir;
  const std::string wav = dir.File("tone.wav"), ac3 = dir.File("tone.ac3"), mp2 = dir.File("tone.mp2");
  bool ok = false;
  mpegtest::RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=f=440:r=48000:d=3' -threads 1 -ac 2 '" + wav +
                           "' && ffmpeg -v error -nostdin -y -i '" + wav + "' -threads 1 -c:a ac3 -b:a 192k '" + ac3 +
                           "' && twolame --quiet -p -b 192 '" + wav + "' '" + mp2 + "' && echo done",
                       &ok);
  ASSERT_TRUE(ok);
  const std::vector<uint8_t> cleanAc3 = mpegtest::ReadFile(ac3), cleanMp2 = mpegtest::ReadFile(mp2);
  ASSERT_FALSE(cleanAc3.empty());
  ASSERT_FALSE(cleanMp2.empty());
  const size_t ac3Frame = 768, mp2Frame = 576;  // 192 kbit/s at 48 kHz
  auto flipEvery = [](std::vector<uint8_t> s, size_t frame, size_t byte, uint8_t mask) {
    for (size_t f = 5; (f + 1) * frame < s.size(); f += 7) s[f * frame + byte] ^= mask;
    return s;
  };
  std::mt19937 rng(9);
  std::vector<uint8_t> flipped = cleanAc3;
  for (int i = 0; i < 200; ++i) flipped[rng() % flipped.size()] ^= uint8_t(1 + rng() % 255);
  std::vector<uint8_t> junk;
  for (int i = 0; i < 51200; ++i) junk.insert(junk.end(), {0x0B, 0x77});
  std::vector<uint8_t> ac3Junk = cleanAc3;
  ac3Junk.insert(ac3Junk.begin() + 40 * ac3Frame, junk.begin(), junk.end());
  struct Case {
    const char *what;
    bool ac3;
    std::vector<uint8_t> bytes;
    // The peak against the clean decode's, at most: a frame behind a silenced
    // one starts as the stream's first frame does, with the overshoot of a
    // synthesis that starts from nothing.
    double peakRatio;
    const char *report;  // in the summary line; null: none
  };
  const Case cases[] = {
      {"AC-3, 200 bytes flipped", true, flipped, 1.25, "failed their CRC"},
      {"AC-3, sync words of frames damaged", true, flipEvery(cleanAc3, ac3Frame, 1, 0x01), 1.25, "played as silence"},
      {"AC-3, 100 KB of false sync words inside", true, ac3Junk, 1.25, "bytes skipped"},
      {"Layer II with CRC, headers damaged", false, flipEvery(cleanMp2, mp2Frame, 3, 0x08), 1.1, "failed their CRC"},
      {"Layer II with CRC, allocations damaged", false, flipEvery(cleanMp2, mp2Frame, 9, 0xFF), 1.1,
       "failed their CRC"},
      {"AC-3, clean", true, cleanAc3, 1.0, nullptr},
      {"Layer II with CRC, clean", false, cleanMp2, 1.0, nullptr},
  };
  const std::string in = dir.File("in"), out = dir.File("out.wav");
  auto run = [&](const std::vector<uint8_t> &bytes) {
    EXPECT_TRUE(WriteFileBytes(in, bytes));
    return RunProgram(OV_BINARY_DIR "/bin/audiodec", {in, out});
  };
  run(cleanAc3);
  const Level ac3Level = LevelOf(mpegtest::ReadFile(out));
  run(cleanMp2);
  const Level mp2Level = LevelOf(mpegtest::ReadFile(out));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testtools::ProgramResult r = run(c.bytes);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Level clean = c.ac3 ? ac3Level : mp2Level, got = LevelOf(mpegtest::ReadFile(out));
    // The false sync words cost at most one frame of silence where they begin.
    EXPECT_GE(got.samples, clean.samples);
    EXPECT_LE(got.samples, clean.samples + (c.bytes.size() > cleanAc3.size() * 2 ? 3072 : 0));
    EXPECT_LE(got.rms, clean.rms * 1.01);
    EXPECT_LE(got.peak, clean.peak * c.peakRatio);
    if (c.report) {
      EXPECT_NE(r.err.find("audiodec: " + in + ": stream errors: "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  for (const std::vector<uint8_t> &nothing : {junk, mpegtest::ReadFile(wav)}) {
    std::remove(out.c_str());
    testtools::ProgramResult r = run(nothing);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("frame could be decoded"), std::string::npos) << r.err;
    EXPECT_FALSE(testtools::FileExists(out)) << "a run that decodes nothing writes nothing";
  }
}

}  // namespace
