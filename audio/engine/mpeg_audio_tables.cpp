// Tables of the MPEG audio Layer I and II decoder.
#include "mpeg_audio_tables.h"

#include <initializer_list>

// Holds the constant numbers the decoder looks up, and builds the Layer II allocation tables from
// shared rows. The scale factors and requantisation constants come from small constexpr functions,
// so they are fixed at compile time. The allocation tables are expanded at run time, on the first
// call of MpegAllocation, from spans of subbands that share a row. Their entries are indexes into
// kMpegQuantClasses, so the order of that array and the Q constants must change together.
const WORD kMpegBitRates[2][2][16] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    },
};

const DWORD kMpegSampleRates[2][4] = {{44100, 48000, 32000, 0}, {22050, 24000, 16000, 0}};

namespace {

// 2^(-1/3) and 2^(-2/3).
constexpr double kCubeRoots[3] = {1.0, 0.79370052598409973738, 0.62996052494743658238};

// Each three indexes halve the factor: index 4 gives 2 * 0.7937 / 2 = 0.7937, and index 63 gives 2
// / 2^21.
constexpr double ScaleFactor(int i) { return 2.0 * kCubeRoots[i % 3] / static_cast<double>(1ull << (i / 3)); }

// (2v + 1 - steps) / steps as v * scale + offset.
constexpr MpegQuantClass Class(int steps, int bits, bool grouped) {
  // Three steps give scale 2/3 and offset -2/3, so values 0, 1, 2 become -2/3, 0, 2/3. The casts
  // are required because braces reject narrowing from int.
  return {static_cast<WORD>(steps), static_cast<BYTE>(bits), static_cast<BYTE>(grouped), 2.0 / steps,
          (1.0 - steps) / steps};
}

constexpr MpegLayer1Quant Layer1(int allocation) {
  // allocation + 1 bits give 2^(allocation + 1) - 1 steps.
  int steps = (2 << allocation) - 1;
  return {2.0 / steps, (1.0 - steps) / steps};
}

}  // namespace

#define SF3(i) ScaleFactor(i), ScaleFactor(i + 1), ScaleFactor(i + 2)
const double kMpegScaleFactors[64] = {
    SF3(0),  SF3(3),  SF3(6),  SF3(9),  SF3(12), SF3(15), SF3(18), SF3(21), SF3(24), SF3(27), SF3(30),
    SF3(33), SF3(36), SF3(39), SF3(42), SF3(45), SF3(48), SF3(51), SF3(54), SF3(57), SF3(60), ScaleFactor(63),
};
#undef SF3

const MpegQuantClass kMpegQuantClasses[17] = {
    Class(3, 5, true),       Class(5, 7, true),      Class(7, 3, false),      Class(9, 10, true),
    Class(15, 4, false),     Class(31, 5, false),    Class(63, 6, false),     Class(127, 7, false),
    Class(255, 8, false),    Class(511, 9, false),   Class(1023, 10, false),  Class(2047, 11, false),
    Class(4095, 12, false),  Class(8191, 13, false), Class(16383, 14, false), Class(32767, 15, false),
    Class(65535, 16, false),
};

// Entry 0 only fills the place, so that an allocation indexes the array directly.
const MpegLayer1Quant kMpegLayer1Quant[15] = {
    {0.0, 0.0}, Layer1(1), Layer1(2),  Layer1(3),  Layer1(4),  Layer1(5),  Layer1(6),  Layer1(7),
    Layer1(8),  Layer1(9), Layer1(10), Layer1(11), Layer1(12), Layer1(13), Layer1(14),
};

