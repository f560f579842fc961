#include <platform/screen.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// A back end shows the desktop somewhere. Only the headless one is built
// so far; a windowed one joins the table when it exists.
struct ScreenBackend {
  const char *name;
  bool (*available)();  // can run here (a windowed one needs a display)
  void (*present)();
};

bool Always() { return true; }
void PresentNothing() {}

const ScreenBackend kBackends[] = {
    {"headless", Always, PresentNothing},
};

const ScreenBackend &Chosen() {
  static const ScreenBackend *chosen = [] {
    // OV_SCREEN_BACKEND names the wanted back end. Without it, the first
    // that can run here; a name that is not built falls back the same way.
    const char *wanted = std::getenv("OV_SCREEN_BACKEND");
    for (const ScreenBackend &b : kBackends)
      if (wanted && std::strcmp(wanted, b.name) == 0 && b.available()) return &b;
    for (const ScreenBackend &b : kBackends)
      if (b.available()) return &b;
    return &kBackends[0];
  }();
  return *chosen;
}

}  // namespace

const char *ScreenBackendName() { return Chosen().name; }

void PresentDesktop() { Chosen().present(); }

}  // namespace platform
