/*
 * Exercises Win32 calls for the local heap, the clock, memory status, scaled division and strings,
 * along with the platform layer's replaceable processor. The tests share no variables and can run
 * in any order. The processor test is the one that changes program-wide state: it installs a fake,
 * reads it back through Cpuid and GetSystemInfo, and finishes by returning to the real processor.
 */
#include <gtest/gtest.h>
#include <platform/cpu.h>
#include <windows.h>

#include <cstring>

TEST(LocalHeap, ZeroInitAndSize) {
  BYTE *p = static_cast<BYTE *>(LocalAlloc(LPTR, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(LocalSize(p), 4096u);
  EXPECT_EQ(LocalFree(p), nullptr);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST(LocalHeap, AbsurdSizeFailsCleanly) {
  EXPECT_EQ(LocalAlloc(LPTR, SIZE_T(1) << 62), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(Time, MonotonicMilliseconds) {
  DWORD a = timeGetTime();
  Sleep(20);
  DWORD b = timeGetTime();
  // DWORD subtraction is modulo 2^32, so the difference holds even if the counter wraps between
  // the two reads. The bound of 19 allows one millisecond of tick rounding.
  EXPECT_GE(DWORD(b - a), 19u);
  EXPECT_LT(DWORD(b - a), 5000u);
}

TEST(MemoryStatus, FieldsAreSaneAndWide) {
  MEMORYSTATUS ms;
  // A field the call left unwritten would read 0xCCCCCCCC or wider, which fails checks such as the
  // load limit of 100.
  std::memset(&ms, 0xCC, sizeof ms);
  GlobalMemoryStatus(&ms);
  EXPECT_EQ(ms.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(ms.dwTotalPhys, SIZE_T(16) << 20);
  EXPECT_LE(ms.dwAvailPhys, ms.dwTotalPhys);
  EXPECT_LE(ms.dwMemoryLoad, 100u);
  EXPECT_GE(ms.dwTotalPageFile, ms.dwTotalPhys);
  EXPECT_LE(ms.dwAvailVirtual, ms.dwTotalVirtual);
  static_assert(sizeof(ms.dwTotalPhys) == 8, "64-bit memory fields");
}

TEST(MulDiv, RoundsHalfAwayFromZero) {
  struct Case {
    // 1536 * 10000000 already exceeds 32 bits, so the product has to be wider. 5 * 2 / -4 is -2.5
    // and gives -3; a zero divisor or a quotient that does not fit gives -1.
    int n, num, den, want;
  } cases[] = {{1536, 10000000, 48000, 320000},
               {1536, 10000000, 44100, 348299},
               {3, 1, 2, 2},
               {-3, 1, 2, -2},
               {5, 2, -4, -3},
               {1, 1, 0, -1},
               {0x7fffffff, 4, 2, -1}};
  for (const Case &c : cases) EXPECT_EQ(MulDiv(c.n, c.num, c.den), c.want) << c.n << "*" << c.num << "/" << c.den;
}

TEST(Strings, CopyCatCompare) {
  char buf[32];
  EXPECT_EQ(lstrcpyA(buf, "ab"), buf);
  EXPECT_EQ(lstrcatA(buf, "cd"), buf);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(lstrlenA(buf), 4);
  EXPECT_EQ(lstrlenA(nullptr), 0);
  EXPECT_EQ(lstrcmpiA("PKX", "pkx"), 0);
  EXPECT_NE(lstrcmpA("PKX", "pkx"), 0);
}

TEST(Cpu, FakeProcessorReplacesCpuidAndSystemInfo) {
  platform::FakeCpu cpu;
  cpu.has_cpuid = false;
  cpu.processor_type = PROCESSOR_INTEL_486;
  platform::UseFakeCpu(cpu);
  platform::CpuidRegs r{};
  EXPECT_FALSE(platform::Cpuid(0, &r));
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwProcessorType, DWORD(PROCESSOR_INTEL_486));

  cpu.has_cpuid = true;
  cpu.vendor[0] = 'A';  // any 12 bytes
  cpu.max_leaf = 1;
  cpu.leaf1_edx = 1u << 23;
  cpu.processor_type = PROCESSOR_INTEL_PENTIUM;
  platform::UseFakeCpu(cpu);
  ASSERT_TRUE(platform::Cpuid(0, &r));
  EXPECT_EQ(r.eax, 1u);
  // The thirteenth byte stays zero and ends the string. CPUID returns the vendor in the order EBX,
  // EDX, ECX.
  char vendor[13] = {};
  std::memcpy(vendor, &r.ebx, 4);
  std::memcpy(vendor + 4, &r.edx, 4);
  std::memcpy(vendor + 8, &r.ecx, 4);
  EXPECT_STREQ(vendor, "AenuineIntel");
  ASSERT_TRUE(platform::Cpuid(1, &r));
  EXPECT_EQ(r.edx, 1u << 23);

  platform::UseRealCpu();
  ASSERT_TRUE(platform::Cpuid(1, &r));
  EXPECT_NE(r.edx & (1u << 23), 0u) << "x86-64 processors have MMX";
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwProcessorType, DWORD(PROCESSOR_AMD_X8664));
}
