// Inverse DCT: IEEE 1180 accuracy on every path, identical results on every
// path, the block stores, and each variant's table of kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "cpu_features.h"
#include "mpeg_idct.h"
#include "scan_tables.h"

namespace {

enum Path { kPlain, kMmx, kSse2, kAvx2Pair };

// The paths in 128- and 256-bit registers transform straight into the
// target, as the decoder calls them: their samples are read back through
// those stores.
bool StoresOnly(int path) { return path == kSse2 || path == kAvx2Pair; }

// Adding a block to predictions of 0 and of 255 shows each of its samples
// from -255 to 255, every value a prediction can show (a sample below
// reads as -255, one above as 255); putting it shows the same samples +128.
// The 256-bit forms take the block in both halves of the pair, in the
// second half alone beside a block of zeros, and alone: every copy comes
// out the same.
void ThroughStores(int path, const int16_t *t, unsigned rows, int16_t *samples) {
  uint8_t added[2][64], put[64];
  for (int p = 0; p < 2; ++p) {
    alignas(16) int16_t a[64];
    std::memcpy(a, t, sizeof a);
    std::memset(added[p], p ? 255 : 0, 64);
    if (path == kSse2) {
      mpegidct::IdctAddSse2(a, rows, added[p], 8);
    } else {
      alignas(16) int16_t b[64], c[64], zero[64] = {};
      std::memcpy(b, t, sizeof b);
      std::memcpy(c, t, sizeof c);
      uint8_t second[64], beside[64], alone[64], ignored[64];
      std::memset(second, p ? 255 : 0, 64);
      std::memcpy(beside, second, 64);
      std::memcpy(alone, second, 64);
      mpegidct::IdctAddPairAvx2(a, b, rows, added[p], 8, second, 8);
      mpegidct::IdctAddPairAvx2(zero, c, rows, ignored, 8, beside, 8);
      std::memcpy(c, t, sizeof c);
      mpegidct::IdctAddOneAvx2(c, rows, alone, 8);
      EXPECT_EQ(0, std::memcmp(added[p], second, 64));
      EXPECT_EQ(0, std::memcmp(added[p], beside, 64));
      EXPECT_EQ(0, std::memcmp(added[p], alone, 64));
    }
  }
  alignas(16) int16_t a[64], b[64];
  std::memcpy(a, t, sizeof a);
  std::memcpy(b, t, sizeof b);
  if (path == kSse2) {
    mpegidct::IdctPutSse2(a, rows, put, 8);
  } else {
    uint8_t second[64];
    mpegidct::IdctPutPairAvx2(a, b, rows, put, 8, second, 8);
    EXPECT_EQ(0, std::memcmp(put, second, 64));
  }
  for (int i = 0; i < 64; ++i) {
    samples[i] = static_cast<int16_t>(added[0][i] > 0 ? added[0][i] : added[1][i] - 255);
    EXPECT_EQ(put[i], std::clamp(samples[i] + 128, 0, 255)) << "sample " << i;
  }
}

// The MMX layout's paths take coefficients in their block layout and give
// samples in natural order; this runs any path on a natural block. rows:
// the rows the MMX layout's paths are told may hold coefficients.
void RunPath(int path, int16_t *b, unsigned rows = 0xFF) {
  if (path != kPlain) {
    alignas(16) int16_t t[64];
    for (int i = 0; i < 64; ++i) t[MmxBlockPosition(i)] = b[i];
    if (path == kMmx) {
      mpegidct::IdctMmx(t, rows);
      mpegidct::EndMmx(false);
    } else {
      ThroughStores(path, t, rows, t);
    }
    for (int i = 0; i < 64; ++i) b[i] = t[i];
  } else {
    mpegidct::IdctPlain(b);
  }
}

// What the stores can show of a sample.
int Shown(int sample) { return std::clamp(sample, -255, 255); }

// The random source the accuracy procedure prescribes.
// Only the low 31 bits of the state are used, so 32-bit unsigned arithmetic
// gives the procedure's numbers without signed overflow.
struct Ieee1180Random {
  uint32_t state = 1;
  long Next(long lo, long hi) {
    state = state * 1103515245u + 12345u;
    const long i = static_cast<long>(state & 0x7ffffffe);
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= static_cast<double>(lo + hi + 1);
    return static_cast<long>(x) - lo;
  }
};

struct Stats {
  int peak = 0;
  double worst_pixel_mse = 0, overall_mse = 0, worst_pixel_mean = 0, overall_mean = 0;
};

// Samples are clipped to -256..255, or to what the stores show on the paths
// read through them (-255 and -256 look the same there).
Stats Measure(int path, long lo, long hi, int sign) {
  const int low = StoresOnly(path) ? -255 : -256;
  double c[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) c[u][x] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16);
  Ieee1180Random rnd;
  double err[64] = {}, sq[64] = {};
  Stats s;
  const int blocks = 10000;
  for (int n = 0; n < blocks; ++n) {
    double pix[64], tmp[64], coef[64], ref[64];
    for (double &p : pix) p = static_cast<double>(sign * rnd.Next(lo, hi));
    // Separable forward DCT in double precision, rounded and clipped.
    for (int x = 0; x < 8; ++x)
      for (int v = 0; v < 8; ++v) {
        double a = 0;
        for (int y = 0; y < 8; ++y) a += pix[8 * x + y] * c[v][y];
        tmp[8 * x + v] = a;
      }
    int16_t in[64];
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        double a = 0;
        for (int x = 0; x < 8; ++x) a += tmp[8 * x + v] * c[u][x];
        a = std::floor(a + 0.5);
        a = a < -2048 ? -2048 : a > 2047 ? 2047 : a;
        coef[8 * u + v] = a;
        in[8 * u + v] = static_cast<int16_t>(a);
      }
    // Reference inverse in double precision.
    for (int u = 0; u < 8; ++u)
      for (int y = 0; y < 8; ++y) {
        double a = 0;
        for (int v = 0; v < 8; ++v) a += coef[8 * u + v] * c[v][y];
        tmp[8 * u + y] = a;
      }
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) {
        double a = 0;
        for (int u = 0; u < 8; ++u) a += tmp[8 * u + y] * c[u][x];
        a = std::floor(a + 0.5);
        ref[8 * x + y] = a < low ? low : a > 255 ? 255 : a;
      }
    RunPath(path, in);
    for (int i = 0; i < 64; ++i) {
      int t = in[i] < low ? low : in[i] > 255 ? 255 : in[i];
      const int e = t - static_cast<int>(ref[i]);
      err[i] += e;
      sq[i] += e * e;
      s.peak = std::max(s.peak, std::abs(e));
    }
  }
  for (int i = 0; i < 64; ++i) {
    s.worst_pixel_mean = std::max(s.worst_pixel_mean, std::fabs(err[i] / blocks));
    s.worst_pixel_mse = std::max(s.worst_pixel_mse, sq[i] / blocks);
    s.overall_mean += err[i];
    s.overall_mse += sq[i];
  }
  s.overall_mean /= 64.0 * blocks;
  s.overall_mse /= 64.0 * blocks;
  return s;
}

