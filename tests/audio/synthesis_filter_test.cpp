// The polyphase synthesis filter against the textbook form of the synthesis
// (a 1024-value shift register, the 512-value vector taken from it, the
// window and the sums), including loud input whose matrixed values exceed
// 1.0, clipping at full scale and the decay of the history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <platform/cpu.h>

#include "audio_cpu.h"
#include "synthesis_filter.h"
#include "synthesis_kernels.h"

namespace {

double Matrix(int i, int k) { return std::cos((16 + i) * (2 * k + 1) * M_PI / 64.0); }

// The synthesis as its definition reads, in double precision.
class ReferenceSynthesis {
 public:
  // One step; the largest magnitude of the new vector goes to *peak.
  void Step(const double s[32], SHORT out[32], double *peak) {
    std::memmove(v_ + 64, v_, sizeof(double) * 960);
    for (int i = 0; i < 64; ++i) {
      double sum = 0.0;
      for (int k = 0; k < 32; ++k) sum += Matrix(i, k) * s[k];
      v_[i] = sum;
      *peak = std::max(*peak, std::fabs(sum));
    }
    double u[512];
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 32; ++j) {
        u[64 * i + j] = v_[128 * i + j];
        u[64 * i + 32 + j] = v_[128 * i + 96 + j];
      }
    const double *d = SynthesisWindow();
    for (int j = 0; j < 32; ++j) {
      double sum = 0.0;
      for (int i = 0; i < 16; ++i) sum += u[j + 32 * i] * d[j + 32 * i];
      double x = 32768.0 * sum;
      out[j] = x >= 32767.0 ? 32767 : x <= -32768.0 ? -32768 : static_cast<SHORT>(std::lrint(x));
    }
  }

 private:
  double v_[1024] = {};
};

TEST(SynthesisFilter, MatrixingEqualsTheDefinition) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (int round = 0; round < 20; ++round) {
    double in[32], out[64];
    for (double &x : in) x = value(rng);
    SynthesisMatrix(in, out);
    for (int i = 0; i < 64; ++i) {
      double want = 0.0;
      for (int k = 0; k < 32; ++k) want += Matrix(i, k) * in[k];
      ASSERT_NEAR(out[i], want, 1e-12) << "value " << i;
    }
  }
}

TEST(SynthesisFilter, WindowStartsWithItsPublishedValuesInOrderOfUse) {
  const double *d = SynthesisWindow();
  EXPECT_EQ(d[0], 0.0);
  EXPECT_NEAR(d[32], -0.000442505, 1e-9);
  EXPECT_NEAR(d[64], 0.003250122, 1e-9);
  EXPECT_NEAR(d[96], -0.007003784, 1e-9);
  EXPECT_NEAR(d[256], 1.144989014, 1e-9);
}

// Loud steps, sparse and dense, and steps loud enough to clip: every output
// sample equals the definition's within one step (and nearly all exactly:
// samples round to the nearest step), the matrixed values go well beyond 1.0
// (no limiting there), and clipped samples saturate.
TEST(SynthesisFilter, FollowsTheDefinitionForLoudAndClippingInput) {
  std::mt19937 rng(11);
  CSynthesisFilter filter(0);
  ReferenceSynthesis ref;
  std::vector<SHORT> got(32), want(32);
  double peak = 0.0;
  int unclippedLoud = 0, clipped = 0, differing = 0;
  for (int step = 0; step < 400; ++step) {
    // Phases of 100 steps: moderate, loud, dense and loud, clipping.
    double level = step < 100 ? 0.2 : step < 200 ? 0.6 : step < 300 ? 0.35 : 4.0;
    double fill = step < 200 ? 0.25 : 1.0;
    std::uniform_real_distribution<double> value(-level, level), unit(0.0, 1.0);
    double s[32] = {};
    for (int k = 0; k < 32; ++k)
      if (unit(rng) < fill) {
        s[k] = value(rng);
        filter.PutSample(s[k], k);
      }
    filter.SetOutput(got.data(), 1);
    filter.Synthesize();
    EXPECT_EQ(filter.WritePosition(), got.data() + 32);
    EXPECT_EQ(filter.PendingSteps(), 0);
    ref.Step(s, want.data(), &peak);
    for (int j = 0; j < 32; ++j) {
      ASSERT_LE(std::abs(got[j] - want[j]), 1) << "step " << step << " sample " << j;
      differing += got[j] != want[j];
      if (want[j] == 32767 || want[j] == -32768) {
        ++clipped;
        ASSERT_EQ(got[j], want[j]) << "a clipped sample saturates";
      } else if (std::abs(want[j]) > 20000) {
        ++unclippedLoud;
      }
    }
  }
  EXPECT_GT(peak, 3.0);
  EXPECT_GT(unclippedLoud, 100);
  EXPECT_GT(clipped, 100);
  EXPECT_LT(differing, 400 * 32 / 100);
}

