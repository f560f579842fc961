#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "ffmpeg_oracle.h"
#include "kit.h"
#include "passthru/passthru.h"
#include "y4m.h"

using testkit::BinDir;
using testkit::TempRegistry;

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a shell command; its exit status, with standard output in *out.
int Shell(const std::string &command, std::string *out = nullptr) {
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveFfmpeg() { return Shell("command -v ffmpeg && command -v ffprobe") == 0; }

struct Packet {
  bool timed;
  long long pts;
  long long size;
};

// The demuxer's packets of one stream, unparsed: one per PES packet.
std::vector<Packet> Probe(const std::string &file, const char *stream) {
  std::string out;
  Shell(std::string("ffprobe -v error -fflags +noparse+nofillin -select_streams ") + stream +
            " -show_entries packet=pts,size -of csv=p=0 '" + file + "'",
        &out);
  std::vector<Packet> packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    Packet p{};
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string pts = line.substr(0, comma);
    p.timed = pts != "N/A";
    p.pts = p.timed ? std::stoll(pts) : 0;
    p.size = std::stoll(line.substr(comma + 1));
    packets.push_back(p);
  }
  return packets;
}

long long FirstScr(const std::string &data) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data()) + 4;
  if ((p[0] & 0xC0) == 0x40)
    return (((long long)(p[0] >> 3) & 7) << 30) | ((long long)(p[0] & 3) << 28) | ((long long)p[1] << 20) |
           (((long long)p[2] >> 3) << 15) | ((long long)(p[2] & 3) << 13) | ((long long)p[3] << 5) | (p[4] >> 3);
  return (((long long)(p[0] >> 1) & 7) << 30) | ((long long)p[1] << 22) | ((long long)(p[2] >> 1) << 15) |
         ((long long)p[3] << 7) | (p[4] >> 1);
}

struct LogLine {
  std::string label;
  bool timed;
  long long start;
  bool sync;
};

std::vector<LogLine> ReadLog(const std::string &path, const std::string &label) {
  std::vector<LogLine> out;
  std::istringstream lines(ReadFile(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    LogLine l;
    std::string index, start, stop, sync;
    f >> l.label >> index >> start >> stop >> sync;
    if (l.label != label) continue;
    l.timed = start != "-";
    l.start = l.timed ? std::stoll(start) : 0;
    l.sync = sync == "sync=1";
    out.push_back(l);
  }
  return out;
}

class Dvdgraph : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Shell(BinDir() + "/regsvr " + BinDir() + "/libpassthru_filter.so"), 0); }
  std::string Bin(const std::string &args) {
    return "OV_REGISTRY='" + registry.Path() + "' " + BinDir() + "/dvdgraph " + args;
  }
  TempRegistry registry;
};

TEST_F(Dvdgraph, DeliversTheVideoPacksOfAVobWithTheirTimes) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string vob = registry.Dir() + "/in.vob";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i "
                  "sine=frequency=440:sample_rate=48000 -t 1.5 -c:v mpeg2video -g 12 -c:a ac3 " FFMPEG_SAME_BYTES
                  " -f dvd '" +
                  vob + "'"),
            0);
  std::string out;
  std::string video = registry.Dir() + "/video.out", audio = registry.Dir() + "/audio.out";
  std::string log = registry.Dir() + "/log";
  ASSERT_EQ(Shell(Bin("'" + vob + "' --video '" + video + "' --audio '" + audio + "' --log '" + log + "'"), &out), 0)
      << out;
  std::string data = ReadFile(vob);
  long long scr = FirstScr(data);
  std::vector<Packet> packets = Probe(vob, "v");
  std::vector<LogLine> lines = ReadLog(log, "video");
  ASSERT_GT(packets.size(), 20u);
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i].timed, packets[i].timed);
    EXPECT_EQ(lines[i].sync, packets[i].timed);
    if (packets[i].timed) {
      EXPECT_EQ(lines[i].start, (packets[i].pts - scr) * 1000 / 9);
    }
  }
  // The sink got the video packs themselves, in order.
  std::string packs;
  for (size_t o = 0; o + 2048 <= data.size(); o += 2048) {
    size_t pes = o + 14 + (static_cast<unsigned char>(data[o + 13]) & 7);
    if (static_cast<unsigned char>(data[pes + 3]) == 0xE0) packs += data.substr(o, 2048);
  }
  EXPECT_EQ(ReadFile(video), packs);
  EXPECT_EQ(ReadFile(audio).size(), Probe(vob, "a").size() * 2048);
}

