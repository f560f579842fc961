// Draws the frames of PKX sheets in all thirteen drawing modes over a
// patterned background into one PNG, for a person to look at.
//   spritemodes OUT.png SHEET.pkx...
// Each sheet gets a block of thirteen rows, one per mode, with its first
// eight frames across. Raw sheets show blank rows for the modes that draw
// run-length frames only. The shadow row draws each frame's shadow from a
// shadow sheet that is the sheet itself.
#include <platform/directdraw.h>
#include <platform/screen.h>
#include <platform/window.h>

#include <algorithm>
#include <cstdio>
#include "cli.h"
#include <cstring>
#include <string>
#include <vector>

#include "blend_tables.h"
#include "display.h"
#include "image.h"
#include "sprite_set.h"

namespace {

constexpr int kLabelWidth = 120, kCellWidth = 44, kCellHeight = 48, kFrames = 8, kModes = 13, kTitle = 20;
const char *const kModeNames[kModes] = {
    "copy",         "50 % translucent", "translucent 60 %", "luminance alpha", "light mask",
    "tint",         "50 % brightened",  "brightened 60 %",  "bright luma",     "bright red",
    "bright green", "bright blue",      "shadow 60 %"};

void DrawMode(CSpriteSet *set, IDirectDrawSurface4 *canvas, int mode, int frame, int x, int y, const RECT *clip) {
  const BYTE colour[4] = {40, 90, 200, 0};  // blue, green, red
  const int level = 60;
  switch (mode) {
    case 0: set->DrawCopy(canvas, frame, x, y, clip); break;
    case 1: set->DrawHalf(canvas, frame, x, y, clip); break;
    case 2: set->DrawAlpha(canvas, frame, x, y, clip, level); break;
    case 3: set->DrawGreyAlpha(canvas, frame, x, y, clip, level); break;
    case 4: set->DrawLightMask(canvas, frame, x, y, clip, 0); break;
    case 5: set->DrawTint(canvas, frame, x, y, clip, colour); break;
    case 6: set->DrawHalfBright(canvas, frame, x, y, clip, colour); break;
    case 7: set->DrawAlphaBright(canvas, frame, x, y, clip, level, colour); break;
    case 8: set->DrawGreyBright(canvas, frame, x, y, clip, colour, level); break;
    case 9: set->DrawRedBright(canvas, frame, x, y, clip, colour, level); break;
    case 10: set->DrawGreenBright(canvas, frame, x, y, clip, colour, level); break;
    case 11: set->DrawBlueBright(canvas, frame, x, y, clip, colour, level); break;
    case 12: set->DrawShadow(canvas, frame, x, y, clip, level); break;
  }
}

// Checks of two colours under a gradient, so that blends and darkening show.
void FillBackground(IDirectDrawSurface4 *surface, const PixelFormat &pf) {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  BYTE *bits = static_cast<BYTE *>(desc.lpSurface);
  for (DWORD y = 0; y < desc.dwHeight; ++y)
    for (DWORD x = 0; x < desc.dwWidth; ++x) {
      // Dark behind the labels; grey checks shading from warm to cool
      // across the cells.
      const bool label = x < DWORD(kLabelWidth), check = ((x / 8) + (y / 8)) % 2;
      const int base = label ? 40 : check ? 180 : 110, shade = label ? 0 : int(x * 70 / desc.dwWidth);
      const int r = label ? base : base + 70 - shade, g = label ? base : base + 20, b = base + shade;
      const WORD v = WORD(((r >> pf.redLoss) << pf.redShift) | ((g >> pf.greenLoss) << pf.greenShift) |
                          ((b >> pf.blueLoss) << pf.blueShift));
      std::memcpy(bits + y * desc.lPitch + 2 * x, &v, 2);
    }
  surface->Unlock(nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  static const char kUsage[] = "usage: spritemodes OUT.png SHEET.pkx...\n";
  if (cli::Answered(argc, argv, "spritemodes", kUsage, "Draws each sheet in every drawing mode into one PNG.\n"))
    return 0;
  if (argc < 3) return cli::UsageError("spritemodes", kUsage, "");
  const int sheets = argc - 2;
  const int width = kLabelWidth + kFrames * kCellWidth, blockHeight = kTitle + kModes * kCellHeight;
  const int height = sheets * blockHeight;
  platform::DesktopConfig config;
  config.width = std::max(width, 640);
  config.height = std::max(height, 480);
  platform::ResetDesktop(config);
  HWND window = platform::CreateDesktopWindowAt(0, 0, config.width, config.height);
  DDisplay *display = new DDisplay(window, config.width, config.height, 16, 0);
  PixelFormat *pf = display->GetPixelFormat(display->primarySurface);
  if (!pf || !BuildBlendTablesFor(pf)) {
    std::fprintf(stderr, "spritemodes: no 16-bit display\n");
    return 1;
  }
  display->CreateFonts(14, 0, 400, 0, 0, "Arial");

  DImage image(display->directDraw);
  if (!image.Create(width, height, DDSCAPS_SYSTEMMEMORY)) {
    std::fprintf(stderr, "spritemodes: no canvas\n");
    return 1;
  }
  IDirectDrawSurface4 *canvas = image.surface;
  FillBackground(canvas, *pf);

  const BYTE white[4] = {255, 255, 255, 0};
  int status = 0;
  CSpriteLibrary library;
  for (int s = 0; s < sheets; ++s) {
    const char *path = argv[2 + s];
    const int top = s * blockHeight;
    CSpriteSet *set = library.GetOrLoad(display, path, path);
    if (!set) {
      std::fprintf(stderr, "spritemodes: %s does not load\n", path);
      status = 1;
      continue;
    }
    const CPkxImage *first = set->GetFrame(0);
    const char *slash = std::strrchr(path, '/');
    display->DrawText(canvas, 4, WORD(top + 2), white, "%s (%s)", slash ? slash + 1 : path,
                      first && first->GetRunLengthFlag() ? "run-length" : "raw");
    for (int mode = 0; mode < kModes; ++mode) {
      const int rowTop = top + kTitle + mode * kCellHeight;
      display->DrawText(canvas, 4, WORD(rowTop + kCellHeight / 2 - 7), white, "%s", kModeNames[mode]);
      for (int frame = 0; frame < kFrames && frame < set->GetShadowStart(); ++frame) {
        const RECT cell{kLabelWidth + frame * kCellWidth, rowTop, kLabelWidth + (frame + 1) * kCellWidth - 1,
                        rowTop + kCellHeight - 1};
        // The hot spot, between the feet, a little above the cell's bottom.
        DrawMode(set, canvas, mode, frame, kCellWidth / 2, kCellHeight - 4, &cell);
      }
    }
  }
  std::string error;
  if (!platform::DumpSurfacePng(canvas, argv[1], &error)) {
    std::fprintf(stderr, "spritemodes: %s\n", error.c_str());
    status = 1;
  } else {
    std::printf("%s\n", argv[1]);
  }
  library.RemoveAll();
  image.Release();
  delete display;
  platform::DestroyDesktopWindow(window);
  return status;
}
