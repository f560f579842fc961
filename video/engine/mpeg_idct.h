// The fast 8x8 inverse DCT of the macroblock decoder and the block stores
// that follow it, and the table through which the decoder calls them.
//
// Four variants compute the same separable transform: the integer path,
// MMX, the MMX arithmetic in 128-bit registers (integer SSE) and in 256-bit
// registers (AVX2, two blocks at once). The first pass runs along the rows
// in 32-bit sums of products by 16-bit constants (the row basis scaled by
// 2^15), each row rounded to 5 fraction bits and saturated to 16 bits. The
// second pass runs down the columns in 16-bit fixed point: rotations of the
// even and odd halves, every product a high-half multiply by a 16-bit
// constant rounded to nearest, every sum saturating; its result is rounded
// half away from zero at 1/64. Every variant gives identical samples.
//
// Coefficients come in the layout of the variant (scan_tables.h): natural
// row-major order on the integer path; on the others each row holds its
// coefficients in the order 0 4 1 5 2 6 3 7. Samples come out in natural
// row-major order on all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpegidct {

// The rows of a block, as the coefficient decoder reports them: bit r set
// when row r may hold a coefficient that is not zero (rows without one are
// passed over; 0xFF for any block).
//
// Mismatch control toggles the last coefficient (row 7) of many blocks whose
// other coefficients all lie in row 0: such blocks have the rows
// kRowsFirstAndLast, which the transforms take a short way (the terms of
// row 7 computed alone and added to row 0's, rows 1 to 6 passed over). When
// the DC is the only coefficient besides the toggled one, the samples
// depend on the DC alone; the decoder marks such a block with a bit above
// the rows, kRowsDcAndToggled, so that one comparison finds it and its
// samples come straight from the DC (the integer-SSE stores), or from the
// short transform of kRowsFirstAndLast where no such store exists.
constexpr unsigned kRowsFirstAndLast = 0x81;
constexpr unsigned kRowsDcAndToggled = 0x100 | kRowsFirstAndLast;

// In place: 64 coefficients (-2048..2047) in, 64 samples out.
void IdctPlain(int16_t *block);
// The same on the MMX layout, told the rows. Ends without emms.
void IdctMmx(int16_t *block, unsigned rows = 0xFF);
// The MMX path's transform in 128-bit registers (processors with integer
// SSE): the same samples, straight into the target as the stores below
// put or add them, the block cleared.
void IdctPutSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
void IdctAddSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
// Two blocks at once in 256-bit registers (processors with AVX2, see
// CpuHasAvx2): rows is the union of both blocks' rows; a's samples go to
// dst_a and b's to dst_b, each with its stride.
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
// A block of kRowsDcAndToggled (dc at the first position, the +1 of
// mismatch control at the last): the samples of the transform of that
// block, put or added as above.
void PutDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride);

// Clears the MMX state (emms, or femms on 3DNow! processors).
void EndMmx(bool has3dnow);

// The first pass's constants, shared by every variant: kRowBasis[u][x] =
// round(2^15 k(u) cos((2x + 1) u pi / 16)), k(0) = 1 / (2 sqrt 2), else 1/2,
// for x = 0..3 (x = 7 - x' by symmetry: the sign of odd u flips).
inline constexpr int16_t kRowBasis[8][4] = {
    {11585, 11585, 11585, 11585},  {16069, 13623, 9102, 3196},     {15137, 6270, -6270, -15137},
    {13623, -3196, -16069, -9102}, {11585, -11585, -11585, 11585}, {9102, -16069, 3196, 13623},
    {6270, -15137, 15137, -6270},  {3196, -9102, 13623, -16069},
};
// The second pass's multipliers for cos(k pi / 16), k = 1..7, with 16
// fraction bits: those of 0.5 and above as c - 1 (applied as x + x (c - 1)).
inline constexpr int16_t kColumnMultiplier[8] = {0, -1259, -4989, -11045, -19195, -29126, 25080, 12785};
constexpr bool ColumnAddsBack(int k) { return k >= 1 && k <= 5; }
constexpr int kRowShift = 10;  // 15 - 5 fraction bits kept

// ---- The table of one variant ----------------------------------------------

enum Variant : int { kPlain = 0, kMmx = 1, kSse2 = 2, kAvx2 = 3, kVariants = 4 };

// A block of coefficients in the variant's layout with its rows, stored
// into dst (an intra block put, +128, else added to the prediction there,
// with unsigned saturation; stride may be doubled for field blocks) and
// cleared for the next coefficients.
using BlockFn = void (*)(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride);
// Two such blocks told the union of their rows, each into its own target.
using PairFn = void (*)(int16_t *a, int16_t *b, unsigned rows, uint8_t *dst_a, ptrdiff_t stride_a, uint8_t *dst_b,
                        ptrdiff_t stride_b);

// The kernels of one variant, each [0] for a residual added to the
// prediction, [1] for an intra block. The generic code fills every entry
// with the integer path; each SIMD file then overrides what its variant
// does its own way (MmxFill, Sse2Fill, Avx2Fill), each variant on top of
// the one before it.
struct BlockTable {
  int layout;          // LAYOUT_* of the coefficients (scan_tables.h)
  bool uses_mmx;       // some kernel leaves MMX state (the caller ends the section)
  BlockFn dc[2];       // rows 0: the DC alone
  BlockFn toggled[2];  // rows kRowsDcAndToggled
  BlockFn whole[2];    // any other rows
  PairFn pair[2];      // two blocks of whole at once; null where blocks go one by one
};
void MmxFill(BlockTable *t);
void Sse2Fill(BlockTable *t);
void Avx2Fill(BlockTable *t);

// The variant the CPU flags select: AVX2 on processors with integer SSE
// and AVX2, integer SSE, MMX, and the integer path without MMX.
Variant SelectVariant(uint32_t feature_flags, uint32_t has_mmx, uint32_t has_avx2);
// Each variant's table, filled once, on the first call for it (asked for a
// variant, the processor must have its instruction set).
const BlockTable &Table(Variant v);

}  // namespace mpegidct
