// The fast 8x8 inverse DCT of the macroblock decoder and the block stores
// that follow it.
//
// Both paths compute the same separable transform. The first pass runs along
// the rows in 32-bit sums of products by 16-bit constants (the row basis
// scaled by 2^15), each row rounded to 5 fraction bits and saturated to
// 16 bits. The second pass runs down the columns in 16-bit fixed point:
// rotations of the even and odd halves, every product a high-half multiply
// by a 16-bit constant rounded to nearest, every sum saturating; its result
// is rounded half away from zero at 1/64. The two paths give identical
// samples.
//
// Coefficients come in the layout of the path (scan_tables.h): natural
// row-major order on the integer path; on the MMX path each row holds its
// coefficients in the order 0 4 1 5 2 6 3 7. Samples come out in natural
// row-major order on both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpegidct {

// In place: 64 coefficients (-2048..2047) in, 64 samples out.
void IdctPlain(int16_t *block);
// rows: bit r set when row r may hold a coefficient that is not zero (rows
// without one are passed over; 0xFF for any block). Ends without emms.
void IdctMmx(int16_t *block, unsigned rows = 0xFF);
// The MMX path's transform in 128-bit registers (processors with integer
// SSE): the same samples. In place, or straight into the target as the
// stores below do; the block is cleared in both stored forms.
void IdctSse2(int16_t *block, unsigned rows = 0xFF);
void IdctPutSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
void IdctAddSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
// Two blocks at once in 256-bit registers (processors with AVX2, see
// CpuHasAvx2): rows is the union of both blocks' rows; the stored forms
// write a's samples at dst_a and b's at dst_b, each with its stride.
void IdctPairAvx2(int16_t *a, int16_t *b, unsigned rows);
void IdctPutPairAvx2(int16_t *a, int16_t *b, unsigned rows, uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b,
                     ptrdiff_t stride_b);
void IdctAddPairAvx2(int16_t *a, int16_t *b, unsigned rows, uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b,
                     ptrdiff_t stride_b);
// One block on such processors: the first pass two rows at a time.
void IdctPutOneAvx2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
void IdctAddOneAvx2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);

// Writes an intra block (samples + 128) or adds a residual to the
// prediction in dst, with unsigned saturation, and clears the block for
// the next coefficients. stride may be doubled for field blocks.
void PutPlain(int16_t *block, uint8_t *dst, ptrdiff_t stride);
void AddPlain(int16_t *block, uint8_t *dst, ptrdiff_t stride);
void PutMmx(int16_t *block, uint8_t *dst, ptrdiff_t stride);
void AddMmx(int16_t *block, uint8_t *dst, ptrdiff_t stride);

// A block whose only coefficient is the DC: every sample is
// (dc + 4) >> 3, put (+128) or added with saturation.
void PutDc(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDc(int dc, uint8_t *dst, ptrdiff_t stride);
void PutDcMmx(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDcMmx(int dc, uint8_t *dst, ptrdiff_t stride);
void PutDcSse2(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDcSse2(int dc, uint8_t *dst, ptrdiff_t stride);
// A block whose coefficients are dc at the first position and the +1 that
// mismatch control sets at the last (natural position 63): the samples of
// the wide transform of that block, put or added as above.
void PutDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride);

// Clears the MMX state (emms, or femms on 3DNow! processors).
void EndMmx(bool has3dnow);

// The first pass's constants, shared by both paths: kRowBasis[u][x] =
// round(2^15 k(u) cos((2x + 1) u pi / 16)), k(0) = 1 / (2 sqrt 2), else 1/2,
// for x = 0..3 (x = 7 - x' by symmetry: the sign of odd u flips).
inline constexpr int16_t kRowBasis[8][4] = {
    {11585, 11585, 11585, 11585},  {16069, 13623, 9102, 3196},   {15137, 6270, -6270, -15137},
    {13623, -3196, -16069, -9102}, {11585, -11585, -11585, 11585}, {9102, -16069, 3196, 13623},
    {6270, -15137, 15137, -6270},  {3196, -9102, 13623, -16069},
};
// The second pass's multipliers for cos(k pi / 16), k = 1..7, with 16
// fraction bits: those of 0.5 and above as c - 1 (applied as x + x (c - 1)).
inline constexpr int16_t kColumnMultiplier[8] = {0, -1259, -4989, -11045, -19195, -29126, 25080, 12785};
constexpr bool ColumnAddsBack(int k) { return k >= 1 && k <= 5; }
constexpr int kRowShift = 10;  // 15 - 5 fraction bits kept

}  // namespace mpegidct
