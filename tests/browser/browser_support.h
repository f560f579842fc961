// Fixtures of the browser's suites: temporary folders, PKX files written
// from the format's description, and a fresh headless screen per test.
#pragma once

#include <forms/forms.h>
#include <gtest/gtest.h>
#include <platform/directdraw.h>
#include <platform/gdi.h>
#include <platform/input.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "pkx_writer.h"

namespace browsertest {

// A folder under the system's temporary folder, removed with everything in
// it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
std::string ReadFile(const std::string &path);
bool Exists(const std::string &path);

// Palette of the test sheets: 0 black, 1 red, 2 green, 3 blue, 4 white.
std::vector<uint8_t> TestPalette();

// An 8-bit run-length image from rows of palette indices, where '.' is a
// transparent pixel and a digit an opaque pixel of that index.
testtools::PkxImageSpec RunLengthImage(const std::vector<std::string> &rows, int hotX, int hotY);
// A one-image 8-bit run-length file.
std::vector<uint8_t> RunLengthFile(const std::vector<std::string> &rows, int hotX, int hotY);

// A fresh desktop, DirectDraw device, window manager, input and
// application; the destructor checks that every DirectDraw and GDI object
// made in between is gone.
class Screen {
 public:
  explicit Screen(const platform::DesktopConfig &desktop = platform::DesktopConfig());
  ~Screen();
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

 private:
  int gdiBefore_ = 0;
};

platform::Rgb DesktopPixel(int x, int y);
// The colour at a point of a window's client area as the desktop shows it.
platform::Rgb ClientPixel(HWND window, int x, int y);

const platform::Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

}  // namespace browsertest

namespace platform {
void PrintTo(const Rgb &c, std::ostream *os);
}  // namespace platform
