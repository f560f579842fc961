// Slice and macroblock decoding: variable-length codes, inverse
// quantisation, motion-vector reconstruction, prediction and the residual.
//
// Bits are read through a local 64-bit window over VideoBits' buffer that
// never reads at or past its end (bytes there read as zeros); the cursor is
// written back to VideoBits whenever the start-code search takes over.
// Every prediction reads inside its reference plane: a vector that points
// outside moves the reference rectangle to the nearest position inside.
#include "mpeg_slice.h"

#include <cstring>

#include "bit_reader.h"
#include "mpeg_idct.h"
#include "mpeg_motion.h"
#include "mpeg_vlc.h"
#include "scan_tables.h"
#include "start_codes.h"
#include "stream_state.h"

namespace mpegslice {

trace::Counter MacroblocksDecoded;
trace::Counter SliceErrors;
trace::Counter SkippedInRuns;

namespace {

using mpegvlc::kMbBackward;
using mpegvlc::kMbForward;
using mpegvlc::kMbIntra;
using mpegvlc::kMbPattern;
using mpegvlc::kMbQuant;

// ---- Bit window -----------------------------------------------------------

// Longest block: 64 escaped coefficients of 28 bits and the end of block.
constexpr size_t kLongestBlockBytes = 232;

struct Bits {
  const uint8_t *start;  // the byte VideoBits stood on
  size_t size;           // bytes from start to the end of the data
  // The bits from the cursor on, left-aligned in a register: left of them
  // are valid (49 to 63 between reads), the bits after them are zero, and
  // next is the byte that follows them. Each read takes in as many whole
  // bytes from next as fit, without a branch, so a read waits only for the
  // one before it, not for a load of the data.
  uint64_t w;
  int left;
  const uint8_t *next;
  // The last address from which 8 bytes lie inside the data (0 for fewer
  // than 8): the end checks compare a pointer with it, not an offset from
  // start with the size.
  uintptr_t last_whole;
  // The same for a whole block (kLongestBlockBytes from next on, and the 8
  // a load reads), so that the block's check is one compare.
  uintptr_t last_block;

  void Begin(const BitReader &r) {
    start = r.ptr;
    size = r.BytesLeft();
    last_whole = size >= 8 ? reinterpret_cast<uintptr_t>(start) + (size - 8) : 0;
    last_block =
        size >= 8 + kLongestBlockBytes ? reinterpret_cast<uintptr_t>(start) + (size - 8 - kLongestBlockBytes) : 0;
    SetPos(r.ConsumedBitsOfByte());
  }
  // Bits consumed from start.
  uint64_t Pos() const { return static_cast<uint64_t>(next - start) * 8 - static_cast<unsigned>(left); }
  // Moves the cursor to bit of the data: seven bytes from there, so that
  // fewer than 64 bits are valid.
  void SetPos(uint64_t bit) {
    const uint8_t *at = start + (bit >> 3);
    w = (Load(at) & ~uint64_t{0xFF}) << (bit & 7);
    left = 56 - static_cast<int>(bit & 7);
    next = at + 7;
  }
  // The 8 bytes from p on, big-endian; bytes at or past the end read as zeros.
  uint64_t Load(const uint8_t *p) const {
    uint64_t v;
    if (__builtin_expect(reinterpret_cast<uintptr_t>(p) <= last_whole, 1)) {
      std::memcpy(&v, p, 8);
      return __builtin_bswap64(v);
    }
    const size_t at = static_cast<size_t>(p - start);
    v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (at + i < size ? start[at + i] : 0);
    return v;
  }
  // The same without the end check, where the caller knows 8 bytes are there.
  static uint64_t LoadInside(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  // Fills the register up to 56 to 63 valid bits; left must be below 64.
  template <bool kInside = false>
  static void Refill(uint64_t &bits, int &valid, const uint8_t *&from, const Bits &b) {
    bits |= (kInside ? LoadInside(from) : b.Load(from)) >> valid;
    // The whole bytes that fit, (63 - valid) / 8, as one xor and a shift
    // (valid is 0..63): no constant held in a register for the subtraction
    // and no sign extension of the result.
    from += static_cast<unsigned>(valid ^ 63) >> 3;
    valid |= 56;
  }
  // The 64 bits from the cursor on, left-aligned (at least 49 valid).
  uint64_t Window() const { return w; }
  // True when the longest block (and the 8 bytes a load reads) is there.
  bool RoomForBlock() const { return reinterpret_cast<uintptr_t>(next) <= last_block; }
  uint32_t Show(int n) const { return static_cast<uint32_t>(w >> (64 - n)); }  // n = 1..32
  void Skip(int n) {                                                           // n = 1..32
    w <<= n;
    left -= n;
    Refill(w, left, next, *this);
  }
  uint32_t Get(int n) {
    const uint32_t v = Show(n);
    Skip(n);
    return v;
  }
  uint32_t Get1() { return Get(1); }
  // The same without the refill, for the address increment and the fields
  // at the head of a macroblock: they follow a read that left at least 56
  // bits valid and take 25 at most (11 and 14), so every read up to the
  // next refill still finds its bits (a motion code's 20, the DC's 21 and
  // the coded block pattern's 9).
  void SkipHead(int n) {
    w <<= n;
    left -= n;
  }
  uint32_t GetHead(int n) {
    const uint32_t v = Show(n);
    SkipHead(n);
    return v;
  }
  // True once reading has gone past the end of the data.
  bool Overrun() const { return Pos() > static_cast<uint64_t>(size) * 8; }
  void WriteBack(BitReader &r) const {
    uint64_t bits = Pos();
    const uint64_t limit = static_cast<uint64_t>(size) * 8;
    if (bits > limit) bits = limit;
    r.ptr = start + bits / 8;
    const unsigned used = static_cast<unsigned>(bits & 7);
    r.bit_offset = static_cast<BYTE>(used);
    r.bits_left = used ? 8 - used : 0;
  }
};

// ---- Per-picture setup ----------------------------------------------------

struct PictureSetup;
struct SliceState;
struct MotionState;
struct ShortMotion;
struct Weights;

// A reference plane seen as a frame or as one of its fields.
struct Grid {
  ptrdiff_t offset;  // of the grid's first sample in the plane
  ptrdiff_t stride;
  int width, height;
};

struct PictureSetup {
  const Frame *frame;
  Grid grids[3][2];  // [frame, top field, bottom field][luma, chroma]
  const mpegidct::BlockTable *blocks;
  const mpegmc::PredictTable *mc;
  const BYTE *scan;             // scan position -> block position
  const int32_t *intra_matrix;  // in block layout
  const int32_t *non_intra_matrix;
  bool mpeg2;
  int type;       // PICTURE_TYPE_*
  int structure;  // PICTURE_*
  bool field_picture;
  int parity;  // 0 top / frame, 1 bottom field
  bool second_field;
  bool frame_pred_frame_dct;
  bool concealment;
  bool intra_vlc;
  bool q_scale_type;
  bool top_field_first;
  int dc_shift;                           // 3 - intra_dc_precision
  int r_size[2][2];                       // [s][t]: f_code - 1, the residual bits of a motion code
  const ShortMotion *motion_codes[2][2];  // the rows of ShortMotions for them
  bool full_pel[2];                       // MPEG-1
  int mb_width, mb_rows;                  // macroblock rows of this picture
  int luma_step, chroma_step;             // row steps of the target (doubled for fields)
  bool mmx_section;                       // the kernels use MMX registers
  bool femms;                             // and end their sections with femms
  // The prediction of a macroblock (Predict) for the picture's structure,
  // and whether it asks for the next macroblock's lines (PrefetchNext).
  void (*predict)(const PictureSetup &, const MotionState &, int, int, uint8_t *const[3]);
  bool prefetch_target;   // the macroblock loop asks for the target's lines ahead (PrefetchTarget)
  bool read_motion_type;  // macroblocks with motion send frame_motion_type / field_motion_type
  int field_dct_flags;    // macroblock types that send dct_type: intra and coded ones of frame pictures, or none
  // The blocks' targets by dct_type (0 frame, 1 field): the row step of
  // each of the six blocks, and how far blocks 2 and 3 lie below 0 and 1.
  ptrdiff_t block_step[2][6];
  ptrdiff_t block_lower[2];
  // By grid and by the height of a part (0 8, 1 16 luma rows): the last
  // luma position at which a 16-wide part lies inside the grid along with
  // its chroma, x -1 where the chroma grid is not half the luma one (no
  // part is inside by that test then).
  struct Room {
    int x, y;
  } room[3][2];
  // Frame pictures: how far each plane of the forward and the backward
  // reference lies from the target's (they share the strides), so that a
  // macroblock's reference rectangle is its target moved by the vector.
  uintptr_t from_target[2][3];
};

// The picture kinds the macroblock loop is compiled for, so that the tests
// on the coding type and the structure fold away in the common ones:
// kType a PICTURE_TYPE_* or 0 (read from the setup, for D pictures), and
// kField 0 frame, 1 field pictures or -1 (read from the setup).
template <int kType>
inline bool TypeIs(const PictureSetup &ps, int type) {
  return kType ? kType == type : ps.type == type;
}
template <int kField>
inline bool FieldPicture(const PictureSetup &ps) {
  return kField < 0 ? ps.field_picture : kField != 0;
}
// kPrefetch: whether the picture asks for lines ahead (Prefetches), 0 or 1
// for the frame pictures' loops, -1 read from the setup.
template <int kPrefetch>
inline bool PrefetchesAhead(const PictureSetup &ps) {
  return kPrefetch < 0 ? ps.prefetch_target : kPrefetch != 0;
}

// Motion state of a slice.
struct MotionState {
  int pmv[2][2][2];        // [r][s][t]
  int field_select[2][2];  // [r][s]
  int motion_type;         // frame: 1 field, 2 frame, 3 dual prime; field: 1 field, 2 16x8, 3 dual prime
  int flags;               // macroblock type of the last macroblock
  int dmv[2];
  int vectors[2][2][2];  // reconstructed vectors [r][s][t] of the last macroblock
};

enum { kMotionField = 1, kMotionFrame = 2, kMotion16x8 = 2, kMotionDualPrime = 3 };

struct SliceState {
  int dc_pred[3];
  int quantiser_scale;
  MotionState m;
};

struct Error {};  // thrown inside a slice to abandon it

// The code tables, built once at a fixed address in this file: their
// lookups then take the table's address as a constant, which saves the
// loads of the tables' place at every block and keeps no register for it.
mpegvlc::Tables Vlc;

[[noreturn]] void Fail() { throw Error(); }

// ---- Variable-length codes --------------------------------------------------

// A motion delta from the window w (11 + 1 + 8 bits at most) with r
// residual bits: the code, its sign and residual from the one window, and
// the delta from them without a branch on their values (a zero code has
// neither). *used: the bits it takes, 0 for no valid code.
inline int DecodeMotion(uint64_t w, const mpegvlc::Tables &vlc, int r, int *used) {
  const mpegvlc::VlcEntry e = vlc.motion_code[w >> 53];
  const int code = e.value;
  const uint64_t after = w << e.length;
  const int negative = static_cast<int>(after >> 63);
  const int residual = static_cast<int>(((after << 1) >> 1) >> (63 - r));  // r bits, none for r = 0
  const int magnitude = static_cast<int>(static_cast<unsigned>(code - 1) << r) + residual + 1;  // unused for code 0
  const int delta = negative ? -magnitude : magnitude;
  *used = e.length ? e.length + ((1 + r) & -static_cast<int>(code != 0)) : 0;
  return code ? delta : 0;
}

// The deltas of the motion codes of up to kShortMotionBits bits with their
// sign and residual, by residual size and those bits: one lookup for the
// common short ones; length 0 leaves the rest to DecodeMotion.
constexpr int kShortMotionBits = 9;
struct ShortMotion {
  int16_t delta;
  uint8_t length;
};
ShortMotion ShortMotions[9][1 << kShortMotionBits];

void BuildTables() {
  static const bool built = [] {
    mpegvlc::Build(&Vlc);
    for (int r = 0; r < 9; ++r)
      for (int i = 0; i < 1 << kShortMotionBits; ++i) {
        int used;
        const int delta = DecodeMotion(static_cast<uint64_t>(i) << (64 - kShortMotionBits), Vlc, r, &used);
        const bool fits = used != 0 && used <= kShortMotionBits;
        ShortMotions[r][i] = {static_cast<int16_t>(fits ? delta : 0), static_cast<uint8_t>(fits ? used : 0)};
      }
    return true;
  }();
  (void)built;
}

// A motion delta with f_code_minus1 residual bits (codes: ShortMotions'
// row for them). kRefill false: no refill after it, where the caller knows
// that the next read still finds its bits (a delta takes 20 bits at most).
template <bool kRefill = true>
__attribute__((always_inline)) inline int MotionDelta(Bits &b, const ShortMotion *codes, int f_code_minus1) {
  const uint64_t w = b.Window();  // 11 + 1 + 8 bits at most
  const ShortMotion s = codes[w >> (64 - kShortMotionBits)];
  if (__builtin_expect(s.length != 0, 1)) {
    kRefill ? b.Skip(s.length) : b.SkipHead(s.length);
    return s.delta;
  }
  int used;
  const int delta = DecodeMotion(w, Vlc, f_code_minus1, &used);
  if (!used) Fail();
  kRefill ? b.Skip(used) : b.SkipHead(used);
  return delta;
}

inline int DualPrimeDelta(Bits &b) {
  if (!b.Get1()) return 0;
  return b.Get1() ? -1 : 1;
}

// Reconstructs one component: prediction + delta wrapped into the range
// -16f..16f - 1 (f = 2^r_size), which is its low 5 + r_size bits taken as
// a signed number. The standard wraps by one range (32f) at most; that is
// the same because the sum never lies farther out: a delta is at most 16f
// away and a predictor at most 32f (a field vector doubled for the frame).
inline int Reconstruct(int prediction, int delta, int r_size) {
  const int shift = 27 - r_size;
  return static_cast<int>(static_cast<uint32_t>(prediction + delta) << shift) >> shift;
}

// ---- Blocks -----------------------------------------------------------------

inline int Saturate(int v) { return v < -2048 ? -2048 : v > 2047 ? 2047 : v; }
// The same behind a branch, for the long codes, the escapes and the intra
// DC: their levels seldom saturate, and one compare of the offset level
// costs fewer instructions than the two selects.
inline int SaturateSeldom(int v) {
  if (__builtin_expect(static_cast<unsigned>(v + 2048) > 4095u, 0)) return v < 0 ? -2048 : 2047;
  return v;
}

// By scan index: the weight of a level (the matrix entry at its position
// times the quantiser scale, for the scale in use) and the position. One
// table serves the coefficient loop for both, so that it keeps one pointer.
struct ScanWeights {
  int32_t weight[64];
  BYTE position[64];
  // By the scan index of a block's last coefficient and whether mismatch
  // control changed the last position: what DecodeCoefficients returns, the
  // rows of the positions up to there (both layouts keep rows), with bit 7
  // for the toggle; at index 0, 0 for the first coefficient alone and
  // kRowsDcAndToggled with the toggle. One load in place of the choices.
  uint16_t rows_upto[64][2];
  int32_t matrix[64];  // the matrix entry at the position
  int scale = -1;      // the scale the weights hold
  // Whether a short code's level may saturate at the scale: the largest
  // value of the tables times the largest weight.
  bool saturates = true;
  // MPEG-1: whether no level dequantises to 0 at the scale (the smallest
  // value times the smallest weight), so that the odd form of every level
  // comes straight from the shift (OddLevel).
  bool never_zero = false;
  // The scale when it leaves no short code's level to saturate (MPEG-1:
  // and none to dequantise to 0), else -1: one compare per block finds both
  // the weights and the loop without the clamp.
  int quick_scale = -1;

