// The integer-SSE variant of the motion-compensation primitives (pavgb) in
// 128-bit registers: on x86-64 every processor with integer SSE has SSE2. A
// 16-sample row fills one register; 8-sample rows go two to a register. On
// AVX2 processors the 16-wide and wide entries of the table come from
// mpeg_motion_avx2.cpp (SseAvx2Table).
// Four-sample averages are exact: the average of the two pair averages, less
// the rounding that the second average adds too much (see
// mpeg_motion_mmx.cpp). Nothing is prefetched here: the rows of a
// prediction are independent loads that the processor overlaps by itself,
// and prefetching the next destination row only cost time. (The decoder
// asks for the lines of the next macroblock's reference, see mpeg_slice.cpp.)
//
// The prediction's height is 16, 8 or 4 in the decoder; those are unrolled,
// any other height takes the same code in a loop.
#include <emmintrin.h>

#include <type_traits>

#include "mpeg_motion.h"

namespace mpegmc {
namespace {

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void Store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
// Two 8-sample rows: p in the low half, q in the high half.
inline __m128i Load8x2(const uint8_t *p, const uint8_t *q) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64 *>(q)));
}
inline void Store8x2(uint8_t *p, uint8_t *q, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(q), _mm_castsi128_ps(v));
}

// Average of the four samples whose pair averages are x (of a and b) and y
// (of c and d), with ab = a ^ b and cd = c ^ d.
inline __m128i Avg4(__m128i x, __m128i ab, __m128i y, __m128i cd) {
  const __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(ab, cd), _mm_xor_si128(x, y)), _mm_set1_epi8(1));
  return _mm_sub_epi8(_mm_avg_epu8(x, y), fix);
}

// A row's samples (or its horizontal half samples) and, for four-sample
// averages, the xor of the two samples averaged.
template <int kHx>
struct Row {
  __m128i v, x;
};
template <int kHx>
inline Row<kHx> MakeRow(__m128i a, __m128i b) {
  if (kHx) return {_mm_avg_epu8(a, b), _mm_xor_si128(a, b)};
  return {a, a};
}

template <bool kAvg, int kHx, int kHy>
inline __m128i Combine(const Row<kHx> &top, const Row<kHx> &below) {
  if (kHx && kHy) return Avg4(top.v, top.x, below.v, below.x);
  if (kHy) return _mm_avg_epu8(top.v, below.v);
  return top.v;
}

template <int kHx>
inline Row<kHx> Row16(const uint8_t *s) {
  const __m128i a = Load16(s);
  return MakeRow<kHx>(a, kHx ? Load16(s + 1) : a);
}
// Rows p (low half) and q (high half).
template <int kHx>
inline Row<kHx> Row8x2(const uint8_t *p, const uint8_t *q) {
  const __m128i a = Load8x2(p, q);
  return MakeRow<kHx>(a, kHx ? Load8x2(p + 1, q + 1) : a);
}

// The rows of a prediction, one register to a row, through a cursor over
// the reference and the target: c.Source(below) gives the row at the
// cursor (or the row below it) or its horizontal half samples, c.Target()
// the prediction already in the target row, c.Store(v) writes that row,
// and c.Advance() steps both down a row. With vertical half samples each
// row's lower neighbour is the next row's sample; nothing is read below
// the rectangle. kHeight: the height, unrolled (0: the height given, in a
// loop).
template <bool kAvg, int kHx, int kHy, int kHeight, class Cursor>
__attribute__((always_inline)) inline void PredictRows(Cursor c, int height) {
  Row<kHx> top = c.Source(false);
  auto row = [&](int y, int rows) {
    Row<kHx> below = top;
    if (kHy) below = c.Source(true);
    __m128i v = Combine<kAvg, kHx, kHy>(top, below);
    if (kAvg) v = _mm_avg_epu8(c.Target(), v);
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

// A 16-sample row of one plane.
template <int kHx>
struct Cursor16 {
  uint8_t *dst;
  ptrdiff_t dst_stride;
  const uint8_t *src;
  ptrdiff_t src_stride;
  Row<kHx> Source(bool below) const { return Row16<kHx>(below ? src + src_stride : src); }
  __m128i Target() const { return Load16(dst); }
  void Store(__m128i v) const { Store16(dst, v); }
  void Advance() {
    dst += dst_stride;
    src += src_stride;
  }
};

template <bool kAvg, int kHx, int kHy, int kHeight>
inline void Predict16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
  PredictRows<kAvg, kHx, kHy, kHeight>(Cursor16<kHx>{dst, dst_stride, src, src_stride}, height);
}

template <bool kAvg, int kHx, int kHy, int kHeight>
inline void Predict8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
  auto pair = [&] {
    const Row<kHx> top = Row8x2<kHx>(src, src + src_stride);
    Row<kHx> below = top;
    if (kHy) below = Row8x2<kHx>(src + src_stride, src + 2 * src_stride);
    __m128i v = Combine<kAvg, kHx, kHy>(top, below);
    if (kAvg) v = _mm_avg_epu8(Load8x2(dst, dst + dst_stride), v);
    Store8x2(dst, dst + dst_stride, v);
    dst += 2 * dst_stride;
    src += 2 * src_stride;
  };
  if (kHeight) {
#pragma GCC unroll 8
    for (int y = 0; y < kHeight / 2; ++y) pair();
    return;
  }
  for (int y = 0; y < height / 2; ++y) pair();
  if (height & 1) {  // an odd last row, in the low half
    const uint8_t *next = kHy ? src + src_stride : src;
    const Row<kHx> top = Row8x2<kHx>(src, src), below = Row8x2<kHx>(next, next);
    __m128i v = Combine<kAvg, kHx, kHy>(top, below);
    if (kAvg) v = _mm_avg_epu8(Load8x2(dst, dst), v);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
  }
}

