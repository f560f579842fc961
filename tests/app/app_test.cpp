// The application base: frame pacing on the driven clock, the frame's
// steps, message dispatch to the handlers, the readouts, the sound
// shortcuts and what the application owns.
#include <actor.h>
#include <app.h>
#include <display.h>
#include <sound_manager.h>

#include <string>
#include <vector>

#include "app_support.h"
#include "wave_writer.h"

namespace {

using apptest::Machine;

// Drives the application base through a subclass that logs its overridden handlers in call order
// and lets a test set the results of Update and Render. The close, destroy, activate and key
// handlers log first and then call the base version, so the base's real behaviour is still under
// test. The tests set the driven clock, run frames or send window messages, then compare the log
// with the application's frame counter, frame time and mouse fields.
class Probe : public CApp {
 public:
  Probe() : CApp(nullptr, "Probe") {}
  int Update() override {
    calls.push_back("update");
    // Posted from inside the update, so the quit message is already queued when the same frame
    // reaches its wait.
    if (quitInUpdate) PostQuitMessage(0);
    // Moving the driven clock stands for slow work; 0 leaves the clock alone.
    if (slowUpdate) platform::AdvanceClock(slowUpdate);
    return updateResult;
  }
  int Render() override {
    calls.push_back("render");
    return renderResult;
  }
  void OnCreate() override { calls.push_back("create"); }
  void OnClose() override {
    calls.push_back("close");
    CApp::OnClose();
  }
  void OnDestroy() override {
    calls.push_back("destroy");
    CApp::OnDestroy();
  }
  int OnActivateApp(int active, LPARAM lParam, int high) override {
    calls.push_back(active ? "activate" : "deactivate");
    return CApp::OnActivateApp(active, lParam, high);
  }
  void OnKeyDown(WPARAM key, LPARAM data, int unused) override {
    calls.push_back("key " + std::to_string(key));
    CApp::OnKeyDown(key, data, unused);
  }

  std::vector<std::string> calls;
  // Nonzero lets RunFrame go on to its next step; a test sets one of them to 0 to stop the frame
  // there.
  int updateResult = 1, renderResult = 1;
  bool quitInUpdate = false;
  DWORD slowUpdate = 0;
};

class AppBase : public Machine {};

// Peeks without removing, so asking does not change what a later message loop would see.
bool QuitWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE;
}

TEST_F(AppBase, FramePeriodFromTheRate) {
  // The period is 1000 / fps in whole milliseconds: 1000 / 7 gives 142 and 1000 / 2000 gives 0. A
  // rate of 0 must not divide and is expected to give 1000.
  struct Case {
    int fps;
    DWORD ms;
  } cases[] = {{30, 33}, {7, 142}, {1000, 1}, {2000, 0}, {0, 1000}};
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  for (const Case &c : cases) {
    // The display is created again on the same application for each case, so a repeated call must
    // succeed and take the new rate.
    ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, c.fps));
    EXPECT_EQ(app.msPerFrame, c.ms) << c.fps;
    EXPECT_EQ(app.depth, 16);
  }
}

TEST_F(AppBase, FramesArePacedFromTheEndOfTheLastWait) {
  platform::DriveClock(10000, 1);  // every reading is a millisecond later
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, 30));
  // Puts the frame time level with the clock, so the first frame is not already late and has to
  // wait its period.
  app.nextFrameTime = timeGetTime();
  app.calls.clear();
  std::vector<DWORD> ends;
  for (int i = 0; i < 3; ++i) {
    if (i == 1) app.slowUpdate = 100;  // the second frame's work takes 100 ms
    if (i == 2) app.slowUpdate = 0;
    DWORD start = app.nextFrameTime;
    ASSERT_EQ(app.RunFrame(), 1);
    // After a frame, nextFrameTime is the moment its wait ended, so the difference of two
    // neighbours is a whole frame's length.
    ends.push_back(app.nextFrameTime);
    // The subtraction is cast back to DWORD, which keeps the difference right even if the
    // millisecond counter wraps.
    EXPECT_GE(DWORD(app.nextFrameTime - start), 33u) << "frame " << i;
  }
  EXPECT_EQ(app.frameCount, 3u);
  // The slow frame waited no more than its pumping; the frame after it
  // still took a whole period.
  EXPECT_LT(DWORD(ends[1] - ends[0]), 100u + 10u);
  EXPECT_GE(DWORD(ends[2] - ends[1]), 33u);
  std::vector<std::string> want = {"update", "render", "update", "render", "update", "render"};
  EXPECT_EQ(app.calls, want);
}

