// The fast 8x8 inverse DCT of the macroblock decoder and the block stores
// that follow it.
//
// Both paths compute the same separable transform in 16-bit fixed point:
// coefficients are scaled by 16, the first pass (wrapping additions) runs
// along the rows, the second (saturating additions) down the columns, every
// product is a high-half multiply by a 16-bit constant rounded to nearest,
// and the result is rounded half away from zero at 1/64. The two paths give
// identical samples. The integer path keeps blocks in natural row-major
// order; the MMX path in its block layout (two halves of four columns, each
// eight rows of four: see scan_tables.h), for coefficients and samples alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mpegidct {

// In place: 64 coefficients (-2048..2047) in, 64 samples out.
void IdctPlain(int16_t *block);
void IdctMmx(int16_t *block);  // MMX block layout; ends without emms

// Writes an intra block (samples + 128) or adds a residual to the
// prediction in dst, with unsigned saturation. stride may be doubled for
// field blocks.
void PutPlain(const int16_t *block, uint8_t *dst, ptrdiff_t stride);
void AddPlain(const int16_t *block, uint8_t *dst, ptrdiff_t stride);
void PutMmx(const int16_t *block, uint8_t *dst, ptrdiff_t stride);
void AddMmx(const int16_t *block, uint8_t *dst, ptrdiff_t stride);

// A block whose only coefficient is the DC: every sample is
// (dc + 4) >> 3, put (+128) or added with saturation.
void PutDc(int dc, uint8_t *dst, ptrdiff_t stride);
void AddDc(int dc, uint8_t *dst, ptrdiff_t stride);

// Clears the MMX state (emms, or femms on 3DNow! processors).
void EndMmx(bool has3dnow);

}  // namespace mpegidct
