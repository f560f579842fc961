// CPUID access with a replaceable handler, and the scripted processor for tests.
#include <platform/cpu.h>
#include <windows.h>

#include <cpuid.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {
std::atomic<CpuidHandler> g_handler{nullptr};
std::atomic<DWORD> g_processor_type{0};
FakeCpu g_fake;

bool FakeCpuid(uint32_t leaf, CpuidRegs *regs) {
  // Returns before touching regs, so the caller's registers keep their old contents on failure.
  if (!g_fake.has_cpuid) return false;
  // Leaves not handled below, or above the scripted maximum, still succeed and report zeros.
  std::memset(regs, 0, sizeof *regs);
  if (leaf == 0) {
    regs->eax = g_fake.max_leaf;
    // CPUID spells the vendor's twelve characters across ebx, edx, ecx, in that order.
    std::memcpy(&regs->ebx, g_fake.vendor + 0, 4);
    std::memcpy(&regs->edx, g_fake.vendor + 4, 4);
    std::memcpy(&regs->ecx, g_fake.vendor + 8, 4);
  } else if (leaf == 1 && g_fake.max_leaf >= 1) {
    regs->eax = g_fake.signature;
    regs->edx = g_fake.leaf1_edx;
    regs->ecx = g_fake.leaf1_ecx;
  } else if (leaf == 0x80000000u) {
    regs->eax = g_fake.max_ext_leaf;
  } else if (leaf == 0x80000001u && g_fake.max_ext_leaf >= 0x80000001u) {
    regs->edx = g_fake.ext1_edx;
  }
  return true;
}
}  // namespace

bool HardwareCpuid(uint32_t leaf, CpuidRegs *regs) {
  // x86-64 always has CPUID.
  __cpuid_count(leaf, 0, regs->eax, regs->ebx, regs->ecx, regs->edx);
  return true;
}

bool Cpuid(uint32_t leaf, CpuidRegs *regs) {
  // Loaded once, so a handler reset by another thread between the test and the call cannot lead to
  // a null call.
  CpuidHandler h = g_handler.load();
  return h ? h(leaf, regs) : HardwareCpuid(leaf, regs);
}

// Returns the handler it replaces, which lets a caller put it back later.
CpuidHandler SetCpuidHandler(CpuidHandler handler) { return g_handler.exchange(handler); }

void SetProcessorType(DWORD type) { g_processor_type = type; }

DWORD CurrentProcessorType() {
  DWORD t = g_processor_type.load();
  // Zero means no override, so a type of 0 in FakeCpu also yields the default.
  if (t) return t;
  return PROCESSOR_AMD_X8664;
}

void UseFakeCpu(const FakeCpu &cpu) {
  // Filled before the handler is installed, so FakeCpuid does not answer from the previous script.
  g_fake = cpu;
  SetProcessorType(cpu.processor_type);
  SetCpuidHandler(&FakeCpuid);
}

void UseRealCpu() {
  SetCpuidHandler(nullptr);
  SetProcessorType(0);
}

}  // namespace platform
