// MMX path of the inverse DCT and the block stores. The compiler must emit
// MMX instructions here, not their SSE forms: the file is built for MMX
// (SSE2 off, see CMakeLists.txt); every constant is known at compile time,
// so none is built with an integer-SSE shuffle either.
#include <mmintrin.h>

#include <cstring>

#include "mpeg_idct.h"
#include "scan_tables.h"

namespace mpegidct {
namespace {

inline __m64 Splat(int16_t v) { return _mm_set1_pi16(v); }

// pmulhw rounded to nearest: the high half plus bit 15 of the low half.
inline __m64 MulRound(__m64 a, __m64 c) {
  return _mm_add_pi16(_mm_mulhi_pi16(a, c), _mm_srli_pi16(_mm_mullo_pi16(a, c), 15));
}

// a * cos(k pi / 16), as on the integer path.
template <int k>
inline __m64 Cos(__m64 a) {
  const __m64 p = MulRound(a, Splat(kColumnMultiplier[k]));
  return ColumnAddsBack(k) ? _mm_adds_pi16(a, p) : p;
}

// Word pairs of the row basis for pmaddwd: for the coefficient pair (u, u + 4)
// and the outputs x, x + 1.
struct RowConstants {
  __m64 pair[4][2];  // [u = 0..3: pairs (0,4) (1,5) (2,6) (3,7)][x = 0,1 | 2,3]
  __m64 round;
};

RowConstants MakeRowConstants() {
  RowConstants k;
  for (int u = 0; u < 4; ++u)
    for (int h = 0; h < 2; ++h) {
      const int x = 2 * h;
      k.pair[u][h] = _mm_setr_pi16(kRowBasis[u][x], kRowBasis[u + 4][x], kRowBasis[u][x + 1], kRowBasis[u + 4][x + 1]);
    }
  k.round = _mm_set1_pi32(1 << (kRowShift - 1));
  return k;
}

// One row in the MMX layout (coefficients 0 4 1 5 | 2 6 3 7) into natural
// order: the even sums from the pairs (0,4) and (2,6), the odd ones from
// (1,5) and (3,7), two outputs per pmaddwd.
inline void RowPass(__m64 *row, const RowConstants &k) {
  const __m64 p = row[0], q = row[1];
  const __m64 a04 = _mm_unpacklo_pi32(p, p), a15 = _mm_unpackhi_pi32(p, p);
  const __m64 a26 = _mm_unpacklo_pi32(q, q), a37 = _mm_unpackhi_pi32(q, q);
  const __m64 e01 =
      _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(a04, k.pair[0][0]), _mm_madd_pi16(a26, k.pair[2][0])), k.round);
  const __m64 e23 =
      _mm_add_pi32(_mm_add_pi32(_mm_madd_pi16(a04, k.pair[0][1]), _mm_madd_pi16(a26, k.pair[2][1])), k.round);
  const __m64 o01 = _mm_add_pi32(_mm_madd_pi16(a15, k.pair[1][0]), _mm_madd_pi16(a37, k.pair[3][0]));
  const __m64 o23 = _mm_add_pi32(_mm_madd_pi16(a15, k.pair[1][1]), _mm_madd_pi16(a37, k.pair[3][1]));
  const __m64 y01 = _mm_srai_pi32(_mm_add_pi32(e01, o01), kRowShift);
  const __m64 y23 = _mm_srai_pi32(_mm_add_pi32(e23, o23), kRowShift);
  const __m64 y76 = _mm_srai_pi32(_mm_sub_pi32(e01, o01), kRowShift);
  const __m64 y54 = _mm_srai_pi32(_mm_sub_pi32(e23, o23), kRowShift);
  row[0] = _mm_packs_pi32(y01, y23);
  const __m64 hi = _mm_packs_pi32(y54, y76);  // 5 4 7 6
  row[1] = _mm_or_si64(_mm_srli_pi32(hi, 16), _mm_slli_pi32(hi, 16));
}

