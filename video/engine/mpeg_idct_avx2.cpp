// The inverse DCT of two blocks at once in 256-bit registers (processors
// with AVX2): the low half of each register holds a row of the first block,
// the high half the same row of the second, and every instruction works on
// the two halves alike, so each block gets the samples the MMX path gives.
// The file is built for AVX2 (see CMakeLists.txt): it defines nothing but
// its own functions, so no shared inline code takes AVX2 instructions with
// it; its kernels are chosen only on processors that have it (CpuHasAvx2).
#include <immintrin.h>

#include "mpeg_idct.h"
#include "mpeg_idct_wide.h"

namespace mpegidct {
namespace {

// The products by the second pass's constants take them from memory as
// operands of the instructions. Seeing constants, the compiler would
// spread each one from a general register (three instructions, two of them
// shuffles) and keep it in a register of its own; the full pass of two
// blocks, short of registers, then spills its rows to the stack.
#define OV_IDCT_PRODUCT_AT(name, insn, type)                                             \
  static type name(type a, const int16_t *c) {                                           \
    type r;                                                                              \
    asm(insn " %2, %1, %0" : "=x"(r) : "x"(a), "m"(*reinterpret_cast<const type *>(c))); \
    return r;                                                                            \
  }

struct Avx2 {
  using V = __m256i;
  static constexpr bool kMulHrs = true;
  OV_IDCT_PRODUCT_AT(MulHiAt, "vpmulhw", __m256i)
  OV_IDCT_PRODUCT_AT(MulLoAt, "vpmullw", __m256i)
  OV_IDCT_PRODUCT_AT(MulHrsAt, "vpmulhrsw", __m256i)
  static V Zero() { return _mm256_setzero_si256(); }
  static V Load(const int16_t *p) { return _mm256_load_si256(reinterpret_cast<const V *>(p)); }
  static V Splat16(int16_t v) { return _mm256_set1_epi16(v); }
  static V Splat32(int v) { return _mm256_set1_epi32(v); }
  static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V AddS(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V SubS(V a, V b) { return _mm256_subs_epi16(a, b); }
  template <int n>
  static V Srl16(V a) {
    return _mm256_srli_epi16(a, n);
  }
  template <int n>
  static V Sra16(V a) {
    return _mm256_srai_epi16(a, n);
  }
  static V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
  static V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
  template <int n>
  static V Sra32(V a) {
    return _mm256_srai_epi32(a, n);
  }
  static V Madd(V a, V b) { return _mm256_madd_epi16(a, b); }
  template <int imm>
  static V Shuffle32(V a) {
    return _mm256_shuffle_epi32(a, imm);
  }
  static V Pack32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V ReverseHigh4(V a) { return _mm256_shufflehi_epi16(a, 0x1B); }
};
using Idct = WideIdct<Avx2>;
// The 128-bit registers with pmulhrsw, which every AVX2 processor has.
struct Sse2Hrs : Sse2 {
  static constexpr bool kMulHrs = true;
  OV_IDCT_PRODUCT_AT(MulHiAt, "vpmulhw", __m128i)
  OV_IDCT_PRODUCT_AT(MulLoAt, "vpmullw", __m128i)
  OV_IDCT_PRODUCT_AT(MulHrsAt, "vpmulhrsw", __m128i)
};
#undef OV_IDCT_PRODUCT_AT

// Both blocks' transforms, both blocks cleared: two rows to a store, all
// eight of each (most pairs hold coefficients in every row; rows without
// any hold zeros already).
__attribute__((always_inline)) inline void Transform(int16_t *a, int16_t *b, unsigned rows, __m256i *x) {
  const __m128i *pa = reinterpret_cast<const __m128i *>(a), *pb = reinterpret_cast<const __m128i *>(b);
  Idct::Transform(
      rows, x, [ pa, pb ](int r) __attribute__((always_inline)) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(pa + r)), _mm_loadu_si128(pb + r), 1);
      });
  __m256i *ca = reinterpret_cast<__m256i *>(a), *cb = reinterpret_cast<__m256i *>(b);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    _mm256_storeu_si256(ca + r, _mm256_setzero_si256());
    _mm256_storeu_si256(cb + r, _mm256_setzero_si256());
  }
}