class IdctPath : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == kAvx2Pair && !DetectAvx2()) GTEST_SKIP() << "no AVX2 here";
  }
};

TEST_P(IdctPath, MeetsIeee1180Limits) {
  const long ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
  for (const auto &r : ranges) {
    for (int sign : {1, -1}) {
      const Stats s = Measure(GetParam(), r[0], r[1], sign);
      SCOPED_TRACE(testing::Message() << "range -" << r[0] << ".." << r[1] << " sign " << sign);
      EXPECT_LE(s.peak, 1);
      EXPECT_LE(s.worst_pixel_mse, 0.06);
      EXPECT_LE(s.overall_mse, 0.02);
      EXPECT_LE(s.worst_pixel_mean, 0.015);
      EXPECT_LE(std::fabs(s.overall_mean), 0.0015);
      const std::string range = std::to_string(sign * r[0]) + "_" + std::to_string(sign * r[1]);
      RecordProperty("peak_" + range, s.peak);
      RecordProperty("pixel_mse_" + range, std::to_string(s.worst_pixel_mse));
      RecordProperty("overall_mse_" + range, std::to_string(s.overall_mse));
      RecordProperty("pixel_mean_" + range, std::to_string(s.worst_pixel_mean));
      RecordProperty("overall_mean_" + range, std::to_string(s.overall_mean));
    }
  }
  int16_t zero[64] = {};
  RunPath(GetParam(), zero);
  for (int16_t v : zero) EXPECT_EQ(v, 0);
}

std::string PathName(const testing::TestParamInfo<int> &i) {
  static const char *const names[] = {"Plain", "Mmx", "Sse2", "Avx2Pair"};
  return names[i.param];
}
INSTANTIATE_TEST_SUITE_P(Paths, IdctPath, ::testing::Values(kPlain, kMmx, kSse2, kAvx2Pair), PathName);

