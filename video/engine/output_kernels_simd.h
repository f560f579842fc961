// The SIMD row kernels of the output conversion as templates over the
// averaging operation; output_kernels_mmx.cpp (MMX only) and
// output_kernels_sse.cpp (with integer SSE) instantiate them, each compiled
// for its own instruction set (both built for MMX, see CMakeLists.txt).
//
// Eight pixels at a time: luma minus 16 with unsigned saturation (psubusb),
// inputs widened to words and scaled by 8, the BT.601 constants applied with
// pmulhw, sums with saturating word additions (paddsw) and packed to bytes
// with unsigned saturation (packuswb). The rest of a row (fewer than eight
// pixels) goes to the plain kernels. The caller ends the MMX section.
#pragma once

#include <mmintrin.h>

#include <cstdint>
#include <cstring>

#include "output_kernels.h"

#define OUTCONV_INLINE inline __attribute__((always_inline))

namespace outconv {
namespace {

OUTCONV_INLINE __m64 Load8(const BYTE *p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
// movd from a general register: _mm_cvtsi32_si64 goes through an SSE
// register and memory here.
OUTCONV_INLINE __m64 Load4(const BYTE *p) {
  int v;
  std::memcpy(&v, p, 4);
  __m64 r;
  __asm__("movd %1, %0" : "=y"(r) : "r"(v));
  return r;
}
OUTCONV_INLINE void Store8(BYTE *p, __m64 v) { std::memcpy(p, &v, 8); }

// A byte in all eight lanes, without the SSE broadcast (pshufw) that
// _mm_set1_pi8 of a variable becomes.
OUTCONV_INLINE __m64 Broadcast8(BYTE b) {
  const uint64_t lanes = b * 0x0101010101010101ull;
  __m64 r;
  __asm__("movq %1, %0" : "=y"(r) : "r"(lanes));
  return r;
}

template <class Ops>
void Average(BYTE *dst, const BYTE *a, const BYTE *b, int n) {
  int i = 0;
  if (n >= 8) OutputVariantCalls[Ops::kVariant].Hit();
  for (; i + 8 <= n; i += 8) Store8(dst + i, Ops::Avg(Load8(a + i), Load8(b + i)));
  PlainKernels().average(dst + i, a + i, b + i, n - i);
}

template <class Ops>
void LumaOffset(BYTE *p, int n, int offset) {
  int i = 0;
  if (n >= 8) OutputVariantCalls[Ops::kVariant].Hit();
  const __m64 add = Broadcast8(static_cast<BYTE>(offset > 0 ? offset : 0));
  const __m64 sub = Broadcast8(static_cast<BYTE>(offset < 0 ? -offset : 0));
  for (; i + 8 <= n; i += 8) Store8(p + i, _mm_subs_pu8(_mm_adds_pu8(Load8(p + i), add), sub));
  PlainKernels().luma_offset(p + i, n - i, offset);
}

template <class Ops>
void ChromaOffset(BYTE *p, int n, BYTE offset) {
  int i = 0;
  if (n >= 8) OutputVariantCalls[Ops::kVariant].Hit();
  const __m64 add = Broadcast8(offset);
  for (; i + 8 <= n; i += 8) Store8(p + i, _mm_add_pi8(Load8(p + i), add));
  PlainKernels().chroma_offset(p + i, n - i, offset);
}

// Eight pixels' blue, green and red bytes.
struct Rgb8 {
  __m64 b, g, r;
};

OUTCONV_INLINE Rgb8 Convert8(__m64 y, __m64 u, __m64 v) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 ys = _mm_subs_pu8(y, _mm_set1_pi8(16));
  const __m64 gain = _mm_set1_pi16(YUV_LUMA_GAIN);
  const __m64 ylo = _mm_mulhi_pi16(_mm_slli_pi16(_mm_unpacklo_pi8(ys, zero), 3), gain);
  const __m64 yhi = _mm_mulhi_pi16(_mm_slli_pi16(_mm_unpackhi_pi8(ys, zero), 3), gain);
  const __m64 bias = _mm_set1_pi16(128);
  const __m64 uw = _mm_slli_pi16(_mm_sub_pi16(_mm_unpacklo_pi8(u, zero), bias), 3);
  const __m64 vw = _mm_slli_pi16(_mm_sub_pi16(_mm_unpacklo_pi8(v, zero), bias), 3);
  const __m64 bu = _mm_mulhi_pi16(uw, _mm_set1_pi16(YUV_CB_BLUE));
  const __m64 gu = _mm_mulhi_pi16(uw, _mm_set1_pi16(YUV_CB_GREEN));
  const __m64 gv = _mm_mulhi_pi16(vw, _mm_set1_pi16(YUV_CR_GREEN));
  const __m64 rv = _mm_mulhi_pi16(vw, _mm_set1_pi16(YUV_CR_RED));
  // Each chroma term serves the two pixels of its pair.
  Rgb8 c;
  c.b = _mm_packs_pu16(_mm_adds_pi16(ylo, _mm_unpacklo_pi16(bu, bu)), _mm_adds_pi16(yhi, _mm_unpackhi_pi16(bu, bu)));
  c.r = _mm_packs_pu16(_mm_adds_pi16(ylo, _mm_unpacklo_pi16(rv, rv)), _mm_adds_pi16(yhi, _mm_unpackhi_pi16(rv, rv)));
  const __m64 glo = _mm_adds_pi16(_mm_adds_pi16(ylo, _mm_unpacklo_pi16(gu, gu)), _mm_unpacklo_pi16(gv, gv));
  const __m64 ghi = _mm_adds_pi16(_mm_adds_pi16(yhi, _mm_unpackhi_pi16(gu, gu)), _mm_unpackhi_pi16(gv, gv));
  c.g = _mm_packs_pu16(glo, ghi);
  return c;
}

// Per format: one group of eight pixels into dst.
struct Yuy2Group {
  static constexpr PackFormat kFormat = kPackYuy2;
  OUTCONV_INLINE static void Write(BYTE *dst, __m64 y, __m64 u, __m64 v) {
    const __m64 uv = _mm_unpacklo_pi8(u, v);
    Store8(dst, _mm_unpacklo_pi8(y, uv));
    Store8(dst + 8, _mm_unpackhi_pi8(y, uv));
  }
};

template <bool k565>
struct Rgb16Group {
  static constexpr PackFormat kFormat = k565 ? kPack565 : kPack555;
  OUTCONV_INLINE static void Write(BYTE *dst, __m64 y, __m64 u, __m64 v) {
    const Rgb8 c = Convert8(y, u, v);
    const __m64 zero = _mm_setzero_si64();
    const __m64 r = _mm_and_si64(c.r, _mm_set1_pi8(static_cast<char>(0xF8)));
    const __m64 g = _mm_and_si64(c.g, _mm_set1_pi8(static_cast<char>(k565 ? 0xFC : 0xF8)));
    // (r & 0xF8) in the high byte of each word is red at bit 11 (565) or,
    // shifted right once, at bit 10 (555).
    __m64 rlo = _mm_unpacklo_pi8(zero, r), rhi = _mm_unpackhi_pi8(zero, r);
    __m64 glo = _mm_unpacklo_pi8(g, zero), ghi = _mm_unpackhi_pi8(g, zero);
    if (k565) {
      glo = _mm_slli_pi16(glo, 3);
      ghi = _mm_slli_pi16(ghi, 3);
    } else {
      rlo = _mm_srli_pi16(rlo, 1);
      rhi = _mm_srli_pi16(rhi, 1);
      glo = _mm_slli_pi16(glo, 2);
      ghi = _mm_slli_pi16(ghi, 2);
    }
    const __m64 blo = _mm_srli_pi16(_mm_unpacklo_pi8(c.b, zero), 3);
    const __m64 bhi = _mm_srli_pi16(_mm_unpackhi_pi8(c.b, zero), 3);
    Store8(dst, _mm_or_si64(_mm_or_si64(rlo, glo), blo));
    Store8(dst + 8, _mm_or_si64(_mm_or_si64(rhi, ghi), bhi));
  }
};

// Pixels as B, G, R, 0: two per register.
struct Bgr0 {
  __m64 p01, p23, p45, p67;
};
OUTCONV_INLINE Bgr0 Interleave(const Rgb8 &c) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 bglo = _mm_unpacklo_pi8(c.b, c.g), bghi = _mm_unpackhi_pi8(c.b, c.g);
  const __m64 rlo = _mm_unpacklo_pi8(c.r, zero), rhi = _mm_unpackhi_pi8(c.r, zero);
  return {_mm_unpacklo_pi16(bglo, rlo), _mm_unpackhi_pi16(bglo, rlo), _mm_unpacklo_pi16(bghi, rhi),
          _mm_unpackhi_pi16(bghi, rhi)};
}

struct Rgb32Group {
  static constexpr PackFormat kFormat = kPackRgb32;
  OUTCONV_INLINE static void Write(BYTE *dst, __m64 y, __m64 u, __m64 v) {
    const Bgr0 p = Interleave(Convert8(y, u, v));
    Store8(dst, p.p01);
    Store8(dst + 8, p.p23);
    Store8(dst + 16, p.p45);
    Store8(dst + 24, p.p67);
  }
};

struct Rgb24Group {
  static constexpr PackFormat kFormat = kPackRgb24;
  // Two B, G, R, 0 pixels into six bytes at the bottom of the register.
  OUTCONV_INLINE static __m64 Squeeze(__m64 p) {
    return _mm_or_si64(_mm_and_si64(p, _mm_set_pi32(0, 0x00FFFFFF)),
                       _mm_and_si64(_mm_srli_si64(p, 8), _mm_set_pi32(0x0000FFFF, static_cast<int>(0xFF000000u))));
  }
  OUTCONV_INLINE static void Write(BYTE *dst, __m64 y, __m64 u, __m64 v) {
    const Bgr0 p = Interleave(Convert8(y, u, v));
    const __m64 a = Squeeze(p.p01), b = Squeeze(p.p23), c = Squeeze(p.p45), d = Squeeze(p.p67);
    Store8(dst, _mm_or_si64(a, _mm_slli_si64(b, 48)));
    Store8(dst + 8, _mm_or_si64(_mm_srli_si64(b, 16), _mm_slli_si64(c, 32)));
    Store8(dst + 16, _mm_or_si64(_mm_srli_si64(c, 32), _mm_slli_si64(d, 16)));
  }
};

template <class Ops, class Group>
void Pack(BYTE *dst, const BYTE *y, const BYTE *u, const BYTE *v, int n) {
  constexpr int kBytes = kPackBytes[Group::kFormat];
  int i = 0;
  if (n >= 8) OutputVariantCalls[Ops::kVariant].Hit();
  for (; i + 8 <= n; i += 8) Group::Write(dst + i * kBytes, Load8(y + i), Load4(u + i / 2), Load4(v + i / 2));
  PlainKernels().pack[Group::kFormat](dst + i * kBytes, y + i, u + i / 2, v + i / 2, n - i);
}

template <class Ops>
Kernels Make() {
  return {&Average<Ops>,
          &LumaOffset<Ops>,
          &ChromaOffset<Ops>,
          {&Pack<Ops, Yuy2Group>, &Pack<Ops, Rgb16Group<true>>, &Pack<Ops, Rgb16Group<false>>, &Pack<Ops, Rgb24Group>,
           &Pack<Ops, Rgb32Group>}};
}

}  // namespace
}  // namespace outconv
