// dvdgraph --play: SDL's offscreen video driver stands for the window and its
// disk audio driver for the sound device. Sync is measured from what was
// presented, not timed: each picture shown is logged with its time stamp and
// the bytes the sound device had taken then, and the sound file says which
// stream time those bytes carry (the stream's sound is a beep each second).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kit.h"
#include "play.h"
#include "run_program.h"
#include "sink.h"

namespace {

using testtools::ProgramResult;
using testtools::RunOptions;
using testtools::RunProgram;
using testtools::TempDir;

bool Shell(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Capture(const std::string &command) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct Shown {
  double stamp;    // seconds
  uint64_t bytes;  // the sound device's bytes then
};

std::vector<Shown> ShownPictures(const std::string &log) {
  std::vector<Shown> out;
  std::ifstream f(log);
  for (std::string line; std::getline(f, line);) {
    std::istringstream w(line);
    std::string what, label, start, sound;
    w >> what >> label >> start >> sound;
    if (what != "shown" || sound.compare(0, 6, "sound=") != 0) continue;
    out.push_back({std::stod(start) / 1e7, std::stoull(sound.substr(6))});
  }
  return out;
}

// Where each beep starts in the 48 kHz 16-bit stereo sound the device took:
// the first sample loud after a stretch of quiet.
std::vector<size_t> BeepOnsets(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  std::vector<size_t> onsets;
  size_t lastLoud = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const int16_t v = int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    if (std::abs(v) <= 2000) continue;
    if (onsets.empty() || i - lastLoud > 96000) onsets.push_back(i);  // half a second of quiet before it
    lastLoud = i;
  }
  return onsets;
}

class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("command -v ffmpeg && command -v ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
  }
  // dvdgraph finds the decoders beside it: the registry is empty.
  RunOptions Options(const std::string &audioDriver) {
    RunOptions o;
    o.environment = {{"OV_REGISTRY", dir.File("registry")},
                     {"SDL_VIDEODRIVER", std::string("offscreen")},
                     {"SDL_AUDIODRIVER", audioDriver},
                     {"SDL_DISKAUDIOFILE", dir.File("sound.raw")},
                     {"ASAN_OPTIONS", std::string("detect_leaks=0")}};
    return o;
  }
  TempDir dir;
};

