// textshot [out.png]: draws plain and smoothed text, Big5 and ASCII, on a
// 640x480 layer of a headless display and writes the layer as a PNG.
#include <platform/directdraw.h>
#include <platform/gdi.h>
#include <platform/screen.h>
#include <platform/window.h>

#include <cstdio>
#include <string>

#include "display.h"
#include "cli.h"
#include "options.h"

namespace {

const char kKai[] = "\xBC\xD0\xB7\xA2\xC5\xE9";  // 標楷體
// Colours are stored blue first, then green, red and a zero byte: yellow below is {0, 255, 255,
// 0}, no blue with full green and red.
const BYTE kWhite[4] = {255, 255, 255, 0};
const BYTE kYellow[4] = {0, 255, 255, 0};
const BYTE kCyan[4] = {255, 255, 0, 0};

}  // namespace

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: textshot [OUT.png]\n";
  if (cli::Answered(argc, argv, "textshot", kUsage,
                    "Draws plain and smoothed text, Big5 and ASCII, and writes it as a PNG (default textshot.png).\n"))
    return 0;
  // The count is tested first, so argv[1] is read only when exactly one argument was given; the
  // message below keeps to the same order.
  if (argc > 2 || (argc == 2 && cli::IsOption(argv[1])))
    return cli::UsageError("textshot", kUsage,
                           argc > 2 ? "one output file at most" : std::string("unknown option ") + argv[1]);
  std::string out = argc > 1 ? argv[1] : "textshot.png";
  std::string missing;
  // Checked before the window exists, so this exit has nothing to tear down.
  if (!platform::FontFilesAvailable(&missing)) {
    std::fprintf(stderr, "textshot: font file missing: %s\n", missing.c_str());
    return 1;
  }
  HWND window = platform::CreateDesktopWindowAt(0, 0, 640, 480);
  int status = 0;
  {
    // The inner block ends the display's lifetime before DestroyDesktopWindow gets the window it
    // was built on.
    DDisplay display(window, 640, 480, 16, 0);
    // The order matters: the pixel format is asked only of a primary surface that exists, and the
    // layer is made last.
    if (!display.primarySurface || !display.GetPixelFormat(display.primarySurface) || !display.CreateLayer1(0)) {
      std::fprintf(stderr, "textshot: no 16-bit display\n");
      return 1;
    }
    IDirectDrawSurface4 *layer = display.layer1;
    // A raw 16-bit pixel: blue is the low five bits in both the 5-5-5 and 5-6-5 layouts, so this
    // is blue 8 of 31.
    display.FillSurface16(layer, 0x0008);  // dark blue

    // The application's fonts: the Kai face, default height, 10 pixels a byte.
    display.CreateFonts(0, 10, 1, 0, 0, kKai);
    display.DrawText(layer, 8, 8, kWhite, "Plain, the application's font (height 0, width 10):");
    // A hex escape takes in every hex digit after it, so the ASCII digits that follow \xFA are
    // written as \x35 and \x30; typed plainly they would become part of \xFA.
    display.DrawText(layer, 8, 30, kWhite,
                     "\xB6\x4B\xB9\xCF  \xA5\x62\xB3\x7A\xA9\xFA\x35\x30\xA2\x48\xB6\x4B\xB9\xCF  "
                     "\xA5\x62\xB3\x7A\xA9\xFA\xA5\x68\xA6\xC7\xB6\xA5\xB6\x4B\xB9\xCF\xA5\x5B\xAB\x47");
    // The text is a printf-style format with its arguments, so this row should read R:255 G:128
    // B:7 A:50.
    display.DrawText(layer, 8, 52, kWhite, "R:%d G:%d B:%d A:%d", 255, 128, 7, 50);
    // Codes inside the text put red first (FF8000 is orange), the reverse of the byte arrays
    // above.
    display.DrawText(layer, 8, 74, kWhite,
                     "Colour codes: #FF8000orange #00FF00green #8080FFblue #FFFFFF\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5");
    display.DrawSmoothText(layer, 8, 104, kYellow, "Smoothed, same fonts (the large font is not taller):");
    display.DrawSmoothText(layer, 8, 124, kYellow, "\xA5\xAD\xB7\xC6\xA4\xE5\xA6\x72 Tarnveil 0123456789");

    // Larger fonts: 24-pixel cells, the large font twice that.
    display.CreateFonts(24, 12, 400, 0, 0, kKai);
    display.DrawText(layer, 8, 160, kCyan,
                     "Plain, height 24: \xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5 ABC xyz");
    display.DrawSmoothText(layer, 8, 200, kYellow, "Smoothed, height 24:");
    display.DrawSmoothText(layer, 8, 230, kYellow,
                           "\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\xB4\xFA\xB8\xD5 "
                           "\xA5\xAD\xB7\xC6\xA4\xE5\xA6\x72 Tarnveil 42");
    const BYTE white[4] = {255, 255, 255, 0};
    display.DrawSmoothText(layer, 8, 262, white,
                           "\xB6\x4B\xB9\xCF \xA5\x62\xB3\x7A\xA9\xFA\x35\x30\xA2\x48\xB6\x4B\xB9\xCF");

    display.CreateFonts(16, 0, 400, 0, 0, "Sans");
    display.DrawText(layer, 8, 310, kWhite, "Sans face, height 16: The quick brown fox jumps over the lazy dog.");
    display.DrawSmoothText(layer, 8, 340, kWhite, "Smoothed sans: The quick brown fox 0123456789");
    // Repeats the Big5 bytes that end the colour-code row, so the PNG shows the same characters
    // under both faces.
    display.DrawText(layer, 8, 380, kWhite, "Sans face with Big5 characters: \xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5");

    std::string error;
    // The layer must be written while the display is alive. A failure only sets the status, so the
    // cleanup below still runs.
    if (!platform::DumpSurfacePng(layer, out, &error)) {
      std::fprintf(stderr, "textshot: %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("%s\n", out.c_str());
    }
  }
  platform::DestroyDesktopWindow(window);
  return status;
}