namespace {

// Class indexes of kMpegQuantClasses by name of their step count.
constexpr signed char Q3 = 0, Q5 = 1, Q7 = 2, Q9 = 3, Q15 = 4, Q31 = 5, Q63 = 6, Q127 = 7, Q255 = 8, Q511 = 9,
                      Q1023 = 10, Q2047 = 11, Q4095 = 12, Q8191 = 13, Q16383 = 14, Q32767 = 15, Q65535 = 16, QNone = -1;

// One row of an allocation table: its bits and the classes for allocation
// values 1 and up.
struct AllocRow {
  BYTE nbal;
  // Rows with fewer than 4 bits leave the tail zero, which equals Q3 and not QNone; Build
  // therefore must not copy it.
  signed char quant[15];
};

constexpr AllocRow kRowHigh0 = {
    4, {Q3, Q7, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047, Q4095, Q8191, Q16383, Q32767, Q65535}};
constexpr AllocRow kRowHigh3 = {4,
                                {Q3, Q5, Q7, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047, Q4095, Q8191, Q65535}};
constexpr AllocRow kRowHigh11 = {3, {Q3, Q5, Q7, Q9, Q15, Q31, Q65535}};
constexpr AllocRow kRowHigh23 = {2, {Q3, Q5, Q65535}};
constexpr AllocRow kRowLow0 = {
    4, {Q3, Q5, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047, Q4095, Q8191, Q16383, Q32767}};
constexpr AllocRow kRowLow2 = {3, {Q3, Q5, Q9, Q15, Q31, Q63, Q127}};
constexpr AllocRow kRowLsf0 = {4,
                               {Q3, Q5, Q7, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047, Q4095, Q8191, Q16383}};
constexpr AllocRow kRowLsf11 = {2, {Q3, Q5, Q9}};

// A table from (first subband, row) pairs: each row holds from its first
// subband up to the next pair's.
struct RowSpan {
  int first;
  const AllocRow *row;
};

// Spans must start at subband 0 and ascend, or subbands in a gap keep zeros, which read as class
// Q3.
MpegAllocTable Build(int sblimit, std::initializer_list<RowSpan> spans) {
  MpegAllocTable t{};
  t.sblimit = sblimit;
  const RowSpan *begin = spans.begin();
  for (const RowSpan *s = begin; s != spans.end(); ++s) {
    // The last row runs to sblimit: the row starting at 23 covers subbands 23 to 26 in the
    // 27-subband table and 23 to 29 in the 30-subband one.
    int last = (s + 1 != spans.end()) ? (s + 1)->first : sblimit;
    for (int sb = s->first; sb < last; ++sb) {
      t.nbal[sb] = s->row->nbal;
      t.quant[sb][0] = QNone;
      // With 2 bits, values 1 to 3 take quant[0] to quant[2], and 4 to 15 get QNone.
      for (int a = 1; a < 16; ++a) t.quant[sb][a] = a < (1 << s->row->nbal) ? s->row->quant[a - 1] : QNone;
    }
  }
  // Unused subbands keep nbal 0 but need QNone written, since the zero fill would mean Q3.
  for (int sb = sblimit; sb < 32; ++sb)
    for (int a = 0; a < 16; ++a) t.quant[sb][a] = QNone;
  return t;
}

// The order must follow MpegAllocTableId, whose value is the index.
struct AllocTables {
  MpegAllocTable tables[5];
  AllocTables()
      : tables{
            Build(27, {{0, &kRowHigh0}, {3, &kRowHigh3}, {11, &kRowHigh11}, {23, &kRowHigh23}}),
            Build(30, {{0, &kRowHigh0}, {3, &kRowHigh3}, {11, &kRowHigh11}, {23, &kRowHigh23}}),
            Build(8, {{0, &kRowLow0}, {2, &kRowLow2}}),
            Build(12, {{0, &kRowLow0}, {2, &kRowLow2}}),
            Build(30, {{0, &kRowLsf0}, {4, &kRowLow2}, {11, &kRowLsf11}}),
        } {}
};

}  // namespace

const MpegAllocTable &MpegAllocation(MpegAllocTableId id) {
  // Built once, even when threads race to the first call; the returned reference stays valid until
  // program exit. The id is not range-checked.
  static const AllocTables tables;
  return tables.tables[id];
}
