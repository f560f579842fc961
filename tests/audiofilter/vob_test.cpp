// DVD program streams made by ffmpeg through dvdgraph and the registered
// audio decoder, against ffmpeg's own decoding of the same file: AC-3 (with
// dither, 60 dB), MPEG audio Layer II (within 1 LSB), LPCM of 16 and 24 bits
// and at 96 kHz (exact), the S/PDIF bursts (byte for byte), MPEG-1 system
// streams with MPEG audio, and the output times against the streams' time
// stamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "ffmpeg_oracle.h"
#include "harness.h"
#include "kit.h"

using namespace audiotest;

namespace {

struct LogLine {
  long long start = 0, stop = 0;
  long bytes = 0;
};

std::vector<LogLine> ReadLog(const std::string &path) {
  std::vector<LogLine> out;
  Bytes data = ReadFile(path);
  std::istringstream lines(std::string(data.begin(), data.end()));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string label, index, start, stop, sync, disc, bytes;
    f >> label >> index >> start >> stop >> sync >> disc >> bytes;
    if (label != "audio" || start == "-") continue;
    LogLine l;
    l.start = std::stoll(start);
    l.stop = stop == "-" ? l.start : std::stoll(stop);
    l.bytes = std::stol(bytes.substr(bytes.find('=') + 1));
    out.push_back(l);
  }
  return out;
}

// The first audio time stamp of the stream, relative to its first SCR, in
// 100-ns units (as the host stamps the packs).
long long FirstAudioTime(const std::string &file) {
  std::string out;
  Shell("ffprobe -v error -select_streams a -show_entries packet=pts -of csv=p=0 '" + file +
            "' | head -1; ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + file + "'",
        &out);
  std::istringstream s(out);
  long long pts = 0;
  double start = 0;
  s >> pts >> start;
  (void)start;
  return pts;
}

// The SCR of the first pack header (MPEG-2 or MPEG-1).
long long FirstScr(const Bytes &data) {
  const unsigned char *p = data.data() + 4;
  if ((p[0] & 0xC0) == 0x40)
    return (((long long)(p[0] >> 3) & 7) << 30) | ((long long)(p[0] & 3) << 28) | ((long long)p[1] << 20) |
           (((long long)p[2] >> 3) << 15) | ((long long)(p[2] & 3) << 13) | ((long long)p[3] << 5) | (p[4] >> 3);
  return (((long long)(p[0] >> 1) & 7) << 30) | ((long long)p[1] << 22) | ((long long)(p[2] >> 1) << 15) |
         ((long long)p[3] << 7) | (p[4] >> 1);
}

class AudioVob : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string out;
    ASSERT_EQ(Shell(Env() + BinDir() + "/regsvr " + BinDir() + "/libOVAudio.so", &out), 0) << out;
  }
  std::string Env() { return "OV_REGISTRY='" + registry.Path() + "' "; }
  std::string File(const std::string &name) { return registry.Dir() + "/" + name; }
  // Makes the stream, runs it through dvdgraph into out (WAV or bursts), with the log.
  void Run(const std::string &source, const std::string &codec, const std::string &vob, const std::string &args) {
    std::string log;
    ASSERT_EQ(Shell("ffmpeg -v error -y " + source + " " + codec + " " FFMPEG_SAME_BYTES " '" + vob + "'", &log), 0)
        << log;
    ASSERT_EQ(Shell(Env() + BinDir() + "/dvdgraph '" + vob + "' " + args + " --log '" + File("log") + "'", &log), 0)
        << log;
    EXPECT_EQ(log.find("stream errors"), std::string::npos) << log;
  }
  testkit::TempRegistry registry;
};

const char kStereoSweep[] =
    "-f lavfi -i \"aevalsrc=exprs='0.6*sin(2*PI*(300+900*t)*t)|0.4*sin(2*PI*(1200-500*t)*t)':s=48000:d=1.2\"";

}  // namespace

