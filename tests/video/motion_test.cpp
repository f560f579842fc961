// Motion-compensation primitives: every variant equals the integer path on
// every shape, the exact four-sample rounding, and which branch ran.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cpu_features.h"
#include "mpeg_idct.h"
#include "mpeg_motion.h"

namespace {

using mpegmc::Variant;

// A variant's table, and for integer SSE also the one with the 256-bit
// kernels of AVX2 processors.
struct Kind {
  Variant v;
  bool avx2;
};
const mpegmc::PredictTable &TableOf(const Kind &k) { return mpegmc::Table(k.v, k.avx2); }

bool Runs(const Kind &k) {
  if (k.avx2) return DetectAvx2() != 0;
  if (k.v != mpegmc::k3DNow) return true;
  return (DetectCpuFeatures() & CPU_FEATURE_3DNOW) != 0;  // under qemu in CI
}

class MotionVariant : public ::testing::TestWithParam<Kind> {};

TEST_P(MotionVariant, EqualsIntegerPathOnEveryShape) {
  const Kind k = GetParam();
  const Variant v = k.v;
  if (!Runs(k)) GTEST_SKIP() << "this processor lacks the variant's instructions";
  std::mt19937 gen(11);
  alignas(16) uint8_t src[48 * 40];
  for (auto &s : src) s = static_cast<uint8_t>(gen());
  const trace::Since counted(mpegmc::VariantCalls[v]);
  int calls = 0;
  for (int avg = 0; avg < 2; ++avg)
    for (int half = 0; half < 4; ++half)
      for (int wide = 0; wide < 2; ++wide)
        for (int height : {1, 3, 4, 8, 16})
          for (int offset : {0, 1, 7, 48 + 3}) {
            alignas(16) uint8_t a[32 * 16], b[32 * 16];
            for (int i = 0; i < 32 * 16; ++i) a[i] = b[i] = static_cast<uint8_t>(gen());
            // Field-style strides: every second row of source and target.
            const ptrdiff_t sstride = (height == 4 || height == 3) ? 96 : 48;
            mpegmc::PlainTable().fn[avg][half][wide](a, 32, src + offset, sstride, height);
            TableOf(k).fn[avg][half][wide](b, 32, src + offset, sstride, height);
            ++calls;
            mpegidct::EndMmx(v == mpegmc::k3DNow);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a))
                << "avg " << avg << " half " << half << " wide " << wide << " h " << height;
          }
  // The integer path also counts the reference calls.
  EXPECT_EQ(counted(), static_cast<uint64_t>(v == mpegmc::kPlain ? 2 * calls : calls));
}

// A rectangle that ends where its buffer ends: nothing past the last sample
// it needs is read (the sanitizer builds see any read beyond).
TEST_P(MotionVariant, ReadsOnlyTheReferenceRectangle) {
  const Kind k = GetParam();
  const Variant v = k.v;
  if (!Runs(k)) GTEST_SKIP() << "this processor lacks the variant's instructions";
  for (int half = 0; half < 4; ++half)
    for (int wide = 0; wide < 2; ++wide)
      for (int height : {3, 4, 8, 16}) {
        const int hx = half & 1, hy = half >> 1, width = wide ? 16 : 8;
        const ptrdiff_t stride = 40;
        std::vector<uint8_t> ref(static_cast<size_t>((height + hy - 1) * stride + width + hx), 77);
        alignas(16) uint8_t a[16 * 16], b[16 * 16];
        std::memset(a, 1, sizeof a);
        std::memset(b, 1, sizeof b);
        mpegmc::PlainTable().fn[1][half][wide](a, 16, ref.data(), stride, height);
        TableOf(k).fn[1][half][wide](b, 16, ref.data(), stride, height);
        mpegidct::EndMmx(v == mpegmc::k3DNow);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "half " << half << " wide " << wide << " h " << height;
      }
}

// A run of macroblocks as one wide rectangle: the samples of the 16-wide
// (and a last 8-wide) integer kernels side by side, reading nothing past
// the rectangle (its reference ends where its buffer ends).
TEST_P(MotionVariant, WideRectanglesEqualTheMacroblockKernels) {
  const Kind k = GetParam();
  const Variant v = k.v;
  if (!Runs(k)) GTEST_SKIP() << "this processor lacks the variant's instructions";
  std::mt19937 gen(17);
  const trace::Since counted(mpegmc::VariantCalls[v]);
  for (int avg = 0; avg < 2; ++avg)
    for (int half = 0; half < 4; ++half)
      for (int width : {8, 16, 24, 40, 56, 128})
        for (int height : {8, 16}) {
          const int hx = half & 1, hy = half >> 1;
          const ptrdiff_t stride = 2 * width + 8, dstride = width + 16;
          std::vector<uint8_t> ref(static_cast<size_t>((height + hy - 1) * stride + width + hx));
          for (auto &r : ref) r = static_cast<uint8_t>(gen());
          std::vector<uint8_t> a(static_cast<size_t>(height * dstride)), b;
          for (auto &x : a) x = static_cast<uint8_t>(gen());
          b = a;
          for (int x = 0; x < width; x += 16)
            mpegmc::PlainTable().fn[avg][half][width - x >= 16](a.data() + x, dstride, ref.data() + x, stride, height);
          TableOf(k).wide[avg][half](b.data(), dstride, ref.data(), stride, width, height);
          mpegidct::EndMmx(v == mpegmc::k3DNow);
          ASSERT_EQ(a, b) << "avg " << avg << " half " << half << " width " << width << " h " << height;
        }
  EXPECT_GT(counted(), 0u);
}

