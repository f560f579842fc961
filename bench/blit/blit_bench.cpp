// Draws 64 x 64 and 256 x 256 sprites (run-length with transparent areas,
// and raw) onto a 640 x 480 565 surface in every drawing mode, plain and MMX,
// and beside them SDL2's nearest software blits of an RGB565 surface (colour
// key with RLE, and the same with alpha modulation). Rates are in megapixels
// of sprite area per second.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "blend_tables.h"
#include "blit_kernels.h"
#include "blit_modes.h"
#include "options.h"

namespace {

const int kWidth = 640, kHeight = 480;
const WORD kKey = 0xF81F;  // the transparent colour of the 565 layout here

PixelFormat Format565() {
  PixelFormat f{};
  f.redMask = 0xF800;
  f.greenMask = 0x07E0;
  f.blueMask = 0x001F;
  f.blueLoss = 3;
  f.greenLoss = 2;
  f.redLoss = 3;
  f.greenShift = 5;
  f.redShift = 11;
  return f;
}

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

std::vector<WORD> &Screen() {
  static std::vector<WORD> screen(size_t(kWidth) * kHeight, 0x4208);
  return screen;
}

typedef std::function<void(const blit::Target &, const blit::Frame &, const PixelFormat &)> Draw;

struct ModeCase {
  const char *name;
  bool raw, mmx;
  Draw draw;
};

const BYTE kColour[4] = {40, 90, 140, 0};

std::vector<ModeCase> Modes() {
  using namespace blit;
  return {
      {"CopyRle", false, true, [](auto &t, auto &f, auto &) { CopyRle(t, f); }},
      {"CopyRaw", true, true, [](auto &t, auto &f, auto &) { CopyRaw(t, f); }},
      {"HalfRle", false, true, [](auto &t, auto &f, auto &pf) { HalfRle(t, f, pf, kKey); }},
      {"HalfRaw", true, false, [](auto &t, auto &f, auto &pf) { HalfRaw(t, f, pf); }},
      {"AlphaRle", false, true, [](auto &t, auto &f, auto &pf) { AlphaRle(t, f, pf, 19, kKey); }},
      {"AlphaRaw", true, false, [](auto &t, auto &f, auto &pf) { AlphaRaw(t, f, pf, 19); }},
      {"GreyAlphaRle", false, true, [](auto &t, auto &f, auto &pf) { GreyAlphaRle(t, f, pf); }},
      {"LightMaskRle", false, false, [](auto &t, auto &f, auto &pf) { LightMaskRle(t, f, pf, 0); }},
      {"TintRle", false, true, [](auto &t, auto &f, auto &pf) { TintRle(t, f, pf, kColour); }},
      {"HalfBrightRle", false, false, [](auto &t, auto &f, auto &pf) { HalfBrightRle(t, f, pf, kColour, kKey); }},
      {"AlphaBrightRle", false, false, [](auto &t, auto &f, auto &pf) { AlphaBrightRle(t, f, pf, 19, kColour); }},
      {"GreyBrightRle", false, false,
       [](auto &t, auto &f, auto &pf) { KeyedBrightRle(t, f, pf, kColour, BrightKey::Luma); }},
      {"RedBrightRle", false, false,
       [](auto &t, auto &f, auto &pf) { KeyedBrightRle(t, f, pf, kColour, BrightKey::Red); }},
      {"GreenBrightRle", false, false,
       [](auto &t, auto &f, auto &pf) { KeyedBrightRle(t, f, pf, kColour, BrightKey::Green); }},
      {"BlueBrightRle", false, false,
       [](auto &t, auto &f, auto &pf) { KeyedBrightRle(t, f, pf, kColour, BrightKey::Blue); }},
      {"Shadow", false, false, [](auto &t, auto &f, auto &pf) { ShadowRle(t, f, pf, 16); }},
  };
}

void SetRate(benchmark::State &state, int size) {
  state.counters["Mpix/s"] =
      benchmark::Counter(double(size) * size * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

void RunMode(benchmark::State &state, const ModeCase &mode, const Sprite *sprite, int mmx) {
  const PixelFormat pf = Format565();
  EnsureBlendTables(&pf);
  const int size = sprite->size;
  const int x = (kWidth - size) / 2, y = (kHeight - size) / 2;
  const blit::Target t{reinterpret_cast<BYTE *>(Screen().data() + size_t(y) * kWidth + x), kWidth * 2, size, size};
  const std::vector<WORD> &data = mode.raw ? sprite->pixels : sprite->rle;
  const blit::Frame f{data.data(), data.data() + data.size(), size, 0, 0};
  UseMmx = mmx;
  for (auto _ : state) {
    mode.draw(t, f, pf);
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
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
