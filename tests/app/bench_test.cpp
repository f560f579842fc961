// The test bench: its keys, what it draws, its main loop from start to end
// with a sample sheet in every mode, and the program run headless.
#include <display.h>
#include <input.h>
#include <sprite_set.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app_support.h"

namespace {

using apptest::BenchMachine;
using apptest::Machine;

class Bench : public BenchMachine {};

TEST_F(Bench, NumberKeysChooseTheMode) {
  struct Case {
    int key, mode;
  } cases[] = {{DIK_1, 0}, {DIK_5, 4}, {DIK_9, 8}, {DIK_0, 9}, {DIK_A, 9}, {DIK_2, 1}};
  for (const Case &c : cases) {
    Tap(c.key);
    EXPECT_EQ(BenchMode, c.mode) << c.key;
  }
  // Two presses in one frame: only the first buffered event counts, and a
  // release buffered first loses the press behind it.
  platform::InjectKeyTap(DIK_3);
  platform::InjectKeyTap(DIK_4);
  Frame();
  EXPECT_EQ(BenchMode, 2);
  platform::InjectKey(DIK_SPACE, true);
  Frame();
  platform::InjectKey(DIK_SPACE, false);
  platform::InjectKeyTap(DIK_7);
  Frame();
  EXPECT_EQ(BenchMode, 2);
}

TEST_F(Bench, HeldKeysStepTheValuesWithinTheirRanges) {
  struct Case {
    std::vector<int> keys;
    int frames;
    int *value;
    int start, want;
  } cases[] = {
      {{DIK_NUMPAD9}, 3, &BenchRed, 0, 3},
      {{DIK_NUMPAD7}, 3, &BenchRed, 0, 0},
      {{DIK_NUMPAD9}, 3, &BenchRed, 254, 255},
      {{DIK_NUMPAD7, DIK_NUMPAD9}, 4, &BenchRed, 10, 10},
      {{DIK_NUMPAD6}, 2, &BenchGreen, 5, 7},
      {{DIK_NUMPAD4}, 2, &BenchGreen, 5, 3},
      {{DIK_NUMPAD3}, 2, &BenchBlue, 0, 2},
      {{DIK_NUMPAD1}, 9, &BenchBlue, 2, 0},
      {{DIK_NUMPAD8}, 3, &BenchOpacity, 99, 100},
      {{DIK_NUMPAD2}, 3, &BenchOpacity, 1, 0},
      {{DIK_Z}, 1, &FrameRow, 0, 32},
      {{DIK_X}, 1, &FrameRow, 32, 0},
      {{DIK_X}, 3, &FrameRow, 4, 7},
  };
  for (const Case &c : cases) {
    *c.value = c.start;
    for (int k : c.keys) platform::InjectKey(k, true);
    Frames(c.frames);
    for (int k : c.keys) platform::InjectKey(k, false);
    Frame();
    EXPECT_EQ(*c.value, c.want) << "key " << c.keys[0] << " from " << c.start;
    if (c.value == &FrameRow) {
      EXPECT_EQ(FirstFrame, FrameRow * 8);
    }
  }
}

TEST_F(Bench, EscapeEndsTheLoopBeforeThatFramesRender) {
  FramesPerRow = 8;
  AnimPhase = 3;
  platform::InjectKeyTap(DIK_ESCAPE);
  EXPECT_FALSE(Frame());
  EXPECT_EQ(AnimPhase, 3);
  // Escape on the hidden main window's messages is ignored by the bench.
  SendMessageA(BenchApp->GetHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
}

int LitPixels(POINT from, int w, int h) {
  int n = 0;
  for (int y = from.y; y < from.y + h; ++y)
    for (int x = from.x; x < from.x + w; ++x) {
      platform::Rgb c = apptest::PixelAt(x, y);
      if (c.r || c.g || c.b) ++n;
    }
  return n;
}

TEST_F(Bench, DrawsTheValuesAlwaysAndTheSheetWhenThereIsOne) {
  POINT top = Canvas(0, 0), values = Canvas(0, 16), path = Canvas(0, 32);
  EXPECT_EQ(FramesPerRow, 1);
  EXPECT_EQ(AnimPhase, 0);
  EXPECT_EQ(LitPixels(top, 200, 16), 0) << "no caption without a sheet";
  EXPECT_GT(LitPixels(values, 200, 16), 0) << "R:0 G:0 B:0 A:0";
  EXPECT_EQ(LitPixels(path, 200, 16), 0) << "an empty path";

  testtools::TempDir dir;
  apptest::WriteFile(dir.File("s.pkx"), apptest::RawSheet(8, 20, 10, 0, 0));
  PickForeground(dir.File("s.pkx"));
  ASSERT_NE(ForegroundSet, nullptr);
  SpriteX = 300;
  SpriteY = 200;
  Frames(2);
  EXPECT_GT(LitPixels(top, 200, 16), 0) << "the mode's caption";
  EXPECT_GT(LitPixels(path, 400, 16), 0);
  EXPECT_EQ(LitPixels(Canvas(300, 200), 20, 10), 200) << "the frame, opaque, at its place";
  Tap(DIK_0);
  Frame();
  EXPECT_EQ(LitPixels(top, 200, 16), 0) << "mode 9 draws neither caption nor sprite";
  EXPECT_EQ(LitPixels(Canvas(300, 200), 20, 10), 0);
  EXPECT_GT(LitPixels(values, 200, 16), 0);
  // A row the sheet does not have draws nothing; the animation walks the row.
  Tap(DIK_1);
  std::vector<int> phases;
  for (int i = 0; i < 9; ++i) {
    phases.push_back(AnimPhase);
    Frame();
  }
  EXPECT_EQ(phases, (std::vector<int>{phases[0], (phases[0] + 1) % 8, (phases[0] + 2) % 8, (phases[0] + 3) % 8,
                                      (phases[0] + 4) % 8, (phases[0] + 5) % 8, (phases[0] + 6) % 8,
                                      (phases[0] + 7) % 8, phases[0]}));
  Hold(DIK_X, 1);
  Frame();
  EXPECT_EQ(LitPixels(Canvas(300, 200), 20, 10), 0) << "row 1 is past the sheet's 8 frames";
}

TEST_F(Bench, SpaceMovesTheSpriteToTheInputCursor) {
  DInput *input = BenchApp->input;
  ASSERT_NE(input, nullptr);
  input->SetCursor(0, 0);
  platform::InjectMouseMotion(100, 40);  // moves the cursor 150, 60
  Frame();
  EXPECT_EQ(*input->cursorXView, 150);
  EXPECT_EQ(SpriteX, 0) << "only while Space is held";
  platform::InjectKey(DIK_SPACE, true);
  Frame();
  EXPECT_EQ(SpriteX, 150);
  EXPECT_EQ(SpriteY, 60);
  platform::InjectMouseMotion(2000, 2000);
  Frame();
  EXPECT_EQ(SpriteX, 639) << "the cursor stays on the layer";
  EXPECT_EQ(SpriteY, 479);
  platform::InjectKey(DIK_SPACE, false);
  platform::InjectMouseMotion(-300, -300);
  Frame();
  EXPECT_EQ(SpriteX, 639);
}

// Keys that a modal loop takes (Escape closing a file dialog or the menu)
// reach the background keyboard too; the bench does not act on them.
TEST_F(Bench, KeysOfADialogOrTheMenuAreNotTheBenchs) {
  platform::UseInteractiveFileDialogs(true);
  const int shown = platform::FileDialogsShown();
  platform::InjectKeyTap(DIK_ESCAPE);  // pressed in the dialog, which it closes
  PickForegroundSheet();
  platform::UseInteractiveFileDialogs(false);
  EXPECT_EQ(platform::FileDialogsShown(), shown + 1);
  EXPECT_EQ(ForegroundSet, nullptr) << "the dialog was cancelled";
  EXPECT_TRUE(Frame()) << "the bench goes on";

  RECT bar;
  ASSERT_TRUE(platform::MenuBarItemRect(tool_, 0, &bar));
  platform::InjectClick((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2);  // opens the menu
  platform::InjectKeyTap(DIK_ESCAPE);                                             // and closes it
  apptest::Pump();
  EXPECT_TRUE(Frame()) << "the bench goes on";

  platform::InjectKeyTap(DIK_2);
  EXPECT_TRUE(Frame());
  EXPECT_EQ(BenchMode, 1) << "keys pressed afterwards still count";
  platform::InjectKeyTap(DIK_ESCAPE);
  EXPECT_FALSE(Frame()) << "and Escape outside a modal loop still ends the bench";
}

// The whole program: WinMain with a script of input played frame by frame.
struct Script {
  int frame = 0;
  std::vector<std::string> shots;
  std::string sheet;
  std::string out;
  std::vector<int> modesSeen;
  std::vector<uint64_t> spriteSums;  // of the canvas around the sprite, per mode
};
Script *g_script = nullptr;

void ClickAt(const RECT &r) { platform::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

void PlayScript(int frame) {
  Script &s = *g_script;
  HWND tool = *BenchToolWindow->windowView;
  RECT r;
  POINT p;
  switch (frame) {
    case 2:  // 檔案 > 前景, answered with the sample sheet
      platform::QueueFileDialogAnswer(s.sheet);
      platform::MenuBarItemRect(tool, 0, &r);
      ClickAt(r);
      platform::MenuPopupItemRect(tool, 0, 1, &r);
      ClickAt(r);
      break;
    case 12:  // opacity 60 on the A trackbar
      platform::TrackbarPointFor(TrackbarA, 0, &p);
      platform::InjectMouseMoveTo(p.x, p.y);
      platform::InjectMouseButton(0, true);
      break;
    case 16:
      platform::TrackbarPointFor(TrackbarA, 60, &p);
      platform::InjectMouseMoveTo(p.x, p.y);
      break;
    case 20: platform::InjectMouseButton(0, false); break;
    case 24:  // red 255 by the keypad for a few frames, then the sprite to the cursor
      platform::InjectKey(DIK_NUMPAD9, true);
      break;
    case 30:
      platform::InjectKey(DIK_NUMPAD9, false);
      BenchApp->input->SetCursor(0, 0);       // the trackbar drag moved it too
      platform::InjectMouseMotion(200, 160);  // the cursor to 300, 240
      platform::InjectKey(DIK_SPACE, true);
      break;
    case 32: platform::InjectKey(DIK_SPACE, false); break;
  }
  // From frame 40 on, one mode every 4 frames: 1..9, then 0; a picture of
  // each once it is drawn.
  if (frame >= 40 && (frame - 40) % 4 == 0 && (frame - 40) / 4 < 10) {
    int k = (frame - 40) / 4;
    platform::InjectKeyTap(k < 9 ? DIK_1 + k : DIK_0);
  }
  if (frame >= 42 && (frame - 42) % 4 == 0 && (frame - 42) / 4 < 10) {
    s.modesSeen.push_back(BenchMode);
    uint64_t sum = 0;
    POINT at{300 - 20, 240 - 45 + 50};
    ClientToScreen(tool, &at);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 40; ++x) {
        platform::Rgb c = apptest::PixelAt(at.x + x, at.y + y);
        sum = sum * 31 + (c.r << 16 | c.g << 8 | c.b);
      }
    s.spriteSums.push_back(sum);
    std::string shot = s.out + "/bench-mode-" + std::to_string(BenchMode) + ".png";
    if (platform::DumpDesktopPng(shot)) s.shots.push_back(shot);
  }
  if (frame == 82) platform::InjectKeyTap(DIK_ESCAPE);
}

class BenchProgram : public Machine {};

TEST_F(BenchProgram, RunsFromStartToEscapeThroughEveryMode) {
  testtools::TempDir dir;
  testtools::ProgramResult made = testtools::RunProgram(SAMPLESHEET_PATH, {"make", dir.File("walker")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  made = testtools::RunProgram(
      PKXCONV_PATH, {"32", "40", "16", "39", "255000255", dir.File("walker24.bmp"), dir.File("walker24.pkx")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  Script script;
  script.sheet = dir.File("walker24.pkx");
  script.out = apptest::OutputDir();
  g_script = &script;
  BenchFrameHook = PlayScript;
  platform::DriveClock(0, 1);
  EXPECT_EQ(WinMain(platform::ProgramInstance(), nullptr, nullptr, 0), 1);
  g_script = nullptr;
  EXPECT_EQ(BenchApp, nullptr);
  EXPECT_EQ(BenchToolWindow, nullptr);
  EXPECT_EQ(BenchOpacity, 60);
  EXPECT_EQ(BenchRed, 6) << "keypad 9 held for six frames";
  EXPECT_EQ(SpriteX, 300);
  EXPECT_EQ(SpriteY, 240);
  EXPECT_STREQ(ForegroundPath, script.sheet.c_str());
  EXPECT_EQ(script.modesSeen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(script.shots.size(), 10u) << "pictures in " << script.out;
  ASSERT_EQ(script.spriteSums.size(), 10u);
  EXPECT_EQ(script.spriteSums[9], 0u) << "mode 9 draws no sprite";
  for (int m = 0; m < 9; ++m) EXPECT_NE(script.spriteSums[size_t(m)], 0u) << "mode " << m;
  // On the cleared layer (its pixels equal TransparentColor, 0) the keyed
  // translucent modes write the sprite's own colours; the brightened ones
  // by percent mix it.
  EXPECT_EQ(script.spriteSums[1], script.spriteSums[0]);
  EXPECT_NE(script.spriteSums[4], script.spriteSums[0]);
  // The tool window outlives an Escape; the machine's teardown then checks
  // that no DirectDraw, GDI or DirectInput object is left.
  EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0);
  EXPECT_EQ(platform::LiveDirectInputObjects().total(), 0);
}

TEST(BenchCommandLine, RunsHeadlessForSomeFramesAndChecksItsSettings) {
  testtools::TempDir dir;
  struct Case {
    const char *frames;
    std::vector<std::string> args;
    int exit;
    const char *err;  // a part of standard error
  } cases[] = {
      {"4", {}, 0, ""},
      {"abc", {}, 2, "OV_EXIT_AFTER_FRAMES"},
      {"0", {}, 2, "OV_EXIT_AFTER_FRAMES"},
      {"4", {"extra"}, 2, "unexpected argument"},
      {nullptr, {"--help"}, 0, ""},
  };
  std::string shot = dir.File("shot.png");
  for (const Case &c : cases) {
    std::remove(shot.c_str());
    if (c.frames)
      setenv("OV_EXIT_AFTER_FRAMES", c.frames, 1);
    else
      unsetenv("OV_EXIT_AFTER_FRAMES");
    setenv("OV_SCREENSHOT", shot.c_str(), 1);
    setenv("OV_SCREEN_BACKEND", "headless", 1);
    testtools::ProgramResult r = testtools::RunProgram(BLITBENCH_PATH, c.args);
    EXPECT_EQ(r.exitCode, c.exit) << (c.frames ? c.frames : "-") << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.exit == 0 && c.frames) {
      std::string png = apptest::ReadText(shot);
      ASSERT_GT(png.size(), 8u);
      EXPECT_EQ(png.substr(1, 3), "PNG");
    }
  }
  unsetenv("OV_EXIT_AFTER_FRAMES");
  unsetenv("OV_SCREENSHOT");
}

// Where no display can be opened (a stale DISPLAY, none at all) SDL would
// take its invisible driver and the bench would spin unseen. Unasked, it
// falls back to headless and says so; asked for sdl by name, it stops with
// an error. Either way within seconds: a spinning bench is stopped by the
// processor-time limit and fails the case.
TEST(BenchCommandLine, WithoutAUsableDisplayItFallsBackOrStops) {
  testtools::TempDir runtime;  // no display server's socket in it
  struct Case {
    const char *display;
    const char *backend;
    const char *frames;
    int exit;
    const char *err;
  } cases[] = {
      {":4711", nullptr, "3", 0, "no display can be opened"},
      {":4711", "sdl", nullptr, 1, "cannot be shown here"},
      {nullptr, "sdl", nullptr, 1, "cannot be shown here"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.display ? c.display : "no DISPLAY") << ", "
                                      << (c.backend ? c.backend : "no OV_SCREEN_BACKEND"));
    auto text = [](const char *v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    testtools::RunOptions options;
    options.cpuSecondsLimit = 20;
    options.environment = testtools::NoDisplayEnvironment(runtime.path());
    options.environment.insert(options.environment.end(), {{"DISPLAY", text(c.display)},
                                                           {"OV_SCREEN_BACKEND", text(c.backend)},
                                                           {"OV_EXIT_AFTER_FRAMES", text(c.frames)},
                                                           {"OV_SCREENSHOT", std::nullopt}});
    const testtools::ProgramResult r = testtools::RunProgram(BLITBENCH_PATH, {}, options);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
