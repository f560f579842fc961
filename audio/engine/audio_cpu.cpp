// OVAudio's processor feature flags: the shared detection into variables
// of the audio engines' own.
#include "audio_cpu.h"

#include <platform/cpu.h>

#include "cpu_features.h"

namespace ovaudio {

DWORD CpuFeatureFlags = 0;
DWORD CpuHasMmx = 0;
DWORD CpuHas3DNow = 0;
DWORD CpuHasAvx2 = 0;

DWORD DetectAvx2() {
  platform::CpuidRegs regs;
  if (!platform::Cpuid(0, &regs) || regs.eax < 7) return 0;
  platform::Cpuid(1, &regs);
  const uint32_t osxsave = 1u << 27, avx = 1u << 28;
  if ((regs.ecx & (osxsave | avx)) != (osxsave | avx)) return 0;
  platform::Cpuid(7, &regs);
  if (!(regs.ebx & (1u << 5))) return 0;
  // The operating system must save the SSE and AVX register state.
  uint32_t lo, hi;
  __asm__ __volatile__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 6) == 6 ? 1 : 0;
}

DWORD InitCpuFlags() {
  DWORD word = ::InitCpuFlags(&CpuFeatureFlags, &CpuHasMmx, &CpuHas3DNow);
  CpuHasAvx2 = DetectAvx2();
  return word;
}

}  // namespace ovaudio
