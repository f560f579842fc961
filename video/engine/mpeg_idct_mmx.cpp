// MMX path of the inverse DCT and the block stores. The compiler must emit
// MMX instructions here, not their SSE forms, so SSE2 is switched off for
// this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC target("no-sse2")
#endif
#include <mmintrin.h>

#include <cstring>

#include "mpeg_idct.h"

namespace mpegidct {
namespace {

inline __m64 Splat(int16_t v) { return _mm_set1_pi16(v); }

template <bool kSat>
inline __m64 Add(__m64 a, __m64 b) { return kSat ? _mm_adds_pi16(a, b) : _mm_add_pi16(a, b); }
template <bool kSat>
inline __m64 Sub(__m64 a, __m64 b) { return kSat ? _mm_subs_pi16(a, b) : _mm_sub_pi16(a, b); }

// pmulhw rounded to nearest: the high half plus bit 15 of the low half.
inline __m64 MulRound(__m64 a, __m64 c) {
  return _mm_add_pi16(_mm_mulhi_pi16(a, c), _mm_srli_pi16(_mm_mullo_pi16(a, c), 15));
}

// Same constants as the integer path (cos(k pi / 16); 0.5 and above as
// x + x * (c - 1)).
#define COS_HI(k, c) template <bool kSat> inline __m64 Cos##k(__m64 a) { return Add<kSat>(a, MulRound(a, Splat(c))); }
#define COS_LO(k, c) template <bool kSat> inline __m64 Cos##k(__m64 a) { return MulRound(a, Splat(c)); }
COS_HI(1, -1259)
COS_HI(2, -4989)
COS_HI(3, -11045)
COS_HI(4, -19195)
COS_HI(5, -29126)
COS_LO(6, 25080)
COS_LO(7, 12785)
#undef COS_HI
#undef COS_LO

template <bool kSat>
inline void Pass(__m64 *x) {
  const __m64 p0 = Cos4<kSat>(x[0]), p4 = Cos4<kSat>(x[4]);
  const __m64 a0 = Add<kSat>(p0, p4), a1 = Sub<kSat>(p0, p4);
  const __m64 b0 = Add<kSat>(Cos2<kSat>(x[2]), Cos6<kSat>(x[6]));
  const __m64 b1 = Sub<kSat>(Cos6<kSat>(x[2]), Cos2<kSat>(x[6]));
  const __m64 e0 = Add<kSat>(a0, b0), e3 = Sub<kSat>(a0, b0);
  const __m64 e1 = Add<kSat>(a1, b1), e2 = Sub<kSat>(a1, b1);
  const __m64 x1 = x[1], x3 = x[3], x5 = x[5], x7 = x[7];
  const __m64 o0 = Add<kSat>(Add<kSat>(Cos1<kSat>(x1), Cos3<kSat>(x3)),
                             Add<kSat>(Cos5<kSat>(x5), Cos7<kSat>(x7)));
  const __m64 o1 = Sub<kSat>(Sub<kSat>(Cos3<kSat>(x1), Cos7<kSat>(x3)),
                             Add<kSat>(Cos1<kSat>(x5), Cos5<kSat>(x7)));
  const __m64 o2 = Add<kSat>(Sub<kSat>(Cos5<kSat>(x1), Cos1<kSat>(x3)),
                             Add<kSat>(Cos7<kSat>(x5), Cos3<kSat>(x7)));
  const __m64 o3 = Sub<kSat>(Sub<kSat>(Cos7<kSat>(x1), Cos5<kSat>(x3)),
                             Sub<kSat>(Cos1<kSat>(x7), Cos3<kSat>(x5)));
  x[0] = Add<kSat>(e0, o0);
  x[7] = Sub<kSat>(e0, o0);
  x[1] = Add<kSat>(e1, o1);
  x[6] = Sub<kSat>(e1, o1);
  x[2] = Add<kSat>(e2, o2);
  x[5] = Sub<kSat>(e2, o2);
  x[3] = Add<kSat>(e3, o3);
  x[4] = Sub<kSat>(e3, o3);
}

// Transposes the 4x4 words a, b, c, d into out[0], out[stride], ...
inline void Transpose(__m64 a, __m64 b, __m64 c, __m64 d, __m64 *out, int stride) {
  const __m64 t0 = _mm_unpacklo_pi16(a, b), t1 = _mm_unpackhi_pi16(a, b);
  const __m64 t2 = _mm_unpacklo_pi16(c, d), t3 = _mm_unpackhi_pi16(c, d);
  out[0] = _mm_unpacklo_pi32(t0, t2);
  out[stride] = _mm_unpackhi_pi32(t0, t2);
  out[2 * stride] = _mm_unpacklo_pi32(t1, t3);
  out[3 * stride] = _mm_unpackhi_pi32(t1, t3);
}

}  // namespace

void IdctMmx(int16_t *block) {
  // b[8 * half + row]: four coefficients (columns 4 * half ..) of one row.
  __m64 *b = reinterpret_cast<__m64 *>(block);
  __m64 g[16];  // first-pass result in the same layout
  for (int group = 0; group < 2; ++group) {
    // Rows 4 * group .. + 3 along their eight coefficients, one row a lane.
    __m64 x[8];
    const int r = 4 * group;
    // Four rows without coefficients give four rows of zeros.
    const __m64 any = _mm_or_si64(_mm_or_si64(_mm_or_si64(b[r], b[r + 1]), _mm_or_si64(b[r + 2], b[r + 3])),
                                  _mm_or_si64(_mm_or_si64(b[8 + r], b[8 + r + 1]),
                                              _mm_or_si64(b[8 + r + 2], b[8 + r + 3])));
    if (_mm_cvtsi64_si32(_mm_or_si64(any, _mm_srli_si64(any, 32))) == 0) {
      for (int k = 0; k < 4; ++k) g[r + k] = g[8 + r + k] = _mm_setzero_si64();
      continue;
    }
    Transpose(b[r], b[r + 1], b[r + 2], b[r + 3], &x[0], 1);
    Transpose(b[8 + r], b[8 + r + 1], b[8 + r + 2], b[8 + r + 3], &x[4], 1);
    for (int k = 0; k < 8; ++k) x[k] = _mm_slli_pi16(x[k], 4);
    Pass<false>(x);
    Transpose(x[0], x[1], x[2], x[3], &g[r], 1);
    Transpose(x[4], x[5], x[6], x[7], &g[8 + r], 1);
  }
  const __m64 round = Splat(32);
  for (int half = 0; half < 2; ++half) {
    __m64 *x = &g[8 * half];
    Pass<true>(x);
    for (int k = 0; k < 8; ++k) {
      const __m64 v = x[k];
      b[8 * half + k] = _mm_srai_pi16(_mm_adds_pi16(_mm_adds_pi16(v, round), _mm_srai_pi16(v, 15)), 6);
    }
  }
}

void PutMmx(const int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  const __m64 *b = reinterpret_cast<const __m64 *>(block);
  const __m64 bias = Splat(128);
  for (int y = 0; y < 8; ++y, dst += stride) {
    const __m64 v = _mm_packs_pu16(_mm_adds_pi16(b[y], bias), _mm_adds_pi16(b[8 + y], bias));
    std::memcpy(dst, &v, 8);
  }
}

void AddMmx(const int16_t *block, uint8_t *dst, ptrdiff_t stride) {
  const __m64 *b = reinterpret_cast<const __m64 *>(block);
  const __m64 zero = _mm_setzero_si64();
  for (int y = 0; y < 8; ++y, dst += stride) {
    __m64 p;
    std::memcpy(&p, dst, 8);
    p = _mm_packs_pu16(_mm_adds_pi16(b[y], _mm_unpacklo_pi8(p, zero)),
                       _mm_adds_pi16(b[8 + y], _mm_unpackhi_pi8(p, zero)));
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

}  // namespace mpegidct