  // The positions and matrix entries of the picture's scan and matrix.
  void Start(const BYTE *scan, const int32_t *m) {
    unsigned rows = 0;
    for (int i = 0; i < 64; ++i) {
      position[i] = scan[i];
      rows |= 1u << (scan[i] >> 3);
      rows_upto[i][0] = static_cast<uint16_t>(i ? rows : 0);
      rows_upto[i][1] = static_cast<uint16_t>(i ? rows | 0x80 : mpegidct::kRowsDcAndToggled);
      matrix[i] = m[scan[i]];
    }
    scale = -1;
    quick_scale = -1;
  }
};
struct Weights {
  ScanWeights intra, non_intra;
};

// Bits of the fraction the dequantised levels drop.
template <bool kMpeg2, bool kIntra>
constexpr int kDequantShift = kMpeg2 ? (kIntra ? 4 : 5) : (kIntra ? 3 : 4);

// The dequantised, saturated level, from the signed table value of a level
// (+-m for intra blocks, +-(2m + 1) for non-intra ones), at weight wq; bias
// is 2^kDequantShift - 1 for a negative value, else 0, so that the shift
// truncates toward zero. kSaturate false: the caller knows the level stays
// inside -2047..2047; kSeldom: saturated behind a branch (SaturateSeldom).
template <bool kMpeg2, bool kIntra, bool kSaturate = true, bool kSeldom = false>
inline int Dequantise(int value, int bias, int wq) {
  constexpr int kShift = kDequantShift<kMpeg2, kIntra>;
  if (kMpeg2) {
    const int v = (value * wq + bias) >> kShift;
    return kSaturate ? kSeldom ? SaturateSeldom(v) : Saturate(v) : v;
  }
  // MPEG-1: odd magnitudes, at most 2047 (2048 for a negative level).
  const int sign = value >> 31;
  int v = (((value ^ sign) - sign) * wq) >> kShift;
  v = v ? (v - 1) | 1 : 0;
  v = v < 2047 - sign ? v : 2047 - sign;
  return (v ^ sign) - sign;
}

// The bias of OddLevel: -2^kShift for a positive value, 2^kShift - 1 for a
// negative one, from the value's top bits in a coefficient entry (all ones
// for a negative value).
template <bool kIntra>
inline int OddBias(uint32_t entry) {
  constexpr int kShift = kDequantShift<false, kIntra>;
  return static_cast<int>(entry >> (31 - kShift)) - (1 << kShift);
}

// MPEG-1's dequantised level where it cannot be 0 (magnitude times weight
// at least 2^kShift): with d = magnitude * wq >> kShift, a positive value
// gives (d - 1) | 1 as (value * wq - 2^kShift) >> kShift | 1, and a
// negative one -((d - 1) | 1) as (value * wq + 2^kShift - 1) >> kShift | 1
// (the shift gives -d, and -d | 1 is -d for odd d, -(d - 1) for even d).
// Saturated to -2048..2047 unless the caller knows the level stays inside.
template <bool kIntra, bool kSaturate>
inline int OddLevel(int value, int bias, int wq) {
  const int v = ((value * wq + bias) >> kDequantShift<false, kIntra>) | 1;
  return kSaturate ? Saturate(v) : v;
}

// Decodes the AC (intra) or all (non-intra) coefficients of a block into
// blk, which holds zeros and, for intra blocks, the DC; index is the scan
// index of the last coefficient so far (0 intra, -1 non-intra) and parity
// the low bit of their sum. Values saturate to -2048..2047; MPEG-2 blocks
// get mismatch control. Returns the rows that may hold coefficients (bit r
// for row r: every row up to the last coefficient's scan index), 0 when no
// coefficient but the first was coded and none was changed by mismatch
// control, or kRowsDcAndToggled (mpeg_idct.h) when mismatch control
// changed the last one. kInside: the whole block lies inside the data, so
// windows need no end check. kSaturate false: no short code's level can
// saturate (escapes and long codes are saturated all the same). kNeverZero
// (MPEG-1): no short code's level dequantises to 0, so OddLevel gives them.
template <bool kMpeg2, bool kIntra, bool kInside, bool kSaturate, bool kNeverZero = false>
__attribute__((always_inline)) inline unsigned DecodeCoefficients(Bits &b, const mpegvlc::CoefPair *table,
                                                                  const mpegvlc::CoefEntry *long_table,
                                                                  const ScanWeights *wq, int16_t *blk, int first_index,
                                                                  int parity) {
  using mpegvlc::CoefPair;
  constexpr int kIndexShift = 64 - mpegvlc::kCoefBits;
  constexpr int kShift = kDequantShift<kMpeg2, kIntra>;
  // Mismatch control: the low bit of the sum of the coefficients so far
  // (the low bit of a level and of its magnitude are the same).
  uint32_t sum_bits = static_cast<uint32_t>(parity);
  // The cursor's register, in registers: left of its bits are valid, at
  // least 11 (a lookup's bits) at every code; it is filled up again once
  // fewer remain, and before a long code or an escape (28 bits at most)
  // when fewer than those remain. Filling up at 11 rather than 28 fills up
  // about a third less often.
  uint64_t w = b.w;
  int left = b.left;
  const uint8_t *next = b.next;
  intptr_t index = first_index;
  asm("" : "+r"(blk));
  // The table's address in a register of its own as well: the compiler
  // otherwise forms it anew (a lea) before every lookup.
  asm("" : "+r"(table));
  // A non-intra block's first code has a table of its own, which differs
  // from the non-intra one only where the bits begin with 1 ("1s" in place
  // of the end of block and of 11s); it lies just before the non-intra
  // table, and the first lookup reads the non-intra entries where the bits
  // begin with 0, so that the copy of those stays out of the cache: with
  // the index's top bit flipped, less half a table, the bits that begin
  // with 1 fall on the first code's table and those that begin with 0 on
  // the non-intra one (one xor; the offset goes into the load's address).
  const uint64_t first = w >> kIndexShift;
  constexpr intptr_t kHalf = intptr_t{1} << (mpegvlc::kCoefBits - 1);
  CoefPair pair = table[kIntra ? static_cast<intptr_t>(first) : static_cast<intptr_t>(first ^ kHalf) - kHalf];
  // An intra block of the DC alone ends at once (its own branch, which
  // predicts far better than the loop's).
  if (kIntra && mpegvlc::CoefAdvance(mpegvlc::PairFirst(pair)) == mpegvlc::kCoefEndOfBlock) {
    b.w <<= mpegvlc::CoefLength(mpegvlc::PairFirst(pair));
    b.left -= mpegvlc::CoefLength(mpegvlc::PairFirst(pair));
    Bits::Refill<kInside>(b.w, b.left, b.next, b);
    if (kMpeg2 && !(sum_bits & 1)) {
      blk[63] = static_cast<int16_t>(blk[63] ^ 1);
      return mpegidct::kRowsDcAndToggled;
    }
    return 0;
  }
  for (;;) {
    // Keeps the cursor's register in a register through the loop (the
    // compiler otherwise tends to leave it in the slice's reader in memory,
    // which puts a store and a load on every code's path). The count needs
    // no such hold, and holding it as well made the compiler copy both
    // registers back and forth at every code.
    asm("" : "+r"(w));
    const mpegvlc::CoefEntry e = mpegvlc::PairFirst(pair);
    if (__builtin_expect(!mpegvlc::CoefSpecial(e), 1)) {
      // A coefficient code, or the end of block, which moves the index past
      // the block: the one branch that leaves the loop is the index check.
      // The shift takes the length (of both codes) from the entry's low
      // byte as it stands.
      w <<= mpegvlc::CoefLength(e);
      left -= mpegvlc::CoefLength(e);
      // The advance taken from the 64-bit entry, which the compiler
      // extends once (from the 32-bit field it extended it twice).
      index += static_cast<intptr_t>((pair >> 8) & 0xFF);
      if (__builtin_expect(index > 63, 0)) {
        // A run past the block ends below the end of block's index (which
        // no block begins with: the first non-intra code is no end).
        if (index < mpegvlc::kCoefEndOfBlock) goto fail;
        index -= mpegvlc::kCoefEndOfBlock;
        break;
      }
      // The value's top bits are its sign: all ones for a negative one.
      auto level = [&](int value, uint32_t top, intptr_t at) __attribute__((always_inline)) {
        if (!kMpeg2 && kNeverZero) return OddLevel<kIntra, kSaturate>(value, OddBias<kIntra>(top), wq->weight[at]);
        return Dequantise<kMpeg2, kIntra, kSaturate>(value, static_cast<int>(top >> (32 - kShift)), wq->weight[at]);
      };
      const int v = level(mpegvlc::CoefValue(e), e, index);
      sum_bits ^= static_cast<uint32_t>(v);
      // The second code of the entry, if any (none: it advances by 0 and
      // its level, 0, goes where the first one's then goes over it).
      const intptr_t second = index + mpegvlc::PairAdvance(pair);
      if (__builtin_expect(second > 63, 0)) {
        blk[wq->position[index]] = static_cast<int16_t>(v);
        if (second < mpegvlc::kCoefEndOfBlock) goto fail;
        break;
      }
      const int v2 = level(mpegvlc::PairValue(pair), static_cast<uint32_t>(pair >> 32), second);
      sum_bits ^= static_cast<uint32_t>(v2);
      blk[wq->position[second]] = static_cast<int16_t>(v2);
      blk[wq->position[index]] = static_cast<int16_t>(v);
      index = second;
    } else if (__builtin_expect(left < 28, 0)) {
      // The long codes and escapes take up to 28 bits: filled up first, and
      // the same bits looked up again.
      goto refill;
    } else if (mpegvlc::CoefAdvance(e) == mpegvlc::kCoefLong) {
      // A code of 12 bits and more, from the bits after its seven zeros: an
      // entry like a short code's, saturated all the same.
      // (The window begins with the seven zeros, so no mask is needed.)
      const mpegvlc::CoefEntry l = long_table[w >> (64 - 7 - mpegvlc::kCoefLongBits)];
      if (__builtin_expect(mpegvlc::CoefSpecial(l), 0)) goto fail;
      w <<= mpegvlc::CoefLength(l);
      left -= mpegvlc::CoefLength(l);
      index += static_cast<intptr_t>((uint64_t{l} >> 8) & 0xFF);  // CoefAdvance, extended once
      if (__builtin_expect(index > 63, 0)) goto fail;
      const int v = Dequantise<kMpeg2, kIntra, true, true>(mpegvlc::CoefValue(l), static_cast<int>(l >> (32 - kShift)),
                                                           wq->weight[index]);
      sum_bits ^= static_cast<uint32_t>(v);
      blk[wq->position[index]] = static_cast<int16_t>(v);
    } else if (mpegvlc::CoefAdvance(e) == mpegvlc::kCoefEscape) {
      const int run = static_cast<int>((w >> 52) & 63);
      int level;
      if (kMpeg2) {
        level = static_cast<int>(static_cast<int64_t>(w << 12) >> 52);  // 12 bits, signed
        w <<= 24;
        left -= 24;
        if (__builtin_expect((level & 2047) == 0, 0)) goto fail;  // 0 or -2048: no level
      } else {
        int v = static_cast<int>((w >> 44) & 0xFF);
        const int next = static_cast<int>((w >> 36) & 0xFF);
        int used = 20;
        if (v == 0) {
          v = next;
          used = 28;
        } else if (v == 128) {
          v = next - 256;
          used = 28;
        } else if (v > 128) {
          v -= 256;
        }
        w <<= used;
        left -= used;
        if (v == 0) goto fail;
        level = v;
      }
      index += run + 1;
      if (__builtin_expect(index > 63, 0)) goto fail;
      // The table's form of the value: the level, or 2 level + 1 with the
      // level's sign (2 level - 1 for a negative one).
      const int sign = level >> 31;  // -1 for a negative level, else 0
      const int value = kIntra ? level : 2 * level + 1 + 2 * sign;
      const int v = Dequantise<kMpeg2, kIntra, true, true>(value, sign & ((1 << kShift) - 1), wq->weight[index]);
      sum_bits ^= static_cast<uint32_t>(v);
      blk[wq->position[index]] = static_cast<int16_t>(v);
    } else {
      goto fail;
    }
    // A short lookup takes 11 bits at most; the long codes and escapes make
    // sure of their own.
    if (left < mpegvlc::kCoefBits) {
    refill:
      Bits::Refill<kInside>(w, left, next, b);
    }
    pair = table[w >> kIndexShift];
  }
  Bits::Refill<kInside>(w, left, next, b);
  b.w = w;
  b.left = left;
  b.next = next;
  {
    // Mismatch control and the rows without a branch on the block's values.
    const unsigned toggle = kMpeg2 ? ~sum_bits & 1 : 0;
    blk[63] = static_cast<int16_t>(blk[63] ^ static_cast<int>(toggle));
    return wq->rows_upto[index][toggle];
  }
fail:
  // The cursor stays where the faulty code was found or ended, as read.
  b.w = w;
  b.left = left;
  b.next = next;
  Fail();
}

// The weights of the current quantiser scale for intra or non-intra blocks;
// quick: whether the scale is their quick_scale.
template <bool kMpeg2, bool kIntra>
inline const ScanWeights *WeightsFor(Weights &w, int qs, const mpegvlc::Tables &vlc, bool *quick) {
  ScanWeights &out = kIntra ? w.intra : w.non_intra;
  *quick = true;
  if (__builtin_expect(out.quick_scale == qs, 1)) return &out;
  *quick = false;
  if (out.scale != qs) {
    int32_t largest = 0, smallest = INT32_MAX;
    for (int i = 0; i < 64; ++i) {
      out.weight[i] = out.matrix[i] * qs;
      largest = out.weight[i] > largest ? out.weight[i] : largest;
      smallest = out.weight[i] < smallest ? out.weight[i] : smallest;
    }
    out.scale = qs;
    constexpr int kShift = kDequantShift<kMpeg2, kIntra>;
    const int value = kIntra ? vlc.coef_max_intra : vlc.coef_max_non_intra;
    out.saturates = ((value * largest) >> kShift) > 2047;
    // The smallest value: level 1, as 1 (intra) or 3 (non-intra).
    out.never_zero = (kIntra ? 1 : 3) * smallest >= 1 << kShift;
    out.quick_scale = !out.saturates && (kMpeg2 || out.never_zero) ? qs : -1;
    *quick = out.quick_scale == qs;
  }
  return &out;
}

// dct_dc_size and the differential from the window w (10 + 11 bits at
// most), without a branch on their values.
__attribute__((always_inline)) inline mpegvlc::DcShort DcFromSizeCode(uint64_t w, bool chroma) {
  const mpegvlc::VlcEntry e = Vlc.dc_size[chroma][w >> 54];
  if (!e.length) Fail();
  const int size = e.value;
  const int bits = static_cast<int>(((w << e.length) >> 1) >> (63 - size));  // size bits, none for size 0
  return {static_cast<int16_t>(mpegvlc::DcDifferential(bits, size)), static_cast<uint8_t>(e.length + size)};
}
// The same out of line, for the codes that dc_short leaves out (rare).
__attribute__((noinline)) mpegvlc::DcShort LongDc(uint64_t w, bool chroma) { return DcFromSizeCode(w, chroma); }

// Decodes one block's coefficients into blk (cleared), dequantised: the
// rows that hold coefficients, or 0 for a block of the DC alone. kShortDc:
// the DC through dc_short, for I pictures, where every block has one (in the
// other pictures' slice loops the extra branch cost the coefficient loop
// more registers than the few intra blocks there gained).
template <bool kMpeg2, bool kIntra, bool kShortDc = false>
__attribute__((always_inline)) inline unsigned DecodeBlock(Bits &b, const PictureSetup &ps, SliceState &st, Weights &w,
                                                           int16_t *blk, int comp) {
  const mpegvlc::Tables &vlc = Vlc;
  bool quick;
  const ScanWeights *wq = WeightsFor<kMpeg2, kIntra>(w, st.quantiser_scale, vlc, &quick);
  const mpegvlc::CoefPair *table;
  const mpegvlc::CoefEntry *long_table;
  int index = -1, parity = 0;
  if (kIntra) {
    // dct_dc_size and the differential from one window: with kShortDc most
    // in one lookup of both.
    const uint64_t w = b.Window();
    mpegvlc::DcShort s;
    if (kShortDc) {
      s = vlc.dc_short[comp != 0][w >> (64 - mpegvlc::kDcShortBits)];
      if (__builtin_expect(s.length == 0, 0)) s = LongDc(w, comp != 0);
    } else {
      s = DcFromSizeCode(w, comp != 0);
    }
    b.Skip(s.length);
    st.dc_pred[comp] += s.diff;
    const int dc = SaturateSeldom(st.dc_pred[comp] * (1 << ps.dc_shift));  // only a damaged stream saturates
    blk[0] = static_cast<int16_t>(dc);
    if (!kShortDc && ps.type == PICTURE_TYPE_D) return 0;  // D pictures carry the DC alone (kShortDc: I pictures)
    table = vlc.coef_pair[ps.intra_vlc ? mpegvlc::kCoefIntraB15 : mpegvlc::kCoefIntraB14];
    long_table = vlc.coef_long[ps.intra_vlc ? mpegvlc::kCoefIntraB15 : mpegvlc::kCoefIntraB14];
    index = 0;
    parity = dc;
  } else {
    static_assert(mpegvlc::kCoefNonIntraFirst + 1 == mpegvlc::kCoefNonIntra, "the first code's table comes before");
    table = vlc.coef_pair[mpegvlc::kCoefNonIntra];
    long_table = vlc.coef_long[mpegvlc::kCoefNonIntra];
  }
  if (!kMpeg2) {
    // Inside the data with levels that cannot be 0, with or without the
    // clamp, and the careful loop for the rest. (More loops in the slice
    // function left the compiler too few registers for the cursor.)
    if (b.RoomForBlock() && (quick || wq->never_zero)) {
      if (!quick && wq->saturates)
        return DecodeCoefficients<false, kIntra, true, true, true>(b, table, long_table, wq, blk, index, parity);
      return DecodeCoefficients<false, kIntra, true, false, true>(b, table, long_table, wq, blk, index, parity);
    }
    return DecodeCoefficients<false, kIntra, false, true>(b, table, long_table, wq, blk, index, parity);
  }
  if (!b.RoomForBlock())
    return DecodeCoefficients<kMpeg2, kIntra, false, true>(b, table, long_table, wq, blk, index, parity);
  if (!quick && wq->saturates)
    return DecodeCoefficients<kMpeg2, kIntra, true, true>(b, table, long_table, wq, blk, index, parity);
  return DecodeCoefficients<kMpeg2, kIntra, true, false>(b, table, long_table, wq, blk, index, parity);
}

// ---- Prediction -------------------------------------------------------------

// Position of one prediction rectangle of w x h samples in a reference
// grid (a frame or one field of a plane) of width x height, for the block at
// (x, y) and the vector (mvx, mvy) in half samples: the offset of its first
// sample and the half-sample kind (bit 0 horizontal, bit 1 vertical). A
// rectangle outside the grid moves to the nearest position inside it; false
// when the grid is smaller than the rectangle (nothing is predicted).
// kWhole: false as well when the rectangle would have to move.
template <bool kWhole = false>
inline bool PlaceRect(const Grid &g, int x, int y, int mvx, int mvy, int w, int h, ptrdiff_t *offset, int *half) {
  const int hx = mvx & 1, hy = mvy & 1;
  int ix = x + (mvx >> 1), iy = y + (mvy >> 1);
  const int max_x = g.width - w - hx, max_y = g.height - h - hy;
  if ((ix | iy | (max_x - ix) | (max_y - iy)) < 0) {
    if (kWhole || max_x < 0 || max_y < 0) return false;
    ix = ix < 0 ? 0 : ix > max_x ? max_x : ix;
    iy = iy < 0 ? 0 : iy > max_y ? max_y : iy;
  }
  *offset = g.offset + iy * g.stride + ix;
  *half = hy * 2 + hx;
  return true;
}

// Asks for the cache lines that the next macroblock's prediction from the
// same rows would read first: the rectangle of the columns just right of
// this one's (width samples, and one more for horizontal half samples),
// where those start a line of their own (row 0 decides for every row:
// exactly so where the stride is a multiple of the line, as in big
// pictures); the lines this one read are there already. Neighbours mostly
// share a vector, so the next macroblock mostly finds its reference rows
// loaded. Only pictures wider than standard definition ask (Prefetches):
// their rows lie too far apart for the processor to follow by itself,
// while in smaller ones the requests only cost time. (One request per
// turn of a loop: the same requests unrolled, four rows from one pointer,
// took 5-7 % longer on 1080-line streams.)
inline bool Prefetches(const Frame &f) { return f.luma_width > 720; }
// second: the same rectangle in a second plane (Cb's in Cr), whose first
// sample lies as far into a line (the planes start on lines of their own):
// one test serves both.
template <int kWidth, int kRows>
__attribute__((always_inline)) inline void PrefetchNext(const uint8_t *src, ptrdiff_t stride, int half,
                                                        const uint8_t *second = nullptr) {
  const ptrdiff_t last = 2 * kWidth - 1 + (half & 1);  // the next rectangle's last sample in row 0
  if (!((reinterpret_cast<uintptr_t>(src + last) ^ reinterpret_cast<uintptr_t>(src + last - kWidth)) & 64)) return;
  for (int r = 0; r < kRows; ++r) {
    __builtin_prefetch(src + last + r * stride);
    if (second) __builtin_prefetch(second + last + r * stride);
  }
}

// Whether a part's luma rectangle at (x, y), moved by the vector (half
// samples), lies inside its grid with the samples its half samples read:
// room is the last position at which the part fits (PictureSetup::Room).
inline bool InsideRoom(int x, int y, int mvx, int mvy, int room_x, int room_y) {
  const int hx = mvx & 1, hy = mvy & 1;
  const int ix = x + (mvx >> 1), iy = y + (mvy >> 1);
  return (ix | iy | (room_x - hx - ix) | (room_y - hy - iy)) >= 0;
}
// The chroma move of a luma vector inside the picture: the vector halved,
// truncating towards zero, as whole samples and the half-sample kind.
struct ChromaMove {
  int dx, dy, half;
};
inline ChromaMove ChromaMoveOf(int mvx, int mvy) {
  const int cx = mvx / 2, cy = mvy / 2;
  return {cx >> 1, cy >> 1, (cy & 1) * 2 + (cx & 1)};
}

// Luma and chroma of one prediction of a macroblock part, by the kernels
// of its exact size (kHeight 16 or 8 luma rows; a constant at every call,
// so no kernel dispatches on a height).
//   planes: reference store; field: 0/1 a field of it, -1 the whole frame.
//   x, y: the part's luma position in that grid; 16 x kHeight its luma size.
//   dst: luma and chroma target of the part, with their row steps.
template <int kHeight, bool kPrefetch>
__attribute__((always_inline)) inline void PredictPart(const PictureSetup &ps, const uint8_t *const planes[3],
                                                       int field, int x, int y, int mvx, int mvy, uint8_t *const dst[3],
                                                       ptrdiff_t dst_luma_step, ptrdiff_t dst_chroma_step,
                                                       bool average) {
  static_assert(kHeight == 16 || kHeight == 8, "a macroblock or half of it");
  constexpr int kTall = kHeight == 16;
  const Grid *grid = ps.grids[field + 1];
  const mpegmc::PredictTable &mc = *ps.mc;
  ptrdiff_t offset;
  int half;
  // The common case, a luma rectangle inside its grid, puts the chroma one
  // inside as well where the chroma grid is half the luma one (the
  // positions are even, and the halved vector moves the chroma rectangle by
  // at most half as far): one check then covers both planes.
  const PictureSetup::Room &room = ps.room[field + 1][kTall];
  const bool inside = InsideRoom(x, y, mvx, mvy, room.x, room.y);
  // The frame's grid starts at the plane's first sample.
  const ptrdiff_t luma_origin = field < 0 ? 0 : grid[0].offset, chroma_origin = field < 0 ? 0 : grid[1].offset;
  bool placed = true;
  if (__builtin_expect(inside, 1)) {
    offset = luma_origin + (y + (mvy >> 1)) * grid[0].stride + x + (mvx >> 1);
    half = (mvy & 1) * 2 + (mvx & 1);
  } else {
    placed = PlaceRect(grid[0], x, y, mvx, mvy, 16, kHeight, &offset, &half);
  }
  if (placed) {
    mc.luma[kTall][average][half](dst[0], dst_luma_step, planes[0] + offset, grid[0].stride, kHeight);
    if (kPrefetch) PrefetchNext<16, kHeight>(planes[0] + offset, grid[0].stride, half);
  }
  // Chroma vectors are halved, truncating towards zero. Cb and Cr share
  // the offset, the strides and the half-sample kind: one call for both.
  if (__builtin_expect(inside, 1)) {
    const ChromaMove c = ChromaMoveOf(mvx, mvy);
    offset = chroma_origin + ((y >> 1) + c.dy) * grid[1].stride + (x >> 1) + c.dx;
    half = c.half;
  } else {
    placed = PlaceRect(grid[1], x >> 1, y >> 1, mvx / 2, mvy / 2, 8, kHeight / 2, &offset, &half);
  }
  if (placed) {
    mc.chroma[kTall][average][half](dst[1], dst[2], dst_chroma_step, planes[1] + offset, planes[2] + offset,
                                    grid[1].stride, kHeight / 2);
    if (kPrefetch) PrefetchNext<8, kHeight / 2>(planes[1] + offset, grid[1].stride, half, planes[2] + offset);
  }
}

// Derived vector of dual prime for the field of parity pred from the field
// of the other parity: the vector scaled by m (rounded half away from zero)
// plus the differential, and e for the shift between the fields' lines.
inline void DualPrimeVector(const int mv[2], const int dmv[2], int m, int e, int out[2]) {
  for (int t = 0; t < 2; ++t) {
    const int v = mv[t] * m;
    out[t] = ((v + (v > 0)) >> 1) + dmv[t] + (t == 1 ? e : 0);
  }
}

template <bool kPrefetch>
__attribute__((noinline)) void PredictParts(const PictureSetup &ps, const MotionState &m, int mbx, int mby,
                                            uint8_t *const dst[3]);

// Field prediction in a frame picture, the common kind of interlaced
// streams after frame prediction: per direction the top lines from the
// field of the first vector, the bottom lines from that of the second,
// without the choices of the other kinds.
template <bool kPrefetch>
__attribute__((always_inline)) inline void PredictFrameFields(const PictureSetup &ps, const MotionState &m, int mbx,
                                                              int mby, uint8_t *const dst[3]) {
  const Frame &f = *ps.frame;
  const int x = mbx * 16, y = mby * 8;
  const ptrdiff_t luma_step = 2 * ps.luma_step, chroma_step = 2 * ps.chroma_step;
  uint8_t *const lower[3] = {dst[0] + f.luma_stride, dst[1] + f.chroma_stride, dst[2] + f.chroma_stride};
  const bool forward = m.flags & kMbForward;
  if (forward) {
    PredictPart<8, kPrefetch>(ps, f.older, m.field_select[0][0], x, y, m.vectors[0][0][0], m.vectors[0][0][1], dst,
                              luma_step, chroma_step, false);
    PredictPart<8, kPrefetch>(ps, f.older, m.field_select[1][0], x, y, m.vectors[1][0][0], m.vectors[1][0][1], lower,
                              luma_step, chroma_step, false);
  }
  if (m.flags & kMbBackward) {
    PredictPart<8, kPrefetch>(ps, f.newest, m.field_select[0][1], x, y, m.vectors[0][1][0], m.vectors[0][1][1], dst,
                              luma_step, chroma_step, forward);
    PredictPart<8, kPrefetch>(ps, f.newest, m.field_select[1][1], x, y, m.vectors[1][1][0], m.vectors[1][1][1], lower,
                              luma_step, chroma_step, forward);
  }
}

// The prediction of a macroblock: frame prediction in a frame picture (by
// far the most common) here, field prediction in a frame picture in
// PredictFrameFields, every other kind in PredictParts.
template <int kField, bool kPrefetch>
void Predict(const PictureSetup &ps, const MotionState &m, int mbx, int mby, uint8_t *const dst[3]) {
  if (__builtin_expect(FieldPicture<kField>(ps) || m.motion_type != kMotionFrame, 0)) {
    if (!FieldPicture<kField>(ps) && m.motion_type == kMotionField)
      return PredictFrameFields<kPrefetch>(ps, m, mbx, mby, dst);
    return PredictParts<kPrefetch>(ps, m, mbx, mby, dst);
  }
  const Frame &f = *ps.frame;
  const int x = mbx * 16, y = mby * 16;
  const bool forward = m.flags & kMbForward;
  if (forward)
    PredictPart<16, kPrefetch>(ps, f.older, -1, x, y, m.vectors[0][0][0], m.vectors[0][0][1], dst, ps.luma_step,
                               ps.chroma_step, false);
  if (m.flags & kMbBackward)
    PredictPart<16, kPrefetch>(ps, f.newest, -1, x, y, m.vectors[0][1][0], m.vectors[0][1][1], dst, ps.luma_step,
                               ps.chroma_step, forward);
}

// Frame prediction in a frame picture where every rectangle lies inside
// the picture: inlined into the B macroblock loops, with each source found
// from the target by the reference's distance from it. false (and nothing
// predicted) where a rectangle would have to move inside: Predict takes
// those.
template <int kPrefetch>
__attribute__((always_inline)) inline bool PredictFrameInside(const PictureSetup &ps, const MotionState &m, int mbx,
                                                              int mby, uint8_t *const dst[3]) {
  const int x = mbx * 16, y = mby * 16;
  const PictureSetup::Room room = ps.room[0][1];
  const int flags = m.flags;
  auto inside = [&](const int mv[2]) __attribute__((always_inline)) {
    return InsideRoom(x, y, mv[0], mv[1], room.x, room.y);
  };
  if ((flags & kMbForward) && !inside(m.vectors[0][0])) return false;
  if ((flags & kMbBackward) && !inside(m.vectors[0][1])) return false;
  const mpegmc::PredictTable &mc = *ps.mc;
  const ptrdiff_t luma_step = ps.luma_step, chroma_step = ps.chroma_step;
  auto run = [&](int s, bool average) __attribute__((always_inline)) {
    const int mvx = m.vectors[0][s][0], mvy = m.vectors[0][s][1];
    const uintptr_t *from = ps.from_target[s];
    const uint8_t *luma = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(dst[0]) + from[0]) +
                          (mvy >> 1) * luma_step + (mvx >> 1);
    const int luma_half = (mvy & 1) * 2 + (mvx & 1);
    mc.luma[1][average][luma_half](dst[0], luma_step, luma, luma_step, 16);
    if (PrefetchesAhead<kPrefetch>(ps)) PrefetchNext<16, 16>(luma, luma_step, luma_half);
    const ChromaMove c = ChromaMoveOf(mvx, mvy);
    const ptrdiff_t offset = c.dy * chroma_step + c.dx;
    const uint8_t *cb = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(dst[1]) + from[1]) + offset;
    const uint8_t *cr = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(dst[2]) + from[2]) + offset;
    mc.chroma[1][average][c.half](dst[1], dst[2], chroma_step, cb, cr, chroma_step, 8);
    if (PrefetchesAhead<kPrefetch>(ps)) PrefetchNext<8, 8>(cb, chroma_step, c.half, cr);
  };
  if (flags & kMbForward) run(0, false);
  if (flags & kMbBackward) run(1, flags & kMbForward);
  return true;
}

