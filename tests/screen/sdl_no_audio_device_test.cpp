// The sdl screen back end where SDL can open no audio device (an audio
// driver that does not exist): it says so in one line and the DirectSound
// mix still moves with the clock, into nothing, so that effects end and
// streams are signalled to refill.
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Before anything asks for the screen.
const int kSdl = [] {
  setenv("OV_SCREEN_BACKEND", "sdl", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  return 0;
}();

// Standard error, captured into a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() : path_(std::string(OV_BINARY_DIR) + "/tests/sdl-no-audio-stderr.txt") {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE *f = std::fopen(path_.c_str(), "w");
    if (f) {
      dup2(fileno(f), 2);
      std::fclose(f);
    }
  }
  ~CapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    std::string text;
    if (FILE *f = std::fopen(path_.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

IDirectSoundBuffer *MakeBuffer(IDirectSound *ds, DWORD bytes, DWORD flags) {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 44100 * 4;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = flags;
  d.dwBufferBytes = bytes;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer *b = nullptr;
  if (FAILED(ds->CreateSoundBuffer(&d, &b, nullptr))) return nullptr;
  return b;
}

bool Playing(IDirectSoundBuffer *b) {
  DWORD status = 0;
  return SUCCEEDED(b->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

TEST(SdlWithoutAnAudioDevice, TheMixMovesWithTheClock) {
  (void)kSdl;
  ASSERT_STREQ(platform::ScreenBackendName(), "sdl");
  CapturedStderr captured;
  IDirectSound *ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  HWND owner = platform::CreateDesktopWindowAt(0, 0, 10, 10);
  ds->SetCooperativeLevel(owner, DSSCL_NORMAL);
  // An effect of a tenth of a second, and a looping stream buffer of a
  // second that signals its middle.
  IDirectSoundBuffer *effect = MakeBuffer(ds, 44100 / 10 * 4, DSBCAPS_STATIC);
  IDirectSoundBuffer *stream = MakeBuffer(ds, 44100 * 4, DSBCAPS_CTRLPOSITIONNOTIFY);
  ASSERT_TRUE(effect && stream);
  IDirectSoundNotify *notify = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void **>(&notify)), DS_OK);
  HANDLE half = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DSBPOSITIONNOTIFY at{44100 * 2, half};
  ASSERT_EQ(notify->SetNotificationPositions(1, &at), DS_OK);
  effect->Play(0, 0, 0);
  stream->Play(0, 0, DSBPLAY_LOOPING);

  platform::PollScreenEvents();  // asks for the audio device
  EXPECT_FALSE(platform::AudioDeviceOpen());
  // A bound far above the times asked for: a loaded machine is slow, but a
  // mix that does not move never gets there.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Playing(effect) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform::PollScreenEvents();
  }
  EXPECT_FALSE(Playing(effect)) << "the effect has ended";
  EXPECT_EQ(WaitForSingleObject(half, 10000), WAIT_OBJECT_0) << "the stream passed its middle";

  notify->Release();
  stream->Release();
  effect->Release();
  ds->Release();
  CloseHandle(half);
  platform::PollScreenEvents();  // lets the clock go with the last device
  platform::DestroyDesktopWindow(owner);
  const std::string err = captured.Text();
  EXPECT_NE(err.find("screen: "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
}

}  // namespace
