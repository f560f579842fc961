// The MMX path's inverse DCT, lane for lane, written once for wider
// registers: a 128-bit register holds one row of a block (eight
// coefficients, or eight columns in the second pass), a 256-bit register the
// same row of two blocks. The arithmetic is the MMX path's, so the samples
// are the same; the block needs no transposition because a whole row fits a
// register.
//
// Ops supplies the instructions of one register width (see
// mpeg_idct_sse2.cpp and mpeg_idct_avx2.cpp). Everything here has internal
// linkage: each file instantiates it for its own instruction set, and no
// copy may stand in for another's.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "mpeg_idct.h"

namespace mpegidct {
namespace {

// Word pairs of the row basis for pmaddwd, twice (one per 128-bit lane):
// for the coefficient pair (u, u + 4), the outputs x = 0..3.
struct RowPairTable {
  int16_t pair[4][16];
};
constexpr RowPairTable MakeRowPairs() {
  RowPairTable t{};
  for (int u = 0; u < 4; ++u)
    for (int lane = 0; lane < 2; ++lane)
      for (int x = 0; x < 4; ++x) {
        t.pair[u][8 * lane + 2 * x] = kRowBasis[u][x];
        t.pair[u][8 * lane + 2 * x + 1] = kRowBasis[u + 4][x];
      }
  return t;
}
alignas(32) constexpr RowPairTable kRowPairs = MakeRowPairs();

// The second pass's constants, one to a lane of a 256-bit register: the
// products take them by address (MulHiAt, MulLoAt, MulHrsAt), so that
// Ops may keep them in memory as operands of the instructions.
struct ColumnTable {
  int16_t mul[8][16];   // kColumnMultiplier[k]
  int16_t half[8][16];  // kColumnMultiplier[k] / 2, for pmulhrsw (even k)
  int16_t round[16];    // 32: the final rounding at 1/64
  int16_t scale[16];    // 512: (v + 32) >> 6 as one pmulhrsw
};
constexpr ColumnTable MakeColumnTable() {
  ColumnTable t{};
  for (int lane = 0; lane < 16; ++lane) {
    for (int k = 0; k < 8; ++k) {
      t.mul[k][lane] = kColumnMultiplier[k];
      t.half[k][lane] = static_cast<int16_t>(kColumnMultiplier[k] / 2);
    }
    t.round[lane] = 32;
    t.scale[lane] = 512;
  }
  return t;
}
alignas(32) constexpr ColumnTable kColumns = MakeColumnTable();

template <class Ops>
struct WideIdct {
  using V = typename Ops::V;

  // pmulhw rounded to nearest: the high half plus bit 15 of the low half.
  static V MulRound(V a, const int16_t *c) {
    return Ops::Add16(Ops::MulHiAt(a, c), Ops::template Srl16<15>(Ops::MulLoAt(a, c)));
  }

  // a * cos(k pi / 16), as on the MMX path. For an even multiplier c the
  // rounded high half (a * c + 2^15) >> 16 is (a * (c / 2) + 2^14) >> 15,
  // which is one pmulhrsw where the registers have it.
  template <int k>
  static V Cos(V a) {
    constexpr int16_t c = kColumnMultiplier[k];
    V p;
    if constexpr (Ops::kMulHrs && c % 2 == 0) {
      p = Ops::MulHrsAt(a, kColumns.half[k]);
    } else {
      p = MulRound(a, kColumns.mul[k]);
    }
    return ColumnAddsBack(k) ? Ops::AddS(a, p) : p;
  }

  // One row in the MMX layout (coefficients 0 4 1 5 2 6 3 7) into natural
  // order: the even sums from the pairs (0,4) and (2,6), the odd ones from
  // (1,5) and (3,7), four outputs per pmaddwd.
  __attribute__((always_inline)) static V RowPass(V r) {
    const V round = Ops::Splat32(1 << (kRowShift - 1));
    const V e = Ops::Add32(Ops::Add32(Ops::Madd(Ops::template Shuffle32<0x00>(r), Ops::Load(kRowPairs.pair[0])),
                                      Ops::Madd(Ops::template Shuffle32<0xAA>(r), Ops::Load(kRowPairs.pair[2]))),
                           round);
    const V o = Ops::Add32(Ops::Madd(Ops::template Shuffle32<0x55>(r), Ops::Load(kRowPairs.pair[1])),
                           Ops::Madd(Ops::template Shuffle32<0xFF>(r), Ops::Load(kRowPairs.pair[3])));
    const V lo = Ops::template Sra32<kRowShift>(Ops::Add32(e, o));  // outputs 0 1 2 3
    const V hi = Ops::template Sra32<kRowShift>(Ops::Sub32(e, o));  // outputs 7 6 5 4
    return Ops::ReverseHigh4(Ops::Pack32(lo, hi));
  }

