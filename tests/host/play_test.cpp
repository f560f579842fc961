#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "sink.h"
#include "support.h"

namespace host {
std::unique_ptr<SinkOutput> MakeSdlVideoOutput();
std::unique_ptr<SinkOutput> MakeSdlAudioOutput();
}  // namespace host

namespace {

// SDL's dummy video driver and its disk audio driver stand for the window
// and the sound device.
TEST(Play, PicturesReachAWindowAndSoundTheDevice) {
  testing_dshow::TempRegistry dir;
  std::string sound = dir.Dir() + "/sound.raw";
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  {
    auto video = host::MakeSdlVideoOutput();
    video->Run(0);
    host::Picture p;
    p.width = 32;
    p.height = 16;
    p.chroma = host::Picture::Chroma::C444;  // the window shows 4:2:0
    p.OwnPlanes();
    std::fill(p.store.begin(), p.store.end(), 100);
    p.timed = true;
    p.start = 200000;  // 20 ms after the start
    EXPECT_TRUE(video->Picture(p)) << video->error;
    p.width = 16;  // a new size makes a new texture
    p.chroma = host::Picture::Chroma::C420;
    p.OwnPlanes();
    EXPECT_TRUE(video->Picture(p)) << video->error;
    EXPECT_TRUE(video->End());
  }
  {
    auto audio = host::MakeSdlAudioOutput();
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 8000, 32000, 4, 16, 0};
    std::vector<BYTE> pcm(3200, 0x11);  // 0.1 s
    EXPECT_TRUE(audio->Audio(f, pcm.data(), pcm.size(), 0, true)) << audio->error;
    EXPECT_TRUE(audio->End());
  }
  std::ifstream in(sound, std::ios::binary | std::ios::ate);
  EXPECT_GE(long(in.tellg()), 3200L);
}

}  // namespace
