// The integer-SSE variant of the motion-compensation primitives (pavgb) in
// 128-bit registers: on x86-64 every processor with integer SSE has SSE2. A
// 16-sample row fills one register; 8-sample rows go two to a register. On
// AVX2 processors the 16-wide and wide entries of the table come from
// mpeg_motion_avx2.cpp (SseAvx2Table). The averages of a row, four-sample
// ones exact, are mpeg_motion_wide.h's. Nothing is prefetched here: the rows of a
// prediction are independent loads that the processor overlaps by itself,
// and prefetching the next destination row only cost time. (The decoder
// asks for the lines of the next macroblock's reference, see mpeg_slice.cpp.)
//
// The prediction's height is 16, 8 or 4 in the decoder; those are unrolled,
// any other height takes the same code in a loop.
#include <emmintrin.h>

#include <type_traits>

#include "mpeg_motion.h"
#include "mpeg_motion_wide.h"

namespace mpegmc {
namespace {

// Two 8-sample rows: p in the low half, q in the high half.
inline __m128i Load8x2(const uint8_t *p, const uint8_t *q) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  return _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64 *>(q)));
}
inline void Store8x2(uint8_t *p, uint8_t *q, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(q), _mm_castsi128_ps(v));
}

// Rows p (low half) and q (high half).
template <int kHx>
inline Row<Xmm> Row8x2(const uint8_t *p, const uint8_t *q) {
  const __m128i a = Load8x2(p, q);
  return MakeRow<Xmm, kHx>(a, kHx ? Load8x2(p + 1, q + 1) : a);
}

// A 16-sample row to a register.
template <bool kAvg, int kHx, int kHy, int kHeight>
inline void Predict16(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
  PredictColumn<Xmm, kAvg, kHx, kHy, kHeight>(dst, dst_stride, src, src_stride, height);
}

template <bool kAvg, int kHx, int kHy, int kHeight>
inline void Predict8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int height) {
  auto pair = [&] {
    const Row<Xmm> top = Row8x2<kHx>(src, src + src_stride);
    Row<Xmm> below = top;
    if (kHy) below = Row8x2<kHx>(src + src_stride, src + 2 * src_stride);
    __m128i v = Combine<Xmm, kHx, kHy>(top, below);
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
    const Row<Xmm> top = Row8x2<kHx>(src, src), below = Row8x2<kHx>(next, next);
    __m128i v = Combine<Xmm, kHx, kHy>(top, below);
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
  Row<Xmm> Source(bool below) const {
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
  PredictRows<Xmm, kAvg, kHx, kHy, kHeight>(CursorChroma<kHx>{dst_cb, dst_cr, dst_stride, src_cb, src_cr, src_stride},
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
