// Sleep, memory status, system information, last error and MulDiv.
#include <platform/cpu.h>
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {
thread_local DWORD g_last_error = 0;

// Reads "Name: value kB" lines of a /proc file into bytes; 0 when missing.
uint64_t ProcValueKb(const char *path, const char *name) {
  FILE *f = std::fopen(path, "r");
  if (!f) return 0;
  char line[256];
  size_t n = std::strlen(name);
  uint64_t value = 0;
  while (std::fgets(line, sizeof line, f)) {
    // The colon must follow at once, so a name that is merely the start of a longer one does not
    // match. A line "SwapTotal: 2048 kB" gives 2097152.
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      unsigned long long v = 0;
      if (std::sscanf(line + n + 1, "%llu", &v) == 1) value = v * 1024ull;
      break;
    }
  }
  std::fclose(f);
  return value;
}
}  // namespace

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

DWORD GetLastError() { return g_last_error; }
void SetLastError(DWORD error) { g_last_error = error; }

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The 64-bit product cannot overflow. The divisor's sign is then moved to it so that the
  // rounding below adds half a divisor in the right direction: 5 * 1 / 2 gives (5 + 1) / 2 = 3,
  // and 5 * 1 / -2 gives (-5 - 1) / 2 = -3.
  int64_t p = int64_t(number) * numerator;
  int64_t d = denominator;
  if (d < 0) {
    p = -p;
    d = -d;
  }
  // Rounds half away from zero, as the platform does.
  int64_t r = (p >= 0 ? p + d / 2 : p - d / 2) / d;
  // A result too big for int shares the value -1 with a zero denominator, so callers cannot tell
  // either from a true -1.
  if (r > INT32_MAX || r < INT32_MIN) return -1;
  return static_cast<int>(r);
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  uint64_t total = ProcValueKb("/proc/meminfo", "MemTotal");
  uint64_t avail = ProcValueKb("/proc/meminfo", "MemAvailable");
  if (!avail) avail = ProcValueKb("/proc/meminfo", "MemFree");
  uint64_t swap_total = ProcValueKb("/proc/meminfo", "SwapTotal");
  uint64_t swap_free = ProcValueKb("/proc/meminfo", "SwapFree");
  uint64_t vm_size = ProcValueKb("/proc/self/status", "VmSize");

  status->dwLength = sizeof(MEMORYSTATUS);
  // Used share in percent: 8 GiB in all with 2 GiB available gives 75. A failed read leaves total
  // at 0, which must not be divided by.
  status->dwMemoryLoad = total ? static_cast<DWORD>((total - avail) * 100 / total) : 0;
  status->dwTotalPhys = total;
  status->dwAvailPhys = avail;
  // The page file is physical memory plus swap, as the platform counts it.
  status->dwTotalPageFile = total + swap_total;
  status->dwAvailPageFile = avail + swap_free;
  // The user address space of an x86-64 process is 128 TiB.
  const uint64_t address_space = uint64_t(1) << 47;
  status->dwTotalVirtual = address_space;
  status->dwAvailVirtual = vm_size < address_space ? address_space - vm_size : 0;
}

namespace platform {
extern DWORD CurrentProcessorType();
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  long page = sysconf(_SC_PAGESIZE);
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>((uintptr_t(1) << 47) - 0x10001);
  info->dwNumberOfProcessors = cpus > 0 ? static_cast<DWORD>(cpus) : 1;
  // One bit for each processor, so 4 give 0xF. Shifting a 64-bit value by 64 is undefined, hence
  // the separate case.
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwProcessorType = platform::CurrentProcessorType();
  info->dwAllocationGranularity = 65536;
  platform::CpuidRegs r{};
  // Leaf 0 reports the highest leaf, so leaf 1 is read only where it exists; otherwise both fields
  // stay 0 from the memset.
  if (platform::Cpuid(0, &r) && r.eax >= 1 && platform::Cpuid(1, &r)) {
    // Family is in bits 8 to 11, model in 4 to 7 and stepping in 0 to 3: eax 0x906EA gives level 6
    // and revision 0x0E0A.
    info->wProcessorLevel = static_cast<WORD>((r.eax >> 8) & 0xF);
    info->wProcessorRevision = static_cast<WORD>(((r.eax >> 4) & 0xF) << 8 | (r.eax & 0xF));
  }
}