template <bool kPrefetch>
void PredictParts(const PictureSetup &ps, const MotionState &m, int mbx, int mby, uint8_t *const dst[3]) {
  const Frame &f = *ps.frame;
  const int x = mbx * 16;
  bool average = false;
  for (int s = 0; s < 2; ++s) {
    const int dir = s == 0 ? kMbForward : kMbBackward;
    if (!(m.flags & dir)) continue;
    const uint8_t *const *store = s == 0 ? f.older : f.newest;
    if (!ps.field_picture) {
      // Of a frame picture's kinds only dual prime comes here (Predict
      // takes frame and field motion): forward only.
      const int y = mby * 16;
      for (int p = 0; p < 2; ++p) {
        uint8_t *const part[3] = {dst[0] + p * f.luma_stride, dst[1] + p * f.chroma_stride,
                                  dst[2] + p * f.chroma_stride};
        const int *mv = m.vectors[0][0];
        PredictPart<8, kPrefetch>(ps, store, p, x, y / 2, mv[0], mv[1], part, 2 * ps.luma_step, 2 * ps.chroma_step,
                                  false);
        // The other parity: temporal distance 1 or 3 fields by field order.
        const int dist = (p == 0) == (ps.top_field_first != 0) ? 1 : 3;
        int dv[2];
        DualPrimeVector(mv, m.dmv, dist, p == 0 ? -1 : 1, dv);
        PredictPart<8, kPrefetch>(ps, store, 1 - p, x, y / 2, dv[0], dv[1], part, 2 * ps.luma_step, 2 * ps.chroma_step,
                                  true);
      }
    } else {
      const int y = mby * 16;
      // The opposite field of a P picture's second field is this frame's first.
      auto ref = [&](int sel) {
        return (s == 0 && ps.type == PICTURE_TYPE_P && ps.second_field && sel != ps.parity) ? f.newest : store;
      };
      if (m.motion_type == kMotionField) {
        const int sel = m.field_select[0][s];
        PredictPart<16, kPrefetch>(ps, ref(sel), sel, x, y, m.vectors[0][s][0], m.vectors[0][s][1], dst, ps.luma_step,
                                   ps.chroma_step, average);
      } else if (m.motion_type == kMotion16x8) {
        for (int r = 0; r < 2; ++r) {
          const int sel = m.field_select[r][s];
          uint8_t *const part[3] = {dst[0] + 8 * r * ps.luma_step, dst[1] + 4 * r * ps.chroma_step,
                                    dst[2] + 4 * r * ps.chroma_step};
          PredictPart<8, kPrefetch>(ps, ref(sel), sel, x, y + 8 * r, m.vectors[r][s][0], m.vectors[r][s][1], part,
                                    ps.luma_step, ps.chroma_step, average);
        }
      } else {  // dual prime
        const int *mv = m.vectors[0][0];
        PredictPart<16, kPrefetch>(ps, ref(ps.parity), ps.parity, x, y, mv[0], mv[1], dst, ps.luma_step, ps.chroma_step,
                                   false);
        int dv[2];
        DualPrimeVector(mv, m.dmv, 1, ps.parity == 0 ? -1 : 1, dv);
        PredictPart<16, kPrefetch>(ps, ref(1 - ps.parity), 1 - ps.parity, x, y, dv[0], dv[1], dst, ps.luma_step,
                                   ps.chroma_step, true);
      }
    }
    average = true;
  }
}