// The exact-size entries (luma, and chroma in both planes): the samples of
// the integer 16- or 8-wide kernel on each plane, reading nothing past each
// plane's rectangle (each reference ends where its buffer ends).
TEST_P(MotionVariant, ExactSizesEqualTheMacroblockKernels) {
  const Kind k = GetParam();
  const Variant v = k.v;
  if (!Runs(k)) GTEST_SKIP() << "this processor lacks the variant's instructions";
  std::mt19937 gen(23);
  const mpegmc::PredictTable &t = TableOf(k);
  struct Shape {
    bool luma, tall;
    int height;
    ptrdiff_t stride;  // of the reference (every second row: field-style)
  };
  const Shape shapes[] = {{true, true, 16, 56}, {true, false, 8, 112}, {false, true, 8, 40}, {false, false, 4, 80}};
  const trace::Since counted(mpegmc::VariantCalls[v]);
  for (const Shape &sh : shapes)
    for (int avg = 0; avg < 2; ++avg)
      for (int half = 0; half < 4; ++half) {
        const int hx = half & 1, hy = half >> 1, width = sh.luma ? 16 : 8;
        const ptrdiff_t dstride = 24;
        std::vector<uint8_t> ref[2], want[2], got[2];
        for (int p = 0; p < 2; ++p) {
          ref[p].resize(static_cast<size_t>((sh.height + hy - 1) * sh.stride + width + hx));
          for (auto &r : ref[p]) r = static_cast<uint8_t>(gen());
          want[p].resize(static_cast<size_t>(sh.height * dstride));
          for (auto &x : want[p]) x = static_cast<uint8_t>(gen());
          got[p] = want[p];
          if (p == 0 || !sh.luma)
            mpegmc::PlainTable().fn[avg][half][sh.luma](want[p].data(), dstride, ref[p].data(), sh.stride, sh.height);
        }
        if (sh.luma)
          t.luma[sh.tall][avg][half](got[0].data(), dstride, ref[0].data(), sh.stride, 0);
        else
          t.chroma[sh.tall][avg][half](got[0].data(), got[1].data(), dstride, ref[0].data(), ref[1].data(), sh.stride,
                                       0);
        mpegidct::EndMmx(v == mpegmc::k3DNow);
        for (int p = 0; p < 2; ++p)
          ASSERT_EQ(want[p], got[p]) << "luma " << sh.luma << " avg " << avg << " half " << half << " h " << sh.height
                                     << " plane " << p;
      }
  EXPECT_GT(counted(), 0u);
}

TEST_P(MotionVariant, AveragesFourSamplesWithStandardRounding) {
  const Kind k = GetParam();
  const Variant v = k.v;
  if (!Runs(k)) GTEST_SKIP() << "this processor lacks the variant's instructions";
  // Rows: sample, right neighbour / sample below, its right neighbour.
  alignas(16) uint8_t src[2 * 16] = {};
  alignas(16) uint8_t dst[8] = {};
  std::mt19937 gen(5);
  for (int n = 0; n < 20000; ++n) {
    for (int i = 0; i < 9; ++i) {
      src[i] = static_cast<uint8_t>(gen());
      src[16 + i] = static_cast<uint8_t>(gen());
    }
    if (n == 0) {
      src[0] = 10;
      src[1] = 200;
      src[16] = 30;
      src[17] = 40;
    }
    TableOf(k).fn[0][3][0](dst, 8, src, 16, 1);
    mpegidct::EndMmx(v == mpegmc::k3DNow);
    for (int x = 0; x < 8; ++x) {
      const int want = (src[x] + src[x + 1] + src[16 + x] + src[16 + x + 1] + 2) >> 2;
      ASSERT_EQ(dst[x], want) << "n " << n << " x " << x;
    }
    if (n == 0) {
      EXPECT_EQ(dst[0], 70);
    }
  }
}

std::string VariantName(const testing::TestParamInfo<Kind> &i) {
  static const char *const names[] = {"Plain", "Mmx", "Sse", "ThreeDNow"};
  return std::string(names[i.param.v]) + (i.param.avx2 ? "Avx2" : "");
}
INSTANTIATE_TEST_SUITE_P(All, MotionVariant,
                         ::testing::Values(Kind{mpegmc::kPlain, false}, Kind{mpegmc::kMmx, false},
                                           Kind{mpegmc::kSse, false}, Kind{mpegmc::kSse, true},
                                           Kind{mpegmc::k3DNow, false}),
                         VariantName);

TEST(Motion, VariantFollowsTheFeatureFlags) {
  EXPECT_EQ(mpegmc::SelectVariant(0, 0, 0), mpegmc::kPlain);
  EXPECT_EQ(mpegmc::SelectVariant(CPU_FEATURE_MMX, 1, 0), mpegmc::kMmx);
  EXPECT_EQ(mpegmc::SelectVariant(CPU_FEATURE_MMX | CPU_FEATURE_3DNOW, 1, 1), mpegmc::k3DNow);
  // An Athlon has both: pavgb wins.
  EXPECT_EQ(mpegmc::SelectVariant(CPU_FEATURE_MMX | CPU_FEATURE_3DNOW | CPU_FEATURE_INTEGER_SSE, 1, 1), mpegmc::kSse);
  EXPECT_EQ(mpegmc::SelectVariant(CPU_FEATURE_INTEGER_SSE, 0, 0), mpegmc::kPlain);
}

}  // namespace