  // Rounds half away from zero at 1/64. With pmulhrsw, (w + 32) >> 6 of
  // w = v - 1 below 0 is one instruction, without the saturation of v + 32:
  // only v of 32736 and above come out one higher (512 for 511), which the
  // stores show alike (255, put or added to any prediction).
  static V Final(V v) {
    const V w = Ops::AddS(v, Ops::template Sra16<15>(v));
    if constexpr (Ops::kMulHrs) return Ops::MulHrsAt(w, kColumns.scale);
    return Ops::template Sra16<6>(Ops::AddS(w, Ops::Load(kColumns.round)));
  }

  // The second pass: x[r] holds row r. kMiddle: rows 4..6 may be non-zero,
  // kLast: row 7 may be (their terms drop out exactly otherwise; row 7
  // alone is common, from mismatch control).
  template <bool kMiddle, bool kLast>
  __attribute__((always_inline)) static void Columns(V *x) {
    const V zero = Ops::Zero();
    const V g0 = x[0], g1 = x[1], g2 = x[2], g3 = x[3];
    const V p0 = Cos<4>(g0);
    V a0 = p0, a1 = p0, b0 = Cos<2>(g2), b1 = Cos<6>(g2);
    V t4 = Cos<7>(g1), t7 = Cos<1>(g1), t5 = Ops::SubS(zero, Cos<5>(g3)), t6 = Cos<3>(g3);
    if (kMiddle) {
      const V g4 = x[4], g5 = x[5], g6 = x[6];
      const V p4 = Cos<4>(g4);
      a0 = Ops::AddS(p0, p4);
      a1 = Ops::SubS(p0, p4);
      b0 = Ops::AddS(b0, Cos<6>(g6));
      b1 = Ops::SubS(b1, Cos<2>(g6));
      t5 = Ops::SubS(Cos<3>(g5), Cos<5>(g3));
      t6 = Ops::AddS(Cos<5>(g5), t6);
    }
    if (kLast) {
      const V g7 = x[7];
      t4 = Ops::SubS(t4, Cos<1>(g7));
      t7 = Ops::AddS(t7, Cos<7>(g7));
    }
    const V e0 = Ops::AddS(a0, b0), e3 = Ops::SubS(a0, b0);
    const V e1 = Ops::AddS(a1, b1), e2 = Ops::SubS(a1, b1);
    const V s4 = Ops::AddS(t4, t5), s5 = Ops::SubS(t4, t5);
    const V s6 = Ops::SubS(t7, t6), s7 = Ops::AddS(t7, t6);
    const V c5 = Cos<4>(s5), c6 = Cos<4>(s6);
    const V u5 = Ops::SubS(c6, c5), u6 = Ops::AddS(c6, c5);
    x[0] = Final(Ops::AddS(e0, s7));
    x[7] = Final(Ops::SubS(e0, s7));
    x[1] = Final(Ops::AddS(e1, u6));
    x[6] = Final(Ops::SubS(e1, u6));
    x[2] = Final(Ops::AddS(e2, u5));
    x[5] = Final(Ops::SubS(e2, u5));
    x[3] = Final(Ops::AddS(e3, s4));
    x[4] = Final(Ops::SubS(e3, s4));
  }

  // The second pass of a block whose rows 1 to 6 are zero (common: row 7
  // often holds only the coefficient that mismatch control set): the terms
  // of row 7 first, then their sums with row 0's. The terms that zero rows
  // contribute drop out exactly, so this equals Columns<false, true>.
  struct LastRowTerms {
    V s7, u6, u5, s4;
  };
  static LastRowTerms TermsOfLastRow(V g7) {
    const V t4 = Ops::SubS(Ops::Zero(), Cos<1>(g7)), t7 = Cos<7>(g7);
    return {t7, Ops::AddS(Cos<4>(t7), Cos<4>(t4)), Ops::SubS(Cos<4>(t7), Cos<4>(t4)), t4};
  }
  __attribute__((always_inline)) static void FirstAndLastRows(V g0, const LastRowTerms &t, V *x) {
    const V p0 = Cos<4>(g0);
    x[0] = Final(Ops::AddS(p0, t.s7));
    x[7] = Final(Ops::SubS(p0, t.s7));
    x[1] = Final(Ops::AddS(p0, t.u6));
    x[6] = Final(Ops::SubS(p0, t.u6));
    x[2] = Final(Ops::AddS(p0, t.u5));
    x[5] = Final(Ops::SubS(p0, t.u5));
    x[3] = Final(Ops::AddS(p0, t.s4));
    x[4] = Final(Ops::SubS(p0, t.s4));
  }