// Asks for the target's lines that the macroblocks after this one will
// write first, in pictures that prefetch (Prefetches): each line of a row
// holds four macroblocks' luma (eight's chroma), so the first macroblock
// of each four asks for the lines of the next four, at every row it
// covers. The target's lines were last written a picture or more ago and
// have left the nearer caches; without the requests each first store to a
// line waits for it, and the stores of a macroblock queue up behind those
// (4-7 % of the time of 1080-line streams). Pictures of standard
// definition gain nothing from it.
__attribute__((always_inline)) inline void PrefetchTarget(const PictureSetup &ps, int mbx, uint8_t *const dst[3]) {
  if (mbx & 3) return;
  for (int r = 0; r < 16; ++r) __builtin_prefetch(dst[0] + 64 + r * ps.luma_step);
  if (mbx & 7) return;
  for (int r = 0; r < 8; ++r) {
    __builtin_prefetch(dst[1] + 64 + r * ps.chroma_step);
    __builtin_prefetch(dst[2] + 64 + r * ps.chroma_step);
  }
}

// ---- Macroblock -------------------------------------------------------------

// Reads the vectors of direction s (motion_vectors(s)).
template <bool kMpeg2>
__attribute__((always_inline)) inline void ReadVectors(Bits &b, const PictureSetup &ps, MotionState &m, int s) {
  int count = 1;
  bool field_format = false, dual_prime = false;
  if (!ps.field_picture) {
    if (m.motion_type == kMotionField) {
      count = 2;
      field_format = true;
    } else if (m.motion_type == kMotionDualPrime) {
      field_format = true;
      dual_prime = true;
    }
  } else {
    field_format = true;
    if (m.motion_type == kMotion16x8) count = 2;
    if (m.motion_type == kMotionDualPrime) dual_prime = true;
  }
  for (int r = 0; r < count; ++r) {
    if (field_format && !dual_prime && (count == 2 || ps.field_picture)) {
      m.field_select[r][s] = static_cast<int>(b.Get1());
    }
    for (int t = 0; t < 2; ++t) {
      const int r_size = ps.r_size[s][t];
      const int delta = MotionDelta(b, ps.motion_codes[s][t], r_size);
      if (dual_prime) m.dmv[t] = DualPrimeDelta(b);
      int v, prediction;
      if (field_format && t == 1 && !ps.field_picture) {
        v = Reconstruct(m.pmv[r][s][1] >> 1, delta, r_size);
        prediction = v * 2;
      } else {
        v = Reconstruct(m.pmv[r][s][t], delta, r_size);
        prediction = v;
      }
      m.vectors[r][s][t] = v;
      m.pmv[r][s][t] = prediction;
      // With one vector sent its predictor is the second's as well: stored
      // from the register, as reading back the two halves just stored
      // together would wait for them.
      if (count == 1) m.pmv[1][s][t] = prediction;
    }
  }
  if (!kMpeg2 && ps.full_pel[s]) {
    m.vectors[0][s][0] *= 2;
    m.vectors[0][s][1] *= 2;
  }
}

