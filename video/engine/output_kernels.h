// Row kernels of the output conversion, one table per code path. A row is n
// pixels: n luma samples and (n + 1) / 2 Cb and Cr samples, one per pixel
// pair. The SIMD kernels work on groups of eight pixels and leave the rest of
// a row to the plain ones, so no kernel reads or writes past its n pixels.
#pragma once

#include <windows.h>

#include "output_convert.h"

namespace outconv {

// Packed formats written by the pack kernels.
enum PackFormat : int { kPackYuy2 = 0, kPack565 = 1, kPack555 = 2, kPackRgb24 = 3, kPackRgb32 = 4, kPackFormats = 5 };

// Bytes per pixel of each packed format.
constexpr int kPackBytes[kPackFormats] = {2, 2, 2, 3, 4};

using AverageFn = void (*)(BYTE *dst, const BYTE *a, const BYTE *b, int n);  // (a + b + 1) >> 1
using LumaOffsetFn = void (*)(BYTE *p, int n, int offset);                   // unsigned saturation, signed offset
using ChromaOffsetFn = void (*)(BYTE *p, int n, BYTE offset);                // modulo 256
// Writes n pixels; YUY2 writes (n + 1) / 2 pairs, an odd last pixel repeated.
using PackFn = void (*)(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n);

struct Kernels {
  AverageFn average;
  LumaOffsetFn luma_offset;
  ChromaOffsetFn chroma_offset;
  PackFn pack[kPackFormats];
};

const Kernels &PlainKernels();
const Kernels &MmxKernels();
const Kernels &SseKernels();
const Kernels &KernelsFor(OutputVariant variant);

}  // namespace outconv