TEST_F(AppBase, FirstWaitAfterALongStartReturnsAtOnce) {
  // With a step of 0 a reading does not move the clock, so a wait that needed more time would
  // never end.
  platform::DriveClock(0, 0);
  Probe app;
  // 100 ms is more than the 33 ms period at 30 frames a second, so the first frame is late before
  // it starts.
  platform::AdvanceClock(100);
  ASSERT_TRUE(app.CreateMainWindow());
  ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, 30));
  ASSERT_EQ(app.WaitFrame(), 1) << "the clock stands still: only a late frame time lets it return";
  // The frame time jumps to the clock's 100 rather than to 33, so the lost time is not caught up
  // with a burst of short frames.
  EXPECT_EQ(app.nextFrameTime, 100u);
  EXPECT_EQ(app.frameCount, 1u);
}

TEST_F(AppBase, FrameStopsAtZeroResultsAndAtTheQuitMessage) {
  platform::DriveClock(0, 1);
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, 30));
  app.calls.clear();
  app.updateResult = 0;
  EXPECT_EQ(app.RunFrame(), 0);
  // Render is missing from the log: a zero from Update ends the frame before drawing.
  EXPECT_EQ(app.calls, std::vector<std::string>{"update"});
  app.calls.clear();
  app.updateResult = 1;
  app.renderResult = 0;
  EXPECT_EQ(app.RunFrame(), 0);
  // Neither stopped frame was counted, because the count goes up only when a wait completes.
  EXPECT_EQ(app.frameCount, 0u);
  app.renderResult = 1;
  app.quitInUpdate = true;
  EXPECT_EQ(app.RunFrame(), 0) << "a quit posted in the update ends the wait";
  EXPECT_FALSE(QuitWaiting()) << "and is taken";
  EXPECT_EQ(app.frameCount, 0u);
}

TEST_F(AppBase, MessagesReachTheHandlers) {
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  HWND w = app.GetHwnd();
  EXPECT_EQ(app.calls.front(), "create");
  EXPECT_EQ(GetFocus(), w);
  EXPECT_EQ(CurrentApp, &app);
  // A handled message answers 1. Deactivation is logged but answers 0, and the double click
  // reaches no logging handler.
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    const char *call;  // null: none logged
  } cases[] = {
      {WM_CLOSE, 0, 0, 1, "close"},          {WM_ACTIVATEAPP, 0, 0, 0, "deactivate"},  // on to DefWindowProcA
      {WM_ACTIVATEAPP, 1, 0, 1, "activate"}, {WM_KEYDOWN, 'A', 0, 1, "key 65"},
      {WM_LBUTTONDBLCLK, 0, 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    app.calls.clear();
    // SendMessageA returns after the window procedure has run, so the log can be checked at once
    // without pumping.
    EXPECT_EQ(SendMessageA(w, c.message, c.wParam, c.lParam), c.result) << std::hex << c.message;
    if (c.call)
      EXPECT_EQ(app.calls, std::vector<std::string>{c.call}) << std::hex << c.message;
    else
      EXPECT_TRUE(app.calls.empty());
  }
  EXPECT_TRUE(IsWindow(w)) << "a close request only flips";
  // The low word of -3 is 0xFFFD, which is 65533 when read as unsigned.
  SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(-3, 40));
  EXPECT_EQ(app.mouseX, 65533) << "the position's words are taken as unsigned";
  EXPECT_EQ(app.mouseY, 40);
  SendMessageA(w, WM_LBUTTONDOWN, 0, 0);
  SendMessageA(w, WM_RBUTTONDOWN, 0, 0);
  // One sum covers both flags: 2 while both buttons are held, 0 after both releases.
  EXPECT_EQ(app.leftButton + app.rightButton, 2);
  SendMessageA(w, WM_LBUTTONUP, 0, 0);
  SendMessageA(w, WM_RBUTTONUP, 0, 0);
  EXPECT_EQ(app.leftButton + app.rightButton, 0);
  EXPECT_FALSE(QuitWaiting());
  // Escape typed on the main window ends the frame loop.
  platform::InjectKeyTap(DIK_ESCAPE);
  // The wait needs a display first; it then pumps the injected key to the window, where the base
  // key handler turns Escape (key 27) into a quit.
  ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, 1000));
  EXPECT_EQ(app.WaitFrame(), 0);
  EXPECT_NE(std::find(app.calls.begin(), app.calls.end(), "key 27"), app.calls.end());
}

