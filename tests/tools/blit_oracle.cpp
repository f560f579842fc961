/*
 * Computes expected pixels for sprite modes and surface blends, one 16-bit pixel at a time. Each
 * blend splits pixels into integer channels, does its arithmetic there with truncating division,
 * caps sums where they can overflow, and joins the result. Render walks a Grid and applies Pixel
 * to the opaque cells, reading the destination from the Surface it writes. EncodeRle and DecodeRle
 * convert between a Grid and run-length words. Nothing is kept between calls.
 */
#include "blit_oracle.h"

#include <algorithm>

namespace oracle {

Rgb Split(uint16_t p, bool is565) {
  if (is565) return Rgb{(p >> 11) & 31, (p >> 5) & 63, p & 31};
  return Rgb{(p >> 10) & 31, (p >> 5) & 31, p & 31};
}

// Channels must already fit their widths, because nothing is masked here: in 565 a blue of 32
// would set the lowest green bit. In 555 bit 15 comes out clear.
uint16_t Join(Rgb c, bool is565) {
  if (is565) return uint16_t((c.r << 11) | (c.g << 5) | c.b);
  return uint16_t((c.r << 10) | (c.g << 5) | c.b);
}

int GreenMax(bool is565) { return is565 ? 63 : 31; }

// Halving a 565 green brings it to 0..31 like the others, and the weights sum to 1000, so white
// gives 31 in both layouts and the result can serve directly as a mix level.
int Luma(Rgb c, bool is565) {
  const int g = is565 ? c.g / 2 : c.g;
  return (c.r * 299 + g * 587 + c.b * 114) / 1000;
}

// 3 percent gives 96 / 100 = 0 and draws nothing, 4 percent gives 1, and 100 percent gives 32,
// capped to 31. Negative percents stay negative, so callers test for <= 0.
int GatedLevel(int percent) {
  const long long level = (long long)percent * 32 / 100;
  return int(std::min<long long>(level, 31));
}

int SignedLevel(int percent) {
  const long long level = (long long)percent * 32 / 100;
  return int(std::max<long long>(-31, std::min<long long>(level, 31)));
}

const char *ModeName(Mode m) {
  switch (m) {
    case Mode::CopyRle: return "CopyRle";
    case Mode::CopyRaw: return "CopyRaw";
    case Mode::HalfRle: return "HalfRle";
    case Mode::HalfRleNoKey: return "HalfRleNoKey";
    case Mode::HalfRaw: return "HalfRaw";
    case Mode::AlphaRle: return "AlphaRle";
    case Mode::AlphaRaw: return "AlphaRaw";
    case Mode::GreyAlphaRle: return "GreyAlphaRle";
    case Mode::LightMaskRle: return "LightMaskRle";
    case Mode::TintRle: return "TintRle";
    case Mode::HalfBrightRle: return "HalfBrightRle";
    case Mode::AlphaBrightRle: return "AlphaBrightRle";
    case Mode::GreyBrightRle: return "GreyBrightRle";
    case Mode::RedBrightRle: return "RedBrightRle";
    case Mode::GreenBrightRle: return "GreenBrightRle";
    case Mode::BlueBrightRle: return "BlueBrightRle";
    case Mode::Shadow: return "Shadow";
  }
  return "?";
}

bool IsRaw(Mode m) { return m == Mode::CopyRaw || m == Mode::HalfRaw || m == Mode::AlphaRaw; }

bool IsGated(Mode m) {
  return m == Mode::AlphaRle || m == Mode::AlphaRaw || m == Mode::AlphaBrightRle || m == Mode::Shadow;
}

namespace {

// (level * s + (32 - level) * d) / 32 in each channel.
Rgb Mix(int level, Rgb s, Rgb d) {
  // The weights sum to 32 but callers' levels stop at 31, so the destination keeps at least 1/32:
  // s = 31 over d = 0 at level 31 gives 961 / 32 = 30.
  return Rgb{(level * s.r + (32 - level) * d.r) / 32, (level * s.g + (32 - level) * d.g) / 32,
             (level * s.b + (32 - level) * d.b) / 32};
}

// Colour bytes are stored blue first, so red is index 2. Each is shifted down to its channel's
// width before the sum is capped, which keeps Join from spilling into a neighbour.
Rgb Brightened(Rgb s, const Params &p, bool is565) {
  const int gmax = GreenMax(is565);
  return Rgb{std::min(s.r + (p.colour[2] >> 3), 31), std::min(s.g + (p.colour[1] >> (is565 ? 2 : 3)), gmax),
             std::min(s.b + (p.colour[0] >> 3), 31)};
}

// Each side is halved before adding, so two odd values lose one: 31 and 31 give 30. HalfRaw and
// SurfHalf add first and give 31.
Rgb HalfDown(Rgb s, Rgb d) { return Rgb{s.r / 2 + d.r / 2, s.g / 2 + d.g / 2, s.b / 2 + d.b / 2}; }

Rgb Darkened(Rgb d, int k) { return Rgb{d.r * (32 - k) / 32, d.g * (32 - k) / 32, d.b * (32 - k) / 32}; }

}  // namespace

uint16_t Pixel(Mode mode, uint16_t s, uint16_t d, const Params &p, bool is565) {
  const Rgb sc = Split(s, is565), dc = Split(d, is565);
  const int gated = GatedLevel(p.percent);
  // Leaves the destination bit for bit, including bit 15 in 555, which a trip through Split and
  // Join would clear.
  if (IsGated(mode) && gated <= 0) return d;
  switch (mode) {
    case Mode::CopyRle:
    case Mode::CopyRaw: return s;
    case Mode::HalfRle:
      // The key is compared with the destination, not the source: over a key-coloured pixel the
      // source is stored unblended, so the key colour does not bleed into the result.
      if (d == p.key) return s;
      return Join(HalfDown(sc, dc), is565);
    case Mode::HalfRleNoKey: return Join(HalfDown(sc, dc), is565);
    case Mode::HalfRaw: return Join(Rgb{(sc.r + dc.r) / 2, (sc.g + dc.g) / 2, (sc.b + dc.b) / 2}, is565);
    case Mode::AlphaRle:
      if (d == p.key) return s;
      return Join(Mix(gated, sc, dc), is565);
    case Mode::AlphaRaw: return Join(Mix(gated, sc, dc), is565);
    case Mode::GreyAlphaRle: {
      const int level = Luma(sc, is565);
      // Darker sources get a larger lift, in steps of 4 from 0 to 12: level 10 gives 21 & 24 = 16,
      // so 8. The mix below still uses the level from before the lift.
      const int boost = ((31 - level) & 24) / 2;
      const Rgb lit{std::min(sc.r + boost, 31), is565 ? std::min(sc.g + 2 * boost, 63) : std::min(sc.g + boost, 31),
                    std::min(sc.b + boost, 31)};
      return Join(Mix(level, lit, dc), is565);
    }
    case Mode::LightMaskRle: {
      // k is the amount of darkening: a bright mask pixel lowers it and a positive percent raises
      // it. Luma 31 at 50 percent gives k = 16, which halves the destination; luma 0 at 0 percent
      // gives 31.
      const int k = std::max(0, std::min(31, 31 - Luma(sc, is565) + SignedLevel(p.percent)));
      return Join(Darkened(dc, k), is565);
    }
    case Mode::TintRle: return Join(Brightened(sc, p, is565), is565);
    case Mode::HalfBrightRle: {
      const Rgb t = Brightened(sc, p, is565);
      if (d == p.key) return Join(t, is565);
      return Join(HalfDown(t, dc), is565);
    }
    case Mode::AlphaBrightRle: return Join(Mix(gated, Brightened(sc, p, is565), dc), is565);
    // In this and the next three modes the level comes from the source before brightening, so the
    // added colour changes the hue but not the opacity.
    case Mode::GreyBrightRle: return Join(Mix(Luma(sc, is565), Brightened(sc, p, is565), dc), is565);
    case Mode::RedBrightRle: return Join(Mix(sc.r, Brightened(sc, p, is565), dc), is565);
    case Mode::GreenBrightRle: return Join(Mix(is565 ? sc.g / 2 : sc.g, Brightened(sc, p, is565), dc), is565);
    case Mode::BlueBrightRle: return Join(Mix(sc.b, Brightened(sc, p, is565), dc), is565);
    case Mode::Shadow: return Join(Darkened(dc, gated), is565);
  }
  return d;
}

namespace {

Rgb Limit(Rgb c, bool is565) { return Rgb{std::min(c.r, 31), std::min(c.g, GreenMax(is565)), std::min(c.b, 31)}; }
Rgb Plus(Rgb a, Rgb b) { return Rgb{a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb ColourAddend(const uint8_t *colour, bool is565) {
  return Rgb{colour[2] >> 3, colour[1] >> (is565 ? 2 : 3), colour[0] >> 3};
}
// A brighter colour gives a smaller bias: black gives 31 - 256 / 32 = 23, white 31 - 1021 / 32 =
// 0.
int Bias(const uint8_t *colour) { return 31 - (colour[0] + colour[1] + colour[2] + 256) / 32; }
// p % of each channel's full value, rounded down to the channel's step.
Rgb BrightAddend(int percent, bool is565) {
  // The scaling is done on the channel in its place in the pixel, and the mask then drops the
  // fraction. For 565 red at 50 percent, 0xF800 becomes 0x7C00, masked to 0x7800, which is 15.
  const int rm = is565 ? 0xF800 : 0x7C00, gm = is565 ? 0x07E0 : 0x03E0, bm = 0x001F;
  const int rs = is565 ? 11 : 10;
  return Rgb{((rm * percent / 100) & rm) >> rs, ((gm * percent / 100) & gm) >> 5, (bm * percent / 100) & bm};
}
// (r + g' + b + bump) / 4 + bias, at most 31; g' the green halved in 565.
int SteerLevel(uint16_t p, int bump, const uint8_t *colour, bool is565) {
  // No lower cap is needed, since no term is negative. With bump 16 and a white colour, a black
  // pixel gives 4 and a white one 109 / 4 = 27.
  const Rgb c = Split(p, is565);
  return std::min((c.r + (is565 ? c.g / 2 : c.g) + c.b + bump) / 4 + Bias(colour), 31);
}

}  // namespace

uint16_t SurfHalf(uint16_t s, uint16_t d, bool is565) {
  const Rgb a = Split(s, is565), b = Split(d, is565);
  return Join(Rgb{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}, is565);
}
uint16_t SurfAlpha(int level, uint16_t s, uint16_t d, bool is565) {
  return Join(Mix(level, Split(s, is565), Split(d, is565)), is565);
}
uint16_t SurfByMask(uint16_t s, uint16_t d, uint16_t m, const uint8_t *colour, bool is565) {
  return SurfAlpha(SteerLevel(m, 16, colour, is565), s, d, is565);
}
uint16_t SurfTint(uint16_t s, const uint8_t *colour, bool is565) {
  return Join(Limit(Plus(Split(s, is565), ColourAddend(colour, is565)), is565), is565);
}
uint16_t SurfBrighten(uint16_t s, int percent, bool is565) {
  return Join(Limit(Plus(Split(s, is565), BrightAddend(percent, is565)), is565), is565);
}
uint16_t SurfAdd(uint16_t s, uint16_t d, bool is565) {
  return Join(Limit(Plus(Split(s, is565), Split(d, is565)), is565), is565);
}
uint16_t SurfLightMix(uint16_t l, uint16_t s, uint16_t d, const uint8_t *colour, bool is565) {
  // Differs from SurfByMask only in the bump, 24 for 16, which raises the level by exactly 2 until
  // the cap at 31.
  return SurfAlpha(SteerLevel(l, 24, colour, is565), s, d, is565);
}
uint16_t SurfBrightened(int level, int brightness, uint16_t s, uint16_t d, bool is565) {
  return Join(Mix(level, Limit(Plus(Split(s, is565), BrightAddend(brightness, is565)), is565), Split(d, is565)), is565);
}
uint16_t SurfTinted(int level, const uint8_t *colour, uint16_t s, uint16_t d, bool is565) {
  return Join(Mix(level, Limit(Plus(Split(s, is565), ColourAddend(colour, is565)), is565), Split(d, is565)), is565);
}
uint16_t SurfFade(int level, uint16_t s, bool is565) {
  const Rgb c = Split(s, is565);
  return Join(Rgb{level * c.r / 32, level * c.g / 32, level * c.b / 32}, is565);
}
// v is the brightness that remains, not the amount removed: 0 gives black, 16 half, and 32 or more
// returns the pixel untouched.
uint16_t SurfDarken(int v, uint16_t d, bool is565) {
  if (v >= 32) return d;
  return SurfFade(v, d, is565);
}
uint16_t SurfLighten(int v, uint16_t d, bool is565) {
  const Rgb c = Split(d, is565);
  return Join(Limit(Rgb{c.r + v, c.g + (is565 ? 2 * v : v), c.b + v}, is565), is565);
}

// Runs end at a change of opacity, at maxRun or at the row's end, with no end-of-row mark. Two
// opaque pixels A, B and three transparent ones become 2, A, B, 0xFFFD. maxRun must be 1 to 32767:
// 0 would never advance x, and a longer literal count would read back as negative.
std::vector<uint16_t> EncodeRle(const Grid &g, int maxRun, bool zeroWords) {
  std::vector<uint16_t> out;
  for (int y = 0; y < g.height; ++y) {
    int x = 0;
    while (x < g.width) {
      const bool opaque = g.opaque[size_t(y) * g.width + x];
      int n = 0;
      while (x + n < g.width && n < maxRun && g.opaque[size_t(y) * g.width + x + n] == opaque) ++n;
      if (zeroWords) out.push_back(0);
      if (opaque) {
        out.push_back(uint16_t(n));
        for (int i = 0; i < n; ++i) out.push_back(g.value[size_t(y) * g.width + x + i]);
      } else {
        out.push_back(uint16_t(int16_t(-n)));
      }
      x += n;
    }
  }
  return out;
}

Grid DecodeRle(const uint16_t *data, size_t size, int width, int height) {
  Grid g;
  g.width = width;
  g.height = height;
  g.value.assign(size_t(width) * height, 0);
  g.opaque.assign(size_t(width) * height, false);
  size_t pos = 0;
  for (int y = 0; y < height; ++y) {
    long x = 0;
    while (x < width) {
      // Starting from an all-transparent grid makes this early return valid at any point. It also
      // ends input made of zero counts, which advance pos but not x.
      if (pos >= size) return g;
      const int n = int16_t(data[pos++]);
      if (n >= 0) {
        for (int i = 0; i < n; ++i) {
          if (pos >= size) return g;
          if (x + i < width) {
            g.value[size_t(y) * width + x + i] = data[pos];
            g.opaque[size_t(y) * width + x + i] = true;
          }
          // Advances for dropped pixels too, so that pos lands on the next count.
          ++pos;
        }
        x += n;
      } else {
        x += -n;
      }
    }
  }
  return g;
}

// The sentinel fills the row padding as well, so a write past a row's end can be detected.
Surface::Surface(int w, int h, long pitchBytes, uint8_t sentinel)
    : width(w), height(h), pitch(pitchBytes), bytes(size_t(pitchBytes) * h, sentinel) {}

uint16_t Surface::Get(int x, int y) const {
  const uint8_t *p = bytes.data() + y * pitch + 2 * x;
  return uint16_t(p[0] | (p[1] << 8));
}

void Surface::Set(int x, int y, uint16_t v) {
  uint8_t *p = At(x, y);
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void Render(Mode mode, const Params &p, bool is565, const Grid &frame, int srcLeft, int srcTop, Surface &dst,
            int dstLeft, int dstTop, int rows, int cols) {
  if (IsGated(mode) && GatedLevel(p.percent) <= 0) return;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      // Neither rectangle is clipped here; the caller must keep both inside the frame and the
      // surface.
      const size_t i = size_t(srcTop + y) * frame.width + srcLeft + x;
      if (!frame.opaque[i]) continue;
      const uint16_t d = dst.Get(dstLeft + x, dstTop + y);
      dst.Set(dstLeft + x, dstTop + y, Pixel(mode, frame.value[i], d, p, is565));
    }
  }
}

}  // namespace oracle
