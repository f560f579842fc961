// The coefficient lookup tables against the code lists they are built from:
// every entry of the paired tables and of the long-code tables holds what
// decoding its bits code by code from the lists gives, and the first code's
// table agrees with the non-intra one where the decoder reads that instead;
// the intra DC lookup holds the size code and the differential its bits
// begin with.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "mpeg_vlc.h"

namespace {

using mpegvlc::CoefPair;

// One code read from the front of a bit string, straight from the lists.
struct Code {
  enum Kind { kCoefficient, kEnd, kEscape, kLong, kNone } kind;
  int length;  // with the sign for a coefficient
  int run;
  int value;  // signed: +-level (intra) or +-(2 level + 1) (non-intra)
};

bool Intra(int which) { return which == mpegvlc::kCoefIntraB14 || which == mpegvlc::kCoefIntraB15; }

// Reads the code at the front of bits (a string of '0' and '1'); a code that
// does not end inside the string is kNone, as is a string that begins no code.
Code Read(const std::string &bits, int which) {
  const bool first = which == mpegvlc::kCoefNonIntraFirst;
  auto starts = [&](const std::string &code) { return bits.compare(0, code.size(), code) == 0; };
  auto coefficient = [&](int length, int run, int level) {
    if (static_cast<int>(bits.size()) < length + 1) return Code{Code::kNone, 0, 0, 0};
    const int value = Intra(which) ? level : 2 * level + 1;
    return Code{Code::kCoefficient, length + 1, run, bits[length] == '1' ? -value : value};
  };
  if (first && starts("1")) return coefficient(1, 0, 1);
  const std::string end = which == mpegvlc::kCoefIntraB15 ? "0110" : "10";
  if (!first && starts(end)) return Code{Code::kEnd, static_cast<int>(end.size()), 0, 0};
  if (starts("000001")) return Code{Code::kEscape, 6, 0, 0};
  for (const mpegvlc::DctCodeText *c = mpegvlc::kDctCodes[which == mpegvlc::kCoefIntraB15 ? 1 : 0]; c->code; ++c) {
    const std::string code = c->code;
    if (first && code[0] == '1') continue;  // "11s" is "1s" there
    if (starts(code)) return coefficient(static_cast<int>(code.size()), c->run, c->level);
  }
  if (starts("0000000")) return Code{Code::kLong, 7, 0, 0};  // longer than the string
  return Code{Code::kNone, 0, 0, 0};
}

std::string BitsOf(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += (v >> i & 1) ? '1' : '0';
  return s;
}

class CoefTables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = new mpegvlc::Tables;
    mpegvlc::Build(tables_);
  }
  static void TearDownTestSuite() { delete tables_; }
  static mpegvlc::Tables *tables_;
};
mpegvlc::Tables *CoefTables::tables_ = nullptr;

TEST_F(CoefTables, PairsHoldTheFirstCodeAndTheSecondWhereItFits) {
  const char *names[4];
  names[mpegvlc::kCoefIntraB14] = "intra";
  names[mpegvlc::kCoefIntraB15] = "intra (intra_vlc_format 1)";
  names[mpegvlc::kCoefNonIntra] = "non-intra";
  names[mpegvlc::kCoefNonIntraFirst] = "non-intra first";
  for (int which = 0; which < 4; ++which) {
    for (uint32_t i = 0; i < (1u << mpegvlc::kCoefBits); ++i) {
      const std::string bits = BitsOf(i, mpegvlc::kCoefBits);
      SCOPED_TRACE(std::string(names[which]) + " " + bits);
      const CoefPair e = tables_->coef_pair[which][i];
      const mpegvlc::CoefEntry f = mpegvlc::PairFirst(e);
      const Code a = Read(bits, which);
      int advance = mpegvlc::kCoefInvalid;
      if (a.kind == Code::kCoefficient) advance = a.run + 1;
      if (a.kind == Code::kEnd) advance = mpegvlc::kCoefEndOfBlock;
      if (a.kind == Code::kEscape) advance = mpegvlc::kCoefEscape;
      if (a.kind == Code::kLong) advance = mpegvlc::kCoefLong;
      ASSERT_EQ(mpegvlc::CoefAdvance(f), advance);
      if (a.kind != Code::kCoefficient && a.kind != Code::kEnd) {
        EXPECT_TRUE(mpegvlc::CoefSpecial(f));
        continue;
      }
      ASSERT_FALSE(mpegvlc::CoefSpecial(f));
      ASSERT_EQ(mpegvlc::CoefValue(f), a.value);
      // The second code, from the non-intra table after a block's first.
      const Code b = a.kind == Code::kEnd ? Code{Code::kNone, 0, 0, 0}
                                          : Read(bits.substr(a.length),
                                                 which == mpegvlc::kCoefNonIntraFirst ? mpegvlc::kCoefNonIntra : which);
      const bool paired = b.kind == Code::kCoefficient || b.kind == Code::kEnd;
      EXPECT_EQ(mpegvlc::CoefLength(f), a.length + (paired ? b.length : 0));
      EXPECT_EQ(mpegvlc::PairAdvance(e), !paired ? 0 : b.kind == Code::kEnd ? mpegvlc::kCoefEndOfBlock : b.run + 1);
      EXPECT_EQ(mpegvlc::PairValue(e), paired ? b.value : 0);
    }
  }
}

