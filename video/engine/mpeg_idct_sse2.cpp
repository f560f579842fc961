// The inverse DCT of the MMX path in 128-bit registers, for processors with
// the integer-SSE instructions (on x86-64 every one of them has SSE2): the
// same samples, a whole row to a register, and the stores follow the
// transform while the samples are still in registers.
#include <emmintrin.h>

#include "mpeg_idct.h"
#include "mpeg_idct_wide.h"

namespace mpegidct {
namespace {

struct Sse2 {
  using V = __m128i;
  static V Zero() { return _mm_setzero_si128(); }
  static V Load(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const V *>(p)); }
  static V Splat16(int16_t v) { return _mm_set1_epi16(v); }
  static V Splat32(int v) { return _mm_set1_epi32(v); }
  static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V AddS(V a, V b) { return _mm_adds_epi16(a, b); }
  static V SubS(V a, V b) { return _mm_subs_epi16(a, b); }
  static V MulHi(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  template <int n> static V Srl16(V a) { return _mm_srli_epi16(a, n); }
  template <int n> static V Sra16(V a) { return _mm_srai_epi16(a, n); }
  static V Add32(V a, V b) { return _mm_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
  template <int n> static V Sra32(V a) { return _mm_srai_epi32(a, n); }
  static V Madd(V a, V b) { return _mm_madd_epi16(a, b); }
  template <int imm> static V Shuffle32(V a) { return _mm_shuffle_epi32(a, imm); }
  static V Pack32(V a, V b) { return _mm_packs_epi32(a, b); }
  static V ReverseHigh4(V a) { return _mm_shufflehi_epi16(a, 0x1B); }
};
using Idct = WideIdct<Sse2>;

inline void Transform(int16_t *block, unsigned rows, __m128i *x) {
  __m128i *b = reinterpret_cast<__m128i *>(block);
  Idct::Transform(rows, x, [b](int r) {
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
void PutRows(const __m128i *x, uint8_t *dst, ptrdiff_t stride) {
  const __m128i bias = _mm_set1_epi16(128);
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], bias), _mm_adds_epi16(x[r + 1], bias)));
  }
}

void AddRows(const __m128i *x, uint8_t *dst, ptrdiff_t stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
    const __m128i p0 = _mm_unpacklo_epi8(LoadRow(dst), zero);
    const __m128i p1 = _mm_unpacklo_epi8(LoadRow(dst + stride), zero);
    StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(x[r], p0), _mm_adds_epi16(x[r + 1], p1)));
  }
}

// The samples of a block that holds dc first and the +1 of mismatch control
// last: the terms of that last row are the same for every such block.
void DcToggled(int dc, __m128i *x) {
  static const Idct::LastRowTerms last = [] {
    alignas(16) static const int16_t row[8] = {0, 0, 0, 0, 0, 0, 0, 1};  // coefficient 7 of the row
    return Idct::TermsOfLastRow(Idct::RowPass(_mm_load_si128(reinterpret_cast<const __m128i *>(row))));
  }();
  Idct::FirstAndLastRows(Idct::RowPass(_mm_cvtsi32_si128(dc & 0xFFFF)), last, x);
}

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
  PutRows(x, dst, stride);
}

void IdctAddSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  __m128i x[8];
  Transform(block, rows, x);
  AddRows(x, dst, stride);
}

void PutDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  __m128i x[8];
  DcToggled(dc, x);
  PutRows(x, dst, stride);
}

void AddDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  __m128i x[8];
  DcToggled(dc, x);
  AddRows(x, dst, stride);
}

void PutDcSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  int v = ((dc + 4) >> 3) + 128;
  v = v < 0 ? 0 : v > 255 ? 255 : v;
  const __m128i row = _mm_set1_epi8(static_cast<char>(v));
  for (int y = 0; y < 8; ++y, dst += stride) _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), row);
}

void AddDcSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  const int v = (dc + 4) >> 3;
  // A positive value adds with unsigned saturation, a negative one subtracts.
  const int magnitude = v < 0 ? (-v > 255 ? 255 : -v) : (v > 255 ? 255 : v);
  const __m128i m = _mm_set1_epi8(static_cast<char>(magnitude));
  for (int y = 0; y < 8; y += 2, dst += 2 * stride) {
    __m128i p = _mm_unpacklo_epi64(LoadRow(dst), LoadRow(dst + stride));
    p = v < 0 ? _mm_subs_epu8(p, m) : _mm_adds_epu8(p, m);
    StoreRows(dst, stride, p);
  }
}

}  // namespace mpegidct
