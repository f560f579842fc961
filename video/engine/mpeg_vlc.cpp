// Code tables of the macroblock layer and their direct lookup tables.
#include "mpeg_vlc.h"

#include <cstring>

namespace mpegvlc {

// clang-format off
const CodeText kMbIncrementCodes[] = {
    {"1", 1},           {"011", 2},         {"010", 3},         {"0011", 4},
    {"0010", 5},        {"00011", 6},       {"00010", 7},       {"0000111", 8},
    {"0000110", 9},     {"00001011", 10},   {"00001010", 11},   {"00001001", 12},
    {"00001000", 13},   {"00000111", 14},   {"00000110", 15},   {"0000010111", 16},
    {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19}, {"0000010011", 20},
    {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24},
    {"00000100000", 25}, {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28},
    {"00000011100", 29}, {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32},
    {"00000011000", 33}, {"00000001000", kMbIncrementEscape},
    {"00000001111", kMbIncrementStuffing},
};
// clang-format on
const int kMbIncrementCount = sizeof kMbIncrementCodes / sizeof kMbIncrementCodes[0];

// Sixteen of the 64 indexes of mb_type_i, those that begin with 00, match neither code. They keep
// length 0 from the memset in Build, which marks an index without a code.
static const CodeText kMbTypeI[] = {{"1", kMbIntra}, {"01", kMbIntra | kMbQuant}};
// The codes are prefix-free and cover 63 of the 64 six-bit indexes. Only 000000 stays at length 0.
static const CodeText kMbTypeP[] = {
    {"1", kMbForward | kMbPattern},
    {"01", kMbPattern},
    {"001", kMbForward},
    {"00011", kMbIntra},
    {"00010", kMbQuant | kMbForward | kMbPattern},
    {"00001", kMbQuant | kMbPattern},
    {"000001", kMbQuant | kMbIntra},
};
// As in the P table, the longest code has six bits and only index 000000 is left without an entry.
// A longer code would need a wider table in Build, because Fill shifts by the width less the code
// length.
static const CodeText kMbTypeB[] = {
    {"10", kMbForward | kMbBackward},
    {"11", kMbForward | kMbBackward | kMbPattern},
    {"010", kMbBackward},
    {"011", kMbBackward | kMbPattern},
    {"0010", kMbForward},
    {"0011", kMbForward | kMbPattern},
    {"00011", kMbIntra},
    {"00010", kMbQuant | kMbForward | kMbBackward | kMbPattern},
    {"000011", kMbQuant | kMbForward | kMbPattern},
    {"000010", kMbQuant | kMbBackward | kMbPattern},
    {"000001", kMbQuant | kMbIntra},
};

// clang-format off
const CodeText kCbpCodes[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},
    {"1010", 32},      {"10011", 12},     {"10010", 48},     {"10001", 20},
    {"10000", 40},     {"01111", 28},     {"01110", 44},     {"01101", 52},
    {"01100", 56},     {"01011", 1},      {"01010", 61},     {"01001", 2},
    {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},
    {"0010100", 33},   {"0010011", 6},    {"0010010", 10},   {"0010001", 18},
    {"0010000", 34},   {"00011111", 7},   {"00011110", 11},  {"00011101", 19},
    {"00011100", 35},  {"00011011", 13},  {"00011010", 49},  {"00011001", 21},
    {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},
    {"00010000", 43},  {"00001111", 25},  {"00001110", 37},  {"00001101", 26},
    {"00001100", 38},  {"00001011", 29},  {"00001010", 45},  {"00001001", 53},
    {"00001000", 57},  {"00000111", 30},  {"00000110", 46},  {"00000101", 54},
    {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0},
};
// clang-format on
const int kCbpCount = sizeof kCbpCodes / sizeof kCbpCodes[0];

// clang-format off
const CodeText kMotionCodes[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},
    {"000011", 4},      {"0000101", 5},     {"0000100", 6},     {"0000011", 7},
    {"000001011", 8},   {"000001010", 9},   {"000001001", 10},  {"0000010001", 11},
    {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14}, {"0000001101", 15},
    {"0000001100", 16},
};
// clang-format on
const int kMotionCount = sizeof kMotionCodes / sizeof kMotionCodes[0];

