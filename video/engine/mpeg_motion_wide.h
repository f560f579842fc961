// The integer-SSE variant's averages (pavgb), written once for any register
// width: Ops supplies the instructions of one width (Xmm here; the AVX2
// file adds its own). Four-sample averages are exact: the average of the
// two pair averages, less the rounding that the second average adds too
// much (see mpeg_motion_mmx.cpp).
//
// Everything here has internal linkage: each file instantiates it for its
// own instruction set, and no copy may stand in for another's.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace mpegmc {
namespace {

// 16 samples to a register.
struct Xmm {
  using V = __m128i;
  static V Load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const V *>(p)); }
  static void Store(uint8_t *p, V v) { _mm_storeu_si128(reinterpret_cast<V *>(p), v); }
  static V Avg(V a, V b) { return _mm_avg_epu8(a, b); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi8(a, b); }
  static V Ones() { return _mm_set1_epi8(1); }
};

// A row's samples (or its horizontal half samples) and, for four-sample
// averages, the xor of the two samples averaged.
template <class Ops>
struct Row {
  typename Ops::V v, x;
};
template <class Ops, int kHx>
inline Row<Ops> MakeRow(typename Ops::V a, typename Ops::V b) {
  if (kHx) return {Ops::Avg(a, b), Ops::Xor(a, b)};
  return {a, a};
}
// The prediction of a row from it and the row below (used for vertical
// half samples only).
template <class Ops, int kHx, int kHy>
inline typename Ops::V Combine(const Row<Ops> &top, const Row<Ops> &below) {
  if (kHx && kHy) {
    const auto fix = Ops::And(Ops::And(Ops::Or(top.x, below.x), Ops::Xor(top.v, below.v)), Ops::Ones());
    return Ops::Sub(Ops::Avg(top.v, below.v), fix);
  }
  if (kHy) return Ops::Avg(top.v, below.v);
  return top.v;
}

// The rows of a prediction, one register to a row, through a cursor over
// the reference and the target: c.Source(below) gives the row at the
// cursor (or the row below it) or its horizontal half samples, c.Target()
// the prediction already in the target row, c.Store(v) writes that row,
// and c.Advance() steps both down a row. With vertical half samples each
// row's lower neighbour is the next row's sample; nothing is read below
// the rectangle. kHeight: the height, unrolled (0: the height given, in a
// loop).
template <class Ops, bool kAvg, int kHx, int kHy, int kHeight, class Cursor>
__attribute__((always_inline)) inline void PredictRows(Cursor c, int height) {
  Row<Ops> top = c.Source(false);
  auto row = [&](int y, int rows) {
    Row<Ops> below = top;
    if (kHy) below = c.Source(true);
    auto v = Combine<Ops, kHx, kHy>(top, below);
    if (kAvg) v = Ops::Avg(c.Target(), v);
    c.Store(v);
    c.Advance();
    if (kHy)
      top = below;
    else if (y + 1 < rows)
      top = c.Source(false);
  };
  if (kHeight) {
#pragma GCC unroll 16
    for (int y = 0; y < kHeight; ++y) row(y, kHeight);
  } else {
    for (int y = 0; y < height; ++y) row(y, height);
  }
}

// A column of one plane, as wide as one register of Ops.
template <class Ops, int kHx>
struct ColumnCursor {
  uint8_t *dst;
  ptrdiff_t dst_stride;
  const uint8_t *src;
  ptrdiff_t src_stride;
  Row<Ops> Source(bool below) const {
    const uint8_t *s = below ? src + src_stride : src;
    const auto a = Ops::Load(s);
    return MakeRow<Ops, kHx>(a, kHx ? Ops::Load(s + 1) : a);
  }
  typename Ops::V Target() const { return Ops::Load(dst); }
  void Store(typename Ops::V v) const { Ops::Store(dst, v); }
  void Advance() {
    dst += dst_stride;
    src += src_stride;
  }
};

// A column of a prediction as wide as one register of Ops.
template <class Ops, bool kAvg, int kHx, int kHy, int kHeight>
__attribute__((always_inline)) inline void PredictColumn(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                                         ptrdiff_t src_stride, int height) {
  PredictRows<Ops, kAvg, kHx, kHy, kHeight>(ColumnCursor<Ops, kHx>{dst, dst_stride, src, src_stride}, height);
}

}  // namespace
}  // namespace mpegmc