// Where the second block's target is the 8 samples right of the first's
// (the luma blocks side by side), a row of both is one 16-sample row of
// the plane: rows r and r + 1 of both blocks as bytes (the first block's
// in the low half of each lane) go out as two such rows.
inline void StoreSideBySide(uint8_t *dst, ptrdiff_t stride, __m256i rows) {
  const __m256i v = _mm256_permute4x64_epi64(rows, 0xD8);  // a_r b_r a_r+1 b_r+1
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + stride), _mm256_extracti128_si256(v, 1));
}
// A 16-sample row as words: the first block's 8 in the low half.
inline __m256i LoadSideBySide(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Rows r and r + 1 of both blocks, as bytes: first block in the low half.
// The high half is taken out first: the other way round the compiler
// copies the low half to another register before the extraction.
inline void StoreRows(uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b, ptrdiff_t stride_b, __m256i rows) {
  const __m128i b = _mm256_extracti128_si256(rows, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst_b), b);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(dst_b + stride_b), _mm_castsi128_ps(b));
  const __m128i a = _mm256_castsi256_si128(rows);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst_a), a);
  _mm_storeh_pi(reinterpret_cast<__m64 *>(dst_a + stride_a), _mm_castsi128_ps(a));
}

// A row of each target as words: the first in the low half.
inline __m256i LoadRows(const uint8_t *a, const uint8_t *b) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a));
  const __m128i both = _mm_castps_si128(_mm_loadh_pi(_mm_castsi128_ps(lo), reinterpret_cast<const __m64 *>(b)));
  return _mm256_cvtepu8_epi16(both);
}

// One block: the first pass two rows to a register (rows r and r + 4),
// the second in 128-bit registers, the block cleared. Rows of zeros give
// zeros in the first pass and drop out of the second exactly, so a block
// with any of rows 4 to 7 takes the whole second pass.
__attribute__((always_inline)) inline void TransformOne256(int16_t *block, unsigned rows, __m128i *x) {
  if (!(rows & 0xF0) || rows == kRowsFirstAndLast) {
    TransformOne(block, rows, x);
    return;
  }
  __m128i *p = reinterpret_cast<__m128i *>(block);
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(p + r)), _mm_loadu_si128(p + r + 4), 1);
    _mm_storeu_si128(p + r, _mm_setzero_si128());
    _mm_storeu_si128(p + r + 4, _mm_setzero_si128());
    const __m256i g = Idct::RowPass(v);
    x[r] = _mm256_castsi256_si128(g);
    x[r + 4] = _mm256_extracti128_si256(g, 1);
  }
  WideIdct<Sse2Hrs>::Columns<true, true>(x);
}

}  // namespace

void IdctPutOneAvx2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  StoreOne<true>(TransformOne256, block, rows, dst, stride);
}

void IdctAddOneAvx2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  StoreOne<false>(TransformOne256, block, rows, dst, stride);
}

void IdctPutPairAvx2(int16_t *a, int16_t *b, unsigned rows, uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b,
                     ptrdiff_t stride_b) {
  __m256i x[8];
  Transform(a, b, rows, x);
  const __m256i bias = _mm256_set1_epi16(128);
  if (dst_b == dst_a + 8 && stride_b == stride_a) {
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, dst_a += 2 * stride_a)
      StoreSideBySide(dst_a, stride_a,
                      _mm256_packus_epi16(_mm256_adds_epi16(x[r], bias), _mm256_adds_epi16(x[r + 1], bias)));
    return;
  }
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2, dst_a += 2 * stride_a, dst_b += 2 * stride_b) {
    StoreRows(dst_a, stride_a, dst_b, stride_b,
              _mm256_packus_epi16(_mm256_adds_epi16(x[r], bias), _mm256_adds_epi16(x[r + 1], bias)));
  }
}

void IdctAddPairAvx2(int16_t *a, int16_t *b, unsigned rows, uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b,
                     ptrdiff_t stride_b) {
  __m256i x[8];
  Transform(a, b, rows, x);
  if (dst_b == dst_a + 8 && stride_b == stride_a) {
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, dst_a += 2 * stride_a) {
      const __m256i p0 = LoadSideBySide(dst_a), p1 = LoadSideBySide(dst_a + stride_a);
      StoreSideBySide(dst_a, stride_a,
                      _mm256_packus_epi16(_mm256_adds_epi16(x[r], p0), _mm256_adds_epi16(x[r + 1], p1)));
    }
    return;
  }
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2, dst_a += 2 * stride_a, dst_b += 2 * stride_b) {
    const __m256i p0 = LoadRows(dst_a, dst_b), p1 = LoadRows(dst_a + stride_a, dst_b + stride_b);
    StoreRows(dst_a, stride_a, dst_b, stride_b,
              _mm256_packus_epi16(_mm256_adds_epi16(x[r], p0), _mm256_adds_epi16(x[r + 1], p1)));
  }
}

// The blocks that take the whole transform go two at a time, the last one
// of an odd count alone; the others keep the integer-SSE stores.
void Avx2Fill(BlockTable *t) {
  t->whole[0] = &IdctAddOneAvx2;
  t->whole[1] = &IdctPutOneAvx2;
  t->pair[0] = &IdctAddPairAvx2;
  t->pair[1] = &IdctPutPairAvx2;
}

}  // namespace mpegidct
