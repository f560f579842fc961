// Any bytes as a PKX sheet loaded into a sprite set on a headless display:
// the set either loads or fails cleanly, and every frame it holds draws in
// every mode, clipped, without a read or write outside its buffers.
#include <platform/screen.h>
#include <platform/window.h>

#include "blend_tables.h"
#include "display.h"
#include "sprite_set.h"

namespace {

struct Stage {
  Stage() {
    platform::ResetDesktop();
    window = platform::CreateDesktopWindowAt(0, 0, 320, 240);
    display = new DDisplay(window, 320, 240, 16, 0);
    BuildBlendTables(display);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = 64;
    desc.dwHeight = 48;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    display->directDraw->CreateSurface(&desc, &surface, nullptr);
  }
  HWND window;
  DDisplay *display;
  IDirectDrawSurface4 *surface = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Stage stage;
  PkxMemorySource source(data, size);
  CSpriteSet set(stage.display, 0);
  set.ReadFrames(&source);
  const RECT clip{3, 2, 60, 45};
  const BYTE colour[4] = {30, 60, 90, 0};
  set.SetShadowStart(0);
  for (int i = 0; i < set.GetCount() && i < 32; ++i) {
    IDirectDrawSurface4 *s = stage.surface;
    set.DrawCopy(s, i, 20, 20, &clip);
    set.DrawHalf(s, i, 20, 20, &clip);
    set.DrawAlpha(s, i, 20, 20, &clip, 60);
    set.DrawGreyAlpha(s, i, 20, 20, &clip, 60);
    set.DrawLightMask(s, i, 20, 20, &clip, -10);
    set.DrawTint(s, i, 20, 20, &clip, colour);
    set.DrawHalfBright(s, i, 20, 20, &clip, colour);
    set.DrawAlphaBright(s, i, 20, 20, &clip, 60, colour);
    set.DrawGreyBright(s, i, 20, 20, &clip, colour, 60);
    set.DrawRedBright(s, i, 20, 20, &clip, colour, 60);
    set.DrawGreenBright(s, i, 20, 20, &clip, colour, 60);
    set.DrawBlueBright(s, i, 20, 20, &clip, colour, 60);
    set.DrawShadow(s, i, 20, 20, &clip, 60);
  }
  return 0;
}
