// Draws 64 x 64 and 256 x 256 sprites (run-length with transparent areas,
// and raw) through the dispatchers onto a 640 x 480 565 DirectDraw surface
// in every drawing mode, plain and MMX,
// and beside them SDL2's nearest software blits of an RGB565 surface (colour
// key with RLE, and the same with alpha modulation). Rates are in megapixels
// of sprite area per second.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <platform/screen.h>
#include <platform/window.h>

#include "blend_tables.h"
#include "blit.h"
#include "display.h"
#include "options.h"

namespace {

const int kWidth = 640, kHeight = 480;
const WORD kKey = 0xF81F;  // the transparent colour of the 565 layout here

// A sprite: a disc with a hole and a few cut-out stripes, so that rows hold
// literal runs of many lengths between transparent runs.
struct Sprite {
  int size;
  std::vector<WORD> pixels;  // size x size, kKey where transparent
  std::vector<WORD> rle;
};

Sprite MakeSprite(int size) {
  Sprite s{size, std::vector<WORD>(size_t(size) * size), {}};
  const double c = (size - 1) / 2.0, outer = size * 0.48, inner = size * 0.12;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const double r = std::hypot(x - c, y - c);
      const bool stripe = (x + 2 * y) % 23 < 3;
      const bool opaque = r <= outer && r >= inner && !stripe;
      const WORD v = WORD(((x * 31 / size) << 11) | ((y * 63 / size) << 5) | ((x + y) & 31));
      s.pixels[size_t(y) * size + x] = opaque ? (v == kKey ? v ^ 1 : v) : kKey;
    }
  for (int y = 0; y < size; ++y) {
    int x = 0;
    while (x < size) {
      const bool opaque = s.pixels[size_t(y) * size + x] != kKey;
      int n = 0;
      while (x + n < size && (s.pixels[size_t(y) * size + x + n] != kKey) == opaque) ++n;
      if (opaque) {
        s.rle.push_back(WORD(n));
        s.rle.insert(s.rle.end(), s.pixels.begin() + long(y) * size + x, s.pixels.begin() + long(y) * size + x + n);
      } else {
        s.rle.push_back(WORD(-n));
      }
      x += n;
    }
  }
  return s;
}

// The headless desktop in 565, a windowed display on it and a 640 x 480
// off-screen surface in system memory to draw on.
struct Screen {
  HWND window = nullptr;
  DDisplay *display = nullptr;
  IDirectDrawSurface4 *surface = nullptr;
};

Screen &TheScreen() {
  static Screen screen = [] {
    Screen s;
    platform::ResetDesktop();
    s.window = platform::CreateDesktopWindowAt(0, 0, kWidth, kHeight);
    s.display = new DDisplay(s.window, kWidth, kHeight, 16, 0);
    DDSURFACEDESC2 desc;
    std::memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = kWidth;
    desc.dwHeight = kHeight;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = 16;
    desc.ddpfPixelFormat.dwRBitMask = 0xF800;
    desc.ddpfPixelFormat.dwGBitMask = 0x07E0;
    desc.ddpfPixelFormat.dwBBitMask = 0x001F;
    if (s.display->directDraw) s.display->directDraw->CreateSurface(&desc, &s.surface, nullptr);
    if (s.surface) BuildBlendTables(s.display);
    return s;
  }();
  return screen;
}

// One drawing mode through its dispatcher (or worker, for the two without).
typedef void (*Draw)(DDisplay *, const RECT *, IDirectDrawSurface4 *, const RECT *, const Sprite &, bool raw);

struct ModeCase {
  const char *name;
  bool raw, mmx;
  Draw draw;
};

const BYTE kColour[4] = {40, 90, 140, 0};

const WORD *Data(const Sprite &s, bool raw) { return raw ? s.pixels.data() : s.rle.data(); }
const WORD *End(const Sprite &s, bool raw) {
  return raw ? s.pixels.data() + s.pixels.size() : s.rle.data() + s.rle.size();
}
BYTE Flag(bool raw) { return raw ? 0 : 1; }

#define DRAW(call) \
  [](DDisplay *d, const RECT *dr, IDirectDrawSurface4 *sf, const RECT *sr, const Sprite &s, bool raw) { call; }

std::vector<ModeCase> Modes() {
  return {
      {"CopyRle", false, true, DRAW(BlitCopy(d, dr, sf, sr, Data(s, raw), s.size, Flag(raw), End(s, raw)))},
      {"CopyRaw", true, true, DRAW(BlitCopy(d, dr, sf, sr, Data(s, raw), s.size, Flag(raw), End(s, raw)))},
      {"HalfRle", false, true, DRAW(BlitHalf(d, dr, sf, sr, Data(s, raw), s.size, Flag(raw), End(s, raw)))},
      {"HalfRaw", true, false, DRAW(BlitHalf(d, dr, sf, sr, Data(s, raw), s.size, Flag(raw), End(s, raw)))},
      {"AlphaRle", false, true, DRAW(BlitAlpha(d, dr, sf, sr, Data(s, raw), 60, s.size, Flag(raw), End(s, raw)))},
      {"AlphaRaw", true, false, DRAW(BlitAlpha(d, dr, sf, sr, Data(s, raw), 60, s.size, Flag(raw), End(s, raw)))},
      {"GreyAlphaRle", false, true,
       DRAW(BlitGreyAlpha(d, dr, sf, sr, Data(s, raw), 60, s.size, Flag(raw), End(s, raw)))},
      {"LightMaskRle", false, false,
       DRAW(BlitLightMask(d, dr, sf, sr, Data(s, raw), 0, s.size, Flag(raw), End(s, raw)))},
      {"TintRle", false, true, DRAW(BlitTint(d, dr, sf, sr, Data(s, raw), kColour, s.size, Flag(raw), End(s, raw)))},
      {"HalfBrightRle", false, false,
       DRAW(BlitHalfBright(d, dr, sf, sr, Data(s, raw), kColour, s.size, Flag(raw), End(s, raw)))},
      {"AlphaBrightRle", false, false,
       DRAW(BlitAlphaBright(d, dr, sf, sr, Data(s, raw), 60, kColour, s.size, Flag(raw), End(s, raw)))},
      {"GreyBrightRle", false, false,
       DRAW(BlitGreyBright(d, dr, sf, sr, Data(s, raw), kColour, 60, s.size, Flag(raw), End(s, raw)))},
      {"RedBrightRle", false, false,
       DRAW(BlitRedBright(d, dr, sf, sr, Data(s, raw), kColour, 60, s.size, Flag(raw), End(s, raw)))},
      {"GreenBrightRle", false, false,
       DRAW(BlitGreenBright(d, dr, sf, sr, Data(s, raw), kColour, 60, s.size, Flag(raw), End(s, raw)))},
      {"BlueBrightRle", false, false,
       DRAW(BlitBlueBright(d, dr, sf, sr, Data(s, raw), kColour, 60, s.size, Flag(raw), End(s, raw)))},
      {"Shadow", false, false, DRAW(BlitShadow(d, dr, sf, sr, Data(s, raw), s.size, 50, End(s, raw)))},
  };
}

