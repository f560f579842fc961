// Test-side model of the sprite drawing modes and surface blends, written
// from their formulas in plain integer arithmetic (no lookup tables), and a
// run-length encoder for frames. The tests render expected surfaces with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace oracle {

struct Rgb {
  int r, g, b;
};

// Channels at channel width by fixed positions: 565 (red 11..15, green 5..10,
// blue 0..4) or 555 (red 10..14, green 5..9, blue 0..4; bit 15 ignored).
Rgb Split(uint16_t p, bool is565);
uint16_t Join(Rgb c, bool is565);
int GreenMax(bool is565);
// (r * 299 + g' * 587 + b * 114) / 1000, g' the green halved in 565.
int Luma(Rgb c, bool is565);
// Opacity percent to level: percent * 32 / 100 truncated toward zero.
int GatedLevel(int percent);   // 0 or less: nothing drawn; at most 31
int SignedLevel(int percent);  // -31..31

enum class Mode {
  CopyRle,
  CopyRaw,
  HalfRle,
  HalfRleNoKey,
  HalfRaw,
  AlphaRle,
  AlphaRaw,
  GreyAlphaRle,
  LightMaskRle,
  TintRle,
  HalfBrightRle,
  AlphaBrightRle,
  GreyBrightRle,
  RedBrightRle,
  GreenBrightRle,
  BlueBrightRle,
  Shadow,
};
const char *ModeName(Mode m);
inline void PrintTo(Mode m, std::ostream *os) { *os << ModeName(m); }
bool IsRaw(Mode m);
// Modes whose level comes from a gated percent (nothing drawn at level 0).
bool IsGated(Mode m);

struct Params {
  int percent = 50;
  uint8_t colour[4] = {0, 0, 0, 0};  // blue, green, red, ignored
  uint16_t key = 0;                  // the transparent colour
};

// The pixel a mode writes for source s over destination d.
uint16_t Pixel(Mode mode, uint16_t s, uint16_t d, const Params &p, bool is565);

// A frame as a grid of pixels; opaque[i] false marks a transparent pixel.
struct Grid {
  int width = 0, height = 0;
  std::vector<uint16_t> value;
  std::vector<bool> opaque;
};

// Run-length rows: a signed count n >= 0 followed by n pixels, n < 0 a
// transparent run of -n pixels. Runs longer than maxRun are split; with
// zeroWords an empty literal run is put before every run.
std::vector<uint16_t> EncodeRle(const Grid &g, int maxRun = 32767, bool zeroWords = false);
// Reads run-length data back into a grid of the given size, never past
// size words; pixels the data does not reach are transparent, and the pixels
// of a run beyond its row's end are dropped.
Grid DecodeRle(const uint16_t *data, size_t size, int width, int height);

// Surface blends, pixel by pixel (s, d, m, l: source, destination, mask and
// light pixels; levels 0..31; colour bytes blue, green, red).
uint16_t SurfHalf(uint16_t s, uint16_t d, bool is565);  // floor((s + d) / 2) per channel
uint16_t SurfAlpha(int level, uint16_t s, uint16_t d, bool is565);
uint16_t SurfByMask(uint16_t s, uint16_t d, uint16_t m, const uint8_t *colour, bool is565);
uint16_t SurfTint(uint16_t s, const uint8_t *colour, bool is565);
uint16_t SurfBrighten(uint16_t s, int percent, bool is565);
uint16_t SurfAdd(uint16_t s, uint16_t d, bool is565);
uint16_t SurfLightMix(uint16_t l, uint16_t s, uint16_t d, const uint8_t *colour, bool is565);
uint16_t SurfBrightened(int level, int brightness, uint16_t s, uint16_t d, bool is565);
uint16_t SurfTinted(int level, const uint8_t *colour, uint16_t s, uint16_t d, bool is565);
uint16_t SurfFade(int level, uint16_t s, bool is565);
uint16_t SurfDarken(int v, uint16_t d, bool is565);
uint16_t SurfLighten(int v, uint16_t d, bool is565);

// A 16-bit destination buffer with padding bytes after every row.
struct Surface {
  int width = 0, height = 0;
  long pitch = 0;  // bytes
  std::vector<uint8_t> bytes;
  Surface() = default;
  Surface(int w, int h, long pitchBytes, uint8_t sentinel);
  uint16_t Get(int x, int y) const;
  void Set(int x, int y, uint16_t v);
  uint8_t *At(int x, int y) { return bytes.data() + y * pitch + 2 * x; }
};

// Draws grid rows from (srcLeft, srcTop) onto the surface at (dstLeft, dstTop)
// for rows x cols pixels, opaque pixels only, with the mode's rule.
void Render(Mode mode, const Params &p, bool is565, const Grid &frame, int srcLeft, int srcTop, Surface &dst,
            int dstLeft, int dstTop, int rows, int cols);

}  // namespace oracle
