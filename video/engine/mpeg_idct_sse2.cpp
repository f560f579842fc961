// The inverse DCT of the MMX path in 128-bit registers, for processors with
// the integer-SSE instructions (on x86-64 every one of them has SSE2). The
// arithmetic is the MMX path's, lane for lane, so the samples are the same;
// only the register width differs: a whole row of eight coefficients (or of
// eight columns in the second pass) fits one register, so the block needs no
// transposition, and the stores follow the transform while the samples are
// still in registers.
#include <emmintrin.h>

#include "mpeg_idct.h"

namespace mpegidct {
namespace {

inline __m128i Splat(int16_t v) { return _mm_set1_epi16(v); }

// pmulhw rounded to nearest: the high half plus bit 15 of the low half.
inline __m128i MulRound(__m128i a, __m128i c) {
  return _mm_add_epi16(_mm_mulhi_epi16(a, c), _mm_srli_epi16(_mm_mullo_epi16(a, c), 15));
}

template <int k>
inline __m128i Cos(__m128i a) {
  const __m128i p = MulRound(a, Splat(kColumnMultiplier[k]));
  return ColumnAddsBack(k) ? _mm_adds_epi16(a, p) : p;
}

// Word pairs of the row basis for pmaddwd: for the coefficient pair (u, u + 4),
// the outputs x = 0..3.
struct RowConstants {
  __m128i pair[4];  // pairs (0,4) (1,5) (2,6) (3,7)
  __m128i round;
};

RowConstants MakeRowConstants() {
  RowConstants k;
  for (int u = 0; u < 4; ++u) {
    k.pair[u] = _mm_setr_epi16(kRowBasis[u][0], kRowBasis[u + 4][0], kRowBasis[u][1], kRowBasis[u + 4][1],
                               kRowBasis[u][2], kRowBasis[u + 4][2], kRowBasis[u][3], kRowBasis[u + 4][3]);
  }
  k.round = _mm_set1_epi32(1 << (kRowShift - 1));
  return k;
}

// One row in the MMX layout (coefficients 0 4 1 5 2 6 3 7) into natural order.
inline __m128i RowPass(__m128i r, const RowConstants &k) {
  const __m128i e = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(r, 0x00), k.pair[0]),
                                                _mm_madd_epi16(_mm_shuffle_epi32(r, 0xAA), k.pair[2])),
                                  k.round);
  const __m128i o = _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(r, 0x55), k.pair[1]),
                                  _mm_madd_epi16(_mm_shuffle_epi32(r, 0xFF), k.pair[3]));
  const __m128i lo = _mm_srai_epi32(_mm_add_epi32(e, o), kRowShift);  // outputs 0 1 2 3
  const __m128i hi = _mm_srai_epi32(_mm_sub_epi32(e, o), kRowShift);  // outputs 7 6 5 4
  return _mm_shufflehi_epi16(_mm_packs_epi32(lo, hi), 0x1B);
}

// Rounds half away from zero at 1/64.
inline __m128i Final(__m128i v) {
  return _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(v, Splat(32)), _mm_srai_epi16(v, 15)), 6);
}

