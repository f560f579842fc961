// Variable-length code tables of the MPEG-1/2 video macroblock layer, the
// scan orders and the quantiser-scale table, built once into direct lookup
// tables.
#pragma once

#include <cstdint>

namespace mpegvlc {

// One decoded entry of a direct lookup table: the value and the code length
// in bits. Length 0 marks a bit pattern that is no valid code.
struct VlcEntry {
  int8_t value;
  uint8_t length;
};

// DCT coefficient entry for the next kCoefBits bits, sign included: codes of
// up to 10 bits with their sign bit, end of block and the escape. Codes that
// begin with seven zeros (12 bits and more) are marked kCoefLong and decode
// through coef_long. One 32-bit word, so that one load brings the whole entry
// and the fields come out of its register:
//   bits 0-7    bits to consume (with the sign for a coefficient)
//   bits 8-15   run + 1 (1..64), or one of the marks below
//   bits 16-31  the signed level value: +-m (intra tables) or +-(2m + 1)
//               (non-intra tables); kCoefNoValue for the marks that are not
//               coefficients (escape, long codes, invalid), which sorts every
//               such entry below any other (as a signed word).
using CoefEntry = uint32_t;
constexpr int kCoefNoValue = -32768;
constexpr CoefEntry MakeCoef(int length, int advance, int value) {
  return static_cast<CoefEntry>(length) | static_cast<CoefEntry>(advance) << 8 | static_cast<CoefEntry>(value) << 16;
}
constexpr int CoefLength(CoefEntry e) { return static_cast<int>(e & 0xFF); }
constexpr int CoefAdvance(CoefEntry e) { return static_cast<int>((e >> 8) & 0xFF); }
constexpr int CoefValue(CoefEntry e) { return static_cast<int>(static_cast<int32_t>(e) >> 16); }
// True for the entries of codes that are not short coefficients or the end
// of block.
constexpr bool CoefSpecial(CoefEntry e) {
  return static_cast<int32_t>(e) < static_cast<int32_t>(MakeCoef(0, 0, kCoefNoValue + 1));
}
// The end of block advances the index past any block; the other marks are
// not coefficients.
enum : uint8_t { kCoefEndOfBlock = 0x80, kCoefEscape = 0xF1, kCoefLong = 0xF2, kCoefInvalid = 0xF3 };
constexpr int kCoefBits = 11;
constexpr int kCoefLongBits = 10;  // after the seven zeros: 16-bit codes and their sign
// Tables: intra blocks by intra_vlc_format, and non-intra blocks with the
// one for their first coefficient, where "1s" is run 0, level 1 (that one
// just before the non-intra one: see the decoder's first lookup).
enum : int { kCoefIntraB14 = 0, kCoefIntraB15 = 1, kCoefNonIntraFirst = 2, kCoefNonIntra = 3 };

// Two codes from one lookup, for the coefficient loop: most codes are short,
// so the kCoefBits bits often hold a second whole code after the first,
// and decoding both from one entry halves the chain of dependent lookups.
//   bits 0-31   the first code's CoefEntry, its bits to consume those of both
//   bits 32-39  the second code: run + 1 (1..64) or kCoefEndOfBlock; 0 for
//               none (the first is no short coefficient, or the second is
//               not whole in the bits, or is an escape or a long code)
//   bits 48-63  the second code's signed value (0 for none and for the end)
using CoefPair = uint64_t;
constexpr CoefEntry PairFirst(CoefPair e) { return static_cast<CoefEntry>(e); }
constexpr int PairAdvance(CoefPair e) { return static_cast<int>((e >> 32) & 0xFF); }
constexpr int PairValue(CoefPair e) { return static_cast<int>(static_cast<int64_t>(e) >> 48); }

// The intra DC for the dct_dc_size codes whose size and differential bits
// together fit in kDcShortBits, which most do: the differential and the
// bits both take, so that one lookup decodes them. Length 0: the rest, which
// decode through dc_size.
constexpr int kDcShortBits = 9;
// The intra DC differential from the size bits after a dct_dc_size code of
// size: values below half the range are negative (none for size 0).
constexpr int DcDifferential(int bits, int size) { return bits < ((1 << size) >> 1) ? bits - ((1 << size) - 1) : bits; }
struct DcShort {
  int16_t diff;
  uint8_t length;
};

// A code table given as text, as the standard prints it ("0011" = value).
struct CodeText {
  const char *code;
  int value;
};
struct DctCodeText {
  const char *code;  // without the sign bit
  int run, level;
};

// Tables (built by Init; every lookup is valid once it has run).
struct Tables {
  VlcEntry mb_increment[2048];  // 11 bits; value 1..33, 34 escape (+33), 35 stuffing
  VlcEntry mb_type_i[64];       // 6 bits each; value = flag bits below
  VlcEntry mb_type_p[64];
  VlcEntry mb_type_b[64];
  VlcEntry cbp[512];                       // 9 bits; value 0..63
  VlcEntry motion_code[2048];              // 11 bits without sign; value 0..16
  VlcEntry dc_size[2][1024];               // [luma, chroma], 10 bits
  DcShort dc_short[2][1 << kDcShortBits];  // [luma, chroma]
  // The coefficient codes of 12 bits and more (seven zeros first), by
  // kCoef... (kCoefNonIntraFirst's the same as kCoefNonIntra's), indexed by the
  // kCoefLongBits bits after the seven zeros, sign included: entries as in
  // coef (the length counts the seven zeros and the sign), so that a long
  // code is one lookup and its level comes out as a short code's does. No
  // such code (the rest of the patterns): the entry is special.
  CoefEntry coef_long[4][1 << kCoefLongBits];
  // [kCoef...], indexed by the next kCoefBits bits: one code per entry,
  // the tables coef_pair is built from.
  CoefEntry coef[4][1 << kCoefBits];
  // The same with a second code where one fits (the first code's table,
  // then the second's: the non-intra one after a block's first code); the
  // tables the coefficient loop reads.
  CoefPair coef_pair[4][1 << kCoefBits];
  // The largest magnitude of the coefficient values of the intra tables
  // (both) and of the non-intra ones.
  int coef_max_intra, coef_max_non_intra;
};
// Fills the tables (the caller keeps them where its lookups want them).
void Build(Tables *tables);

// Macroblock type flags.
enum : int {
  kMbIntra = 1,
  kMbPattern = 2,
  kMbBackward = 4,
  kMbForward = 8,
  kMbQuant = 16,
};
enum : int { kMbIncrementEscape = 34, kMbIncrementStuffing = 35 };

// The source lists (exported for the table tests).
extern const CodeText kMbIncrementCodes[];
extern const int kMbIncrementCount;
extern const CodeText kCbpCodes[];
extern const int kCbpCount;
extern const CodeText kMotionCodes[];
extern const int kMotionCount;
extern const DctCodeText kDctCodes[2][112];

// Zig-zag and alternate scans: scan position -> natural row-major index.
extern const uint8_t kScan[2][64];
// Non-linear quantiser scale for quantiser_scale_code 0..31.
extern const uint8_t kNonLinearQuant[32];

}  // namespace mpegvlc