TEST_F(AppBase, DestroyingTheApplicationReleasesWhatItOwns) {
  auto *app = new Probe;
  ASSERT_TRUE(app->CreateMainWindow());
  ASSERT_TRUE(app->CreateDisplay(640, 480, 16, 0, 30));
  ASSERT_TRUE(app->CreateActorList());
  ASSERT_TRUE(app->CreateSound());
  ASSERT_NE(app->actorList->CreateActor(0, nullptr, nullptr), nullptr);
  HWND w = app->GetHwnd();
  EXPECT_GT(platform::LiveDirectDrawObjects().total(), 0);
  app->calls.clear();
  // Deleting through the base pointer relies on a virtual destructor. The Probe part is gone by
  // the time the base destructor runs, so its log cannot be used and the test looks for a stray
  // quit message instead.
  CApp *base = app;
  delete base;
  EXPECT_EQ(CurrentApp, nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(QuitWaiting()) << "the window's destruction reached no handler of the half-destroyed object";
}

// Counts nearly white pixels, with each channel above 200; x1 and y1 are just outside the area.
int WhitePixels(int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      platform::Rgb c = apptest::PixelAt(x, y);
      if (c.r > 200 && c.g > 200 && c.b > 200) ++n;
    }
  return n;
}

TEST_F(AppBase, ReadoutsDrawOnlyWhenTheirOptionsAreOn) {
  platform::DriveClock(2000, 0);
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  ASSERT_TRUE(app.CreateDisplay(640, 480, 16, 0, 30));
  // These counters are global and outlive an application object, so they are reset here to give
  // the first interval a known start.
  FpsTimeBase = 0;
  FpsFrames = 0;
  FpsTimes1000 = 0;
  app.DrawFps();
  app.DrawMemoryStatus();
  EXPECT_EQ(FpsFrames, 0u) << "off: not even counted";
  EXPECT_EQ(WhitePixels(0, 0, 120, 16) + WhitePixels(0, 384, 300, 480), 0);

  EnableFpsOverlay();
  app.DrawFps();  // the first interval runs from the clock's zero
  // The value is frames per second times 1000: one frame in 2000 ms is 0.5 a second, hence 500.
  EXPECT_EQ(FpsTimes1000, 500u);
  for (int i = 0; i < 51; ++i) {
    platform::AdvanceClock(20);
    app.DrawFps();
  }
  EXPECT_EQ(FpsTimes1000, 50000u) << "51 frames in 1020 ms";
  // The interval closes only once more than 1000 ms have passed. After 50 frames exactly 1000 ms
  // are over and it stays open; closing there would leave a count of 1 after the 51st.
  EXPECT_EQ(FpsFrames, 0u);
  EXPECT_GT(WhitePixels(0, 0, 120, 16), 0);
  app.DrawMemoryStatus();
  EXPECT_EQ(WhitePixels(0, 384, 300, 480), 0) << "the memory readout needs both options";
  EnableMemoryOverlay();
  app.DrawMemoryStatus();
  EXPECT_GT(WhitePixels(0, 384, 300, 480), 0);
}

TEST_F(AppBase, SoundShortcuts) {
  Probe app;
  ASSERT_TRUE(app.CreateMainWindow());
  EXPECT_EQ(app.PlayEffect("x.wav"), nullptr) << "no sound manager";
  app.StopMusic();
  EXPECT_EQ(app.FadeOutMusic(10), nullptr);
  ASSERT_TRUE(app.CreateSound());
  ASSERT_TRUE(app.CreateActorList());
  testtools::TempDir dir;
  // 4410 samples at 22050 Hz last 200 ms, long enough for the effect to be still playing when it
  // is checked.
  std::vector<int16_t> samples(4410, 1000);
  apptest::WriteFile(dir.File("beep.wav"), testtools::PcmWave(1, 22050, 16, testtools::SampleBytes(samples)));
  DSoundChannel *effect = app.PlayEffect(dir.File("beep.wav").c_str());
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(effect->IsPlaying());
  EXPECT_EQ(app.PlayEffect(dir.File("missing.wav").c_str()), nullptr);
  EXPECT_EQ(app.FadeOutMusic(10), nullptr) << "no music to fade";
  app.StopMusic();
}

}  // namespace
