// The processor as the stand-in presents it.
//
// Every CPUID the system executes goes through PlatformCpuid, so a test can
// replace the processor: an old one without CPUID (the handler reports a
// fault), one without MMX, or any vendor and feature set. GetSystemInfo's
// processor type follows the same model.
#pragma once

#include "../windef.h"

namespace platform {

// Result registers of one CPUID leaf.
struct CpuidRegs {
  uint32_t eax, ebx, ecx, edx;
};

// A CPUID handler returns false when the instruction faults
// (a processor without CPUID); otherwise it fills regs for the leaf.
typedef bool (*CpuidHandler)(uint32_t leaf, CpuidRegs *regs);

// Executes CPUID through the current handler (the real instruction by default).
bool Cpuid(uint32_t leaf, CpuidRegs *regs);

// The real instruction.
bool HardwareCpuid(uint32_t leaf, CpuidRegs *regs);

// Installs a handler; null restores the real instruction. Returns the previous one.
CpuidHandler SetCpuidHandler(CpuidHandler handler);

// Processor type that GetSystemInfo reports (PROCESSOR_INTEL_486, ...);
// 0 restores the default, derived from the processor.
void SetProcessorType(DWORD type);

// A scripted processor for tests: answers CPUID from a table of leaves.
// Leaves not in the table return zeros. Install with UseFakeCpu, undo with
// UseRealCpu.
struct FakeCpu {
  bool has_cpuid = true;
  char vendor[13] = "GenuineIntel";
  uint32_t max_leaf = 1;
  uint32_t signature = 0x633;  // leaf 1 EAX
  uint32_t leaf1_edx = 0;
  uint32_t leaf1_ecx = 0;
  uint32_t max_ext_leaf = 0;   // 0: leaf 0x80000000 reports 0
  uint32_t ext1_edx = 0;       // leaf 0x80000001 EDX
  DWORD processor_type = 586;  // GetSystemInfo
};
void UseFakeCpu(const FakeCpu &cpu);
void UseRealCpu();

}  // namespace platform
