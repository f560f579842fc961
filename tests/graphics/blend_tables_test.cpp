/*
 * Checks the lookup tables of BlendTables against the model's formulas for both pixel layouts,
 * then at values worked out by hand, and last the rule for when they are built again. The tables
 * are static state shared by the tests, and a build for one layout overwrites the other's, so a
 * test has to build the layout it wants before reading any entry.
 */
#include <gtest/gtest.h>

#include "blend_tables.h"
#include "blit_support.h"

using blittest::Format;

namespace {

TEST(BlendTables, MatchTheFormulasInBothLayouts) {
  // 565 goes first, so the 555 pass also shows that entries filled for six-bit green are replaced.
  for (bool is565 : {true, false}) {
    SCOPED_TRACE(is565 ? "565" : "555");
    const PixelFormat pf = Format(is565);
    ASSERT_EQ(BuildBlendTablesFor(&pf), 1);
    for (int p = 0; p < 65536; ++p) {
      const oracle::Rgb c = oracle::Split(uint16_t(p), is565);
      const BlendChannels u = BlendTables::unpack[p], e = BlendTables::expand8[p];
      ASSERT_EQ(u.red, c.r);
      ASSERT_EQ(u.green, c.g);
      ASSERT_EQ(u.blue, c.b);
      ASSERT_EQ(u.zero, 0);
      ASSERT_EQ(e.red, c.r << 3);
      ASSERT_EQ(e.green, c.g << (is565 ? 2 : 3));
      ASSERT_EQ(e.blue, c.b << 3);
      ASSERT_EQ(e.zero, 0);
    }
    for (int r = 0; r < 32; ++r)
      for (int g = 0; g < 64; ++g)
        for (int b = 0; b < 32; ++b) {
          const int i = PackIndex(r, g, b);
          const bool used = g <= oracle::GreenMax(is565);
          // The index has room for 64 greens in both layouts. In 555 the greens above 31 can't
          // occur, and their entries must be 0.
          ASSERT_EQ(BlendTables::pack[i], used ? oracle::Join({r, g, b}, is565) : 0);
          ASSERT_EQ(BlendTables::luma[i], used ? oracle::Luma({r, g, b}, is565) : 0);
        }
    for (int level = 0; level < 32; ++level)
      for (int v = 0; v < 64; ++v) {
        ASSERT_EQ(BlendTables::scale[level * 64 + v], level * v / 32);
        for (int d = 0; d < 64; ++d)
          ASSERT_EQ(BlendTables::alpha[level * 4096 + v * 64 + d], (level * v + (32 - level) * d) / 32);
      }
  }
}

TEST(BlendTables, EdgeValues) {
  const PixelFormat f565 = Format(true), f555 = Format(false);
  ASSERT_EQ(BuildBlendTablesFor(&f565), 1);
  EXPECT_EQ(BlendTables::alpha[0 * 4096 + 20 * 64 + 7], 7) << "level 0 keeps the destination";
  // 31 * 31 / 32 is 961 / 32, cut to 30: even the top level falls just short of the full source
  // value.
  EXPECT_EQ(BlendTables::alpha[31 * 4096 + 31 * 64 + 0], 30);
  EXPECT_EQ(BlendTables::luma[0xFFFF], 31);
  EXPECT_EQ(BlendTables::luma[PackIndex(0, 63, 0)], 18);
  EXPECT_EQ(BlendTables::clampGreen[40], 40);
  EXPECT_EQ(BlendTables::clampGreen[100], 63);
  EXPECT_EQ(BlendTables::clamp5[200], 31);
  EXPECT_EQ(BlendTables::unpack[0xFFFF].green, 63);

  ASSERT_EQ(BuildBlendTablesFor(&f555), 1);
  EXPECT_EQ(BlendTables::clampGreen[40], 31);
  EXPECT_EQ(BlendTables::pack[PackIndex(1, 40, 1)], 0);
  EXPECT_EQ(BlendTables::luma[PackIndex(31, 31, 31)], 31);
  const BlendChannels white = BlendTables::unpack[0xFFFF];
  EXPECT_EQ(white.red, 31) << "bit 15 is ignored";
  EXPECT_EQ(white.green, 31);
  EXPECT_EQ(white.blue, 31);
}

TEST(BlendTables, EnsureBuildsOnceForALayoutAndRefusesNoFormat) {
  const PixelFormat f565 = Format(true), f555 = Format(false);
  EXPECT_EQ(BuildBlendTablesFor(nullptr), 0);
  EXPECT_EQ(EnsureBlendTables(nullptr), 0);
  ForgetBlendTables();
  // A wrong value planted after the tables are forgotten, so that finding 0x1234 again proves a
  // build took place.
  BlendTables::pack[0x1234] = 0;
  ASSERT_EQ(EnsureBlendTables(&f565), 1);
  EXPECT_EQ(BlendTables::pack[0x1234], 0x1234) << "built on first need";
  BlendTables::pack[0x1234] = 7;  // a built layout is not built again
  ASSERT_EQ(EnsureBlendTables(&f565), 1);
  EXPECT_EQ(BlendTables::pack[0x1234], 7);
  ASSERT_EQ(EnsureBlendTables(&f555), 1);
  EXPECT_EQ(BlendTables::clampGreen[40], 31) << "another layout is built anew";
  ForgetBlendTables();
}

}  // namespace