// Rounds half away from zero at 1/64.
inline __m64 Final(__m64 v) {
  return _mm_srai_pi16(_mm_adds_pi16(_mm_adds_pi16(v, Splat(32)), _mm_srai_pi16(v, 15)), 6);
}

// Four columns: x[2 * r] holds row r. kMiddle: rows 4..6 may be non-zero,
// kLast: row 7 may be (else they are known to be zero and their terms drop
// out exactly; row 7 alone is common, from mismatch control).
template <bool kMiddle, bool kLast>
inline void ColumnPass(__m64 *x) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 g0 = x[0], g1 = x[2], g2 = x[4], g3 = x[6];
  const __m64 p0 = Cos<4>(g0);
  __m64 a0 = p0, a1 = p0, b0 = Cos<2>(g2), b1 = Cos<6>(g2);
  __m64 t4 = Cos<7>(g1), t7 = Cos<1>(g1), t5 = _mm_subs_pi16(zero, Cos<5>(g3)), t6 = Cos<3>(g3);
  if (kMiddle) {
    const __m64 g4 = x[8], g5 = x[10], g6 = x[12];
    const __m64 p4 = Cos<4>(g4);
    a0 = _mm_adds_pi16(p0, p4);
    a1 = _mm_subs_pi16(p0, p4);
    b0 = _mm_adds_pi16(b0, Cos<6>(g6));
    b1 = _mm_subs_pi16(b1, Cos<2>(g6));
    t5 = _mm_subs_pi16(Cos<3>(g5), Cos<5>(g3));
    t6 = _mm_adds_pi16(Cos<5>(g5), t6);
  }
  if (kLast) {
    const __m64 g7 = x[14];
    t4 = _mm_subs_pi16(t4, Cos<1>(g7));
    t7 = _mm_adds_pi16(t7, Cos<7>(g7));
  }
  const __m64 e0 = _mm_adds_pi16(a0, b0), e3 = _mm_subs_pi16(a0, b0);
  const __m64 e1 = _mm_adds_pi16(a1, b1), e2 = _mm_subs_pi16(a1, b1);
  const __m64 s4 = _mm_adds_pi16(t4, t5), s5 = _mm_subs_pi16(t4, t5);
  const __m64 s6 = _mm_subs_pi16(t7, t6), s7 = _mm_adds_pi16(t7, t6);
  const __m64 c5 = Cos<4>(s5), c6 = Cos<4>(s6);
  const __m64 u5 = _mm_subs_pi16(c6, c5), u6 = _mm_adds_pi16(c6, c5);
  x[0] = Final(_mm_adds_pi16(e0, s7));
  x[14] = Final(_mm_subs_pi16(e0, s7));
  x[2] = Final(_mm_adds_pi16(e1, u6));
  x[12] = Final(_mm_subs_pi16(e1, u6));
  x[4] = Final(_mm_adds_pi16(e2, u5));
  x[10] = Final(_mm_subs_pi16(e2, u5));
  x[6] = Final(_mm_adds_pi16(e3, s4));
  x[8] = Final(_mm_subs_pi16(e3, s4));
}

template <bool kMiddle, bool kLast>
inline void Columns(__m64 *b) {
  ColumnPass<kMiddle, kLast>(b);
  ColumnPass<kMiddle, kLast>(b + 1);
}

}  // namespace

void IdctMmx(int16_t *block, unsigned rows) {
  static const RowConstants k = MakeRowConstants();
  __m64 *b = reinterpret_cast<__m64 *>(block);  // b[2 * r], b[2 * r + 1]: row r
  for (int r = 0; r < 8; ++r)
    if (rows & (1u << r)) RowPass(b + 2 * r, k);
  switch ((rows & 0x70 ? 2 : 0) | (rows & 0x80 ? 1 : 0)) {
    case 0: Columns<false, false>(b); break;
    case 1: Columns<false, true>(b); break;
    case 2: Columns<true, false>(b); break;
    default: Columns<true, true>(b); break;
  }
}