TEST_F(AudioVob, EachCodingDecodesAsTheReferenceDoesWithTimesFromTheStream) {
  struct Case {
    const char *what;
    std::string codec;
    int rate;
    bool exact;       // LPCM: sample for sample
    int maxDiff;      // otherwise within this many LSB, or
    double minSnr;    // at least this SNR
    bool contiguous;  // output times run on without gaps (LPCM follows each pack's stamp)
    int batch;
  };
  const Case cases[] = {
      {"AC-3 192 kbit/s", "-c:a ac3 -b:a 192k -f dvd", 48000, false, 1 << 16, 60, true, 8},
      {"AC-3 through Receive", "-c:a ac3 -b:a 384k -f dvd", 48000, false, 1 << 16, 60, true, 1},
      {"MPEG audio Layer II", "-c:a mp2 -b:a 256k -f dvd", 48000, false, 1, 0, true, 8},
      // Without navigation packs the first pack of each unit holds the system header.
      {"MPEG audio Layer II, no navigation packs", "-c:a mp2 -b:a 256k -f vob", 48000, false, 1, 0, true, 8},
      {"LPCM 16-bit", "-c:a pcm_dvd -f dvd", 48000, true, 0, 0, false, 8},
      {"LPCM 16-bit, no navigation packs", "-c:a pcm_dvd -f vob", 48000, true, 0, 0, false, 8},
      {"LPCM 24-bit", "-c:a pcm_dvd -sample_fmt s32 -f dvd", 48000, true, 0, 0, false, 1},
      {"LPCM 24-bit 96 kHz", "-ar 96000 -c:a pcm_dvd -sample_fmt s32 -f dvd", 96000, true, 0, 0, false, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vob = File("in.vob"), wav = File("out.wav"), raw = File("ref.raw");
    Run(kStereoSweep, c.codec, vob, "--audio '" + wav + "' --batch " + std::to_string(c.batch));
    // The reference: 16-bit output for the lossy codings; for LPCM the high
    // 16 bits of its 32-bit output (and at 96 kHz every second sample frame).
    std::string log;
    const std::string format = c.exact ? "-f s32le -c:a pcm_s32le" : "-f s16le -c:a pcm_s16le";
    ASSERT_EQ(Shell("ffmpeg -v error -y -i '" + vob + "' " + format + " '" + raw + "'", &log), 0) << log;
    Bytes refBytes = ReadFile(raw);
    std::vector<int16_t> ref;
    if (c.exact) {
      const size_t step = c.rate == 96000 ? 2 : 1;
      for (size_t f = 0; f * 8 + 7 < refBytes.size(); f += step)
        for (size_t ch = 0; ch < 2; ++ch)
          ref.push_back(int16_t(refBytes[f * 8 + ch * 4 + 2] | refBytes[f * 8 + ch * 4 + 3] << 8));
    } else {
      ref = Samples16(refBytes);
    }
    Bytes out = ReadFile(wav);
    ASSERT_GT(out.size(), 44u);
    EXPECT_EQ(out[22], 2);  // two channels
    const uint32_t outRate = uint32_t(out[24] | out[25] << 8 | out[26] << 16);
    EXPECT_EQ(outRate, 48000u);
    std::vector<int16_t> got = Samples16(out, 44);
    ASSERT_EQ(got.size(), ref.size());
    if (c.exact)
      EXPECT_TRUE(got == ref);
    else if (c.minSnr > 0)
      EXPECT_GE(SnrDb(got, ref), c.minSnr);
    else
      EXPECT_LE(MaxDifference(got, ref), c.maxDiff);

    // Times: the first output starts at the first audio stamp; the rest run on.
    std::vector<LogLine> lines = ReadLog(File("log"));
    ASSERT_FALSE(lines.empty());
    const long long first = (FirstAudioTime(vob) - FirstScr(ReadFile(vob))) * 1000 / 9;
    long long samples = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(i);
      const long long expected = first + samples * 10000000 / 48000;
      if (c.contiguous) {
        EXPECT_NEAR(double(lines[i].start), double(expected), 250.0);
        if (i > 0) {
          EXPECT_EQ(lines[i].start, lines[i - 1].stop);
        }
      } else {
        // LPCM packs carry the stamps of their own packets, which the
        // reference muxer rounds to its frames: within one pack's playing time.
        EXPECT_NEAR(double(lines[i].start), double(expected), 120000.0);
      }
      EXPECT_NEAR(double(lines[i].stop - lines[i].start), double((lines[i].bytes / 4) * 10000000LL / 48000), 1.0);
      samples += lines[i].bytes / 4;
    }
  }
}

TEST_F(AudioVob, PassThroughWritesTheBurstsOfTheReferenceMuxer) {
  const std::string vob = File("in.vob"), spdif = File("out.spdif"), ref = File("ref.spdif");
  Run(kStereoSweep, "-c:a ac3 -b:a 448k -f dvd", vob, "--spdif '" + spdif + "'");
  std::string log;
  ASSERT_EQ(Shell("ffmpeg -v error -y -i '" + vob + "' -c:a copy -f spdif '" + ref + "'", &log), 0) << log;
  Bytes got = ReadFile(spdif), want = ReadFile(ref);
  ASSERT_GT(want.size(), 30u * 6144);
  EXPECT_TRUE(got == want);
}