TEST(Idct, PathsAgreeOnEveryInputIncludingExtremes) {
  std::mt19937 gen(7);
  for (int n = 0; n < 20000; ++n) {
    int16_t a[64], b[64], c[64], d[64];
    const int mode = n % 5;
    unsigned rows = 0;  // the rows that hold coefficients, as the decoder tells the MMX path
    for (int i = 0; i < 64; ++i) {
      int v;
      if (mode == 0)
        v = static_cast<int>(gen() % 4096) - 2048;  // anything
      else if (mode == 1)
        v = (gen() % 8 == 0) ? static_cast<int>(gen() % 4096) - 2048 : 0;
      else if (mode == 2)
        v = (gen() & 1) ? 2047 : -2048;  // saturation
      else if (mode == 3)
        v = static_cast<int>(gen() % 41) - 20;
      else
        v = (i < 24 || i == 63) && gen() % 3 == 0 ? static_cast<int>(gen() % 601) - 300 : 0;  // sparse
      a[i] = b[i] = c[i] = d[i] = static_cast<int16_t>(v);
      if (v) rows |= 1u << (i / 8);
    }
    RunPath(kPlain, a);
    RunPath(kMmx, b, rows);
    RunPath(kSse2, c, rows);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
    int16_t shown[64];
    for (int i = 0; i < 64; ++i) shown[i] = static_cast<int16_t>(Shown(a[i]));
    ASSERT_EQ(0, std::memcmp(shown, c, sizeof c)) << "block " << n;
    if (DetectAvx2()) {
      RunPath(kAvx2Pair, d, rows);
      ASSERT_EQ(0, std::memcmp(shown, d, sizeof d)) << "block " << n;
    }
  }
}

TEST(Idct, StoresSaturateAgreeAndClearTheBlock) {
  int16_t samples[64];
  for (int i = 0; i < 64; ++i) samples[i] = static_cast<int16_t>((i * 37 % 700) - 350);
  alignas(16) uint8_t p1[16 * 8], p2[16 * 8];
  for (int i = 0; i < 128; ++i) p1[i] = p2[i] = static_cast<uint8_t>(i * 13);
  alignas(16) int16_t blocks[4][64];  // put and add on each path; samples in natural order on both
  for (auto &b : blocks) std::memcpy(b, samples, sizeof samples);
  mpegidct::PutPlain(blocks[0], p1, 16);
  mpegidct::PutMmx(blocks[1], p2, 16);
  mpegidct::AddPlain(blocks[2], p1 + 8, 16);
  mpegidct::AddMmx(blocks[3], p2 + 8, 16);
  mpegidct::EndMmx(false);
  EXPECT_EQ(0, std::memcmp(p1, p2, sizeof p1));
  EXPECT_EQ(p1[0], 0);  // -350 + 128 clamps to 0
  EXPECT_EQ(p1[16 * 7 + 7], std::min(255, std::max(0, samples[63] + 128)));
  EXPECT_EQ(p1[16 * 7 + 15], std::min(255, std::max(0, samples[63] + static_cast<uint8_t>((16 * 7 + 15) * 13))));
  for (auto &b : blocks)
    for (int16_t v : b) ASSERT_EQ(v, 0);  // ready for the next coefficients
  // The DC shortcut agrees on every path for every DC and prediction.
  alignas(16) uint8_t p3[16 * 8];
  for (int dc = -2048; dc < 2048; dc += 3) {
    for (int i = 0; i < 128; ++i) p1[i] = p2[i] = p3[i] = static_cast<uint8_t>(i * 29 + dc);
    mpegidct::AddDc(dc, p1, 16);
    mpegidct::AddDcMmx(dc, p2, 16);
    mpegidct::AddDcSse2(dc, p3, 16);
    mpegidct::PutDc(dc, p1 + 8, 16);
    mpegidct::PutDcMmx(dc, p2 + 8, 16);
    mpegidct::PutDcSse2(dc, p3 + 8, 16);
    mpegidct::EndMmx(false);
    ASSERT_EQ(0, std::memcmp(p1, p2, sizeof p1)) << dc;
    ASSERT_EQ(0, std::memcmp(p1, p3, sizeof p1)) << dc;
  }
  // A block of DC 0 reconstructs to mid-grey; the DC shortcut rounds to nearest.
  mpegidct::PutDc(0, p1, 16);
  EXPECT_EQ(p1[0], 128);
  mpegidct::PutDc(-4, p1, 16);
  EXPECT_EQ(p1[17], 128);
  mpegidct::PutDc(-5, p1, 16);
  EXPECT_EQ(p1[17], 127);
  int16_t dc[64] = {};
  dc[0] = 20;  // 20 / 8 = 2.5
  RunPath(kPlain, dc);
  EXPECT_EQ(dc[0], 3);
}