void PutMmx(int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  __m64 *b = reinterpret_cast<__m64 *>(block);
  const __m64 bias = Splat(128), zero = _mm_setzero_si64();
  for (int y = 0; y < 8; ++y, dst += stride) {
    const __m64 v = _mm_packs_pu16(_mm_adds_pi16(b[2 * y], bias), _mm_adds_pi16(b[2 * y + 1], bias));
    b[2 * y] = b[2 * y + 1] = zero;
    std::memcpy(dst, &v, 8);
  }
}

void AddMmx(int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  __m64 *b = reinterpret_cast<__m64 *>(block);
  const __m64 zero = _mm_setzero_si64();
  for (int y = 0; y < 8; ++y, dst += stride) {
    __m64 p;
    std::memcpy(&p, dst, 8);
    p = _mm_packs_pu16(_mm_adds_pi16(b[2 * y], _mm_unpacklo_pi8(p, zero)),
                       _mm_adds_pi16(b[2 * y + 1], _mm_unpackhi_pi8(p, zero)));
    b[2 * y] = b[2 * y + 1] = zero;
    std::memcpy(dst, &p, 8);
  }
}

namespace {

// Eight copies of a byte.
inline __m64 Bytes(int v) {
  const uint64_t pattern = static_cast<uint64_t>(v) * 0x0101010101010101ull;
  __m64 m;
  std::memcpy(&m, &pattern, 8);
  return m;
}

}  // namespace

void PutDcMmx(int dc, uint8_t *dst, ptrdiff_t stride) {
  int v = ((dc + 4) >> 3) + 128;
  v = v < 0 ? 0 : v > 255 ? 255 : v;
  const __m64 row = Bytes(v);
  for (int y = 0; y < 8; ++y, dst += stride) std::memcpy(dst, &row, 8);
}

void AddDcMmx(int dc, uint8_t *dst, ptrdiff_t stride) {
  const int v = (dc + 4) >> 3;
  // A positive value adds with unsigned saturation, a negative one subtracts.
  const int magnitude = v < 0 ? (-v > 255 ? 255 : -v) : (v > 255 ? 255 : v);
  const __m64 m = Bytes(magnitude);
  for (int y = 0; y < 8; ++y, dst += stride) {
    __m64 p;
    std::memcpy(&p, dst, 8);
    p = v < 0 ? _mm_subs_pu8(p, m) : _mm_adds_pu8(p, m);
    std::memcpy(dst, &p, 8);
  }
}

void EndMmx(bool has3dnow) {
  if (has3dnow) {
    __asm__ volatile("femms" ::: "memory");
  } else {
    _mm_empty();
  }
}

namespace {

template <bool kPut>
void DcMmx(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  const int dc = block[0];
  block[0] = 0;
  (kPut ? PutDcMmx : AddDcMmx)(dc, dst, stride);
}

template <bool kPut>
void WholeMmx(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  IdctMmx(block, rows);
  (kPut ? PutMmx : AddMmx)(block, dst, stride);
}

// A block of the DC and the toggled last coefficient: the short transform.
template <bool kPut>
void ToggledMmx(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  WholeMmx<kPut>(block, kRowsFirstAndLast, dst, stride);
}

}  // namespace

void MmxFill(BlockTable *t) {
  t->layout = LAYOUT_MMX;
  t->uses_mmx = true;
  t->dc[0] = &DcMmx<false>;
  t->dc[1] = &DcMmx<true>;
  t->toggled[0] = &ToggledMmx<false>;
  t->toggled[1] = &ToggledMmx<true>;
  t->whole[0] = &WholeMmx<false>;
  t->whole[1] = &WholeMmx<true>;
}

}  // namespace mpegidct