// The same for the one vector of frame motion in a frame picture (by far
// the most common kind), without the choices of the others.
// The horizontal delta needs no refill before it: it follows the head of
// the macroblock (which leaves at least 31 bits, see Bits::SkipHead) or the
// vertical delta of the other direction (at least 36), and one refill
// before the vertical delta leaves it and the next read (the coded block
// pattern, or the other direction's horizontal delta) their bits. A
// macroblock without a pattern refills after its vectors instead.
template <bool kMpeg2>
__attribute__((always_inline)) inline void ReadFrameVector(Bits &b, const PictureSetup &ps, MotionState &m, int s) {
  const int rx = ps.r_size[s][0], ry = ps.r_size[s][1];
  const int dx = MotionDelta<false>(b, ps.motion_codes[s][0], rx);
  Bits::Refill(b.w, b.left, b.next, b);
  const int dy = MotionDelta<false>(b, ps.motion_codes[s][1], ry);
  const int vx = Reconstruct(m.pmv[0][s][0], dx, rx);
  const int vy = Reconstruct(m.pmv[0][s][1], dy, ry);
  // Both predictors take the vector (see ReadVectors).
  m.pmv[0][s][0] = m.pmv[1][s][0] = vx;
  m.pmv[0][s][1] = m.pmv[1][s][1] = vy;
  const int scale = !kMpeg2 && ps.full_pel[s] ? 2 : 1;
  m.vectors[0][s][0] = vx * scale;
  m.vectors[0][s][1] = vy * scale;
}

