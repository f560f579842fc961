// The inverse DCT of the MMX path in 128-bit registers, for processors with
// the integer-SSE instructions (on x86-64 every one of them has SSE2): the
// same samples, a whole row to a register, and the stores follow the
// transform while the samples are still in registers.
#include <emmintrin.h>

#include <atomic>

#include "mpeg_idct.h"
#include "mpeg_idct_wide.h"
#include "scan_tables.h"

namespace mpegidct {
namespace {

using Idct = WideIdct<Sse2>;

// The samples of a block that holds dc first and the +1 of mismatch control
// last: the terms of that last row are the same for every such block.
const Idct::LastRowTerms &ToggledTerms() {
  static const Idct::LastRowTerms last = [] {
    alignas(16) static const int16_t row[8] = {0, 0, 0, 0, 0, 0, 0, 1};  // coefficient 7 of the row
    return Idct::TermsOfLastRow(Idct::RowPass(_mm_load_si128(reinterpret_cast<const __m128i *>(row))));
  }();
  return last;
}

void DcToggled(int dc, __m128i *x) {
  Idct::FirstAndLastRows(Idct::RowPass(_mm_cvtsi32_si128(dc & 0xFFFF)), ToggledTerms(), x);
}

inline int Sat16(int v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// Such a block's sample in row r, column c is Final(p + t[r][c]): p the
// transformed DC (the same everywhere), t the last row's terms, added in
// rows 0 to 3 and subtracted in rows 7 to 4. Every term is less than 64 away
// from 0, so where p and every p + t have the same sign each sample is
// Final(p) or one away: floor((c + t) / 64) for the place c of p between
// multiples of 64 ((p + 32) mod 64 for p >= 0, (p + 31) mod 64 below). The
// table holds those steps, row by row, for the 64 places, and for each DC
// of the coefficient range its Final(p) and place. The few DCs of the
// range where the steps do not apply (p near 0) and whose samples are small
// have theirs as steps of their own, after the 64, from 0.
constexpr int kOwnSteps = 64;
struct ToggledSteps {
  alignas(16) int8_t step[64 + kOwnSteps][64];
  int low, high;  // the smallest and largest term
  bool usable;    // every term is within 63 of 0
  // By DC + 2048: Final(p), the place and whether the steps apply.
  struct Level {
    int16_t final_p;
    uint8_t place;
    bool ok;
  } level[4096];
};

// The transformed DC of such a block (Cos<4> of its first row's pass) as
// Final(p) and its place; false where the steps do not apply.
bool ToggledLevel(const ToggledSteps &s, int dc, int *final_p, int *place) {
  const int g = Sat16((static_cast<int16_t>(dc) * kRowBasis[0][0] + (1 << (kRowShift - 1))) >> kRowShift);
  const int p = Sat16(g + static_cast<int16_t>((g * kColumnMultiplier[4] + 0x8000) >> 16));
  if (!s.usable) return false;
  if (p + s.low >= 0) {
    *place = (p + 32) & 63;
    *final_p = (p + 32) >> 6;
    return p + s.high <= 32767 - 32;
  }
  if (p + s.high < 0) {
    *place = (p + 31) & 63;
    *final_p = (p + 31) >> 6;
    return true;
  }
  return false;
}

ToggledSteps MakeSteps() {
  ToggledSteps s{};
  const Idct::LastRowTerms &t = ToggledTerms();
  alignas(16) int16_t term[4][8];
  _mm_store_si128(reinterpret_cast<__m128i *>(term[0]), t.s7);
  _mm_store_si128(reinterpret_cast<__m128i *>(term[1]), t.u6);
  _mm_store_si128(reinterpret_cast<__m128i *>(term[2]), t.u5);
  _mm_store_si128(reinterpret_cast<__m128i *>(term[3]), t.s4);
  int all[64];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) all[8 * r + c] = r < 4 ? term[r][c] : -term[7 - r][c];
  for (int v : all) {
    s.low = v < s.low ? v : s.low;
    s.high = v > s.high ? v : s.high;
  }
  s.usable = s.low > -64 && s.high < 64;
  for (int place = 0; place < 64; ++place)
    for (int i = 0; i < 64; ++i) {
      const int sum = place + all[i];
      s.step[place][i] = static_cast<int8_t>(sum >= 64 ? 1 : sum < 0 ? -1 : 0);
    }
  int own = 0;
  for (int i = 0; i < 4096; ++i) {
    int q = 0, place = 0;
    s.level[i].ok = ToggledLevel(s, i - 2048, &q, &place);
    s.level[i].final_p = static_cast<int16_t>(q);
    s.level[i].place = static_cast<uint8_t>(place);
    if (s.level[i].ok || own == kOwnSteps) continue;
    __m128i x[8];
    DcToggled(i - 2048, x);
    alignas(16) int16_t v[64];
    for (int r = 0; r < 8; ++r) _mm_store_si128(reinterpret_cast<__m128i *>(v + 8 * r), x[r]);
    bool small = true;
    for (int k = 0; k < 64; ++k) small = small && v[k] >= -64 && v[k] <= 64;
    if (!small) continue;
    for (int k = 0; k < 64; ++k) s.step[64 + own][k] = static_cast<int8_t>(v[k]);
    s.level[i] = {0, static_cast<uint8_t>(64 + own), true};
    ++own;
  }
  return s;
}

// The table once it is made: the blocks' own functions read it without the
// guard of a function-local static (which would keep registers for the
// first call on every call).
std::atomic<const ToggledSteps *> ReadySteps{nullptr};

const ToggledSteps &Steps() {
  static const ToggledSteps table = MakeSteps();
  ReadySteps.store(&table, std::memory_order_release);
  return table;
}

// ToggledLevel from the table for the DCs of the coefficient range.
inline ToggledSteps::Level LevelOf(const ToggledSteps &s, int dc) {
  const unsigned i = static_cast<unsigned>(dc + 2048);
  if (__builtin_expect(i < 4096, 1)) return s.level[i];
  int q = 0, place = 0;
  const bool ok = ToggledLevel(s, dc, &q, &place);
  return {static_cast<int16_t>(q), static_cast<uint8_t>(place), ok};
}

// Such blocks where the steps do not apply or the table is not made yet:
// the transform's rows, put or added.
template <bool kPut>
__attribute__((noinline)) void DcToggledRows(int dc, uint8_t *dst, ptrdiff_t stride) {
  Steps();
  __m128i x[8];
  DcToggled(dc, x);
  if (kPut) {
    PutRows(x, dst, stride);
  } else {
    AddRows(x, dst, stride);
  }
}

}  // namespace

void IdctPutSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  StoreOne<true>(TransformOne, block, rows, dst, stride);
}