// The Cb and Cr rectangles of a prediction together, 8 wide: a row of Cb in
// the low half of a register and the same row of Cr in the high half, so
// each row is loaded once and both planes take one set of averages.
template <int kHx>
struct CursorChroma {
  uint8_t *dst_cb, *dst_cr;
  ptrdiff_t dst_stride;
  const uint8_t *src_cb, *src_cr;
  ptrdiff_t src_stride;
  ptrdiff_t s = 0, d = 0;  // the offsets of the cursor's rows in all four
  Row<kHx> Source(bool below) const {
    const ptrdiff_t at = below ? s + src_stride : s;
    return Row8x2<kHx>(src_cb + at, src_cr + at);
  }
  __m128i Target() const { return Load8x2(dst_cb + d, dst_cr + d); }
  void Store(__m128i v) const { Store8x2(dst_cb + d, dst_cr + d, v); }
  void Advance() {
    d += dst_stride;
    s += src_stride;
  }
};

template <bool kAvg, int kHx, int kHy, int kHeight>
inline void PredictChroma(uint8_t *dst_cb, uint8_t *dst_cr, ptrdiff_t dst_stride, const uint8_t *src_cb,
                          const uint8_t *src_cr, ptrdiff_t src_stride, int height) {
  PredictRows<kAvg, kHx, kHy, kHeight>(CursorChroma<kHx>{dst_cb, dst_cr, dst_stride, src_cb, src_cr, src_stride},
                                       height);
}

// A wide rectangle as columns of 16 (and a last 8) side by side, each with
// its rows unrolled: one loop over the columns, none per row.
template <bool kAvg, int kHx, int kHy, int kHeight>
void PredictWide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width, int height) {
  int x = 0;
  for (; x + 16 <= width; x += 16) Predict16<kAvg, kHx, kHy, kHeight>(dst + x, dst_stride, src + x, src_stride, height);
  if (x < width) Predict8<kAvg, kHx, kHy, kHeight>(dst + x, dst_stride, src + x, src_stride, height);
}

struct Kernels {
  template <bool kAvg, int kHx, int kHy>
  static void Wide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width,
                   int height) {
    VariantCalls[kSse].Hit();
    switch (height) {
      case 16: PredictWide<kAvg, kHx, kHy, 16>(dst, dst_stride, src, src_stride, width, height); break;
      case 8: PredictWide<kAvg, kHx, kHy, 8>(dst, dst_stride, src, src_stride, width, height); break;
      default: PredictWide<kAvg, kHx, kHy, 0>(dst, dst_stride, src, src_stride, width, height); break;
    }
  }
  template <bool kAvg, int kHx, int kHy, int kHeight>
  static void Luma(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
    VariantCalls[kSse].Hit();
    Predict16<kAvg, kHx, kHy, kHeight>(dst, dst_stride, src, src_stride, height);
  }
  template <bool kAvg, int kHx, int kHy, int kHeight>
  static void Chroma(uint8_t *dst_cb, uint8_t *dst_cr, ptrdiff_t dst_stride, const uint8_t *src_cb,
                     const uint8_t *src_cr, ptrdiff_t src_stride, int height) {
    VariantCalls[kSse].Hit();
    PredictChroma<kAvg, kHx, kHy, kHeight>(dst_cb, dst_cr, dst_stride, src_cb, src_cr, src_stride, height);
  }
  template <bool kAvg, int kHx, int kHy, int kWidth>
  static void Run(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
    VariantCalls[kSse].Hit();
    auto run = [&](auto fixed) {
      constexpr int kHeight = decltype(fixed)::value;
      if (kWidth == 16)
        Predict16<kAvg, kHx, kHy, kHeight>(dst, dst_stride, src, src_stride, height);
      else
        Predict8<kAvg, kHx, kHy, kHeight>(dst, dst_stride, src, src_stride, height);
    };
    switch (height) {
      case 16: run(std::integral_constant<int, 16>()); break;
      case 8: run(std::integral_constant<int, 8>()); break;
      case 4: run(std::integral_constant<int, 4>()); break;
      default: run(std::integral_constant<int, 0>()); break;
    }
  }
};

}  // namespace

const PredictTable &SseTable() {
  static const PredictTable t = MakeTable<Kernels>();
  return t;
}

const PredictTable &SseAvx2Table() {
  static const PredictTable t = [] {
    PredictTable wider = MakeTable<Kernels>();
    Avx2Fill(&wider);
    return wider;
  }();
  return t;
}

}  // namespace mpegmc