TEST_F(CoefTables, LongCodesHoldTheCodeTheirBitsBeginWith) {
  for (int which = 0; which < 4; ++which) {
    for (uint32_t i = 0; i < (1u << mpegvlc::kCoefLongBits); ++i) {
      const std::string bits = "0000000" + BitsOf(i, mpegvlc::kCoefLongBits);
      SCOPED_TRACE(std::to_string(which) + " " + bits);
      const mpegvlc::CoefEntry e = tables_->coef_long[which][i];
      const Code c = Read(bits, which);
      if (c.kind != Code::kCoefficient) {
        EXPECT_TRUE(mpegvlc::CoefSpecial(e));
        continue;
      }
      ASSERT_GE(c.length, 13);
      EXPECT_EQ(mpegvlc::CoefLength(e), c.length);
      EXPECT_EQ(mpegvlc::CoefAdvance(e), c.run + 1);
      EXPECT_EQ(mpegvlc::CoefValue(e), c.value);
    }
  }
}

// The decoder reads a block's first code from the non-intra table where the
// bits begin with 0.
TEST_F(CoefTables, FirstCodeTableEqualsTheNonIntraOneBelowItsTopBit) {
  for (uint32_t i = 0; i < (1u << (mpegvlc::kCoefBits - 1)); ++i)
    ASSERT_EQ(tables_->coef_pair[mpegvlc::kCoefNonIntraFirst][i], tables_->coef_pair[mpegvlc::kCoefNonIntra][i]) << i;
}

// dct_dc_size codes by size, luma and chroma, and the differential of size
// bits: below half the range, the value less 2^size - 1.
TEST_F(CoefTables, DcLookupHoldsTheSizeCodeAndTheDifferential) {
  static const char *const kCodes[2][12] = {
      {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110", "11111110", "111111110", "111111111"},
      {"00", "01", "10", "110", "1110", "11110", "111110", "1111110", "11111110", "111111110", "1111111110",
       "1111111111"}};
  int short_ones = 0;
  for (int chroma = 0; chroma < 2; ++chroma) {
    for (uint32_t i = 0; i < (1u << mpegvlc::kDcShortBits); ++i) {
      const std::string bits = BitsOf(i, mpegvlc::kDcShortBits);
      SCOPED_TRACE(std::to_string(chroma) + " " + bits);
      int size = -1;
      std::string code;
      for (int s = 0; s < 12; ++s)
        if (bits.compare(0, std::string(kCodes[chroma][s]).size(), kCodes[chroma][s]) == 0) {
          size = s;
          code = kCodes[chroma][s];
        }
      const mpegvlc::DcShort e = tables_->dc_short[chroma][i];
      const int length = static_cast<int>(code.size()) + size;
      if (size < 0 || length > mpegvlc::kDcShortBits) {
        EXPECT_EQ(e.length, 0);
        continue;
      }
      ++short_ones;
      const int value = size ? static_cast<int>(std::stoul(bits.substr(code.size(), size), nullptr, 2)) : 0;
      EXPECT_EQ(e.length, length);
      EXPECT_EQ(e.diff, size && value < (1 << (size - 1)) ? value - ((1 << size) - 1) : value);
    }
  }
  // Luma sizes 0 to 5 and chroma sizes 0 to 4 fit: every pattern of both
  // but the 32 that begin with 1111 (the longer sizes).
  EXPECT_EQ(short_ones, 2 * ((1 << mpegvlc::kDcShortBits) - 32));
}

}  // namespace
