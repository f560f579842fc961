// Inverse DCT: IEEE 1180 accuracy on both paths, identical results on both
// paths, and the block stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "mpeg_idct.h"
#include "scan_tables.h"

namespace {

using IdctFn = void (*)(int16_t *);

// The MMX path works in its block layout; this runs either on a natural block.
void RunPath(bool mmx, int16_t *b) {
  if (mmx) {
    alignas(8) int16_t t[64];
    for (int i = 0; i < 64; ++i) t[MmxBlockPosition(i)] = b[i];
    mpegidct::IdctMmx(t);
    mpegidct::EndMmx(false);
    for (int i = 0; i < 64; ++i) b[i] = t[MmxBlockPosition(i)];
  } else {
    mpegidct::IdctPlain(b);
  }
}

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

Stats Measure(bool mmx, long lo, long hi, int sign) {
  double c[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x)
      c[u][x] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16);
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
        ref[8 * x + y] = a < -256 ? -256 : a > 255 ? 255 : a;
      }
    RunPath(mmx, in);
    for (int i = 0; i < 64; ++i) {
      int t = in[i] < -256 ? -256 : in[i] > 255 ? 255 : in[i];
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

class IdctPath : public ::testing::TestWithParam<bool> {};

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
      RecordProperty("overall_mse", std::to_string(s.overall_mse));
    }
  }
  int16_t zero[64] = {};
  RunPath(GetParam(), zero);
  for (int16_t v : zero) EXPECT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, IdctPath, ::testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Mmx" : "Plain"; });

TEST(Idct, PathsAgreeOnEveryInputIncludingExtremes) {
  std::mt19937 gen(7);
  for (int n = 0; n < 20000; ++n) {
    int16_t a[64], b[64];
    const int mode = n % 4;
    for (int i = 0; i < 64; ++i) {
      int v;
      if (mode == 0) v = static_cast<int>(gen() % 4096) - 2048;            // anything
      else if (mode == 1) v = (gen() % 8 == 0) ? static_cast<int>(gen() % 4096) - 2048 : 0;
      else if (mode == 2) v = (gen() & 1) ? 2047 : -2048;                    // saturation
      else v = static_cast<int>(gen() % 41) - 20;
      a[i] = b[i] = static_cast<int16_t>(v);
    }
    RunPath(false, a);
    RunPath(true, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
  }
}

TEST(Idct, StoresSaturateAndAgree) {
  alignas(16) int16_t blk[64], mmx[64];
  for (int i = 0; i < 64; ++i) blk[i] = static_cast<int16_t>((i * 37 % 700) - 350);
  for (int i = 0; i < 64; ++i) mmx[MmxBlockPosition(i)] = blk[i];
  alignas(16) uint8_t p1[16 * 8], p2[16 * 8];
  for (int i = 0; i < 128; ++i) p1[i] = p2[i] = static_cast<uint8_t>(i * 13);
  mpegidct::PutPlain(blk, p1, 16);
  mpegidct::PutMmx(mmx, p2, 16);
  mpegidct::AddPlain(blk, p1 + 8, 16);
  mpegidct::AddMmx(mmx, p2 + 8, 16);
  mpegidct::EndMmx(false);
  EXPECT_EQ(0, std::memcmp(p1, p2, sizeof p1));
  EXPECT_EQ(p1[0], 0);      // -350 + 128 clamps to 0
  EXPECT_EQ(p1[16 * 7 + 7], std::min(255, std::max(0, blk[63] + 128)));
  // A block of DC 0 reconstructs to mid-grey; the DC shortcut rounds to nearest.
  mpegidct::PutDc(0, p1, 16);
  EXPECT_EQ(p1[0], 128);
  mpegidct::PutDc(-4, p1, 16);
  EXPECT_EQ(p1[17], 128);
  mpegidct::PutDc(-5, p1, 16);
  EXPECT_EQ(p1[17], 127);
  int16_t dc[64] = {};
  dc[0] = 20;  // 20 / 8 = 2.5
  RunPath(false, dc);
  EXPECT_EQ(dc[0], 3);
}

}  // namespace
