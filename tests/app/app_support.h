// Shared pieces of the application suites: a clean headless machine per
// test (desktop, DirectDraw device, windows, input, clock, the bench's
// state) that checks at the end that no DirectDraw, GDI or DirectInput
// object is left, and PKX sheets written for the tests.
#pragma once

#include <ddraw.h>
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/directdraw.h>
#include <platform/directinput.h>
#include <platform/gdi.h>
#include <platform/input.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "pkx_writer.h"
#include "run_program.h"
#include "test_app.h"
#include "tool_window.h"
#include <commctrl.h>

namespace apptest {

// The screen the suites run on: headless whatever the environment says.
inline const int kHeadless = (setenv("OV_SCREEN_BACKEND", "headless", 1), 0);

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)kHeadless;
    platform::ResetWindowManager();
    platform::ResetDesktop();
    platform::ResetDirectDraw();
    platform::ResetInput();
    platform::ClearInputFaults();
    platform::UseRealClock();
    ResetBenchState();
    DisableFpsOverlay();
    DisableMemoryOverlay();
    gdiBefore_ = platform::LiveGdiObjects().total();
  }
  void TearDown() override {
    platform::ResetWindowManager();
    platform::ClearFaults();
    platform::ClearInputFaults();
    platform::UseRealClock();
    ResetBenchState();
    EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0) << "DirectDraw objects left alive";
    EXPECT_EQ(platform::LiveGdiObjects().total(), gdiBefore_) << "GDI objects left alive";
    EXPECT_EQ(platform::LiveDirectInputObjects().total(), 0) << "DirectInput objects left alive";
  }

 private:
  int gdiBefore_ = 0;
};

// Takes every waiting message, as a message loop would.
inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// An 8-bit PKX sheet of raw frames, each width x height, filled with
// palette index 1 + frame number, with the given hot spot.
inline std::vector<uint8_t> RawSheet(int frames, int width, int height, int hotX, int hotY) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 8;
  spec.sheetWidth = width * frames;
  spec.sheetHeight = height;
  spec.palette.assign(1024, 0);
  for (int i = 0; i < 256; ++i) {
    spec.palette[size_t(4 * i)] = uint8_t(i * 37);
    spec.palette[size_t(4 * i + 1)] = uint8_t(255 - i * 11);
    spec.palette[size_t(4 * i + 2)] = uint8_t(i * 5 + 40);
  }
  for (int f = 0; f < frames; ++f) {
    testtools::PkxImageSpec image;
    image.width = width;
    image.height = height;
    image.hotX = hotX;
    image.hotY = hotY;
    image.data.assign(size_t(width) * height, uint8_t(1 + f));
    spec.images.push_back(image);
  }
  return testtools::MakePkx(spec);
}

inline void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline void WriteText(const std::string &path, const std::string &text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string ReadText(const std::string &path) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// The desktop pixel at (x, y) as red, green, blue.
inline platform::Rgb PixelAt(int x, int y) {
  platform::Framebuffer f = platform::DesktopFramebuffer();
  return platform::PixelToRgb(platform::ReadPixel(f.bits + size_t(y) * f.pitch, x, f.layout.bpp), f.layout);
}

// Where the output of the tests goes to be looked at.
inline std::string OutputDir() {
  std::string dir = std::string(OV_BINARY_DIR) + "/tests/app-output";
  std::string cmd = "mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return OV_BINARY_DIR;
  return dir;
}

}  // namespace apptest

namespace apptest {

// The bench built as WinMain builds it, run a frame at a time.
class BenchMachine : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    platform::DriveClock(0, 1);
    BenchApp = CreateTestApp(platform::ProgramInstance(), "Tarnveil", 640, 480, 16, 30);
    ASSERT_NE(BenchApp, nullptr);
    ShowWindow(BenchApp->GetHwnd(), SW_HIDE);
    UpdateWindow(BenchApp->GetHwnd());
    tool_ = *BenchToolWindow->windowView;
    Frames(3);  // the devices are acquired and the windows painted
  }
  void TearDown() override {
    delete BenchApp;
    BenchApp = nullptr;
    delete BenchToolWindow;
    BenchToolWindow = nullptr;
    Machine::TearDown();
  }

  // One frame of the bench's loop; false when the loop would end.
  bool Frame() {
    if (!BenchApp->RunFrame()) return false;
    return BenchToolWindow->Step();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // Frames until no message waits (at most 200).
  void Settle() {
    MSG msg;
    for (int i = 0; i < 200 && PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); ++i) Frame();
  }
  // Chooses a command of the tool window's menu with the mouse.
  void Choose(int item) {
    RECT r;
    ASSERT_TRUE(platform::MenuBarItemRect(tool_, 0, &r));
    platform::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(platform::MenuPopupItemRect(tool_, 0, item, &r));
    platform::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Settle();
  }
  void PickForeground(const std::string &path) {
    platform::QueueFileDialogAnswer(path);
    Choose(1);
  }
  void Hold(int scan, int frames) {
    platform::InjectKey(scan, true);
    Frames(frames);
    platform::InjectKey(scan, false);
  }
  void Tap(int scan) {
    platform::InjectKeyTap(scan);
    Frame();
  }
  // Drags a trackbar's thumb from where it is to `position`.
  void Drag(HWND bar, int position) {
    POINT from, to;
    ASSERT_TRUE(platform::TrackbarPointFor(bar, int(SendMessageA(bar, TBM_GETPOS, 0, 0)), &from));
    ASSERT_TRUE(platform::TrackbarPointFor(bar, position, &to));
    platform::InjectMouseMoveTo(from.x, from.y);
    platform::InjectMouseButton(0, true);
    Settle();
    platform::InjectMouseMoveTo(to.x, to.y);
    Settle();
    platform::InjectMouseButton(0, false);
    Settle();
  }
  // The desktop point of a canvas pixel.
  POINT Canvas(int x, int y) {
    POINT p{x, y + 50};
    ClientToScreen(tool_, &p);
    return p;
  }

  HWND tool_ = nullptr;
};

}  // namespace apptest