  // The transform into x[0..7] (rows of samples). load(r) gives row r of
  // the coefficients and clears it; rows outside rows hold zeros. Rows 0 to
  // 3 are transformed whether they hold coefficients or not (a row of zeros
  // gives zeros), rows 4 to 6 and row 7 only when they do: a few known
  // cases in place of a branch on every row.
  template <class Load>
  __attribute__((always_inline)) static void Transform(unsigned rows, V *x, Load load) {
    if (rows == 1) {
      // The first row alone: every row of samples is the same.
      const V v = Final(Cos<4>(RowPass(load(0))));
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) x[r] = v;
      return;
    }
    if (rows == kRowsFirstAndLast) {
      const V g0 = RowPass(load(0));
      FirstAndLastRows(g0, TermsOfLastRow(RowPass(load(7))), x);
      return;
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) x[r] = RowPass(load(r));
    switch ((rows & 0x70 ? 2 : 0) | (rows & 0x80 ? 1 : 0)) {
      case 0: Columns<false, false>(x); break;
      case 1:
        x[7] = RowPass(load(7));
        Columns<false, true>(x);
        break;
      case 2:
#pragma GCC unroll 4
        for (int r = 4; r < 7; ++r) x[r] = RowPass(load(r));
        Columns<true, false>(x);
        break;
      default:
#pragma GCC unroll 4
        for (int r = 4; r < 8; ++r) x[r] = RowPass(load(r));
        Columns<true, true>(x);
        break;
    }
  }
};

// The instructions of 128-bit registers (one row of a block to a register),
// and the stores of a transformed block's rows.
struct Sse2 {
  using V = __m128i;
  static constexpr bool kMulHrs = false;  // pmulhrsw came after SSE2
  static V Zero() { return _mm_setzero_si128(); }
  static V Load(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const V *>(p)); }
  static V Splat16(int16_t v) { return _mm_set1_epi16(v); }
  static V Splat32(int v) { return _mm_set1_epi32(v); }
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V AddS(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubS(V a, V b) { return _mm_subs_epi16(a, b); }
  static V MulHiAt(V a, const int16_t *c) { return _mm_mulhi_epi16(a, Load(c)); }
  static V MulLoAt(V a, const int16_t *c) { return _mm_mullo_epi16(a, Load(c)); }
  template <int n>
  static V Srl16(V a) {
    return _mm_srli_epi16(a, n);
  }
  template <int n>
  static V Sra16(V a) {
    return _mm_srai_epi16(a, n);
  }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  template <int n>
  static V Sra32(V a) {
    return _mm_srai_epi32(a, n);
  }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  template <int imm>
  static V Shuffle32(V a) {
    return _mm_shuffle_epi32(a, imm);
  }
  static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V ReverseHigh4(V a) { return _mm_shufflehi_epi16(a, 0x1B); }
};
// One block's transform in 128-bit registers, the block cleared.
__attribute__((always_inline)) inline void TransformOne(int16_t *block, unsigned rows, __m128i *x) {
  __m128i *b = reinterpret_cast<__m128i *>(block);
  WideIdct<Sse2>::Transform(
      rows, x, [b](int r) __attribute__((always_inline)) {
        const __m128i v = _mm_loadu_si128(b + r);
        _mm_storeu_si128(b + r, _mm_setzero_si128());
        return v;
      });
}

inline __m128i LoadRow(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

inline void StoreRows(uint8_t *dst, ptrdiff_t stride, __m128i two_rows) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), two_rows);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(dst + stride), _mm_castsi128_ps(two_rows));
}

// Rows of samples written (+128) or added to the prediction, with unsigned
// saturation.
__attribute__((always_inline)) inline void PutRows(const __m128i *x, uint8_t *dst, ptrdiff_t stride) {
  const __m128i bias = _mm_set1_epi16(128);
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], bias), _mm_adds_epi16(x[r + 1], bias)));
  }
}

__attribute__((always_inline)) inline void AddRows(const __m128i *x, uint8_t *dst, ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    const __m128i p0 = _mm_unpacklo_epi8(LoadRow(dst), zero);
    const __m128i p1 = _mm_unpacklo_epi8(LoadRow(dst + stride), zero);
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], p0), _mm_adds_epi16(x[r + 1], p1)));
  }
}

// One block transformed by transform(block, rows, x), then put or added.
template <bool kPut, class Transform>
__attribute__((always_inline)) inline void StoreOne(Transform transform, int16_t *block, unsigned rows, uint8_t *dst,
                                                    ptrdiff_t stride) {
  __m128i x[8];
  transform(block, rows, x);
  if (kPut) {
    PutRows(x, dst, stride);
  } else {
    AddRows(x, dst, stride);
  }
}

}  // namespace
}  // namespace mpegidct
