// Shared pieces of the drawing tests: the two pixel layouts, a scoped UseMmx
// setting, and the drawing modes run straight on a buffer region.
#pragma once

#include <blit_oracle.h>

#include "blend_tables.h"
#include "blit_kernels.h"
#include "blit_modes.h"
#include "options.h"
#include "pixel_format.h"

namespace blittest {

// Each loss is 8 minus the channel's width in bits and each shift is the position of its lowest
// bit. In 565, red 0xF800 shifted right by 11 is 31, and shifted left by the loss of 3 is 248. The
// fields not set here stay zero.
inline PixelFormat Format(bool is565) {
  PixelFormat f{};
  f.redMask = is565 ? 0xF800 : 0x7C00;
  f.greenMask = is565 ? 0x07E0 : 0x03E0;
  f.blueMask = 0x001F;
  f.blueLoss = 3;
  f.greenLoss = is565 ? 2 : 3;
  f.redLoss = 3;
  f.blueShift = 0;
  f.greenShift = 5;
  f.redShift = is565 ? 11 : 10;
  return f;
}

// UseMmx is global, so the destructor puts the old value back even when a failed ASSERT leaves the
// test early.
class ScopedMmx {
 public:
  explicit ScopedMmx(int on) : saved_(UseMmx) { UseMmx = on; }
  ~ScopedMmx() { UseMmx = saved_; }

 private:
  int saved_;
};

// Runs one mode's drawing on a region of the surface, as a worker would
// after locking it (gated levels of 0 or less draw nothing).
inline void DrawRegion(oracle::Mode mode, const oracle::Params &p, const PixelFormat &pf, oracle::Surface &dst,
                       int dstLeft, int dstTop, int rows, int cols, const blit::Frame &frame) {
  using oracle::Mode;
  // The region is passed on as given, with no clipping here, so the caller must keep it inside the
  // surface.
  const blit::Target t{dst.At(dstLeft, dstTop), dst.pitch, rows, cols};
  const int gated = blit::GatedLevel(p.percent);
  // A percent of 3 gives level 0 and 4 gives level 1. Modes that aren't gated go on whatever the
  // percent is.
  if (oracle::IsGated(mode) && gated <= 0) return;
  switch (mode) {
    case Mode::CopyRle: blit::CopyRle(t, frame); break;
    case Mode::CopyRaw: blit::CopyRaw(t, frame); break;
    case Mode::HalfRle: blit::HalfRle(t, frame, pf, p.key); break;
    case Mode::HalfRleNoKey: blit::HalfRleNoKey(t, frame, pf); break;
    case Mode::HalfRaw: blit::HalfRaw(t, frame, pf); break;
    case Mode::AlphaRle: blit::AlphaRle(t, frame, pf, gated, p.key); break;
    case Mode::AlphaRaw: blit::AlphaRaw(t, frame, pf, gated); break;
    case Mode::GreyAlphaRle: blit::GreyAlphaRle(t, frame, pf); break;
    // This mode takes a level with a sign, held to -31..31: a percent of -100 gives -31 and still
    // draws.
    case Mode::LightMaskRle: blit::LightMaskRle(t, frame, pf, blit::SignedLevel(p.percent)); break;
    case Mode::TintRle: blit::TintRle(t, frame, pf, p.colour); break;
    case Mode::HalfBrightRle: blit::HalfBrightRle(t, frame, pf, p.colour, p.key); break;
    case Mode::AlphaBrightRle: blit::AlphaBrightRle(t, frame, pf, gated, p.colour); break;
    // The four keyed modes share one function and differ just in the value that serves as key.
    case Mode::GreyBrightRle: blit::KeyedBrightRle(t, frame, pf, p.colour, blit::BrightKey::Luma); break;
    case Mode::RedBrightRle: blit::KeyedBrightRle(t, frame, pf, p.colour, blit::BrightKey::Red); break;
    case Mode::GreenBrightRle: blit::KeyedBrightRle(t, frame, pf, p.colour, blit::BrightKey::Green); break;
    case Mode::BlueBrightRle: blit::KeyedBrightRle(t, frame, pf, p.colour, blit::BrightKey::Blue); break;
    case Mode::Shadow: blit::ShadowRle(t, frame, pf, gated); break;
  }
}

// The parameterised tests and the MMX check run over this list, so a mode left out of it is
// skipped by both without any failure.
constexpr oracle::Mode kAllModes[] = {
    oracle::Mode::CopyRle,       oracle::Mode::CopyRaw,      oracle::Mode::HalfRle,        oracle::Mode::HalfRleNoKey,
    oracle::Mode::HalfRaw,       oracle::Mode::AlphaRle,     oracle::Mode::AlphaRaw,       oracle::Mode::GreyAlphaRle,
    oracle::Mode::LightMaskRle,  oracle::Mode::TintRle,      oracle::Mode::HalfBrightRle,  oracle::Mode::AlphaBrightRle,
    oracle::Mode::GreyBrightRle, oracle::Mode::RedBrightRle, oracle::Mode::GreenBrightRle, oracle::Mode::BlueBrightRle,
    oracle::Mode::Shadow,
};

// Modes with an MMX path.
inline bool HasMmx(oracle::Mode m) {
  using oracle::Mode;
  // Must agree with the kernels: the MMX test expects 8 four-pixel groups from a 16 x 2 region for
  // these modes and 0 for the others.
  return m == Mode::CopyRle || m == Mode::CopyRaw || m == Mode::HalfRle || m == Mode::HalfRleNoKey ||
         m == Mode::AlphaRle || m == Mode::GreyAlphaRle || m == Mode::TintRle;
}

}  // namespace blittest