// Picture and sound keep together within a frame, with sound that starts a
// second after the picture. Each picture is measured against the beep
// before it, from the second beep on (a sound that comes late for its time
// loses its head, and the first beep with it).
TEST_F(Play, ThePictureKeepsToTheSoundWithinAFrame) {
  const std::string vob = dir.File("late.vob");
  ASSERT_TRUE(
      Shell("ffmpeg -v error -f lavfi -i testsrc2=size=352x288:rate=25 -itsoffset 1 -f lavfi -i "
            "\"aevalsrc='0.5*sin(2*PI*1000*t)*lt(mod(t,1),0.1)':s=48000:c=stereo\" -t 5 -threads 1 "
            "-c:v mpeg2video -c:a ac3 -f dvd '" +
            vob + "'"));
  const double soundStart = std::stod(
      Capture("ffprobe -v error -select_streams a -show_entries stream=start_time -of csv=p=0 '" + vob + "'"));
  const std::string log = dir.File("play.log");
  ProgramResult r = RunProgram(testkit::BinDir() + "/dvdgraph", {vob, "--play", "--log", log}, Options("disk"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<Shown> shown = ShownPictures(log);
  const std::vector<size_t> onsets = BeepOnsets(dir.File("sound.raw"));
  ASSERT_GE(onsets.size(), 4u) << "the beeps reached the device";
  EXPECT_GE(shown.size(), 112u) << "of 125 pictures";
  const double frame = 0.04, rate = 192000;
  int compared = 0;
  for (const Shown &s : shown) {
    // The stream time of the sound the device took last: from the beep before it.
    size_t k = 1;
    while (k + 1 < onsets.size() && onsets[k + 1] <= s.bytes) ++k;
    if (s.bytes < onsets[1]) continue;
    const double sound = soundStart + double(k) + double(s.bytes - onsets[k]) / rate;
    EXPECT_NEAR(s.stamp, sound, frame) << "picture at " << s.stamp;
    ++compared;
  }
  EXPECT_GE(compared, 60);
}

// The pictures play on the wall clock to the end. A loaded machine may drop
// a late picture now and then (as a player should), so the test asks for
// most of them, to the end.
TEST_F(Play, WithoutASoundDeviceThePicturePlaysAlone) {
  const std::string vob = dir.File("a.vob");
  ASSERT_TRUE(
      Shell("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25 -f lavfi -i sine -t 2 -threads 1 "
            "-c:v mpeg2video -c:a ac3 -f dvd '" +
            vob + "'"));
  const std::string log = dir.File("play.log");
  ProgramResult r =
      RunProgram(testkit::BinDir() + "/dvdgraph", {vob, "--play", "--log", log}, Options("no-such-driver"));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("no sound device"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("playing the picture alone"), std::string::npos) << r.err;
  const std::vector<Shown> shown = ShownPictures(log);
  EXPECT_GE(shown.size(), 30u) << "of 50 pictures";
  ASSERT_FALSE(shown.empty());
  EXPECT_GE(shown.back().stamp, 1.5) << "pictures shown to the end";
}

TEST_F(Play, RefusesWithoutADisplay) {
  const std::string vob = dir.File("a.vob");
  ASSERT_TRUE(
      Shell("ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=25 -t 0.2 -threads 1 -c:v mpeg2video "
            "-f dvd '" +
            vob + "'"));
  TempDir runtime;
  for (bool stale : {false, true}) {
    RunOptions o;
    o.environment = testtools::NoDisplayEnvironment(runtime.path());
    if (!stale) o.environment.push_back({"DISPLAY", std::nullopt});
    o.environment.push_back({"OV_REGISTRY", dir.File("registry")});
    ProgramResult r = RunProgram(testkit::BinDir() + "/dvdgraph", {vob, "--play"}, o);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
  }
}

// The window in this process: it opens at the stream's display aspect,
// space pauses the clock (no picture is shown while paused) and q ends the
// run as the person watching's own choice.
TEST(PlayWindow, KeepsTheAspectPausesAndQuits) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  host::Playback playback;
  playback.Expect(true, false);
  std::atomic<int> shown{0};
  playback.OnShown([&](REFERENCE_TIME, uint64_t) { ++shown; });
  host::VideoHints hints;
  hints.known = hints.mpeg2 = true;
  hints.width = 720;
  hints.height = 480;
  hints.aspectCode = 3;  // 16:9
  std::unique_ptr<host::SinkOutput> video = playback.VideoOutput(hints);
  video->Run(0);
  host::Picture p;
  p.width = 720;
  p.height = 480;
  p.chroma = host::Picture::Chroma::C420;
  p.frameTime = 400000;
  p.OwnPlanes();
  p.timed = true;
  p.start = 0;
  ASSERT_TRUE(video->Picture(p)) << video->error;
  for (int i = 0; i < 200 && shown == 0; ++i) SDL_Delay(10);
  ASSERT_EQ(shown, 1);
  SDL_Window *window = nullptr;
  for (Uint32 id = 1; id < 16 && !window; ++id) window = SDL_GetWindowFromID(id);
  ASSERT_NE(window, nullptr);
  int w = 0, h = 0;
  SDL_RenderGetLogicalSize(SDL_GetRenderer(window), &w, &h);
  EXPECT_EQ(w, 853);  // 720 x 32/27
  EXPECT_EQ(h, 480);

  auto key = [&](SDL_Keycode k) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = k;
    e.key.windowID = SDL_GetWindowID(window);
    SDL_PushEvent(&e);
  };
  key(SDLK_SPACE);
  SDL_Delay(100);
  p.start = 5000000;  // half a second on: held back while paused
  ASSERT_TRUE(video->Picture(p));
  SDL_Delay(800);
  EXPECT_EQ(shown, 1) << "shown while paused";
  key(SDLK_SPACE);
  for (int i = 0; i < 300 && shown < 2; ++i) SDL_Delay(10);
  EXPECT_EQ(shown, 2);
  key(SDLK_q);
  bool ok = true;
  for (int i = 0; i < 200 && ok; ++i) {
    p.start += 400000;
    ok = video->Picture(p);
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(video->stopped);
  EXPECT_TRUE(playback.StoppedByUser());
}

}  // namespace
