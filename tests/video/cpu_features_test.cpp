// CPU feature detection: scripted processors for the edge cases, and the
// real detection under qemu-user's processor models for bits this machine
// may lack.
#include <gtest/gtest.h>
#include <platform/cpu.h>

#include <cstdio>
#include <string>

#include "cpu_features.h"

namespace {

// EDX bits of CPUID leaf 1; the constants on the next line belong to extended leaf 0x80000001 and
// go in the ext_edx argument.
constexpr uint32_t kTsc = 1u << 4, kMtrr = 1u << 12, kCmov = 1u << 15, kMmx = 1u << 23, kSse = 1u << 25;
constexpr uint32_t kExtMmx = 1u << 22, k3DNowExt = 1u << 30, k3DNow = 1u << 31;

struct FakeCase {
  const char *name;
  platform::FakeCpu cpu;
  DWORD word;
};

// Fills a scripted processor from its CPUID answers. A vendor string too long for its array is cut
// and still terminated.
platform::FakeCpu Cpu(const char *vendor, uint32_t max_leaf, uint32_t signature, uint32_t edx, uint32_t max_ext,
                      uint32_t ext_edx, bool has_cpuid = true) {
  platform::FakeCpu c;
  c.has_cpuid = has_cpuid;
  snprintf(c.vendor, sizeof c.vendor, "%s", vendor);
  c.max_leaf = max_leaf;
  c.signature = signature;
  c.leaf1_edx = edx;
  c.max_ext_leaf = max_ext;
  c.ext1_edx = ext_edx;
  return c;
}

// Puts the real processor back after each test and then recomputes the global flags from it. In
// the other order the flags would still describe the scripted processor.
class CpuFeatures : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::UseRealCpu();
    InitCpuFlags();
  }
};

TEST_F(CpuFeatures, ScriptedProcessors) {
  const uint32_t base = kTsc | kMmx | kCmov;
  // The expected words add up from single bits: 0x1 CPUID, 0x2 leaf 1, 0x4 extended leaf
  // 0x80000001, 0x10 time-stamp counter, 0x20 MMX, 0x40 CMOV, 0x80 3DNow!. The base processor
  // therefore gives 0x73. The 0xBF7 row adds 0x4, 0x80, 0x100 for the 3DNow! extensions, 0x200 for
  // the MMX extensions and 0x800 for a signature from 0x588 to 0x5FF.
  const FakeCase cases[] = {
      {"no CPUID", Cpu("GenuineIntel", 1, 0x633, base, 0, 0, false), 0},
      {"leaf 0 only", Cpu("GenuineIntel", 0, 0x633, base, 0, 0), 0x1},
      {"MMX without extended leaves", Cpu("GenuineIntel", 1, 0x633, base, 0, 0), 0x73},
      {"SSE sets 0x200 and 0x400", Cpu("GenuineIntel", 2, 0x673, base | kSse | kMtrr, 0, 0), 0x1673},
      {"AMD MMX extensions without SSE set 0x200 alone",
       Cpu("AuthenticAMD", 1, 0x591, base, 0x80000001, kExtMmx | k3DNow | k3DNowExt), 0xBF7},
      {"AMD with SSE and MMX extensions",
       Cpu("AuthenticAMD", 1, 0x622, base | kSse, 0x80000008, kExtMmx | k3DNow | k3DNowExt), 0x7F7},
      {"other vendor with 3DNow!: 0x80 only",
       Cpu("CentaurHauls", 1, 0x588, base, 0x80000001, kExtMmx | k3DNow | k3DNowExt), 0xF7},
      {"highest extended leaf exactly 0x80000000",
       Cpu("AuthenticAMD", 1, 0x588, base, 0x80000000, k3DNow | k3DNowExt | kExtMmx), 0x73},
      {"signature 0x587 below the range", Cpu("AuthenticAMD", 1, 0x587, base, 0x80000001, 0), 0x77},
      {"signature 0x588 opens the range", Cpu("AuthenticAMD", 1, 0x588, base, 0x80000001, 0), 0x877},
      {"signature 0x5FF in the range", Cpu("AuthenticAMD", 1, 0x5FF, base, 0x80000001, 0), 0x877},
      {"signature 0x600 past the range", Cpu("AuthenticAMD", 1, 0x600, base, 0x80000001, 0), 0x77},
      {"only the low 12 bits of the signature count", Cpu("AuthenticAMD", 1, 0xA0590, base, 0x80000001, 0), 0x877},
      {"no MMX", Cpu("GenuineIntel", 1, 0x543, kTsc, 0, 0), 0x13},
  };
  for (const FakeCase &c : cases) {
    SCOPED_TRACE(c.name);
    platform::UseFakeCpu(c.cpu);
    EXPECT_EQ(DetectCpuFeatures(), c.word);
    // Detection alone returns the word; this call also stores it in the globals checked next,
    // replacing those of the previous case.
    EXPECT_EQ(InitCpuFlags(), c.word);
    EXPECT_EQ(CpuFeatureFlags, c.word);
    // The flag variables hold 0 or 1, not the masked bit.
    EXPECT_EQ(CpuHasMmx, (c.word & 0x20) ? 1u : 0u);
    EXPECT_EQ(CpuHas3DNow, (c.word & 0x80) ? 1u : 0u);
    EXPECT_EQ(CpuHasAvx2, 0u);  // none of them has leaf 7
  }
}

