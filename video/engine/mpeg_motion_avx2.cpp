// The integer-SSE variant's 16-wide and wide predictions in 256-bit
// registers (processors with AVX2): the same averages as
// mpeg_motion_sse2.cpp, so the same samples, on twice the samples per
// instruction. A 16-sample prediction holds two rows to a register (the
// upper row in the low half); a wide one, 32 samples of a row. The chroma
// predictions keep the 128-bit kernels.
//
// The file is built for AVX2 (see CMakeLists.txt): it defines nothing but
// its own functions, and what it shares with the 128-bit file
// (mpeg_motion_wide.h) has internal linkage, so no shared inline code takes
// AVX2 instructions with it; its table is chosen only on processors that
// have it (CpuHasAvx2).
#include <immintrin.h>

#include "mpeg_motion.h"
#include "mpeg_motion_wide.h"

namespace mpegmc {
namespace {

// 32 samples to a register, for the averages of mpeg_motion_wide.h.
struct Ymm {
  using V = __m256i;
  static V Load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const V *>(p)); }
  static void Store(uint8_t *p, V v) { _mm256_storeu_si256(reinterpret_cast<V *>(p), v); }
  static V Avg(V a, V b) { return _mm256_avg_epu8(a, b); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V And(V a, V b) { return _mm256_and_si256(a, b); }
  static V Or(V a, V b) { return _mm256_or_si256(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_epi8(a, b); }
  static V Ones() { return _mm256_set1_epi8(1); }
};
// 8 samples in the low half (the high half is not stored).
struct Half : Xmm {
  static V Load(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const V *>(p)); }
  static void Store(uint8_t *p, V v) { _mm_storel_epi64(reinterpret_cast<V *>(p), v); }
};

template <bool kAvg, int kHx, int kHy, int kHeight>
void PredictWide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int width, int height) {
  int x = 0;
  for (; x + 32 <= width; x += 32)
    PredictColumn<Ymm, kAvg, kHx, kHy, kHeight>(dst + x, dst_stride, src + x, src_stride, height);
  if (x + 16 <= width) {
    PredictColumn<Xmm, kAvg, kHx, kHy, kHeight>(dst + x, dst_stride, src + x, src_stride, height);
    x += 16;
  }
  if (x < width) PredictColumn<Half, kAvg, kHx, kHy, kHeight>(dst + x, dst_stride, src + x, src_stride, height);
}

// Rows p (low half) and q (high half) of 16 samples.
inline __m256i Load2(const uint8_t *p, const uint8_t *q) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), 1);
}
inline void Store2(uint8_t *p, uint8_t *q, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm256_extracti128_si256(v, 1));
}
// The high half of a, then the low half of b: the rows one down from a's.
inline __m256i Between(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }

// A 16-wide prediction of kHeight rows, two to a register. With vertical
// half samples the rows below a pair are the pair's lower row and the next
// pair's upper one; the last pair's lower neighbour is the one row below
// the prediction, read alone.
template <bool kAvg, int kHx, int kHy, int kHeight>
__attribute__((always_inline)) inline void Predict16x2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                                       ptrdiff_t src_stride) {
  auto pair = [&](const uint8_t *s) {
    const __m256i a = Load2(s, s + src_stride);
    return MakeRow<Ymm, kHx>(a, kHx ? Load2(s + 1, s + src_stride + 1) : a);
  };
  auto single = [&](const uint8_t *s) {  // in the low half
    const __m256i a = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
    return MakeRow<Ymm, kHx>(
        a, kHx ? _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 1))) : a);
  };
  Row<Ymm> top = pair(src);
#pragma GCC unroll 8
  for (int y = 0; y < kHeight; y += 2) {
    Row<Ymm> below = top, next = top;
    if (kHy) {
      next = y + 2 < kHeight ? pair(src + 2 * src_stride) : single(src + 2 * src_stride);
      below = {Between(top.v, next.v), Between(top.x, next.x)};
    }
    __m256i v = Combine<Ymm, kHx, kHy>(top, below);
    if (kAvg) v = _mm256_avg_epu8(Load2(dst, dst + dst_stride), v);
    Store2(dst, dst + dst_stride, v);
    dst += 2 * dst_stride;
    src += 2 * src_stride;
    if (kHy)
      top = next;
    else if (y + 2 < kHeight)
      top = pair(src);
  }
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
  static void Luma(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride, int) {
    VariantCalls[kSse].Hit();
    Predict16x2<kAvg, kHx, kHy, kHeight>(dst, dst_stride, src, src_stride);
  }
};

template <bool kAvg, int kHx, int kHy>
void Fill(PredictTable *t) {
  t->wide[kAvg][kHy * 2 + kHx] = &Kernels::Wide<kAvg, kHx, kHy>;
  t->luma[0][kAvg][kHy * 2 + kHx] = &Kernels::Luma<kAvg, kHx, kHy, 8>;
  t->luma[1][kAvg][kHy * 2 + kHx] = &Kernels::Luma<kAvg, kHx, kHy, 16>;
}

}  // namespace

void Avx2Fill(PredictTable *t) {
  Fill<false, 0, 0>(t);
  Fill<false, 1, 0>(t);
  Fill<false, 0, 1>(t);
  Fill<false, 1, 1>(t);
  Fill<true, 0, 0>(t);
  Fill<true, 1, 0>(t);
  Fill<true, 0, 1>(t);
  Fill<true, 1, 1>(t);
}

}  // namespace mpegmc