TEST_F(Dvdgraph, DeliversTheVideoPacketsAndAudioPayloadOfAnMpeg1SystemStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string mpg = registry.Dir() + "/in.mpg";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 "
                  "-c:v mpeg1video -c:a mp2 " FFMPEG_SAME_BYTES " -f mpeg '" +
                  mpg + "'"),
            0);
  std::string out, log = registry.Dir() + "/log", audio = registry.Dir() + "/audio.out";
  ASSERT_EQ(Shell(Bin("'" + mpg + "' --video /dev/null --audio '" + audio + "' --log '" + log + "' --batch 1"), &out),
            0)
      << out;
  long long scr = FirstScr(ReadFile(mpg));
  std::vector<Packet> packets = Probe(mpg, "v");
  std::vector<LogLine> lines = ReadLog(log, "video");
  ASSERT_GT(packets.size(), 5u);
  ASSERT_EQ(lines.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].timed) {
      EXPECT_EQ(lines[i].start, (packets[i].pts - scr) * 1000 / 9) << i;
    }
  }
  long long payload = 0;
  for (const Packet &p : Probe(mpg, "a")) payload += p.size;
  EXPECT_EQ((long long)ReadFile(audio).size(), payload);
}

// AC-3 and LPCM in private stream 1 of an MPEG-1 system stream: the audio
// branch gets the payload behind the substream header, that is the
// elementary stream the muxer was given, stamped from the first packet.
TEST_F(Dvdgraph, DeliversTheAc3AndLpcmOfAnMpeg1SystemStream) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    const char *what, *encode, *elementary;
  };
  const Case cases[] = {
      {"AC-3", "-c:a ac3 -b:a 192k " FFMPEG_SAME_BYTES " -f ac3", "-c:a copy -f ac3"},
      {"LPCM", "-c:a pcm_dvd " FFMPEG_SAME_BYTES " -f dvd", "-c:a pcm_s16be -f s16be"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = registry.Dir() + "/", es = dir + "es", mpg = dir + "in.mpg", audio = dir + "audio.out",
                      log = dir + "log";
    ASSERT_EQ(
        Shell("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000:duration=0.7 -ac 2 " + std::string(c.encode) +
              " '" + dir + "src' && ffmpeg -v error -y -i '" + dir + "src' " + c.elementary + " '" + es +
              "' && ffmpeg -v error -y -i '" + dir + "src' -c:a copy -f mpeg '" + mpg + "'"),
        0);
    std::string out;
    ASSERT_EQ(Shell(Bin("'" + mpg + "' --audio '" + audio + "' --log '" + log + "'"), &out), 0) << out;
    EXPECT_TRUE(ReadFile(audio) == ReadFile(es));
    std::vector<Packet> packets = Probe(mpg, "a");
    std::vector<LogLine> lines = ReadLog(log, "audio");
    ASSERT_FALSE(packets.empty());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].start, (packets[0].pts - FirstScr(ReadFile(mpg))) * 1000 / 9);
  }
}