// clang-format off
static const CodeText kDcLuma[] = {
    {"100", 0},     {"00", 1},       {"01", 2},        {"101", 3},
    {"110", 4},     {"1110", 5},     {"11110", 6},     {"111110", 7},
    {"1111110", 8}, {"11111110", 9}, {"111111110", 10}, {"111111111", 11},
};
// The two ten-bit codes at the end set the index width of dc_size. The luma codes stop at nine
// bits, so each of those fills at least two entries of its table.
static const CodeText kDcChroma[] = {
    {"00", 0},       {"01", 1},        {"10", 2},         {"110", 3},
    {"1110", 4},     {"11110", 5},     {"111110", 6},     {"1111110", 7},
    {"11111110", 8}, {"111111110", 9}, {"1111111110", 10}, {"1111111111", 11},
};
// clang-format on

// The codes from 13 bits on are the same in both tables.
// clang-format off
#define DCT_LONG_COMMON                                                          \
  {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0000000010100", 2, 5},     \
  {"0000000010011", 3, 4}, {"0000000010010", 5, 3}, {"0000000010001", 9, 2},     \
  {"0000000010000", 10, 2}, {"0000000011111", 22, 1}, {"0000000011110", 23, 1},  \
  {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1},  \
  {"00000000011111", 0, 16}, {"00000000011110", 0, 17}, {"00000000011101", 0, 18}, \
  {"00000000011100", 0, 19}, {"00000000011011", 0, 20}, {"00000000011010", 0, 21}, \
  {"00000000011001", 0, 22}, {"00000000011000", 0, 23}, {"00000000010111", 0, 24}, \
  {"00000000010110", 0, 25}, {"00000000010101", 0, 26}, {"00000000010100", 0, 27}, \
  {"00000000010011", 0, 28}, {"00000000010010", 0, 29}, {"00000000010001", 0, 30}, \
  {"00000000010000", 0, 31}, {"000000000011000", 0, 32}, {"000000000010111", 0, 33}, \
  {"000000000010110", 0, 34}, {"000000000010101", 0, 35}, {"000000000010100", 0, 36}, \
  {"000000000010011", 0, 37}, {"000000000010010", 0, 38}, {"000000000010001", 0, 39}, \
  {"000000000010000", 0, 40}, {"000000000011111", 1, 8}, {"000000000011110", 1, 9}, \
  {"000000000011101", 1, 10}, {"000000000011100", 1, 11}, {"000000000011011", 1, 12}, \
  {"000000000011010", 1, 13}, {"000000000011001", 1, 14}, {"0000000000010011", 1, 15}, \
  {"0000000000010010", 1, 16}, {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18}, \
  {"0000000000010100", 6, 3}, {"0000000000011010", 11, 2}, {"0000000000011001", 12, 2}, \
  {"0000000000011000", 13, 2}, {"0000000000010111", 14, 2}, {"0000000000010110", 15, 2}, \
  {"0000000000010101", 16, 2}, {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1}, \
  {"0000000000011101", 29, 1}, {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1}

// Each row is the code without its sign bit, the run of zeros and the level. End of block and
// escape are not listed: BuildCoef enters them itself. The loops stop at the null code, so it must
// stay last. The first table has 111 codes and the terminator, which fills the bound of 112
// exactly, so another code needs a larger bound.
const DctCodeText kDctCodes[2][112] = {
    {
        {"11", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1},
        {"00101", 0, 3}, {"00111", 3, 1}, {"00110", 4, 1}, {"000110", 1, 2},
        {"000111", 5, 1}, {"000101", 6, 1}, {"000100", 7, 1}, {"0000110", 0, 4},
        {"0000100", 2, 2}, {"0000111", 8, 1}, {"0000101", 9, 1}, {"00100110", 0, 5},
        {"00100001", 0, 6}, {"00100101", 1, 3}, {"00100100", 3, 2}, {"00100111", 10, 1},
        {"00100011", 11, 1}, {"00100010", 12, 1}, {"00100000", 13, 1},
        {"0000001010", 0, 7}, {"0000001100", 1, 4}, {"0000001011", 2, 3},
        {"0000001111", 4, 2}, {"0000001001", 5, 2}, {"0000001110", 14, 1},
        {"0000001101", 15, 1}, {"0000001000", 16, 1},
        {"000000011101", 0, 8}, {"000000011000", 0, 9}, {"000000010011", 0, 10},
        {"000000010000", 0, 11}, {"000000011011", 1, 5}, {"000000010100", 2, 4},
        {"000000011100", 3, 3}, {"000000010010", 4, 3}, {"000000011110", 6, 2},
        {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1},
        {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1},
        {"000000010110", 21, 1},
        {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14},
        {"0000000010111", 0, 15},
        DCT_LONG_COMMON,
        {nullptr, 0, 0},
    },
    {
        {"10", 0, 1}, {"010", 1, 1}, {"110", 0, 2}, {"00101", 2, 1},
        {"0111", 0, 3}, {"00111", 3, 1}, {"000110", 4, 1}, {"00110", 1, 2},
        {"000111", 5, 1}, {"0000110", 6, 1}, {"0000100", 7, 1}, {"11100", 0, 4},
        {"0000111", 2, 2}, {"0000101", 8, 1}, {"1111000", 9, 1}, {"11101", 0, 5},
        {"000101", 0, 6}, {"1111001", 1, 3}, {"00100110", 3, 2}, {"1111010", 10, 1},
        {"00100001", 11, 1}, {"00100101", 12, 1}, {"00100100", 13, 1},
        {"000100", 0, 7}, {"00100111", 1, 4}, {"11111100", 2, 3},
        {"11111101", 4, 2}, {"000000100", 5, 2}, {"000000101", 14, 1},
        {"000000111", 15, 1}, {"0000001101", 16, 1},
        {"1111011", 0, 8}, {"1111100", 0, 9}, {"00100011", 0, 10},
        {"00100010", 0, 11}, {"00100000", 1, 5}, {"0000001100", 2, 4},
        {"000000011100", 3, 3}, {"000000010010", 4, 3}, {"000000011110", 6, 2},
        {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1},
        {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1},
        {"000000010110", 21, 1},
        {"11111010", 0, 12}, {"11111011", 0, 13}, {"11111110", 0, 14},
        {"11111111", 0, 15},
        DCT_LONG_COMMON,
        {nullptr, 0, 0},
    },
};
#undef DCT_LONG_COMMON
// clang-format on

// clang-format off
const uint8_t kScan[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
     12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
     35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
     58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
     41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
     51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
     53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};
// clang-format on

const uint8_t kNonLinearQuant[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

namespace {

// Reads a string of 0 and 1 as a binary number, first character as the top bit. The length has to
// come back too, since leading zeros vanish in the value: "11" and "011" both give 3, with lengths
// 2 and 3.
int CodeBits(const char *code, int *length) {
  int v = 0, n = 0;
  for (; code[n]; ++n) v = (v << 1) | (code[n] == '1');
  *length = n;
  return v;
}

// Fills every index of a (1 << bits) table whose top bits are the code.
void Fill(VlcEntry *table, int bits, const CodeText *codes, int count) {
  // The codes must be prefix-free, or a later one would overwrite entries of an earlier one, and
  // none may be longer than bits, or the shift would be negative.
  for (int i = 0; i < count; ++i) {
    int len;
    int v = CodeBits(codes[i].code, &len);
    int shift = bits - len;
    // The bits after the code can be anything, so each of their patterns gets the same entry. With
    // an 11-bit index, "011" gives v = 3 and shift = 8, which fills indexes 768 to 1023.
    for (int j = 0; j < (1 << shift); ++j) {
      table[(v << shift) | j].value = static_cast<int8_t>(codes[i].value);
      table[(v << shift) | j].length = static_cast<uint8_t>(len);
    }
  }
}

// Fills the entries that begin with the code (length bits), each consuming
// length bits.
void FillCoef(CoefEntry *table, uint32_t code, int length, int advance, int value) {
  // The length must not exceed kCoefBits. Later calls overwrite earlier ones, and BuildCoef relies
  // on this when it lays codes over its invalid entries.
  const int shift = kCoefBits - length;
  const CoefEntry e = MakeCoef(length, advance, value);
  for (uint32_t j = 0; j < (1u << shift); ++j) table[(code << shift) | j] = e;
}

// Builds one coefficient table; returns the largest magnitude of its values.
int BuildCoef(Tables *t, int which) {
  // Starts with every entry invalid, then lays the markers, the run and level codes and, for
  // kCoefNonIntraFirst, the special short code over them. The order matters because each step may
  // replace entries of the one before.
  CoefEntry *table = t->coef[which];
  const bool intra = which == kCoefIntraB14 || which == kCoefIntraB15;
  const int vlc = which == kCoefIntraB15 ? 1 : 0;
  // Non-intra levels are stored as 2 * level + 1, the factor that MPEG inverse quantisation uses
  // for them, so it is worked out once here. Level 1 becomes 3 and level 40 becomes 81; the sign
  // is applied afterwards, giving -3 and not -1 for level -1.
  auto value = [intra](int level) { return intra ? level : 2 * level + 1; };
  int largest = 0;
  for (int i = 0; i < (1 << kCoefBits); ++i) table[i] = MakeCoef(0, kCoefInvalid, kCoefNoValue);
  FillCoef(table, 0, 7, kCoefLong, kCoefNoValue);    // 0000000: the long codes
  FillCoef(table, 1, 6, kCoefEscape, kCoefNoValue);  // 000001
  if (vlc == 1) {
    FillCoef(table, 0x6, 4, kCoefEndOfBlock, 0);  // 0110
  } else if (which != kCoefNonIntraFirst) {
    FillCoef(table, 0x2, 2, kCoefEndOfBlock, 0);  // 10
  }
  for (const DctCodeText *c = kDctCodes[vlc]; c->code; ++c) {
    int len;
    const uint32_t v = static_cast<uint32_t>(CodeBits(c->code, &len));
    // The sign bit follows the code and must fit in the index as well, so a code may have at most
    // kCoefBits - 1 bits here. Longer ones are found through the kCoefLong marker and the table of
    // BuildCoefLong.
    if (len > kCoefBits - 1) continue;
    // The advance is run + 1, the step over the zeros and onto the coefficient itself. "011" (run
    // 1, level 1) gives the four-bit codes 0110 and 0111, both with advance 2, and values 1 and -1
    // for intra or 3 and -3 for non-intra.
    for (uint32_t sign = 0; sign < 2; ++sign)
      FillCoef(table, (v << 1) | sign, len + 1, c->run + 1, sign ? -value(c->level) : value(c->level));
    // Codes skipped above do not count, so the result bounds the values of this table only and not
    // those of coef_long.
    if (value(c->level) > largest) largest = value(c->level);
  }
  // Must come after the loop, which has entered "11" plus sign as three-bit codes. The two-bit
  // codes replace them: 10 becomes 3 and 11 becomes -3, each with advance 1.
  if (which == kCoefNonIntraFirst) {
    // "1s" in place of 10 (end of block) and 11s.
    for (uint32_t sign = 0; sign < 2; ++sign) FillCoef(table, 2 | sign, 2, 1, sign ? -value(1) : value(1));
  }
  return largest;
}

// Builds the long-code table of table which (kCoefNonIntraFirst's is the
// same as the non-intra one; the decoder reads that one).
void BuildCoefLong(Tables *t, int which) {
  CoefEntry *table = t->coef_long[which];
  const bool intra = which == kCoefIntraB14 || which == kCoefIntraB15;
  // The longest codes have 16 bits, 17 with the sign, so kBits must be at least 17 or the shifts
  // below would go negative.
  constexpr int kBits = 7 + kCoefLongBits;  // the bits a long code with its sign fits in
  for (auto &e : t->coef_long[which]) e = MakeCoef(0, kCoefInvalid, kCoefNoValue);
  for (const DctCodeText *c = kDctCodes[which == kCoefIntraB15 ? 1 : 0]; c->code; ++c) {
    int len;
    const uint32_t v = static_cast<uint32_t>(CodeBits(c->code, &len));
    // Every code of 12 bits or more in both lists begins with seven zeros, which is what lets the
    // index leave them out. A new long code has to keep to that.
    if (len < 12) continue;  // in the short tables
    // Must match the scaling in BuildCoef, so that a coefficient has the same scale whichever
    // table it is read from.
    const int value = intra ? c->level : 2 * c->level + 1;
    for (uint32_t sign = 0; sign < 2; ++sign) {
      // The code and its sign, left-aligned in kBits bits, less the seven
      // zeros every long code begins with.
      const uint32_t code = ((v << 1) | sign) << (kBits - len - 1);
      // Dropping leading zeros does not change the number, so code serves directly as the index.
      // The stored length still counts those seven zeros: "000000011101" is entered with length
      // 13, sign included.
      for (uint32_t j = 0; j < (1u << (kBits - len - 1)); ++j)
        table[code | j] = MakeCoef(len + 1, c->run + 1, sign ? -value : value);
    }
  }
}

// Pairs each entry of table which with the code of the table that follows
// it in the bits after its own, where that code is whole in them.
void BuildPairs(Tables *t, int which) {
  const CoefEntry *first = t->coef[which];
  // Only the first coefficient of a non-intra block uses the special table. The code after it is
  // read from the ordinary one, where 10 is end of block again.
  const CoefEntry *next = t->coef[which == kCoefNonIntraFirst ? kCoefNonIntra : which];
  constexpr uint32_t kMask = (1u << kCoefBits) - 1;
  for (uint32_t i = 0; i <= kMask; ++i) {
    const CoefEntry a = first[i];
    CoefPair pair = a;
    // After an end of block the next bits no longer belong to this block, and a special entry has
    // no coefficient to pair. In both cases the pair stays a copy of the single entry.
    if (!CoefSpecial(a) && CoefAdvance(a) != kCoefEndOfBlock) {
      const int used = CoefLength(a);
      // Shifting out the first code brings zeros in at the bottom that are not bits of the stream.
      // The length test below rejects a second code that would reach into them, as only kCoefBits
      // - used bits are real.
      const CoefEntry b = next[(i << used) & kMask];
      if (!CoefSpecial(b) && CoefLength(b) <= kCoefBits - used) {
        const int value = CoefAdvance(b) == kCoefEndOfBlock ? 0 : CoefValue(b);
        // The low byte becomes the length of both codes together, so one step consumes them; the
        // advance and value of the first stay in place. Bits 32 to 47 take the second advance and
        // bits 48 to 63 its value. For intra B14, 110 followed by 10 gives length 5, first value
        // 1, and a second advance of kCoefEndOfBlock with value 0.
        pair = (a & ~CoefEntry{0xFF}) | static_cast<CoefEntry>(used + CoefLength(b));
        pair |= static_cast<CoefPair>(CoefAdvance(b)) << 32 | static_cast<CoefPair>(static_cast<uint16_t>(value)) << 48;
      }
    }
    t->coef_pair[which][i] = pair;
  }
}

// The differentials of dc_short from dc_size and the size bits after the code.
void BuildDcShort(Tables *t) {
  constexpr int kBits = kDcShortBits;
  for (int c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < (1u << kBits); ++i) {
      // Pads the short index with zeros to the ten bits of dc_size. If the code is longer than
      // kBits, the padding may pick the wrong entry, but its length then fails the test below.
      const VlcEntry e = t->dc_size[c][i << (10 - kBits)];
      const int size = e.value;
      if (!e.length || e.length + size > kBits) continue;  // zeros from the memset: the long way
      // Takes the size bits right after the code. For luma, 101 means size 3, so 101 followed by
      // 011 gives bits = 3 and a total length of 6. Size 0 gives an empty mask and bits = 0, and
      // only the code is consumed.
      const int bits = static_cast<int>((i >> (kBits - e.length - size)) & ((1u << size) - 1));
      t->dc_short[c][i] = {static_cast<int16_t>(DcDifferential(bits, size)), static_cast<uint8_t>(e.length + size)};
    }
}

}  // namespace

// Fills all the lookup tables from the code lists, overwriting whatever the structure held. The
// steps depend on each other: BuildDcShort reads dc_size, and BuildPairs reads the finished coef
// tables.
void Build(Tables *tables) {
  Tables &t = *tables;
  // Fill writes only the indexes that begin with a code, and BuildDcShort skips those that do not
  // fit. The zeros left here are what give the rest length 0.
  std::memset(&t, 0, sizeof t);
  Fill(t.mb_increment, 11, kMbIncrementCodes, kMbIncrementCount);
  Fill(t.mb_type_i, 6, kMbTypeI, 2);
  Fill(t.mb_type_p, 6, kMbTypeP, sizeof kMbTypeP / sizeof kMbTypeP[0]);
  Fill(t.mb_type_b, 6, kMbTypeB, sizeof kMbTypeB / sizeof kMbTypeB[0]);
  Fill(t.cbp, 9, kCbpCodes, kCbpCount);
  // The longest motion code has ten bits, one less than the index, so the last index bit never
  // selects a different entry and is not counted in the length.
  Fill(t.motion_code, 11, kMotionCodes, kMotionCount);
  Fill(t.dc_size[0], 10, kDcLuma, 12);
  Fill(t.dc_size[1], 10, kDcChroma, 12);
  BuildDcShort(&t);
  const int b14 = BuildCoef(&t, kCoefIntraB14), b15 = BuildCoef(&t, kCoefIntraB15);
  const int non_intra = BuildCoef(&t, kCoefNonIntra), first = BuildCoef(&t, kCoefNonIntraFirst);
  t.coef_max_intra = b14 > b15 ? b14 : b15;
  t.coef_max_non_intra = non_intra > first ? non_intra : first;
  // Needs all four coef tables first, because the pairs of kCoefNonIntraFirst take their second
  // code from kCoefNonIntra. BuildCoefLong reads only the code lists and could run at any point
  // after the memset.
  for (int which = 0; which < 4; ++which) BuildPairs(&t, which);
  for (int which = 0; which < 4; ++which) BuildCoefLong(&t, which);
}

}  // namespace mpegvlc
