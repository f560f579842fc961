// Integer path of the inverse DCT and the block stores.
#include "mpeg_idct.h"

namespace mpegidct {
namespace {

// Multipliers: cos(k pi / 16) for k = 1..7. Those of 0.5 and above are
// applied as x + x * (c - 1), so every constant fits a signed 16-bit word
// with 16 fraction bits.
constexpr int16_t kMul[8] = {0, -1259, -4989, -11045, -19195, -29126, 25080, 12785};
constexpr bool kAddBack[8] = {false, true, true, true, true, true, false, false};

inline int16_t Wrap(int v) { return static_cast<int16_t>(v); }
inline int16_t Sat(int v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

template <bool kSat>
inline int16_t Add(int16_t a, int16_t b) { return kSat ? Sat(a + b) : Wrap(a + b); }
template <bool kSat>
inline int16_t Sub(int16_t a, int16_t b) { return kSat ? Sat(a - b) : Wrap(a - b); }

// High half of a * c rounded to nearest (the MMX path: pmulhw plus the top
// bit of pmullw).
inline int16_t MulRound(int16_t a, int16_t c) { return static_cast<int16_t>((a * c + 0x8000) >> 16); }

template <bool kSat>
inline int16_t Cos(int16_t a, int k) {
  int16_t p = MulRound(a, kMul[k]);
  return kAddBack[k] ? Add<kSat>(a, p) : p;
}

// One 8-point pass over x[0], x[s], ... x[7s]; inputs are scaled by 16 (first
// pass) or carry the first pass's 5 fraction bits, outputs one bit more.
template <bool kSat>
inline void Pass(int16_t *x, int s) {
  const int16_t x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s];
  const int16_t x4 = x[4 * s], x5 = x[5 * s], x6 = x[6 * s], x7 = x[7 * s];
  const int16_t p0 = Cos<kSat>(x0, 4), p4 = Cos<kSat>(x4, 4);
  const int16_t a0 = Add<kSat>(p0, p4);
  const int16_t a1 = Sub<kSat>(p0, p4);
  const int16_t b0 = Add<kSat>(Cos<kSat>(x2, 2), Cos<kSat>(x6, 6));
  const int16_t b1 = Sub<kSat>(Cos<kSat>(x2, 6), Cos<kSat>(x6, 2));
  const int16_t e0 = Add<kSat>(a0, b0), e3 = Sub<kSat>(a0, b0);
  const int16_t e1 = Add<kSat>(a1, b1), e2 = Sub<kSat>(a1, b1);
  const int16_t o0 = Add<kSat>(Add<kSat>(Cos<kSat>(x1, 1), Cos<kSat>(x3, 3)),
                               Add<kSat>(Cos<kSat>(x5, 5), Cos<kSat>(x7, 7)));
  const int16_t o1 = Sub<kSat>(Sub<kSat>(Cos<kSat>(x1, 3), Cos<kSat>(x3, 7)),
                               Add<kSat>(Cos<kSat>(x5, 1), Cos<kSat>(x7, 5)));
  const int16_t o2 = Add<kSat>(Sub<kSat>(Cos<kSat>(x1, 5), Cos<kSat>(x3, 1)),
                               Add<kSat>(Cos<kSat>(x5, 7), Cos<kSat>(x7, 3)));
  const int16_t o3 = Sub<kSat>(Sub<kSat>(Cos<kSat>(x1, 7), Cos<kSat>(x3, 5)),
                               Sub<kSat>(Cos<kSat>(x7, 1), Cos<kSat>(x5, 3)));
  x[0] = Add<kSat>(e0, o0);
  x[7 * s] = Sub<kSat>(e0, o0);
  x[s] = Add<kSat>(e1, o1);
  x[6 * s] = Sub<kSat>(e1, o1);
  x[2 * s] = Add<kSat>(e2, o2);
  x[5 * s] = Sub<kSat>(e2, o2);
  x[3 * s] = Add<kSat>(e3, o3);
  x[4 * s] = Sub<kSat>(e3, o3);
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void IdctPlain(int16_t *block) {
  for (int i = 0; i < 64; ++i) block[i] = Wrap(block[i] * 16);
  for (int r = 0; r < 8; ++r) Pass<false>(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) Pass<true>(block + c, 8);
  for (int i = 0; i < 64; ++i) {
    // Round half away from zero: + 32, and - 1 more for negative values.
    const int16_t v = block[i];
    block[i] = static_cast<int16_t>(Sat(Sat(v + 32) + (v >> 15)) >> 6);
  }
}

void PutPlain(const int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y, dst += stride, block += 8) {
    for (int x = 0; x < 8; ++x) dst[x] = Clamp255(block[x] + 128);
  }
}

void AddPlain(const int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y, dst += stride, block += 8) {
    for (int x = 0; x < 8; ++x) dst[x] = Clamp255(block[x] + dst[x]);
  }
}

void PutDc(int dc, uint8_t *dst, ptrdiff_t stride) {
  const uint8_t v = Clamp255(((dc + 4) >> 3) + 128);
  for (int y = 0; y < 8; ++y, dst += stride) {
    for (int x = 0; x < 8; ++x) dst[x] = v;
  }
}

void AddDc(int dc, uint8_t *dst, ptrdiff_t stride) {
  const int v = (dc + 4) >> 3;
  for (int y = 0; y < 8; ++y, dst += stride) {
    for (int x = 0; x < 8; ++x) dst[x] = Clamp255(dst[x] + v);
  }
}

}  // namespace mpegidct
