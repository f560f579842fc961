// Processor feature detection from CPUID.
#include "cpu_features.h"

#include <platform/cpu.h>

#include <cstring>

DWORD CpuFeatureFlags = 0;
DWORD CpuHasMmx = 0;
DWORD CpuHas3DNow = 0;
DWORD CpuHasAvx2 = 0;

namespace {
constexpr uint32_t kBit(int n) { return 1u << n; }
}  // namespace

DWORD DetectCpuFeatures() {
  platform::CpuidRegs regs;
  // A processor without CPUID faults on the first one.
  if (!platform::Cpuid(0, &regs)) return 0;

  DWORD word = CPU_FEATURE_CPUID;
  platform::Cpuid(0, &regs);
  char vendor[12];
  // CPUID returns the vendor string in the order EBX, EDX, ECX.
  std::memcpy(vendor + 0, &regs.ebx, 4);
  std::memcpy(vendor + 4, &regs.edx, 4);
  std::memcpy(vendor + 8, &regs.ecx, 4);
  // EAX holds the highest basic leaf; at 0 there is no leaf 1 to ask for features.
  if (regs.eax == 0) return word;

  word |= CPU_FEATURE_LEAF1;
  platform::Cpuid(1, &regs);
  const uint32_t signature = regs.eax;
  const uint32_t edx = regs.edx;
  if (edx & kBit(4)) word |= CPU_FEATURE_TSC;
  if (edx & kBit(23)) word |= CPU_FEATURE_MMX;
  if (edx & kBit(15)) word |= CPU_FEATURE_CMOV;
  if (edx & kBit(12)) word |= CPU_FEATURE_MTRR;
  // SSE includes the integer additions to MMX, so this one bit sets both flags.
  if (edx & kBit(25)) word |= CPU_FEATURE_INTEGER_SSE | CPU_FEATURE_SSE;

  platform::Cpuid(0x80000000u, &regs);
  // EAX is now the highest extended leaf, which must reach 0x80000001 for the query below.
  if (regs.eax <= 0x80000000u) return word;

  word |= CPU_FEATURE_EXT_LEAVES;
  platform::Cpuid(0x80000001u, &regs);
  const uint32_t ext_edx = regs.edx;
  if (ext_edx & kBit(31)) word |= CPU_FEATURE_3DNOW;

  if (std::memcmp(vendor, "AuthenticAMD", 12) != 0) return word;

  if (ext_edx & kBit(30)) word |= CPU_FEATURE_3DNOW_EXT;
  // AMD reports its MMX extensions in bit 22, so a processor without SSE can still get the integer
  // flag.
  if (!(word & CPU_FEATURE_INTEGER_SSE) && (ext_edx & kBit(22))) word |= CPU_FEATURE_INTEGER_SSE;
  const uint32_t fms = signature & 0xFFF;
  // The low 12 bits are family, model and stepping: this accepts family 5 from model 8 stepping 8
  // upwards, and nothing of family 6.
  if (fms >= 0x588 && fms < 0x600) word |= CPU_FEATURE_FAMILY5_LATE;
  return word;
}

DWORD InitCpuFlags(DWORD *features, DWORD *has_mmx, DWORD *has_3dnow) {
  const DWORD word = DetectCpuFeatures();
  *features = word;
  *has_mmx = (word & CPU_FEATURE_MMX) ? 1 : 0;
  *has_3dnow = (word & CPU_FEATURE_3DNOW) ? 1 : 0;
  return word;
}

DWORD InitCpuFlags() {
  const DWORD word = InitCpuFlags(&CpuFeatureFlags, &CpuHasMmx, &CpuHas3DNow);
  // AVX2 has no bit in the returned word; it is kept only in its own flag.
  CpuHasAvx2 = DetectAvx2();
  return word;
}

DWORD DetectAvx2() {
  platform::CpuidRegs regs;
  // AVX2 is reported in leaf 7, so a lower maximum leaf means it is absent.
  if (!platform::Cpuid(0, &regs) || regs.eax < 7) return 0;
  platform::Cpuid(1, &regs);
  const uint32_t osxsave = 1u << 27, avx = 1u << 28;
  // This test must come before xgetbv, which faults unless the system has enabled OSXSAVE.
  if ((regs.ecx & (osxsave | avx)) != (osxsave | avx)) return 0;
  platform::Cpuid(7, &regs);
  if (!(regs.ebx & (1u << 5))) return 0;
  // The operating system must save the SSE and AVX register state.
  uint32_t lo, hi;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // Bit 1 stands for SSE state and bit 2 for AVX state; both are needed, so a value of 3 gives 0.
  return (lo & 6) == 6 ? 1 : 0;
}

void EndMmxSection(DWORD has_3dnow) {
  // femms exists only with 3DNow!; emms works on any processor with MMX.
  if (has_3dnow)
    __asm__ __volatile__("femms");
  else
    __asm__ __volatile__("emms");
}