// The history outlives Reset: after one loud step and Reset, silent steps
// still sound for fifteen steps and are exactly silent from the sixteenth.
TEST(SynthesisFilter, HistoryDecaysOverSixteenStepsAndSurvivesReset) {
  CSynthesisFilter filter(1);
  EXPECT_EQ(filter.Channel(), 1);
  for (int k = 0; k < 32; ++k) filter.PutSample(0.5 * std::cos(k), k);
  filter.Synthesize();
  filter.Reset();
  SHORT out[32 * 16];
  filter.SetOutput(out, 1);
  for (int step = 0; step < 16; ++step) filter.Synthesize();
  int lastSounding = -1;
  for (int step = 0; step < 16; ++step)
    for (int j = 0; j < 32; ++j)
      if (out[32 * step + j]) lastSounding = step;
  EXPECT_EQ(lastSounding, 14);  // steps 1..15 after the loud one
}

// The three forms of the synthesis (plain, SSE2, AVX2) chosen as the
// processor flags choose them.
enum class Form { kPlain, kSse, kAvx2 };

class FormGuard {
 public:
  FormGuard() = default;
  FormGuard(const FormGuard &) = delete;
  FormGuard &operator=(const FormGuard &) = delete;
  ~FormGuard() {
    ovaudio::CpuFeatureFlags = flags_;
    ovaudio::CpuHasAvx2 = avx2_;
  }
  void Use(Form form) {
    ovaudio::CpuFeatureFlags = form == Form::kPlain ? flags_ & ~CPU_FEATURE_SSE : flags_ | CPU_FEATURE_SSE;
    ovaudio::CpuHasAvx2 = form == Form::kAvx2 ? 1 : 0;
  }

 private:
  DWORD flags_ = ovaudio::CpuFeatureFlags, avx2_ = ovaudio::CpuHasAvx2;
};

// The SSE2 and AVX2 forms equal the plain form to the bit, loud and
// clipping steps included, whether the samples come one step at a time or a
// granule of three ahead (with single samples stored between the steps of a
// granule, and more steps stored than a block holds); each form really ran.
TEST(SynthesisFilter, SimdFormsEqualThePlainForm) {
  const bool avx2 = ovaudio::DetectAvx2() != 0;
  if (!avx2) std::printf("no AVX2 here: the AVX2 form is not compared\n");
  FormGuard guard;
  const Form forms[3] = {Form::kPlain, Form::kSse, Form::kAvx2};
  CSynthesisFilter f0(0), f1(0), f2(0);
  CSynthesisFilter *filters[3] = {&f0, &f1, &f2};
  const int steps = 603;  // ends with a granule that takes up the step left over before it
  std::vector<SHORT> out[3];
  for (int f = 0; f < 3; ++f) {
    out[f].assign(32 * steps, 0);
    filters[f]->SetOutput(out[f].data(), 1);
  }
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  trace::Since plainSteps(SynthesisPaths.plain), sseSteps(SynthesisPaths.sse), avx2Steps(SynthesisPaths.avx2);
  for (int step = 0; step < steps; step += 3) {
    double level = step % 9 == 0 ? 0.05 : 1.0;
    double granule[32][3];
    for (auto &row : granule)
      for (double &x : row) x = value(rng) * level;
    int pattern = step / 3 % 4;  // granules, single steps, a mix, and four steps stored at once
    for (int f = 0; f < 3; ++f) {
      if (f == 2 && !avx2) continue;
      CSynthesisFilter &filter = *filters[f];
      for (int i = 0; i < 3; ++i) {
        guard.Use(forms[f]);
        for (int k = 0; k < 32; ++k) {
          if (pattern == 0 && i == 0) filter.PutSamples(granule[k], 3, k);
          if (pattern == 1) filter.PutSample(granule[k][i], k);
          if (pattern == 2 && i == 0 && k % 2) filter.PutSamples(granule[k], 3, k);
          if (pattern == 2 && k % 2 == 0) filter.PutSample(granule[k][i], k);
          if (pattern == 3 && i == 1) filter.PutSamples(granule[k], 3, k);
        }
        filter.Synthesize();
      }
    }
  }
  for (int f = 0; f < 3; ++f) EXPECT_EQ(filters[f]->PendingSteps(), 0);
  guard.Use(Form::kPlain);
  EXPECT_EQ(plainSteps(), uint64_t(steps));
  EXPECT_EQ(sseSteps(), uint64_t(steps));
  EXPECT_TRUE(out[0] == out[1]);
  if (avx2) {
    EXPECT_EQ(avx2Steps(), uint64_t(steps));
    EXPECT_TRUE(out[0] == out[2]);
  }
  EXPECT_NE(std::count(out[0].begin(), out[0].end(), SHORT(32767)), 0);
}