// The same for the two vectors of field motion in a frame picture (MPEG-2
// only), each with its field_select, the vertical component from the
// halved predictor and stored back doubled. The bits go as in
// ReadFrameVector: a field_select and a horizontal delta (21 bits) find
// theirs after the head or a vertical delta, and one refill serves the
// vertical one and the read after it.
__attribute__((always_inline)) inline void ReadFrameFieldVectors(Bits &b, const PictureSetup &ps, MotionState &m,
                                                                 int s) {
  const int rx = ps.r_size[s][0], ry = ps.r_size[s][1];
  for (int r = 0; r < 2; ++r) {
    m.field_select[r][s] = static_cast<int>(b.GetHead(1));
    const int dx = MotionDelta<false>(b, ps.motion_codes[s][0], rx);
    Bits::Refill(b.w, b.left, b.next, b);
    const int dy = MotionDelta<false>(b, ps.motion_codes[s][1], ry);
    const int vx = Reconstruct(m.pmv[r][s][0], dx, rx);
    const int vy = Reconstruct(m.pmv[r][s][1] >> 1, dy, ry);
    m.vectors[r][s][0] = vx;
    m.vectors[r][s][1] = vy;
    m.pmv[r][s][0] = vx;
    m.pmv[r][s][1] = vy * 2;
  }
}

// The vectors of direction s of a macroblock of motion_type.
template <bool kMpeg2, int kField>
__attribute__((always_inline)) inline void ReadMotion(Bits &b, const PictureSetup &ps, MotionState &m, int s,
                                                      int motion_type) {
  if (!FieldPicture<kField>(ps)) {
    if (motion_type == kMotionFrame) return ReadFrameVector<kMpeg2>(b, ps, m, s);
    if (kMpeg2 && motion_type == kMotionField) return ReadFrameFieldVectors(b, ps, m, s);
  }
  ReadVectors<kMpeg2>(b, ps, m, s);
}

template <bool kMpeg2>
int QuantiserScale(const PictureSetup &ps, int code) {
  if (!kMpeg2) return code;
  return ps.q_scale_type ? mpegvlc::kNonLinearQuant[code] : 2 * code;
}

struct MacroblockBuffers {
  alignas(16) int16_t blocks[6][64];
  Weights weights;
  // Where the kernels take two blocks at once, the last block of an odd
  // count of them waits here to go in a pair with one of a later
  // macroblock, instead of taking the transform alone (which costs most of
  // what two together do); held_rows 0: none waits. The slice's end stores
  // it (FlushHeld).
  alignas(16) int16_t held[64];
  unsigned held_rows;
  int held_k;  // its place in the macroblock
  bool held_intra;
  uint8_t *held_at;
  ptrdiff_t held_step;
};

// Moves a block's coefficients from one place to the other, leaving zeros
// (in 16-byte moves: as memcpy and memset the compiler clears with rep
// stos, slow to start).
inline void MoveBlock(int16_t *from, int16_t *to) {
  using Chunk = long long __attribute__((vector_size(16)));
  Chunk *f = reinterpret_cast<Chunk *>(from), *t = reinterpret_cast<Chunk *>(to);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[i] = f[i];
    f[i] = Chunk{0, 0};
  }
}

// Stores the block that waits, if any (the slice's end, or a macroblock of
// the other kind, intra or not, whose blocks cannot go with it in a pair).
void FlushHeld(const mpegidct::BlockTable &k, MacroblockBuffers &buf) {
  if (!buf.held_rows) return;
  k.whole[buf.held_intra](buf.held, buf.held_rows, buf.held_at, buf.held_step);
  buf.held_rows = 0;
}

// Blocks with a shorter way than the full transform are not paired.
inline bool Pairable(unsigned rows) { return rows != 0 && rows != mpegidct::kRowsDcAndToggled; }

// The kernel that stores a block of these rows.
inline mpegidct::BlockFn StoreOf(const mpegidct::BlockTable &k, unsigned rows, bool intra) {
  return rows == 0 ? k.dc[intra] : rows == mpegidct::kRowsDcAndToggled ? k.toggled[intra] : k.whole[intra];
}

// Target pointers of macroblock (mbx, mby) of the picture.
void TargetOf(const PictureSetup &ps, int mbx, int mby, uint8_t *dst[3]) {
  const Frame &f = *ps.frame;
  dst[0] = f.target[0] + static_cast<ptrdiff_t>(mby) * 16 * ps.luma_step + mbx * 16;
  dst[1] = f.target[1] + static_cast<ptrdiff_t>(mby) * 8 * ps.chroma_step + mbx * 8;
  dst[2] = f.target[2] + static_cast<ptrdiff_t>(mby) * 8 * ps.chroma_step + mbx * 8;
}

// Ends the macroblock's MMX section, when it had one: the integer-SSE path
// works in 128- and 256-bit registers and leaves the MMX state alone.
void EndSection(const PictureSetup &ps) {
  if (ps.mmx_section) mpegidct::EndMmx(ps.femms);
}

// The state of a skipped macroblock, the same for each one of a run.
void SkipState(const PictureSetup &ps, SliceState &st) {
  st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
  MotionState &m = st.m;
  if (ps.type == PICTURE_TYPE_P) {
    std::memset(m.pmv[0][0], 0, sizeof m.pmv[0][0]);
    std::memset(m.pmv[1][0], 0, sizeof m.pmv[1][0]);
    m.flags = kMbForward;
    m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
    m.field_select[0][0] = m.field_select[1][0] = ps.parity;
    std::memset(m.vectors, 0, sizeof m.vectors);
  } else if (ps.type == PICTURE_TYPE_B) {
    // The previous macroblock's directions, predicted with the vector
    // predictors as one frame (or same-parity field) prediction.
    if (m.flags & kMbIntra) Fail();
    m.motion_type = ps.field_picture ? kMotionField : kMotionFrame;
    for (int s = 0; s < 2; ++s) {
      const int scale = (!ps.mpeg2 && ps.full_pel[s]) ? 2 : 1;
      m.vectors[0][s][0] = m.pmv[0][s][0] * scale;
      m.vectors[0][s][1] = m.pmv[0][s][1] * scale;
      m.field_select[0][s] = ps.parity;
    }
  } else {
    Fail();  // no skipping in I and D pictures
  }
}

// The prediction of n skipped macroblocks from (mbx, mby) on along one row,
// each direction as one rectangle per plane: the samples of predicting
// each macroblock, as long as none of them has to move inside the grid
// (false then, and nothing is predicted).
bool PredictSkippedRun(const PictureSetup &ps, const MotionState &m, int mbx, int mby, int n, uint8_t *const dst[3]) {
  const Frame &f = *ps.frame;
  // Same-parity fields in field pictures (never the first field of this
  // frame), the whole frame in frame pictures.
  const Grid *grid = ps.grids[ps.field_picture ? ps.parity + 1 : 0];
  const int x = mbx * 16, y = mby * 16, w = 16 * n;
  struct Part {
    ptrdiff_t luma, chroma;
    int luma_half, chroma_half;
  };
  // A luma rectangle inside puts the chroma one inside as well (see
  // PredictPart): one check for both, by the room a macroblock has there.
  const PictureSetup::Room &room = ps.room[ps.field_picture ? ps.parity + 1 : 0][1];
  const int room_x = room.x - (w - 16), room_y = room.y;
  auto place = [&](const int mv[2], Part &p) __attribute__((always_inline)) {
    const int mvx = mv[0], mvy = mv[1];
    if (!InsideRoom(x, y, mvx, mvy, room_x, room_y)) return false;
    p.luma = grid[0].offset + (y + (mvy >> 1)) * grid[0].stride + x + (mvx >> 1);
    p.luma_half = (mvy & 1) * 2 + (mvx & 1);
    const ChromaMove c = ChromaMoveOf(mvx, mvy);
    p.chroma = grid[1].offset + ((y >> 1) + c.dy) * grid[1].stride + (x >> 1) + c.dx;
    p.chroma_half = c.half;
    return true;
  };
  const bool forward = m.flags & kMbForward, backward = m.flags & kMbBackward;
  Part a{}, b{};  // each is placed before it is used (the braces only quiet a false warning)
  if (forward && !place(m.vectors[0][0], a)) return false;
  if (backward && !place(m.vectors[0][1], b)) return false;
  auto run = [&](const uint8_t *const store[3], const Part &p, int average) __attribute__((always_inline)) {
    const mpegmc::WideFn *fn = ps.mc->wide[average];
    fn[p.luma_half](dst[0], ps.luma_step, store[0] + p.luma, grid[0].stride, w, 16);
    fn[p.chroma_half](dst[1], ps.chroma_step, store[1] + p.chroma, grid[1].stride, w / 2, 8);
    fn[p.chroma_half](dst[2], ps.chroma_step, store[2] + p.chroma, grid[1].stride, w / 2, 8);
    // The macroblock after the run, as after a coded one.
    if (ps.prefetch_target) {
      PrefetchNext<16, 16>(store[0] + p.luma + (w - 16), grid[0].stride, p.luma_half);
      PrefetchNext<8, 8>(store[1] + p.chroma + (w / 2 - 8), grid[1].stride, p.chroma_half,
                         store[2] + p.chroma + (w / 2 - 8));
    }
  };
  // The backward prediction after a forward one averages with it.
  if (forward) {
    run(f.older, a, 0);
    if (backward) run(f.newest, b, 1);
  } else if (backward) {
    run(f.newest, b, 0);
  }
  return true;
}

