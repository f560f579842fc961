// blitbench: the sprite engine's test bench.
//
// Settings (environment):
//   OV_EXIT_AFTER_FRAMES=N  close the tool window after N frames, as a person would
//   OV_SCREENSHOT=FILE.png  write the desktop's picture to FILE.png at the last of
//                           those frames (without a frame limit: when the bench ends)
//   OV_SCREEN_BACKEND=sdl|headless   where the desktop shows (sdl when there is a display)
#include <platform/screen.h>
#include <platform/window.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_app.h"

namespace {

void Usage(FILE *to) {
  std::fprintf(to,
               "usage: blitbench\n"
               "The test bench takes no arguments. Pick a PKX sheet with the tool window's menu;\n"
               "keys 1-9 and 0 choose the drawing mode, the keypad the colour and opacity, Z and X\n"
               "the row of frames; holding Space makes the sprite follow the bench's input cursor,\n"
               "which the mouse's motion moves over the canvas. Escape ends.\n"
               "Settings: OV_EXIT_AFTER_FRAMES=N, OV_SCREENSHOT=FILE.png, OV_SCREEN_BACKEND=sdl|headless\n");
}

const char *g_shot = nullptr;
bool g_shotFailed = false;

bool WriteShot() {
  std::string error;
  if (platform::DumpDesktopPng(g_shot, &error)) return true;
  std::fprintf(stderr, "blitbench: cannot write %s: %s\n", g_shot, error.c_str());
  g_shotFailed = true;
  return false;
}

void AtFrame(int frame) {
  if (frame == BenchFrameLimit) WriteShot();
}

// A whole number of frames from 1 to a billion; false for anything else.
bool ParseFrames(const char *text, int *frames) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < 1 || v > 1000000000LL) return false;
  *frames = int(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
      Usage(stdout);
      return 0;
    }
    if (argc == 2 && !std::strcmp(argv[1], "--version")) {
      std::printf("blitbench (Tarnveil) %s\n", OV_VERSION);
      return 0;
    }
    std::fprintf(stderr, "blitbench: unexpected argument \"%s\"\n", argv[1]);
    Usage(stderr);
    return 2;
  }
  if (const char *limit = std::getenv("OV_EXIT_AFTER_FRAMES")) {
    if (!ParseFrames(limit, &BenchFrameLimit)) {
      std::fprintf(stderr, "blitbench: OV_EXIT_AFTER_FRAMES must be a whole number of frames from 1, not \"%s\"\n",
                   limit);
      return 2;
    }
  }
  g_shot = std::getenv("OV_SCREENSHOT");
  if (g_shot && !*g_shot) g_shot = nullptr;
  if (g_shot && BenchFrameLimit) BenchFrameHook = AtFrame;

  // A window asked for by name that cannot be shown: running unseen would
  // only keep a processor busy.
  if (!platform::ScreenBackendAsRequested()) {
    std::fprintf(stderr, "blitbench: the screen asked for (OV_SCREEN_BACKEND=%s) cannot be shown here\n",
                 std::getenv("OV_SCREEN_BACKEND"));
    return 1;
  }
  if (!BenchFrameLimit && !std::strcmp(platform::ScreenBackendName(), "headless"))
    std::fprintf(stderr, "blitbench: no display: running headless until stopped (OV_EXIT_AFTER_FRAMES=N ends it)\n");

  char commandLine[] = "";
  int result = WinMain(platform::ProgramInstance(), nullptr, commandLine, SW_SHOWDEFAULT);
  if (!result) {
    std::fprintf(stderr, "blitbench: the application could not be started\n");
    return 1;
  }
  if (g_shot && !BenchFrameLimit) WriteShot();
  return g_shotFailed ? 1 : 0;
}