// Each pair of feature word and AVX2 flag gets its form's table, with the
// counter of that form: the AVX2 flag counts only with the SSE bit.
TEST(SynthesisFilter, KernelTablesFollowTheFlags) {
  using namespace synthesis;
  struct Case {
    const char *name;
    DWORD features, avx2;
    Kernels want;
  };
  const Case cases[] = {
      {"no flags", 0, 0, {TransformPlain, WindowPlain, ClearRows, &SynthesisPaths.plain}},
      {"AVX2 without the SSE bit", CPU_FEATURE_MMX, 1, {TransformPlain, WindowPlain, ClearRows, &SynthesisPaths.plain}},
      {"SSE", CPU_FEATURE_SSE, 0, {TransformSse2, WindowSse2, ClearRows, &SynthesisPaths.sse}},
      {"SSE and AVX2", CPU_FEATURE_SSE, 1, {TransformAvx2, WindowAvx2, ClearRowsAvx2, &SynthesisPaths.avx2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Kernels &k = KernelsFor(c.features, c.avx2);
    EXPECT_TRUE(k.transform == c.want.transform);
    EXPECT_TRUE(k.window == c.want.window);
    EXPECT_TRUE(k.clearRows == c.want.clearRows);
    EXPECT_EQ(k.steps, c.want.steps);
  }
}

// The AVX2 flag follows the processor: the real one as the compiler's own
// test sees it, and a processor whose CPUID has no leaf 7 features (AVX and
// the saved register state notwithstanding) gets none.
TEST(SynthesisFilter, Avx2FlagFollowsTheProcessor) {
  EXPECT_EQ(ovaudio::DetectAvx2() != 0, __builtin_cpu_supports("avx2") != 0);
  platform::FakeCpu cpu;
  cpu.max_leaf = 7;
  cpu.leaf1_edx = 1u << 25 | 1u << 26;  // SSE, SSE2
  cpu.leaf1_ecx = 1u << 27 | 1u << 28;  // OSXSAVE, AVX
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(ovaudio::DetectAvx2(), 0u);
  cpu.max_leaf = 1;
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(ovaudio::DetectAvx2(), 0u);
  platform::UseRealCpu();
}

// Interleaved output: two filters write alternate samples of one buffer.
TEST(SynthesisFilter, InterleavesByStride) {
  CSynthesisFilter left(0), right(1);
  SHORT out[64];
  std::fill(out, out + 64, SHORT(1234));
  left.SetOutput(out, 2);
  right.SetOutput(out + 1, 2);
  left.Synthesize();
  right.PutSample(1.0, 0);
  right.Synthesize();
  for (int j = 0; j < 32; ++j) EXPECT_EQ(out[2 * j], 0);
  int sounding = 0;
  for (int j = 0; j < 32; ++j) sounding += out[2 * j + 1] != 0;
  EXPECT_GT(sounding, 0);
}

}  // namespace
