#include <platform/screen.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A back end shows the desktop somewhere. Only the headless one is built;
// a windowed one registers here when it exists.
struct ScreenBackend {
  const char *name;
  void (*present)();
};

void PresentNothing() {}

const ScreenBackend kHeadless = {"headless", PresentNothing};

const ScreenBackend &Chosen() {
  static const ScreenBackend *chosen = [] {
    // OV_SCREEN_BACKEND names the wanted back end; anything not built here
    // (or no setting and no display) gives the headless one.
    return &kHeadless;
  }();
  return *chosen;
}

}  // namespace

const char *ScreenBackendName() { return Chosen().name; }

void PresentDesktop() { Chosen().present(); }

}  // namespace platform