// Eight columns at once: x[r] holds row r. kMiddle: rows 4..6 may be
// non-zero, kLast: row 7 may be (their terms drop out exactly otherwise).
template <bool kMiddle, bool kLast>
inline void ColumnPass(__m128i *x) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i g0 = x[0], g1 = x[1], g2 = x[2], g3 = x[3];
  const __m128i p0 = Cos<4>(g0);
  __m128i a0 = p0, a1 = p0, b0 = Cos<2>(g2), b1 = Cos<6>(g2);
  __m128i t4 = Cos<7>(g1), t7 = Cos<1>(g1), t5 = _mm_subs_epi16(zero, Cos<5>(g3)), t6 = Cos<3>(g3);
  if (kMiddle) {
    const __m128i g4 = x[4], g5 = x[5], g6 = x[6];
    const __m128i p4 = Cos<4>(g4);
    a0 = _mm_adds_epi16(p0, p4);
    a1 = _mm_subs_epi16(p0, p4);
    b0 = _mm_adds_epi16(b0, Cos<6>(g6));
    b1 = _mm_subs_epi16(b1, Cos<2>(g6));
    t5 = _mm_subs_epi16(Cos<3>(g5), Cos<5>(g3));
    t6 = _mm_adds_epi16(Cos<5>(g5), t6);
  }
  if (kLast) {
    const __m128i g7 = x[7];
    t4 = _mm_subs_epi16(t4, Cos<1>(g7));
    t7 = _mm_adds_epi16(t7, Cos<7>(g7));
  }
  const __m128i e0 = _mm_adds_epi16(a0, b0), e3 = _mm_subs_epi16(a0, b0);
  const __m128i e1 = _mm_adds_epi16(a1, b1), e2 = _mm_subs_epi16(a1, b1);
  const __m128i s4 = _mm_adds_epi16(t4, t5), s5 = _mm_subs_epi16(t4, t5);
  const __m128i s6 = _mm_subs_epi16(t7, t6), s7 = _mm_adds_epi16(t7, t6);
  const __m128i c5 = Cos<4>(s5), c6 = Cos<4>(s6);
  const __m128i u5 = _mm_subs_epi16(c6, c5), u6 = _mm_adds_epi16(c6, c5);
  x[0] = Final(_mm_adds_epi16(e0, s7));
  x[7] = Final(_mm_subs_epi16(e0, s7));
  x[1] = Final(_mm_adds_epi16(e1, u6));
  x[6] = Final(_mm_subs_epi16(e1, u6));
  x[2] = Final(_mm_adds_epi16(e2, u5));
  x[5] = Final(_mm_subs_epi16(e2, u5));
  x[3] = Final(_mm_adds_epi16(e3, s4));
  x[4] = Final(_mm_subs_epi16(e3, s4));
}

// The transform of a block into x[0..7] (rows of samples), and the block
// cleared for the next coefficients. Rows outside rows hold zeros and are
// not read.
inline void Transform(int16_t *block, unsigned rows, __m128i *x) {
  static const RowConstants k = MakeRowConstants();
  __m128i *b = reinterpret_cast<__m128i *>(block);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    if (rows & (1u << r)) {
      x[r] = RowPass(_mm_loadu_si128(b + r), k);
      _mm_storeu_si128(b + r, zero);
    } else {
      x[r] = zero;
    }
  }
  if (rows == 1) {
    // The first row alone: every row of samples is the same.
    const __m128i v = Final(Cos<4>(x[0]));
    for (int r = 0; r < 8; ++r) x[r] = v;
    return;
  }
  switch ((rows & 0x70 ? 2 : 0) | (rows & 0x80 ? 1 : 0)) {
    case 0: ColumnPass<false, false>(x); break;
    case 1: ColumnPass<false, true>(x); break;
    case 2: ColumnPass<true, false>(x); break;
    default: ColumnPass<true, true>(x); break;
  }
}

inline void StoreRows(uint8_t *dst, ptrdiff_t stride, __m128i two_rows) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), two_rows);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + stride), _mm_unpackhi_epi64(two_rows, two_rows));
}

inline __m128i LoadRow(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

}  // namespace

void IdctSse2(int16_t *block, unsigned rows) {
  __m128i x[8];
  Transform(block, rows, x);
  __m128i *b = reinterpret_cast<__m128i *>(block);
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(b + r, x[r]);
}

void IdctPutSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  __m128i x[8];
  Transform(block, rows, x);
  const __m128i bias = Splat(128);
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], bias), _mm_adds_epi16(x[r + 1], bias)));
  }
}

void IdctAddSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  __m128i x[8];
  Transform(block, rows, x);
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    const __m128i p0 = _mm_unpacklo_epi8(LoadRow(dst), zero);
    const __m128i p1 = _mm_unpacklo_epi8(LoadRow(dst + stride), zero);
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], p0), _mm_adds_epi16(x[r + 1], p1)));
  }
}

}  // namespace mpegidct