#undef DRAW

void SetRate(benchmark::State &state, int size) {
  state.counters["Mpix/s"] =
      benchmark::Counter(double(size) * size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void RunMode(benchmark::State &state, const ModeCase &mode, const Sprite *sprite, int mmx) {
  Screen &screen = TheScreen();
  if (!screen.surface) {
    state.SkipWithError("no DirectDraw surface");
    return;
  }
  const int size = sprite->size;
  const int x = (kWidth - size) / 2, y = (kHeight - size) / 2;
  const RECT dst{x, y, x + size - 1, y + size - 1}, src{0, 0, size - 1, size - 1};
  TransparentColor = kKey;
  UseMmx = mmx;
  for (auto _ : state) {
    mode.draw(screen.display, &dst, screen.surface, &src, *sprite, mode.raw);
    benchmark::ClobberMemory();
  }
  UseMmx = 0;
  SetRate(state, size);
}

// SDL2: the sprite as an RGB565 surface with its colour key, run-length
// accelerated, blitted at the same place; optionally alpha-modulated.
void RunSdl(benchmark::State &state, const Sprite *sprite, bool raw, int alpha) {
  const int size = sprite->size;
  SDL_Surface *dst = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 16, SDL_PIXELFORMAT_RGB565);
  SDL_Surface *src = SDL_CreateRGBSurfaceWithFormat(0, size, size, 16, SDL_PIXELFORMAT_RGB565);
  if (!dst || !src) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  SDL_FillRect(dst, nullptr, 0x4208);
  for (int row = 0; row < size; ++row)
    std::memcpy(static_cast<BYTE *>(src->pixels) + row * src->pitch, sprite->pixels.data() + size_t(row) * size,
                size_t(size) * 2);
  if (!raw) {
    SDL_SetColorKey(src, SDL_TRUE, kKey);
    SDL_SetSurfaceRLE(src, 1);
  }
  if (alpha < 255) {
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceAlphaMod(src, Uint8(alpha));
  } else {
    SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  }
  SDL_Rect at{(kWidth - size) / 2, (kHeight - size) / 2, size, size};
  SDL_BlitSurface(src, nullptr, dst, &at);  // encodes the run-length form once
  for (auto _ : state) {
    SDL_Rect r = at;
    SDL_BlitSurface(src, nullptr, dst, &r);
    benchmark::ClobberMemory();
  }
  SDL_FreeSurface(src);
  SDL_FreeSurface(dst);
  SetRate(state, size);
}

}  // namespace

int main(int argc, char **argv) {
  static const Sprite small = MakeSprite(64), large = MakeSprite(256);
  static const std::vector<ModeCase> modes = Modes();
  for (const Sprite *sprite : {&small, &large}) {
    const std::string size = std::to_string(sprite->size);
    for (const ModeCase &mode : modes) {
      for (int mmx : {0, 1}) {
        if (mmx && !mode.mmx) continue;
        const std::string name = std::string(mode.name) + "/" + size + (mmx ? "/mmx" : "/plain");
        benchmark::RegisterBenchmark(name.c_str(), RunMode, mode, sprite, mmx);
      }
    }
    benchmark::RegisterBenchmark(("SDL_ColorKeyRle/" + size).c_str(), RunSdl, sprite, false, 255);
    // SDL blends alpha 128 by a 50 % shortcut; 152 (19 / 32) takes its
    // general alpha path, the one to set beside the level-based modes.
    benchmark::RegisterBenchmark(("SDL_ColorKeyRleAlpha128/" + size).c_str(), RunSdl, sprite, false, 128);
    benchmark::RegisterBenchmark(("SDL_ColorKeyRleAlpha152/" + size).c_str(), RunSdl, sprite, false, 152);
    benchmark::RegisterBenchmark(("SDL_Raw/" + size).c_str(), RunSdl, sprite, true, 255);
    benchmark::RegisterBenchmark(("SDL_RawAlpha128/" + size).c_str(), RunSdl, sprite, true, 128);
    benchmark::RegisterBenchmark(("SDL_RawAlpha152/" + size).c_str(), RunSdl, sprite, true, 152);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Screen &screen = TheScreen();
  if (screen.surface) screen.surface->Release();
  delete screen.display;
  platform::DestroyDesktopWindow(screen.window);
  return 0;
}
