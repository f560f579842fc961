/*
 * Sets up what the browser's tests run on: scratch folders, small PKX files drawn as rows of
 * characters, and a reset headless desktop whose pixels can be read back. Rows pass through
 * RunLengthImage into a file spec, MakePkx turns that into bytes, and WriteFile puts them on disk.
 * Screen resets state shared by the whole process and counts live objects in it, so two Screens
 * must not overlap.
 */
#include "browser_support.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace browsertest {

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pkxbrowse-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy of
  // the pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data())) path_ = buffer.data();
  EXPECT_FALSE(path_.empty()) << "no temporary folder";
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits a folder's contents before the folder, since remove fails on one that is not
  // empty. FTW_PHYS keeps the walk from following links out of the tree.
  nftw(
      path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> TestPalette() { return {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 0}; }

testtools::PkxImageSpec RunLengthImage(const std::vector<std::string> &rows, int hotX, int hotY) {
  testtools::PkxImageSpec image;
  image.height = int(rows.size());
  image.width = rows.empty() ? 0 : int(rows[0].size());
  image.hotX = hotX;
  image.hotY = hotY;
  std::vector<uint8_t> pixels;
  std::vector<bool> transparent;
  for (const std::string &row : rows)
    for (char c : row) {
      // The flag is what tells '.' from '0', as both store index 0. Rows must be equally long,
      // because the first one sets the width.
      transparent.push_back(c == '.');
      pixels.push_back(c == '.' ? 0 : uint8_t(c - '0'));
    }
  image.data = testtools::RunLengthRows(pixels.data(), image.width, image.height, 1, transparent);
  return image;
}

std::vector<uint8_t> RunLengthFile(const std::vector<std::string> &rows, int hotX, int hotY) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 8;
  spec.runLength = 1;
  spec.sheetWidth = 64;
  spec.sheetHeight = 48;
  spec.palette = TestPalette();
  spec.images.push_back(RunLengthImage(rows, hotX, hotY));
  return testtools::MakePkx(spec);
}

Screen::Screen(const platform::DesktopConfig &desktop) {
  platform::ResetDesktop(desktop);
  platform::ResetDirectDraw();
  platform::ResetWindowManager();
  platform::ResetInput();
  forms::Application::Instance().Reset();
  // Counted after the resets, so objects they release are not part of the baseline.
  gdiBefore_ = platform::LiveGdiObjects().total();
}

Screen::~Screen() {
  forms::Application::Instance().Reset();
  platform::ResetWindowManager();
  platform::ClearFaults();
  EXPECT_EQ(platform::LiveDirectDrawObjects().total(), 0) << "DirectDraw objects left alive";
  EXPECT_EQ(platform::LiveGdiObjects().total(), gdiBefore_) << "GDI objects left alive";
}

platform::Rgb DesktopPixel(int x, int y) {
  platform::Framebuffer f = platform::DesktopFramebuffer();
  // A point off the desktop gives a colour equal to none of the named constants, so a comparison
  // with them fails without reading outside the framebuffer.
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return platform::Rgb{1, 2, 3};
  return platform::PixelToRgb(platform::ReadPixel(f.bits + size_t(y) * size_t(f.pitch), x, f.layout.bpp), f.layout);
}

platform::Rgb ClientPixel(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return DesktopPixel(p.x, p.y);
}

}  // namespace browsertest

namespace platform {
// Readable colours in failure messages.
void PrintTo(const Rgb &c, std::ostream *os) { *os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")"; }
}  // namespace platform