TEST_F(AudioVob, AnMpeg1SystemStreamPlaysItsElementaryAudioOnBothRoads) {
  struct Case {
    const char *what;
    int rate, channels;
    const char *codec;
  };
  // ffmpeg's default for one channel is 384 kbit/s, and it writes two
  // channels at 48 kbit/s when asked: pairings outside the standard's list.
  const Case cases[] = {
      {"mono 44.1 kHz, 128 kbit/s", 44100, 1, "-c:a mp2 -b:a 128k"},
      {"mono 44.1 kHz, ffmpeg's default bit rate", 44100, 1, "-c:a mp2"},
      {"stereo 32 kHz, 48 kbit/s", 32000, 2, "-c:a mp2 -b:a 48k"},
  };
  for (const Case &c : cases) {
    for (int batch : {1, 8}) {
      SCOPED_TRACE(std::string(c.what) + ", batch " + std::to_string(batch));
      const std::string mpg = File("in.mpg"), wav = File("out.wav"), raw = File("ref.raw");
      Run("-f lavfi -i \"sine=frequency=600:sample_rate=" + std::to_string(c.rate) + ":d=1.5\"",
          "-ac " + std::to_string(c.channels) + " " + c.codec + " -f mpeg", mpg,
          "--audio '" + wav + "' --batch " + std::to_string(batch));
      std::string log;
      ASSERT_EQ(Shell("ffmpeg -v error -y -i '" + mpg + "' -f s16le '" + raw + "'", &log), 0) << log;
      Bytes out = ReadFile(wav);
      ASSERT_GT(out.size(), 44u);
      EXPECT_EQ(out[22], c.channels);
      EXPECT_EQ(uint32_t(out[24] | out[25] << 8 | out[26] << 16), uint32_t(c.rate));
      std::vector<int16_t> got = Samples16(out, 44), ref = Samples16(ReadFile(raw));
      ASSERT_EQ(got.size(), ref.size());
      EXPECT_LE(MaxDifference(got, ref), 1);
      std::vector<LogLine> lines = ReadLog(File("log"));
      ASSERT_FALSE(lines.empty());
      const long long first = (FirstAudioTime(mpg) - FirstScr(ReadFile(mpg))) * 1000 / 9;
      EXPECT_NEAR(double(lines[0].start), double(first), 250.0);
      for (size_t i = 1; i < lines.size(); ++i) EXPECT_NEAR(double(lines[i].start), double(lines[i - 1].stop), 250.0);
    }
  }
}

// Audio packs whose payload holds no frame at all: the decoder delivers
// nothing, and dvdgraph fails the run and says which output got nothing.
// A stream whose rate changes half way: the decoder goes on at the new
// rate, the WAV file keeps its first format, and the run says that the
// later samples are missing from it.
TEST_F(AudioVob, ARateTheWavFileCannotTakeFailsTheRun) {
  const std::string first = File("a.ac3"), second = File("b.ac3"), vob = File("in.vob"), wav = File("out.wav");
  std::string log;
  ASSERT_EQ(
      Shell("ffmpeg -v error -y " + std::string(kStereoSweep) + " -c:a ac3 " FFMPEG_SAME_BYTES " '" + first +
                "' && ffmpeg -v error -y -f lavfi -i sine=sample_rate=44100:d=0.5 -ac 2 -c:a ac3 " FFMPEG_SAME_BYTES
                " '" +
                second + "' && cat '" + first + "' '" + second + "' > '" + File("ab.ac3") +
                "' && ffmpeg -v error -y -i '" + File("ab.ac3") + "' -c:a copy -f dvd '" + vob + "'",
            &log),
      0)
      << log;
  EXPECT_EQ(Shell(Env() + BinDir() + "/dvdgraph '" + vob + "' --audio '" + wav + "'", &log), 1) << log;
  EXPECT_NE(log.find("the audio format changed; later samples are not written"), std::string::npos) << log;
}

TEST_F(AudioVob, AnOutputThatGetsNothingFailsTheRun) {
  const std::string vob = File("in.vob"), bad = File("bad.vob"), wav = File("out.wav");
  std::string log;
  ASSERT_EQ(
      Shell("ffmpeg -v error -y " + std::string(kStereoSweep) + " -c:a ac3 " FFMPEG_SAME_BYTES " -f dvd '" + vob + "'",
            &log),
      0)
      << log;
  Bytes data = ReadFile(vob);
  size_t garbled = 0;
  for (size_t o = 0; o + 2048 <= data.size(); o += 2048) {
    const size_t pes = o + 14 + (data[o + 13] & 7);
    if (data[pes + 3] != 0xBD) continue;
    const size_t payload = pes + 9 + data[pes + 8] + 4;  // after the substream header
    std::fill(data.begin() + long(payload), data.begin() + long(o + 2048), 0x55);
    ++garbled;
  }
  ASSERT_GT(garbled, 0u);
  WriteFile(bad, data);
  EXPECT_EQ(Shell(Env() + BinDir() + "/dvdgraph '" + bad + "' --audio '" + wav + "'", &log), 1) << log;
  EXPECT_NE(log.find("dvdgraph: audio: the audio decoder delivered nothing for " + wav), std::string::npos) << log;
}