// What an output did not get fails the run and is said: a VOB cut inside a
// pack (every whole pack still plays), an output the stream has nothing for,
// and a decoder's stream errors (told to its own branch only).
TEST_F(Dvdgraph, OutputsThatMissDataFailTheRunAndSayWhy) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string vob = registry.Dir() + "/in.vob", video = registry.Dir() + "/video.out";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                  "-t 0.5 -c:v mpeg2video -c:a ac3 " FFMPEG_SAME_BYTES " -f dvd '" +
                  vob + "'"),
            0);
  const std::string data = ReadFile(vob);
  ASSERT_GT(data.size(), 8 * 2048u);
  auto packsOf = [&](size_t size, int id) {
    std::string packs;
    for (size_t o = 0; o + 2048 <= size; o += 2048) {
      size_t pes = o + 14 + (static_cast<unsigned char>(data[o + 13]) & 7);
      if (static_cast<unsigned char>(data[pes + 3]) == id) packs += data.substr(o, 2048);
    }
    return packs;
  };
  std::string out;

  const std::string cut = registry.Dir() + "/cut.vob";
  const size_t whole = (data.size() / 2048 - 2) * 2048;
  std::ofstream(cut, std::ios::binary) << data.substr(0, whole + 1000);
  EXPECT_EQ(Shell(Bin("'" + cut + "' --video '" + video + "'"), &out), 1) << out;
  EXPECT_NE(out.find("the last 1000 bytes are not a whole 2048-byte pack and were not played"), std::string::npos)
      << out;
  EXPECT_TRUE(ReadFile(video) == packsOf(whole, 0xE0)) << "every whole video pack, in order";

  const std::string silent = registry.Dir() + "/silent.vob";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=25 -t 0.5 -c:v mpeg2video " FFMPEG_SAME_BYTES
                  " -f dvd '" +
                  silent + "'"),
            0);
  EXPECT_EQ(Shell(Bin("'" + silent + "' --video '" + video + "' --audio '" + registry.Dir() + "/a.wav'"), &out), 1)
      << out;
  EXPECT_NE(out.find("the stream has no audio"), std::string::npos) << out;

  // One video pack carries the mark that makes the pass-through filter
  // report a stream error.
  std::string marked = data;
  for (size_t o = 0; o + 2048 <= marked.size(); o += 2048) {
    size_t pes = o + 14 + (static_cast<unsigned char>(marked[o + 13]) & 7);
    if (static_cast<unsigned char>(marked[pes + 3]) != 0xE0 || o == 0) continue;
    const std::string mark = PASSTHRU_STREAM_ERROR_MARK;
    marked.replace(o + 2048 - mark.size(), mark.size(), mark);
    break;
  }
  const std::string bad = registry.Dir() + "/bad.vob", audio = registry.Dir() + "/audio.out";
  std::ofstream(bad, std::ios::binary) << marked;
  EXPECT_EQ(Shell(Bin("'" + bad + "' --video '" + video + "' --audio '" + audio + "'"), &out), 1) << out;
  EXPECT_NE(out.find("dvdgraph: video: the video decoder reported 1 stream errors; " + video + " may be cut short"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("dvdgraph: audio: the"), std::string::npos) << out;
  // Damage the decoder concealed leaves the output whole: it is told, in one
  // line for the branch, and the run succeeds.
  std::string concealed = data;
  int marks = 0;
  for (size_t o = 2048; o + 2048 <= concealed.size() && marks < 2; o += 2048) {
    size_t pes = o + 14 + (static_cast<unsigned char>(concealed[o + 13]) & 7);
    if (static_cast<unsigned char>(concealed[pes + 3]) != 0xE0) continue;
    const std::string mark = PASSTHRU_CONCEALED_ERROR_MARK "3";
    concealed.replace(o + 2048 - mark.size(), mark.size(), mark);
    ++marks;
  }
  std::ofstream(bad, std::ios::binary) << concealed;
  EXPECT_EQ(Shell(Bin("'" + bad + "' --video '" + video + "' --audio '" + audio + "'"), &out), 0) << out;
  EXPECT_NE(out.find("samples; 2 stream errors concealed (2 pictures lost with their headers)\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("cut short"), std::string::npos) << out;
  // The same stream whole and unmarked plays with success.
  EXPECT_EQ(Shell(Bin("'" + vob + "' --video '" + video + "' --audio '" + audio + "'"), &out), 0) << out;
}

// An output that is the input file, by its name or through a link, is
// refused before anything is opened: the input stays as it was.
TEST_F(Dvdgraph, RefusesToWriteOverItsInput) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string dir = registry.Dir() + "/", vob = dir + "in.vob";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                  "-t 0.5 -c:v mpeg2video -c:a mp2 " FFMPEG_SAME_BYTES " -f dvd '" +
                  vob + "' && ln '" + vob + "' '" + dir + "hard.vob' && ln -s in.vob '" + dir + "soft.vob'"),
            0);
  const std::string before = ReadFile(vob);
  const struct {
    std::string args, message;
  } cases[] = {
      {"--audio '" + vob + "'", "--audio " + vob + " is the input file"},
      {"--video '" + dir + "hard.vob'", "is the input file"},
      {"--video x.y4m --log '" + dir + "soft.vob'", "--log " + dir + "soft.vob is the input file"},
      {"--spdif '" + dir + "soft.vob'", "is the input file"},
  };
  for (const auto &c : cases) {
    std::string out;
    EXPECT_EQ(Shell(Bin("'" + vob + "' " + c.args), &out), 1) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    EXPECT_EQ(out.find("DVD program stream"), std::string::npos) << "the input was opened";
    EXPECT_TRUE(ReadFile(vob) == before) << c.args;
  }
  // Through the link itself: the link stays a link.
  std::string out;
  EXPECT_EQ(Shell(Bin("'" + dir + "soft.vob' --audio '" + vob + "'"), &out), 1) << out;
  EXPECT_EQ(Shell("test -L '" + dir + "soft.vob'"), 0);
  EXPECT_TRUE(ReadFile(vob) == before);

  // Pass-through of an MPEG audio stream: there is nothing to pass through.
  const std::string spdif = dir + "out.spdif";
  EXPECT_EQ(Shell(Bin("'" + vob + "' --spdif '" + spdif + "'"), &out), 1) << out;
  EXPECT_NE(out.find("the stream has no AC-3 to pass through"), std::string::npos) << out;
  EXPECT_NE(Shell("test -e '" + spdif + "'"), 0) << "no file is written";
}