// count skipped macroblocks from column mbx of row mby on (mbx may be the
// row's width: the next row's first): prediction only.
void SkippedMacroblocks(const PictureSetup &ps, SliceState &st, int mbx, int mby, int count) {
  SkipState(ps, st);
  while (count > 0) {
    if (mbx >= ps.mb_width) {
      mbx = 0;
      ++mby;
    }
    const int n = count < ps.mb_width - mbx ? count : ps.mb_width - mbx;
    uint8_t *dst[3];
    TargetOf(ps, mbx, mby, dst);
    if (PredictSkippedRun(ps, st.m, mbx, mby, n, dst)) {
      SkippedInRuns.Hit(static_cast<unsigned>(n));
    } else {
      for (int k = 0; k < n; ++k) {
        TargetOf(ps, mbx + k, mby, dst);
        ps.predict(ps, st.m, mbx + k, mby, dst);
      }
    }
    mbx += n;
    count -= n;
  }
  EndSection(ps);
}

// Bit k of the pattern for block k (the coded block pattern has block 0
// in bit 5): the blocks in order come lowest bit first.
struct PatternOrder {
  BYTE bits[64];
  constexpr PatternOrder() : bits() {
    for (int cbp = 0; cbp < 64; ++cbp) {
      int v = 0;
      for (int k = 0; k < 6; ++k) v |= ((cbp >> (5 - k)) & 1) << k;
      bits[cbp] = static_cast<BYTE>(v);
    }
  }
};
constexpr PatternOrder kPatternOrder;

template <bool kMpeg2, int kType, int kField, int kPrefetch>
__attribute__((always_inline)) inline void CodedMacroblock(Bits &b, const PictureSetup &ps, SliceState &st,
                                                           MacroblockBuffers &buf, int mbx, int mby,
                                                           uint8_t *const row[3]) {
  const mpegvlc::Tables &vlc = Vlc;
  MotionState &m = st.m;
  int flags;
  if (TypeIs<kType>(ps, PICTURE_TYPE_D)) {
    if (!b.Get1()) Fail();
    flags = kMbIntra;
  } else {
    const mpegvlc::VlcEntry e = (TypeIs<kType>(ps, PICTURE_TYPE_I)   ? vlc.mb_type_i
                                 : TypeIs<kType>(ps, PICTURE_TYPE_P) ? vlc.mb_type_p
                                                                     : vlc.mb_type_b)[b.Show(6)];
    if (!e.length) Fail();
    b.SkipHead(e.length);
    flags = e.value;
  }
  // Every macroblock of an I picture is intra, and none of a P picture
  // predicts backward (the tables have no other kind).
  const bool intra = kType == PICTURE_TYPE_I || (flags & kMbIntra);
  const bool backward = kType != PICTURE_TYPE_I && kType != PICTURE_TYPE_P && (flags & kMbBackward);
  int motion_type = FieldPicture<kField>(ps) ? kMotionField : kMotionFrame;
  if (flags & (kMbForward | kMbBackward)) {
    if (kMpeg2 && ps.read_motion_type) {
      motion_type = static_cast<int>(b.GetHead(2));
      if (motion_type == 0) Fail();
    }
  }
  bool field_dct = false;
  if (!FieldPicture<kField>(ps) && (flags & ps.field_dct_flags)) {
    field_dct = b.GetHead(1);
  }
  if (flags & kMbQuant) {
    const int code = static_cast<int>(b.GetHead(5));
    if (code == 0 && kMpeg2) Fail();
    st.quantiser_scale = QuantiserScale<kMpeg2>(ps, code);
  }
  if (intra) {
    // Intra macroblocks keep no motion; concealment vectors only update the predictors.
    if (ps.concealment) {
      m.motion_type = FieldPicture<kField>(ps) ? kMotionField : kMotionFrame;
      ReadVectors<kMpeg2>(b, ps, m, 0);
      b.Get1();  // marker
    } else {
      std::memset(m.pmv, 0, sizeof m.pmv);
    }
    m.flags = kMbIntra;
  } else {
    st.dc_pred[0] = st.dc_pred[1] = st.dc_pred[2] = 0;
    m.motion_type = motion_type;
    m.flags = flags;
    if (flags & kMbForward) ReadMotion<kMpeg2, kField>(b, ps, m, 0, motion_type);
    if (backward) ReadMotion<kMpeg2, kField>(b, ps, m, 1, motion_type);
    if (TypeIs<kType>(ps, PICTURE_TYPE_P) && !(flags & kMbForward)) {
      // No motion: a zero vector from the same parity, predictors cleared.
      std::memset(m.pmv, 0, sizeof m.pmv);
      std::memset(m.vectors, 0, sizeof m.vectors);
      m.flags |= kMbForward;
      m.motion_type = FieldPicture<kField>(ps) ? kMotionField : kMotionFrame;
      m.field_select[0][0] = m.field_select[1][0] = ps.parity;
    }
  }
  unsigned pattern = intra ? 63 : 0;  // bit k: block k is coded
  if (!intra && (flags & kMbPattern)) {
    const mpegvlc::VlcEntry e = vlc.cbp[b.Show(9)];
    if (!e.length || e.value == 0) Fail();
    b.Skip(e.length);
    pattern = kPatternOrder.bits[e.value];
  } else if (!intra) {
    // The refill a frame vector leaves to the read after it (ReadFrameVector).
    Bits::Refill(b.w, b.left, b.next, b);
  }
  // Coefficients first: the prediction is formed only for a macroblock whose
  // syntax decoded whole, so an error leaves the earlier content.
  unsigned rows[6];
  unsigned whole = 0;  // the blocks that need the whole transform
  for (unsigned left = pattern; left; left &= left - 1) {
    const int k = __builtin_ctz(left);
    rows[k] = intra ? DecodeBlock<kMpeg2, true, kType == PICTURE_TYPE_I>(b, ps, st, buf.weights, buf.blocks[k],
                                                                         k < 4 ? 0 : k - 3)
                    : DecodeBlock<kMpeg2, false>(b, ps, st, buf.weights, buf.blocks[k], 0);
    whole |= Pairable(rows[k]) ? 1u << k : 0;
  }
  if (TypeIs<kType>(ps, PICTURE_TYPE_D)) {
    if (!b.Get1()) Fail();  // end_of_macroblock
  }
  uint8_t *const dst[3] = {row[0] + mbx * 16, row[1] + mbx * 8, row[2] + mbx * 8};
  if (PrefetchesAhead<kPrefetch>(ps)) PrefetchTarget(ps, mbx, dst);
  // Frame prediction is inlined (PredictFrameInside) except in the P
  // loops, where it took longer in spite of fewer instructions: the P loop
  // of an interlaced stream with much field motion ran 2-4 % slower.
  if (!intra && !(kType != PICTURE_TYPE_P && !FieldPicture<kField>(ps) && m.motion_type == kMotionFrame &&
                  PredictFrameInside<kPrefetch>(ps, m, mbx, mby, dst)))
    ps.predict(ps, m, mbx, mby, dst);
  // Where each block goes, with its row step: field DCT puts the luma
  // blocks on every second line, blocks 2 and 3 one line down.
  const ptrdiff_t *step = ps.block_step[field_dct];
  const ptrdiff_t lower = ps.block_lower[field_dct];
  uint8_t *const at[6] = {dst[0], dst[0] + 8, dst[0] + lower, dst[0] + lower + 8, dst[1], dst[2]};
  // Where the kernels take two blocks at once, the blocks that need the
  // whole transform go in pairs (the blocks' targets do not overlap, so the
  // order is free).
  const mpegidct::BlockTable &kernels = *ps.blocks;
  const mpegidct::PairFn pair = kernels.pair[intra];
  if (!pair) whole = 0;
  for (unsigned left = pattern & ~whole; left; left &= left - 1) {
    const int k = __builtin_ctz(left);
    StoreOf(kernels, rows[k], intra)(buf.blocks[k], rows[k], at[k], step[k]);
  }
  unsigned left = whole;
  if (left && buf.held_rows) {
    if (buf.held_intra == intra) {
      // The block that waits goes with this macroblock's block of the same
      // place if that needs the whole transform too (right beside it when
      // this macroblock follows, which the kernels store as one), else
      // with its first.
      const int j = left >> buf.held_k & 1 ? buf.held_k : __builtin_ctz(left);
      left &= ~(1u << j);
      pair(buf.held, buf.blocks[j], buf.held_rows | rows[j], buf.held_at, buf.held_step, at[j], step[j]);
      buf.held_rows = 0;
    } else {
      FlushHeld(kernels, buf);
    }
  }
  while (left) {
    const int j = __builtin_ctz(left);
    left &= left - 1;
    if (!left) {
      // The last of an odd count waits, cleared here as the kernels clear.
      MoveBlock(buf.blocks[j], buf.held);
      buf.held_rows = rows[j];
      buf.held_k = j;
      buf.held_intra = intra;
      buf.held_at = at[j];
      buf.held_step = step[j];
      break;
    }
    const int k = __builtin_ctz(left);
    left &= left - 1;
    pair(buf.blocks[j], buf.blocks[k], rows[j] | rows[k], at[j], step[j], at[k], step[k]);
  }
  EndSection(ps);
}

// Reads a macroblock_address_increment (escapes and stuffing included).
__attribute__((always_inline)) inline int AddressIncrement(Bits &b, const mpegvlc::Tables &vlc) {
  const auto &t = vlc.mb_increment;
  int increment = 0;
  for (;;) {
    const mpegvlc::VlcEntry e = t[b.Show(11)];
    if (!e.length) Fail();
    // Every macroblock (and the slice's head) ends on a read that left at
    // least 56 bits valid: the last code and the macroblock's head follow
    // without a refill.
    b.SkipHead(e.length);
    if (e.value == mpegvlc::kMbIncrementEscape) {
      increment += 33;
    } else if (e.value != mpegvlc::kMbIncrementStuffing) {
      return increment + e.value;
    }
    Bits::Refill(b.w, b.left, b.next, b);
    if (increment > 4096) Fail();
  }
}