TEST_F(CpuFeatures, OwnVariables) {
  // Sets the engine's MMX and 3DNow! flags to 1 first, so the checks at the end would notice if
  // the call with own variables wrote to them.
  platform::UseFakeCpu(Cpu("AuthenticAMD", 1, 0x591, kMmx, 0x80000001, k3DNow));
  InitCpuFlags();
  DWORD features = 0, mmx = 0, now = 0;
  platform::UseFakeCpu(Cpu("GenuineIntel", 1, 0x633, 0, 0, 0));
  // With no feature bits in leaf 1, only CPUID (0x1) and leaf 1 (0x2) remain.
  EXPECT_EQ(InitCpuFlags(&features, &mmx, &now), 0x3u);
  EXPECT_EQ(features, 0x3u);
  EXPECT_EQ(mmx, 0u);
  EXPECT_EQ(now, 0u);
  // The engine's own variables keep what they had.
  EXPECT_EQ(CpuHasMmx, 1u);
  EXPECT_EQ(CpuHas3DNow, 1u);
}

TEST_F(CpuFeatures, ThisMachine) {
  // Every x86-64 processor has CPUID, the time-stamp counter, MMX and SSE.
  const DWORD word = InitCpuFlags();
  // Masked, because a processor may set more bits; 0x633 includes 0x200 and 0x400, which SSE sets.
  EXPECT_EQ(word & 0x633u, 0x633u);
  EXPECT_EQ(CpuHasMmx, 1u);
  // The 256-bit forms follow the processor.
  __builtin_cpu_init();
  // The builtin may return any nonzero value for yes, so it is reduced to 1 before comparing.
  EXPECT_EQ(CpuHasAvx2, __builtin_cpu_supports("avx2") ? 1u : 0u);
}

// ---- Under qemu-user ----

std::string RunProbe(const std::string &model) {
  // The quotes keep the model one shell word, and 2>&1 puts error messages into the compared text.
  const std::string cmd = "qemu-x86_64 -cpu '" + model + "' " OV_BINARY_DIR "/bin/cpu_probe 2>&1";
  std::string out;
  // If popen fails the output stays empty, which then fails the comparison.
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(CpuFeaturesEmulated, QemuModels) {
#ifdef OV_SANITIZE
  GTEST_SKIP() << "qemu-user does not run sanitizer builds";
#endif
  ASSERT_EQ(system("command -v qemu-x86_64 >/dev/null"), 0) << "qemu-x86_64 is missing: run scripts/install-deps";
  // A 32-bit read at bit offset 7 of 81 23 45 67 89 AB CD EF 5A, then reads
  // of 30 and 32 bits: the same on every path.
  const std::string reads = " show32=0x91a2b3c4 get=0x2468acf1,0x3579bdeb\n";
  // Family, model and stepping form the signature: 5, 8, 8 is 0x588 and adds 0x800, giving 0x1e77,
  // while 5, 7, 15 (0x57F) and 6, 0, 0 (0x600) fall on either side of the range and give 0x1677.
  struct {
    const char *model;
    const char *expect;
  } cases[] = {
      {"max", "features=0x17f7 mmx=1 3dnow=1"},
      {"qemu64,vendor=AuthenticAMD,+3dnow,+3dnowext", "features=0x17f7 mmx=1 3dnow=1"},
      {"qemu64,vendor=GenuineIntel,+3dnow,+3dnowext", "features=0x16f7 mmx=1 3dnow=1"},
      {"qemu64,vendor=AuthenticAMD,family=5,model=8,stepping=8", "features=0x1e77 mmx=1 3dnow=0"},
      {"qemu64,vendor=AuthenticAMD,family=5,model=7,stepping=15", "features=0x1677 mmx=1 3dnow=0"},
      {"qemu64,vendor=AuthenticAMD,family=6,model=0,stepping=0", "features=0x1677 mmx=1 3dnow=0"},
      {"qemu64,xlevel=0x80000000,+3dnow", "features=0x1673 mmx=1 3dnow=0"},
      {"qemu64,level=0", "features=0x1 mmx=0 3dnow=0"},
      {"qemu64,-mmx", "features=0x1657 mmx=0 3dnow=0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.model);
    // The whole output must match, final newline included, so any extra line from the emulator
    // fails the case.
    EXPECT_EQ(RunProbe(c.model), std::string(c.expect) + reads);
  }
}

}  // namespace