TEST_F(Dvdgraph, CommandLineAndInputErrorsAreClear) {
  std::string mpg = registry.Dir() + "/garbage.vob";
  std::ofstream(mpg) << std::string(5000, 'x');
  struct Case {
    std::string args;
    int status;
    const char *message;
  } cases[] = {
      {"", 2, "usage"},
      {"a b", 2, "more than one input"},
      {"in --frobnicate", 2, "unknown option"},
      {"in --video", 2, "needs a file name"},
      {"in --play --audio a.wav", 2, "writes no files"},
      {"in --batch 0", 2, "1 to 64"},
      {"in --timeout x", 2, "0 to 86400"},
      {"in --video-filter nonsense", 2, "class identifier"},
      {"in --audio a --spdif b", 2, "exclude each other"},
      {"'" + registry.Dir() + "/missing.vob' --video x", 1, "No such file"},
      {"'" + mpg + "' --video x", 1, "not an MPEG program stream"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(Shell(Bin(c.args), &out), c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
  }
}

// Failures say what failed and why, once: a file that cannot be written
// (and not, besides, that the other branch got nothing), a log that cannot
// be written, a registered library that is gone, and a registry regsvr
// cannot write.
TEST_F(Dvdgraph, FailuresNameThePathAndTheReason) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string vob = registry.Dir() + "/in.vob";
  ASSERT_EQ(Shell("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine -t 0.5 -threads 1 "
                  "-c:v mpeg2video -c:a ac3 -f dvd '" +
                  vob + "'"),
            0);
  std::string out;
  EXPECT_EQ(Shell(Bin("'" + vob + "' --video /dev/full --audio '" + registry.Dir() + "/a.wav'"), &out), 1);
  EXPECT_NE(out.find("/dev/full: write failed: No space left on device"), std::string::npos) << out;
  EXPECT_EQ(out.find("delivered nothing"), std::string::npos) << out;
  EXPECT_EQ(Shell(Bin("'" + vob + "' --video '" + registry.Dir() + "/v.out' --log /dev/full"), &out), 1);
  EXPECT_NE(out.find("/dev/full: write failed: No space left on device"), std::string::npos) << out;

  // A library registered, then removed.
  const std::string copy = registry.Dir() + "/gone.so";
  ASSERT_EQ(Shell("cp " + BinDir() + "/libpassthru_filter.so '" + copy + "'"), 0);
  {
    TempRegistry other;
    const std::string env = "OV_REGISTRY='" + other.Path() + "' ";
    ASSERT_EQ(Shell(env + BinDir() + "/regsvr '" + copy + "'"), 0);
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    EXPECT_EQ(Shell(env + BinDir() + "/dvdgraph '" + vob + "' --video '" + registry.Dir() + "/v.out'", &out), 1);
    EXPECT_NE(out.find("is registered as " + copy + ", which cannot be loaded: No such file or directory"),
              std::string::npos)
        << out;
  }

  // A registry whose folder cannot be made (a file stands in its place).
  std::ofstream(registry.Dir() + "/file") << "x";
  EXPECT_EQ(Shell("OV_REGISTRY='" + registry.Dir() + "/file/registry' " + BinDir() + "/regsvr " + BinDir() +
                      "/libpassthru_filter.so",
                  &out),
            1);
  EXPECT_NE(out.find("cannot write the registry " + registry.Dir() + "/file/registry: Not a directory"),
            std::string::npos)
      << out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the decoders, on streams as they come: VOBs joined, cut, damaged,
// without time stamps. Each case is the smallest file that shows it, made by
// ffmpeg in the run; dvdgraph's pictures are held against ffmpeg's decode of
// the same content, their times against ffprobe's, the samples counted.

namespace {

// Presentation times of one stream as ffprobe reads them, in seconds.
std::vector<double> ProbeTimes(const std::string &file, const char *stream) {
  std::string out;
  Shell(std::string("ffprobe -v error -select_streams ") + stream +
            " -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" + file + "'",
        &out);
  std::vector<double> times;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != ',' && line.compare(0, 3, "N/A") != 0) times.push_back(std::stod(line));
  return times;
}

long long ProbeSamples(const std::string &file) {
  std::string out;
  Shell("ffprobe -v error -select_streams a -show_entries frame=nb_samples -of csv=p=0 '" + file + "'", &out);
  long long n = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) n += std::stoll(line);
  return n;
}

// Start times in seconds of the samples of one stream in a dvdgraph log.
std::vector<double> LoggedTimes(const std::string &log, const std::string &label) {
  std::vector<double> times;
  for (const LogLine &l : ReadLog(log, label)) times.push_back(l.timed ? double(l.start) / 1e7 : -1);
  return times;
}

// Where the video PES packet of a pack begins (behind a system header).
size_t PesOf(const std::string &d, size_t pack) {
  size_t pes = pack + 14 + (static_cast<unsigned char>(d[pack + 13]) & 7);
  if (static_cast<unsigned char>(d[pes + 3]) == 0xBB)
    pes += 6 + (size_t(static_cast<unsigned char>(d[pes + 4])) << 8 | static_cast<unsigned char>(d[pes + 5]));
  return pes;
}

// The VOB with the time stamps of its video taken out (as a muxer that was
// given none writes it): the header bytes that held them become stuffing.
std::string WithoutVideoStamps(std::string d) {
  for (size_t o = 0; o + 2048 <= d.size(); o += 2048) {
    const size_t pes = PesOf(d, o);
    if (static_cast<unsigned char>(d[pes + 3]) != 0xE0) continue;
    d[pes + 7] = char(d[pes + 7] & 0x3F);
    for (size_t i = 0; i < static_cast<unsigned char>(d[pes + 8]); ++i) d[pes + 9 + i] = char(0xFF);
  }
  return d;
}

// The decoder filters alone are registered.
class DvdgraphDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(Shell(BinDir() + "/regsvr " + BinDir() + "/libOVVideo.so " + BinDir() + "/libOVAudio.so"), 0);
  }
  std::string Bin(const std::string &args) {
    return "OV_REGISTRY='" + registry.Path() + "' " + BinDir() + "/dvdgraph " + args;
  }
  // 352x240 video at 29.97 frames/s, with a 440 Hz tone in AC-3 (or none).
  std::string MakeVob(const std::string &name, const std::string &options) {
    const std::string path = registry.Dir() + "/" + name;
    EXPECT_EQ(Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x240:rate=30000/1001 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000 -c:v mpeg2video " FFMPEG_SAME_BYTES " -b:v 2M -g 15 -bf 2 "
                    "-c:a ac3 -b:a 192k " +
                    options + " -f dvd '" + path + "'"),
              0);
    return path;
  }
  TempRegistry registry;
};