// A block of the DC and the +1 that mismatch control sets at the last
// position: the shortcut gives the transform's samples for every DC, put
// and added to predictions near both ends of the range (where it falls back
// to the transform).
TEST(Idct, DcAndToggledLastEqualTheTransform) {
  for (int dc = -2048; dc < 2048; ++dc) {
    int16_t block[64] = {};
    block[0] = static_cast<int16_t>(dc);
    block[63] = 1;
    mpegidct::IdctPlain(block);
    alignas(16) uint8_t want[16 * 8], got[16 * 8];
    for (int i = 0; i < 128; ++i) want[i] = got[i] = static_cast<uint8_t>((i * 57 + dc) & 0xFF);
    int16_t copy[64];
    std::memcpy(copy, block, sizeof block);
    mpegidct::PutPlain(copy, want, 16);
    mpegidct::PutDcToggledSse2(dc, got, 16);
    std::memcpy(copy, block, sizeof block);
    mpegidct::AddPlain(copy, want + 8, 16);
    mpegidct::AddDcToggledSse2(dc, got + 8, 16);
    ASSERT_EQ(0, std::memcmp(want, got, sizeof want)) << "dc " << dc;
  }
}

// The wide transforms store straight into the target: the same samples as
// the transform followed by the stores, and the blocks cleared. The 256-bit
// form takes two blocks (told the union of their rows) into two targets with
// strides of their own; its one-block form does the first pass two rows at a
// time.
TEST(Idct, WideStoresEqualTransformThenStore) {
  const bool pairs = DetectAvx2();
  std::mt19937 gen(3);
  for (int n = 0; n < 4000; ++n) {
    alignas(16) int16_t want[2][64], got[2][64], paired[2][64], one[2][64];
    unsigned rows[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < 64; ++i) {
        const int v = gen() % 4 == 0 ? static_cast<int>(gen() % (n % 2 ? 4096 : 200)) - (n % 2 ? 2048 : 100) : 0;
        want[k][i] = static_cast<int16_t>(v);
        got[k][MmxBlockPosition(i)] = paired[k][MmxBlockPosition(i)] = one[k][MmxBlockPosition(i)] =
            static_cast<int16_t>(v);
        if (v) rows[k] |= 1u << (i / 8);
      }
      if (n % 7 == 0) rows[k] = 0xFF;  // rows said to hold coefficients may hold zeros
      mpegidct::IdctPlain(want[k]);
    }
    alignas(16) uint8_t p1[48 * 8], p2[48 * 8], p3[48 * 8], p4[48 * 8];
    for (int i = 0; i < 48 * 8; ++i) p1[i] = p2[i] = p3[i] = p4[i] = static_cast<uint8_t>(gen());
    const bool intra = n % 3 == 0;
    // Every second pair side by side (the second target 8 samples right of
    // the first, one stride), as the luma blocks of a macroblock lie.
    const bool beside = n % 2 == 0;
    const ptrdiff_t stride[2] = {24, beside ? 24 : 48};
    const int at[2] = {3, beside ? 11 : 12};
    for (int k = 0; k < 2; ++k) {
      if (intra) {
        mpegidct::PutPlain(want[k], p1 + at[k], stride[k]);
        mpegidct::IdctPutSse2(got[k], rows[k], p2 + at[k], stride[k]);
      } else {
        mpegidct::AddPlain(want[k], p1 + at[k], stride[k]);
        mpegidct::IdctAddSse2(got[k], rows[k], p2 + at[k], stride[k]);
      }
    }
    ASSERT_EQ(0, std::memcmp(p1, p2, sizeof p1)) << "block " << n;
    for (auto &b : got)
      for (int16_t v : b) ASSERT_EQ(v, 0);
    if (!pairs) continue;
    (intra ? mpegidct::IdctPutPairAvx2 : mpegidct::IdctAddPairAvx2)(paired[0], paired[1], rows[0] | rows[1], p3 + at[0],
                                                                    stride[0], p3 + at[1], stride[1]);
    ASSERT_EQ(0, std::memcmp(p1, p3, sizeof p1)) << "pair " << n;
    for (auto &b : paired)
      for (int16_t v : b) ASSERT_EQ(v, 0);
    for (int k = 0; k < 2; ++k)
      (intra ? mpegidct::IdctPutOneAvx2 : mpegidct::IdctAddOneAvx2)(one[k], rows[k], p4 + at[k], stride[k]);
    ASSERT_EQ(0, std::memcmp(p1, p4, sizeof p1)) << "one block " << n;
    for (auto &b : one)
      for (int16_t v : b) ASSERT_EQ(v, 0);
  }
  if (!pairs) GTEST_SKIP() << "no AVX2 here: the 256-bit forms were not run";
}