// Streams made by the encoders and damaged here, through dvdgraph: an LPCM
// pack lost, AC-3 payload bytes flipped, Layer II frames with a CRC whose
// side information is damaged. The audio keeps the clean decode's length,
// is never louder than it (a frame behind a silenced one starts as a first
// frame does, with the overshoot of a transform or synthesis that starts
// from nothing), and the run says that the decoder met stream errors.
TEST_F(AudioVob, DamageKeepsTheAudioWholeAndNoLouder) {
  if (Shell("command -v twolame >/dev/null") != 0) GTEST_SKIP() << "twolame is not installed";
  const std::string wav = File("tone.wav"), mp2 = File("tone.mp2");
  std::string log;
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i 'sine=f=440:r=48000:d=3' -threads 1 -ac 2 '" + wav +
                      "' && twolame --quiet -p -b 192 '" + wav + "' '" + mp2 + "'",
                  &log),
            0)
      << log;
  struct Case {
    const char *what;
    std::string make;  // ffmpeg's arguments after the input, before the output
    bool fromMp2;      // the input is the Layer II stream, damaged before muxing
    double peakRatio;
    int batch;
  };
  const Case cases[] = {
      {"LPCM 24-bit, a pack lost", "-threads 1 -c:a pcm_dvd -sample_fmt s32 -f dvd", false, 1.0, 8},
      {"LPCM 24-bit, a pack lost, through Receive", "-threads 1 -c:a pcm_dvd -sample_fmt s32 -f dvd", false, 1.0, 1},
      {"AC-3, payload bytes flipped", "-threads 1 -c:a ac3 -b:a 192k -f dvd", false, 1.25, 8},
      {"Layer II with CRC, allocations damaged", "-c:a copy -f dvd", true, 1.1, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string vob = File("in.vob"), bad = File("bad.vob"), out = File("out.wav");
    std::string input = "-i '" + (c.fromMp2 ? mp2 : wav) + "'";
    ASSERT_EQ(Shell("ffmpeg -v error -y " + input + " " + c.make + " '" + vob + "'", &log), 0) << log;
    Bytes data = ReadFile(vob);
    if (c.fromMp2) {
      Bytes es = ReadFile(mp2);
      for (size_t f = 5; (f + 1) * 576 < es.size(); f += 7) es[f * 576 + 9] ^= 0xFF;  // 192 kbit/s: 576-byte frames
      WriteFile(File("bad.mp2"), es);
      ASSERT_EQ(Shell("ffmpeg -v error -y -i '" + File("bad.mp2") + "' " + c.make + " '" + bad + "'", &log), 0) << log;
    } else {
      std::vector<size_t> audio;  // the packs of private stream 1
      for (size_t o = 0; o + 2048 <= data.size(); o += 2048)
        if (data[o + 14 + (data[o + 13] & 7) + 3] == 0xBD) audio.push_back(o);
      ASSERT_GT(audio.size(), 30u);
      Bytes damaged;
      if (c.make.find("pcm") != std::string::npos) {
        damaged = data;
        damaged.erase(damaged.begin() + long(audio[21]), damaged.begin() + long(audio[21] + 2048));
      } else {
        damaged = data;
        std::mt19937 rng(4);
        for (int i = 0; i < 200; ++i)
          damaged[audio[rng() % audio.size()] + 100 + rng() % 1948] ^= uint8_t(1 + rng() % 255);
      }
      WriteFile(bad, damaged);
    }
    auto decode = [&](const std::string &file) {
      Shell(Env() + BinDir() + "/dvdgraph '" + file + "' --audio '" + out + "' --batch " + std::to_string(c.batch),
            &log);
      return Samples16(ReadFile(out), 44);
    };
    auto rms = [](const std::vector<int16_t> &s) {
      double sum = 0;
      for (int16_t v : s) sum += double(v) * v;
      return s.empty() ? 0.0 : std::sqrt(sum / double(s.size()));
    };
    auto peak = [](const std::vector<int16_t> &s) {
      int p = 0;
      for (int16_t v : s) p = std::max(p, std::abs(int(v)));
      return p;
    };
    const std::vector<int16_t> clean = decode(vob);
    ASSERT_GT(clean.size(), 200000u);
    const std::vector<int16_t> got = decode(bad);
    EXPECT_NE(log.find("error"), std::string::npos) << log;
    EXPECT_EQ(got.size(), clean.size());
    EXPECT_LE(rms(got), rms(clean) * 1.01);
    EXPECT_LE(peak(got), peak(clean) * c.peakRatio);
  }
}