// The slice's syntax and macroblocks (the cursor is the caller's copy).
template <bool kMpeg2, int kType, int kField, int kPrefetch>
__attribute__((always_inline)) inline void DecodeSliceBody(Bits &b, const PictureSetup &ps, int vertical_position,
                                                           MacroblockBuffers &buf) {
  int row = vertical_position - 1;
  if (kMpeg2 && Sequence.vertical_size > 2800) row += static_cast<int>(b.Get(3)) << 7;
  if (Quant->scalable_mode == SCALABLE_DATA_PARTITIONING) b.Get(7);  // priority_breakpoint
  SliceState st{};
  st.quantiser_scale = QuantiserScale<kMpeg2>(ps, static_cast<int>(b.Get(5)));
  if (kMpeg2 && st.quantiser_scale == 0) Fail();
  // intra_slice_flag with intra_slice and reserved bits, then extra
  // information bytes: nine bits for each 1 flag.
  for (int n = 0; b.Show(1); ++n) {
    if (n > 4096) Fail();
    b.Skip(9);
  }
  b.Skip(1);
  if (row < 0 || row >= ps.mb_rows) Fail();
  Quant->quantiser_scale = static_cast<DWORD>(st.quantiser_scale);
  const int address = row * ps.mb_width + AddressIncrement(b, Vlc) - 1;
  if (address >= ps.mb_width * ps.mb_rows) Fail();
  // The macroblock's column and row (the address itself is not kept: an
  // address past the picture is a row past its last).
  int mbx = address % ps.mb_width, mby = address / ps.mb_width;
  // The targets of the row's first macroblock.
  uint8_t *targets[3];
  TargetOf(ps, 0, mby, targets);
  // Reading has gone past the data only once the window's next byte lies
  // past its end (the window holds fewer than 64 bits), so one compare
  // mostly answers Overrun.
  const uint8_t *const end = b.start + b.size;
  for (;;) {
    CodedMacroblock<kMpeg2, kType, kField, kPrefetch>(b, ps, st, buf, mbx, mby, targets);
    MacroblocksDecoded.Hit();
    if (b.Show(23) == 0 || (b.next > end && b.Overrun())) return;  // a start code follows
    const int increment = AddressIncrement(b, Vlc);
    const int next = mbx + increment;
    if (next < ps.mb_width) {
      if (increment > 1) SkippedMacroblocks(ps, st, mbx + 1, mby, increment - 1);
      mbx = next;
    } else {
      const int next_row = mby + next / ps.mb_width;
      if (next_row >= ps.mb_rows) Fail();
      if (increment > 1) SkippedMacroblocks(ps, st, mbx + 1, mby, increment - 1);
      mbx = next % ps.mb_width;
      mby = next_row;
      TargetOf(ps, 0, mby, targets);
    }
  }
}

// Decodes one slice whose start code has just been stepped over, on a copy
// of the cursor that goes back to cursor at the end; false when the slice
// was abandoned on an error, with the cursor where the error was found.
template <bool kMpeg2, int kType, int kField, int kPrefetch>
bool DecodeSlice(Bits &cursor, const PictureSetup &ps, int vertical_position, MacroblockBuffers &buf) {
  Bits b = cursor;
  try {
    DecodeSliceBody<kMpeg2, kType, kField, kPrefetch>(b, ps, vertical_position, buf);
  } catch (const Error &) {
    cursor = b;
    return false;
  }
  cursor = b;
  return true;
}

using SliceFn = bool (*)(Bits &, const PictureSetup &, int, MacroblockBuffers &);

// The slice loop for the picture's kind: one compiled for each coding type
// and structure of MPEG-2 and the types of MPEG-1; D pictures and any
// other kind take the loop that reads them from the setup.
template <bool kMpeg2, int kField, int kPrefetch>
SliceFn SliceFnOfType(int type) {
  switch (type) {
    case PICTURE_TYPE_I: return DecodeSlice<kMpeg2, PICTURE_TYPE_I, kField, kPrefetch>;
    case PICTURE_TYPE_P: return DecodeSlice<kMpeg2, PICTURE_TYPE_P, kField, kPrefetch>;
    case PICTURE_TYPE_B: return DecodeSlice<kMpeg2, PICTURE_TYPE_B, kField, kPrefetch>;
    default: return DecodeSlice<kMpeg2, 0, -1, -1>;
  }
}

// B pictures of frame structure have a loop for each choice of
// prefetching, as their prediction is inlined there (PredictFrameInside);
// the I and P loops read it from the setup, as split they measured slower.
template <bool kMpeg2>
SliceFn FrameSliceFnOf(const PictureSetup &ps) {
  if (ps.type != PICTURE_TYPE_B) return SliceFnOfType<kMpeg2, 0, -1>(ps.type);
  return ps.prefetch_target ? DecodeSlice<kMpeg2, PICTURE_TYPE_B, 0, 1> : DecodeSlice<kMpeg2, PICTURE_TYPE_B, 0, 0>;
}

SliceFn SliceFnOf(const PictureSetup &ps) {
  if (!ps.mpeg2) return ps.field_picture ? DecodeSlice<false, 0, -1, -1> : FrameSliceFnOf<false>(ps);
  return ps.field_picture ? SliceFnOfType<true, 1, -1>(ps.type) : FrameSliceFnOf<true>(ps);
}

using PredictFn = decltype(PictureSetup::predict);

PredictFn PredictFnOf(bool field_picture, bool prefetch) {
  if (field_picture) return prefetch ? Predict<1, true> : Predict<1, false>;
  return prefetch ? Predict<0, true> : Predict<0, false>;
}

}  // namespace

int DecodeSlices(const Frame &frame, const Kernels &kernels, uint32_t *damaged_slices) {
  PictureSetup ps{};
  ps.frame = &frame;
  ps.blocks = kernels.blocks;
  ps.mc = kernels.motion;
  ps.mmx_section = kernels.mmx_section;
  ps.femms = kernels.femms;
  for (int g = 0; g < 3; ++g) {
    const int fields = g ? 1 : 0, field = g ? g - 1 : 0;
    ps.grids[g][0] = {static_cast<ptrdiff_t>(field) * frame.luma_stride,
                      static_cast<ptrdiff_t>(frame.luma_stride) << fields, frame.luma_width,
                      frame.luma_height >> fields};
    ps.grids[g][1] = {static_cast<ptrdiff_t>(field) * frame.chroma_stride,
                      static_cast<ptrdiff_t>(frame.chroma_stride) << fields, frame.chroma_width,
                      frame.chroma_height >> fields};
  }
  BuildTables();
  const int layout = kernels.blocks->layout;
  ps.scan = QuantPrimary.alternate_scan ? Scans.alternate[layout] : Scans.zigzag[layout];
  ps.intra_matrix = QuantPrimary.intra_matrix;
  ps.non_intra_matrix = QuantPrimary.non_intra_matrix;
  ps.mpeg2 = Sequence.mpeg2 != 0;
  ps.type = static_cast<int>(Picture.picture_coding_type);
  ps.structure = static_cast<int>(Picture.picture_structure);
  ps.field_picture = ps.structure != PICTURE_FRAME;
  ps.parity = ps.structure == PICTURE_BOTTOM_FIELD ? 1 : 0;
  ps.second_field = SecondField != 0;
  ps.frame_pred_frame_dct = Picture.frame_pred_frame_dct != 0;
  ps.concealment = Picture.concealment_motion_vectors != 0;
  ps.intra_vlc = ps.mpeg2 && Picture.intra_vlc_format != 0;
  ps.q_scale_type = QuantPrimary.q_scale_type != 0;
  ps.top_field_first = Picture.top_field_first != 0;
  ps.dc_shift = ps.mpeg2 ? 3 - static_cast<int>(Picture.intra_dc_precision & 3) : 3;
  if (ps.mpeg2) {
    for (int s = 0; s < 2; ++s)
      for (int t = 0; t < 2; ++t) {
        int fc = static_cast<int>(Picture.f_code[s][t]);
        ps.r_size[s][t] = (fc < 1 ? 1 : fc > 9 ? 9 : fc) - 1;
      }
  } else {
    const int fwd = static_cast<int>(Picture.forward_f_code), bwd = static_cast<int>(Picture.backward_f_code);
    ps.r_size[0][0] = ps.r_size[0][1] = (fwd < 1 ? 1 : fwd > 7 ? 7 : fwd) - 1;
    ps.r_size[1][0] = ps.r_size[1][1] = (bwd < 1 ? 1 : bwd > 7 ? 7 : bwd) - 1;
    ps.full_pel[0] = Picture.full_pel_forward_vector != 0;
    ps.full_pel[1] = Picture.full_pel_backward_vector != 0;
  }
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) ps.motion_codes[s][t] = ShortMotions[ps.r_size[s][t]];
  for (int g = 0; g < 3; ++g) {
    const Grid &luma = ps.grids[g][0], &chroma = ps.grids[g][1];
    const bool follows = 2 * chroma.width == luma.width && 2 * chroma.height == luma.height;
    for (int tall = 0; tall < 2; ++tall)
      ps.room[g][tall] = {follows ? luma.width - 16 : -1, luma.height - 8 * (1 + tall)};
  }
  ps.mb_width = frame.luma_width / 16;
  ps.mb_rows = frame.luma_height / 16 / (ps.field_picture ? 2 : 1);
  ps.luma_step = frame.luma_stride * (ps.field_picture ? 2 : 1);
  ps.chroma_step = frame.chroma_stride * (ps.field_picture ? 2 : 1);
  ps.read_motion_type = ps.mpeg2 && !(ps.frame_pred_frame_dct && !ps.field_picture);
  ps.field_dct_flags = !ps.field_picture && !ps.frame_pred_frame_dct ? kMbIntra | kMbPattern : 0;
  for (int fd = 0; fd < 2; ++fd) {
    const ptrdiff_t luma = fd ? 2 * static_cast<ptrdiff_t>(frame.luma_stride) : ps.luma_step;
    for (int k = 0; k < 6; ++k) ps.block_step[fd][k] = k < 4 ? luma : ps.chroma_step;
    ps.block_lower[fd] = fd ? frame.luma_stride : 8 * static_cast<ptrdiff_t>(ps.luma_step);
  }
  for (int p = 0; p < 3; ++p) {
    ps.from_target[0][p] = reinterpret_cast<uintptr_t>(frame.older[p]) - reinterpret_cast<uintptr_t>(frame.target[p]);
    ps.from_target[1][p] = reinterpret_cast<uintptr_t>(frame.newest[p]) - reinterpret_cast<uintptr_t>(frame.target[p]);
  }
  ps.prefetch_target = Prefetches(frame);
  ps.predict = PredictFnOf(ps.field_picture, ps.prefetch_target);
  const SliceFn decode_slice = SliceFnOf(ps);
  Quant = &QuantPrimary;

  MacroblockBuffers buf;
  std::memset(buf.blocks, 0, sizeof buf.blocks);
  buf.held_rows = 0;
  buf.weights.intra.Start(ps.scan, ps.intra_matrix);
  buf.weights.non_intra.Start(ps.scan, ps.non_intra_matrix);
  *damaged_slices = 0;
  for (;;) {
    const int code = NextStartCode();
    if (!IsSliceStartCode(code)) return 0;
    StepOverStartCode();
    Bits b;
    b.Begin(VideoBits);
    bool damaged = false;
    const bool complete = decode_slice(b, ps, code & 0xFF, buf);
    FlushHeld(*ps.blocks, buf);
    if (!complete) {
      ++*damaged_slices;
      SliceErrors.Hit();
      std::memset(buf.blocks, 0, sizeof buf.blocks);
      EndSection(ps);
      damaged = true;
    }
    // Damaged data may have been read on into the start code that ends the
    // slice, or past the end of the data: the search starts again from the
    // slice's first byte, where no other start code can begin.
    if (damaged || b.Overrun()) b.SetPos(0);
    b.WriteBack(VideoBits);
  }
}

}  // namespace mpegslice
