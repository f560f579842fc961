// The sdl screen back end on SDL's dummy video driver and its disk audio
// driver: SDL events become input and window messages, and the DirectSound
// mix reaches the audio device.
#include <SDL.h>
#include <dinput.h>
#include <dsound.h>
#include <gtest/gtest.h>
#include <platform/input.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The disk audio driver writes its output here, and the second test reads it back.
std::string AudioFile() { return std::string(OV_BINARY_DIR) + "/tests/sdl-disk-audio.raw"; }

// Before anything asks for the screen: the sdl back end, with no display.
const int kSdl = [] {
  // Runs during static initialisation, before main starts a test. The final 1 in each call
  // replaces a value already set in the environment.
  setenv("OV_SCREEN_BACKEND", "sdl", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", AudioFile().c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  return 0;
}();

std::vector<UINT> g_messages;
// Notes just the two messages the test compares and passes everything on. The default handling
// must still run, since it is what turns the close request into a destroyed window.
LRESULT CALLBACK Record(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYSCOMMAND || message == WM_KEYDOWN) g_messages.push_back(message);
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Takes the event by value because SDL wants a non-const pointer; SDL copies it into its queue. A
// result of 1 means queued, 0 that a filter dropped it.
void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

TEST(SdlBackend, EventsBecomeInputAndMessages) {
  (void)kSdl;
  ASSERT_STREQ(platform::ScreenBackendName(), "sdl");
  WNDCLASSA wc{};
  wc.lpfnWndProc = Record;
  wc.lpszClassName = "SdlProbe";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "SdlProbe", "probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  platform::PollScreenEvents();  // opens the window
  platform::PresentDesktop();
  // Pixel art keeps its edges: nearest-neighbour scaling, by whole factors
  // where the window holds the desktop at least once.
  SDL_Window *window = nullptr;
  // SDL numbers its windows from 1, so trying the low ids finds the one the back end opened
  // without needing access to it.
  for (Uint32 id = 1; id < 16 && !window; ++id) window = SDL_GetWindowFromID(id);
  ASSERT_NE(window, nullptr);
  const platform::Framebuffer desk = platform::DesktopFramebuffer();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window, &ww, &wh);
  EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY), "nearest");
  EXPECT_EQ(SDL_RenderGetIntegerScale(SDL_GetRenderer(window)), ww >= desk.width && wh >= desk.height)
      << ww << "x" << wh;
  if (ww >= desk.width) {
    // The scale must be whole and equal both ways: a 640x480 desktop in a 1280x960 window leaves
    // no remainder and gives 2 on each axis.
    EXPECT_EQ(ww % desk.width, 0);
    EXPECT_EQ(ww / desk.width, wh / desk.height);
  }

  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_KP_7;
  Push(key);
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 123;
  move.motion.y = 45;
  // The relative motion differs from the position on purpose: the cursor checks below must see 123
  // and 45, not 3 and -2.
  move.motion.xrel = 3;
  move.motion.yrel = -2;
  Push(move);
  platform::PollScreenEvents();
  EXPECT_TRUE(platform::KeyIsDown(DIK_NUMPAD7));
  EXPECT_EQ(platform::CursorPosition().x, 123);
  EXPECT_EQ(platform::CursorPosition().y, 45);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // No poll follows this push, so the message loop itself has to fetch the event from SDL.
  Push(quit);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_messages, (std::vector<UINT>{WM_KEYDOWN, WM_SYSCOMMAND})) << "the key, then the close request";
  EXPECT_FALSE(IsWindow(w)) << "closing the screen's window closes the windows on it";
  platform::ResetWindowManager();
}

TEST(SdlBackend, PlaysTheDirectSoundMix) {
  // Output left by an earlier run could otherwise satisfy the count at the end.
  std::remove(AudioFile().c_str());
  IDirectSound *ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  HWND owner = platform::CreateDesktopWindowAt(0, 0, 10, 10);
  ds->SetCooperativeLevel(owner, DSSCL_NORMAL);
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // Two channels of two bytes each make a 4-byte frame.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 44100 * 4;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  // 44100 bytes are 11025 frames, a quarter of a second, which is why the buffer is played
  // looping.
  d.dwBufferBytes = 44100;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer *b = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
  void *p1, *p2;
  DWORD n1, n2;
  ASSERT_EQ(b->Lock(0, d.dwBufferBytes, &p1, &n1, &p2, &n2, 0), DS_OK);
  auto *s = static_cast<int16_t *>(p1);
  // A square wave: i / 2 is the frame, so left and right get the same value, 50 frames at 8000 and
  // then 50 at -8000.
  for (DWORD i = 0; i < n1 / 2; ++i) s[i] = int16_t((i / 2) % 100 < 50 ? 8000 : -8000);
  b->Unlock(p1, n1, p2, n2);
  b->Play(0, 0, DSBPLAY_LOOPING);

  platform::PollScreenEvents();
  EXPECT_TRUE(platform::AudioDeviceOpen()) << "a DirectSound device opens the audio device";
  // At least 200 ms in all, polling between the waits to keep the back end running while the
  // driver writes.
  for (int i = 0; i < 50; ++i) {
    SDL_Delay(4);
    platform::PollScreenEvents();
  }
  DWORD play = 0, write = 0;
  b->GetCurrentPosition(&play, &write);
  b->Release();
  ds->Release();
  // The audio device is closed during a poll, so one is needed after the last release. The file is
  // read only after that, when the driver has finished with it.
  platform::PollScreenEvents();
  EXPECT_FALSE(platform::AudioDeviceOpen()) << "closed with the last device";
  platform::DestroyDesktopWindow(owner);

  FILE *file = std::fopen(AudioFile().c_str(), "rb");
  ASSERT_NE(file, nullptr) << AudioFile();
  std::vector<int16_t> out(1 << 16);
  size_t got = std::fread(out.data(), 2, out.size(), file);
  std::fclose(file);
  size_t loud = 0;
  // Adds one for each sample at exactly either level. Silence does not count, and neither would a
  // mix that changed the volume.
  for (size_t i = 0; i < got; ++i) loud += out[i] == 8000 || out[i] == -8000;
  EXPECT_GT(loud, 1000u) << "the buffer's samples, as played, of " << got;
}

}  // namespace