TEST_F(DvdgraphDecoders, StreamsAsTheyComePlayWholeOrSayWhatIsLost) {
  const std::string dir = registry.Dir() + "/";
  const std::string b = MakeVob("b.vob", "-t 1"), a = MakeVob("a.vob", "-t 1 -muxpreload 10");
  // Longer than a second, without audio: no stamp of another stream tells its length either.
  const std::string silent = MakeVob("silent.vob", "-t 1.5 -an");
  const std::string bytes = ReadFile(b);
  const size_t at = 10 * 2048;  // a pack boundary some way in
  ASSERT_GT(bytes.size(), at + 4096);
  auto write = [&](const std::string &name, const std::string &data) {
    std::ofstream(dir + name, std::ios::binary) << data;
    return dir + name;
  };
  struct Case {
    const char *what;
    std::string input, reference;  // the reference: the same pictures and sound, whole
    bool audio;
    int status;
    std::string message;
    bool lostPictures;  // a cut lost data: the pictures behind it are held against the reference's second half
  } cases[] = {
      {"two VOBs joined, the second's clock lower", write("ab.vob", ReadFile(a) + bytes),
       write("ab_ref.vob", ReadFile(a) + bytes), true, 0, "", false},
      {"video without time stamps", write("nopts.vob", WithoutVideoStamps(ReadFile(silent))), silent, false, 0, "",
       false},
      {"garbage between packs", write("garbage.vob", bytes.substr(0, at) + std::string(1001, '\0') + bytes.substr(at)),
       b, true, 0, "1001 bytes at offset " + std::to_string(at) + " are not MPEG packs and were skipped", false},
      {"a pack cut short where two VOBs were joined", write("cut.vob", bytes.substr(0, at + 1000) + bytes),
       write("bb.vob", bytes + bytes), true, 1,
       "1000 bytes at offset " + std::to_string(at) + " hold a pack cut short and were not played", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string y4m = dir + "out.y4m", wav = dir + "out.wav", log = dir + "log";
    std::string out;
    EXPECT_EQ(Shell(Bin("'" + c.input + "' --video-format yv12 --video '" + y4m + "' --log '" + log + "'" +
                        (c.audio ? " --audio '" + wav + "'" : "")),
                    &out),
              c.status)
        << out;
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("the last"), std::string::npos) << out;

    // Every picture, each as ffmpeg decodes it; where a cut lost data, every
    // picture of the whole file behind the cut.
    testtools::Y4mVideo got, want;
    ASSERT_EQ(
        Shell("ffmpeg -v error -y -i '" + c.reference + "' -fps_mode passthrough -f yuv4mpegpipe '" + dir + "ref.y4m'"),
        0);
    ASSERT_TRUE(testtools::ReadY4m(dir + "ref.y4m", &want));
    ASSERT_TRUE(testtools::ReadY4m(y4m, &got)) << out;
    if (c.lostPictures) {
      const size_t whole = want.frames.size() / 2;
      ASSERT_GE(got.frames.size(), whole);
      got.frames.erase(got.frames.begin(), got.frames.end() - long(whole));
      want.frames.erase(want.frames.begin(), want.frames.begin() + long(whole));
    }
    ASSERT_EQ(got.frames.size(), want.frames.size());
    const testtools::Y4mPsnr psnr = testtools::ComparePsnr(got, want);
    EXPECT_GE(psnr.worst, 50.0) << "picture " << psnr.worst_frame;
    if (c.lostPictures) continue;

    // Every sample.
    if (c.audio) {
      EXPECT_EQ((long long)(ReadFile(wav).size() - 44) / 4, ProbeSamples(c.reference));
    }

    // Times: within each file of a join the reference's spacing, within a
    // frame; across a join they run on, a frame on from the last picture.
    const double frame = 1001 / 30000.0;
    const std::vector<double> times = LoggedTimes(log, "video"), probe = ProbeTimes(c.reference, "v");
    ASSERT_EQ(times.size(), probe.size());
    size_t first = 0;
    for (size_t i = 0; i < times.size(); ++i) {
      ASSERT_GE(times[i], 0) << "picture " << i << " has no time";
      if (i > 0 && probe[i] < probe[i - 1]) {
        EXPECT_NEAR(times[i] - times[i - 1], frame, frame / 2) << "picture " << i << ", behind the join";
        first = i;
      }
      EXPECT_NEAR(times[i] - times[first], probe[i] - probe[first], frame) << "picture " << i;
    }
    const std::vector<double> audio = LoggedTimes(log, "audio");
    for (size_t i = 1; i < audio.size(); ++i) EXPECT_GT(audio[i], audio[i - 1]) << "audio sample " << i;
  }
}

}  // namespace