// Each variant's table: chosen from the CPU flags as the decoder chooses,
// in the layout of its kernels, and every entry (the DC alone, the DC with
// the toggled last coefficient, any other rows, two blocks at once) puts
// and adds what the integer path's entries do, the blocks cleared.
TEST(Idct, EachVariantsTableStoresWhatTheIntegerPathStores) {
  using mpegidct::SelectVariant;
  EXPECT_EQ(SelectVariant(CPU_FEATURE_INTEGER_SSE, 0, 1), mpegidct::kPlain);
  EXPECT_EQ(SelectVariant(CPU_FEATURE_MMX, 1, 1), mpegidct::kMmx);
  EXPECT_EQ(SelectVariant(CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE, 1, 0), mpegidct::kSse2);
  EXPECT_EQ(SelectVariant(CPU_FEATURE_MMX | CPU_FEATURE_INTEGER_SSE, 1, 1), mpegidct::kAvx2);
  const mpegidct::BlockTable &plain = mpegidct::Table(mpegidct::kPlain);
  std::mt19937 gen(5);
  for (int v = mpegidct::kMmx; v < mpegidct::kVariants; ++v) {
    if (v == mpegidct::kAvx2 && !DetectAvx2()) continue;
    const mpegidct::BlockTable &k = mpegidct::Table(static_cast<mpegidct::Variant>(v));
    SCOPED_TRACE(testing::Message() << "variant " << v);
    EXPECT_EQ(k.layout, LAYOUT_MMX);
    EXPECT_EQ(k.uses_mmx, v == mpegidct::kMmx);
    EXPECT_EQ(k.pair[0] != nullptr, v == mpegidct::kAvx2);
    EXPECT_EQ(k.pair[1] != nullptr, v == mpegidct::kAvx2);
    for (int n = 0; n < 3000; ++n) {
      const int kind = n % 3;  // 0 the DC alone, 1 with the toggled last, 2 any
      alignas(16) int16_t natural[2][64] = {}, want[2][64], got[2][64];
      unsigned rows[2] = {0, 0};
      for (int b = 0; b < 2; ++b) {
        natural[b][0] = static_cast<int16_t>(static_cast<int>(gen() % 4096) - 2048);
        if (kind == 1) natural[b][63] = 1;
        for (int i = 1; kind == 2 && i < 64; ++i)
          if (gen() % 5 == 0) natural[b][i] = static_cast<int16_t>(static_cast<int>(gen() % 601) - 300);
        for (int i = 0; kind == 2 && i < 64; ++i)
          if (natural[b][i]) rows[b] |= 1u << (i / 8);
        if (kind == 1) rows[b] = mpegidct::kRowsDcAndToggled;
        for (int i = 0; i < 64; ++i) {
          want[b][i] = natural[b][i];
          got[b][MmxBlockPosition(i)] = natural[b][i];
        }
      }
      const int intra = n / 3 % 2;
      alignas(16) uint8_t p1[16 * 8], p2[16 * 8];
      for (int i = 0; i < 16 * 8; ++i) p1[i] = p2[i] = static_cast<uint8_t>(gen());
      const auto entry = [kind, intra](const mpegidct::BlockTable &t) {
        return kind == 0 ? t.dc[intra] : kind == 1 ? t.toggled[intra] : t.whole[intra];
      };
      for (int b = 0; b < 2; ++b) entry(plain)(want[b], rows[b], p1 + 8 * b, 16);
      if (kind == 2 && k.pair[intra]) {
        k.pair[intra](got[0], got[1], rows[0] | rows[1], p2, 16, p2 + 8, 16);
      } else {
        for (int b = 0; b < 2; ++b) entry(k)(got[b], rows[b], p2 + 8 * b, 16);
      }
      if (k.uses_mmx) mpegidct::EndMmx(false);
      ASSERT_EQ(0, std::memcmp(p1, p2, sizeof p1)) << "kind " << kind << " intra " << intra << " block " << n;
      for (int b = 0; b < 2; ++b)
        for (int i = 0; i < 64; ++i) ASSERT_EQ(got[b][i], 0) << "kind " << kind << " block " << n;
    }
  }
}

}  // namespace