void IdctAddSse2(int16_t *block, unsigned rows, uint8_t *dst, ptrdiff_t stride) {
  StoreOne<false>(TransformOne, block, rows, dst, stride);
}

void PutDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  const ToggledSteps *table = ReadySteps.load(std::memory_order_acquire);
  if (__builtin_expect(!table, 0)) return DcToggledRows<true>(dc, dst, stride);
  const ToggledSteps &s = *table;
  const ToggledSteps::Level e = LevelOf(s, dc);
  const int q = e.final_p;
  if (e.ok && q + 128 >= 1 && q + 128 <= 254) {
    // Samples q + 128 and a step: no saturation on either side.
    const __m128i base = _mm_set1_epi8(static_cast<char>(q + 128));
    const int8_t *step = s.step[e.place];
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, dst += 2 * stride)
      StoreRows(dst, stride, _mm_add_epi8(base, _mm_load_si128(reinterpret_cast<const __m128i *>(step + 8 * r))));
    return;
  }
  DcToggledRows<true>(dc, dst, stride);
}

void AddDcToggledSse2(int dc, uint8_t *dst, ptrdiff_t stride) {
  const ToggledSteps *table = ReadySteps.load(std::memory_order_acquire);
  if (__builtin_expect(!table, 0)) return DcToggledRows<false>(dc, dst, stride);
  const ToggledSteps &s = *table;
  const ToggledSteps::Level e = LevelOf(s, dc);
  const int q = e.final_p;
  if (e.ok) {
    // The residual q and a step, added to the prediction with saturation.
    const __m128i base = _mm_set1_epi16(static_cast<int16_t>(q)), zero = _mm_setzero_si128();
    const int8_t *step = s.step[e.place];
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, dst += 2 * stride) {
      const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(step + 8 * r));
      const __m128i sign = _mm_cmpgt_epi8(zero, s);
      const __m128i r0 = _mm_add_epi16(base, _mm_unpacklo_epi8(s, sign));
      const __m128i r1 = _mm_add_epi16(base, _mm_unpackhi_epi8(s, sign));
      const __m128i p0 = _mm_unpacklo_epi8(LoadRow(dst), zero);
      const __m128i p1 = _mm_unpacklo_epi8(LoadRow(dst + stride), zero);
      StoreRows(dst, stride, _mm_packus_epi16(_mm_adds_epi16(r0, p0), _mm_adds_epi16(r1, p1)));
    }
    return;
  }
  DcToggledRows<false>(dc, dst, stride);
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

namespace {

// The blocks of the DC alone or with the toggled last coefficient, straight
// from the DC (most blocks of light content).
template <bool kPut>
void DcSse2(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  const int dc = block[0];
  block[0] = block[63] = 0;
  (kPut ? PutDcSse2 : AddDcSse2)(dc, dst, stride);
}

template <bool kPut>
void ToggledSse2(int16_t *block, unsigned, uint8_t *dst, ptrdiff_t stride) {
  const int dc = block[0];
  block[0] = block[63] = 0;
  (kPut ? PutDcToggledSse2 : AddDcToggledSse2)(dc, dst, stride);
}

}  // namespace

void Sse2Fill(BlockTable *t) {
  t->layout = LAYOUT_MMX;
  t->uses_mmx = false;  // 128-bit registers only: the MMX state stays untouched
  t->dc[0] = &DcSse2<false>;
  t->dc[1] = &DcSse2<true>;
  t->toggled[0] = &ToggledSse2<false>;
  t->toggled[1] = &ToggledSse2<true>;
  t->whole[0] = &IdctAddSse2;
  t->whole[1] = &IdctPutSse2;
}

}  // namespace mpegidct
