// Integer path of the inverse DCT and the block stores, the tables of the
// variants and their choice. The integer path is the one of processors
// without SIMD instructions (built as a plain file, see CMakeLists.txt).
#include "mpeg_idct.h"

#include "cpu_features.h"
#include "scan_tables.h"

namespace mpegidct {

namespace {

inline int16_t Sat(int v) { return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
inline int16_t Add(int16_t a, int16_t b) { return Sat(a + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Sat(a - b); }

// High half of a * c rounded to nearest (the MMX path: pmulhw plus the top
// bit of pmullw).
inline int16_t MulRound(int16_t a, int16_t c) { return static_cast<int16_t>((a * c + 0x8000) >> 16); }

// a * cos(k pi / 16).
inline int16_t Cos(int16_t a, int k) {
  const int16_t p = MulRound(a, kColumnMultiplier[k]);
  return ColumnAddsBack(k) ? Add(a, p) : p;
}

// One row: 32-bit sums of the even and odd halves.
void RowPass(int16_t *r) {
  int16_t out[8];
  for (int x = 0; x < 4; ++x) {
    int even = 1 << (kRowShift - 1), odd = 0;
    for (int u = 0; u < 8; u += 2) even += r[u] * kRowBasis[u][x];
    for (int u = 1; u < 8; u += 2) odd += r[u] * kRowBasis[u][x];
    out[x] = Sat((even + odd) >> kRowShift);
    out[7 - x] = Sat((even - odd) >> kRowShift);
  }
  for (int x = 0; x < 8; ++x) r[x] = out[x];
}

// One column of row-pass results (5 fraction bits) x[0], x[8], ... x[56]
// into samples.
void ColumnPass(int16_t *x) {
  const int16_t g0 = x[0], g1 = x[8], g2 = x[16], g3 = x[24];
  const int16_t g4 = x[32], g5 = x[40], g6 = x[48], g7 = x[56];
  const int16_t p0 = Cos(g0, 4), p4 = Cos(g4, 4);
  const int16_t a0 = Add(p0, p4), a1 = Sub(p0, p4);
  const int16_t b0 = Add(Cos(g2, 2), Cos(g6, 6)), b1 = Sub(Cos(g2, 6), Cos(g6, 2));
  const int16_t e0 = Add(a0, b0), e3 = Sub(a0, b0), e1 = Add(a1, b1), e2 = Sub(a1, b1);
  const int16_t t4 = Sub(Cos(g1, 7), Cos(g7, 1)), t7 = Add(Cos(g1, 1), Cos(g7, 7));
  const int16_t t5 = Sub(Cos(g5, 3), Cos(g3, 5)), t6 = Add(Cos(g5, 5), Cos(g3, 3));
  const int16_t s4 = Add(t4, t5), s5 = Sub(t4, t5), s6 = Sub(t7, t6), s7 = Add(t7, t6);
  const int16_t c5 = Cos(s5, 4), c6 = Cos(s6, 4);
  const int16_t u5 = Sub(c6, c5), u6 = Add(c6, c5);
  const int16_t y[8] = {Add(e0, s7), Add(e1, u6), Add(e2, u5), Add(e3, s4),
                        Sub(e3, s4), Sub(e2, u5), Sub(e1, u6), Sub(e0, s7)};
  for (int k = 0; k < 8; ++k) {
    // Round half away from zero: + 32, and - 1 more for negative values.
    const int16_t v = y[k];
    x[8 * k] = static_cast<int16_t>(Add(Add(v, 32), static_cast<int16_t>(v >> 15)) >> 6);
  }
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void IdctPlain(int16_t *block) {
  for (int r = 0; r < 8; ++r) RowPass(block + 8 * r);
  for (int c = 0; c < 8; ++c) ColumnPass(block + c);
}

void PutPlain(int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y, dst += stride, block += 8) {
    for (int x = 0; x < 8; ++x) {
      dst[x] = Clamp255(block[x] + 128);
      block[x] = 0;
    }
  }
}

void AddPlain(int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  for (int y = 0; y < 8; ++y, dst += stride, block += 8) {
    for (int x = 0; x < 8; ++x) {
      dst[x] = Clamp255(block[x] + dst[x]);
      block[x] = 0;
    }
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

namespace {

// The table's entries of the integer path.
template <bool kPut>
void DcPlain(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  const int dc = block[0];
  block[0] = 0;
  (kPut ? PutDc : AddDc)(dc, dst, stride);
}

template <bool kPut>
void WholePlain(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  IdctPlain(block);
  (kPut ? PutPlain : AddPlain)(block, dst, stride);
}

BlockTable MakeTable(Variant v) {
  BlockTable t{};
  t.layout = LAYOUT_NATURAL;
  t.uses_mmx = false;
  t.dc[0] = &DcPlain<false>;
  t.dc[1] = &DcPlain<true>;
  t.toggled[0] = t.whole[0] = &WholePlain<false>;
  t.toggled[1] = t.whole[1] = &WholePlain<true>;
  if (v >= kMmx) MmxFill(&t);
  if (v >= kSse2) Sse2Fill(&t);
  if (v >= kAvx2) Avx2Fill(&t);
  return t;
}

}  // namespace

Variant SelectVariant(uint32_t feature_flags, uint32_t has_mmx, uint32_t has_avx2) {
  if (!has_mmx) return kPlain;
  if (!(feature_flags & CPU_FEATURE_INTEGER_SSE)) return kMmx;
  return has_avx2 ? kAvx2 : kSse2;
}

// Each table is filled the first time it is asked for: a SIMD file's fill
// is code of its instruction set and runs only where the variant is chosen.
const BlockTable &Table(Variant v) {
  switch (v) {
    case kMmx: {
      static const BlockTable t = MakeTable(kMmx);
      return t;
    }
    case kSse2: {
      static const BlockTable t = MakeTable(kSse2);
      return t;
    }
    case kAvx2: {
      static const BlockTable t = MakeTable(kAvx2);
      return t;
    }
    default: {
      static const BlockTable t = MakeTable(kPlain);
      return t;
    }
  }
}

}  // namespace mpegidct
