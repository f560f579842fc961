/*
 * Checks the option globals and the small helpers beside them: MMX detection, rectangle tests,
 * string joining and memory status. The options are process-wide, so Defaults holds only while
 * nothing has changed them, and Setters puts back what it set. Detection runs against a fake CPU
 * from UseFakeCpu until UseRealCpu ends it.
 */
#include <gtest/gtest.h>
#include <platform/cpu.h>

#include "options.h"

TEST(Options, Defaults) {
  EXPECT_EQ(ShowFps, 0);
  EXPECT_EQ(ShowMemory, 0);
  EXPECT_EQ(BackBufferCount, 1);
  EXPECT_EQ(TransparentColor, 0);
  EXPECT_EQ(UseMmx, 0);
}

TEST(Options, Setters) {
  EnableFpsOverlay();
  EnableMemoryOverlay();
  SetBackBufferCount(2);
  SetTransparentColor(0xF81F);
  EXPECT_EQ(ShowFps, 1);
  EXPECT_EQ(ShowMemory, 1);
  EXPECT_EQ(BackBufferCount, 2);
  EXPECT_EQ(TransparentColor, 0xF81F);
  DisableFpsOverlay();
  DisableMemoryOverlay();
  SetBackBufferCount(1);
  SetTransparentColor(0);
  EXPECT_EQ(ShowFps, 0);
  EXPECT_EQ(ShowMemory, 0);
}

TEST(Options, DetectMmx) {
  platform::FakeCpu cpu;
  cpu.processor_type = PROCESSOR_INTEL_486;
  cpu.has_cpuid = false;  // a 486 must never be asked: asking would "fault"
  cpu.leaf1_edx = 1u << 23;
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(DetectMmx(), 0);

  cpu.processor_type = PROCESSOR_INTEL_PENTIUM;
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(DetectMmx(), 0) << "a faulting CPUID means no MMX";

  cpu.has_cpuid = true;
  cpu.leaf1_edx = 0;
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(DetectMmx(), 0);

  // Bit 23 of EDX in CPUID leaf 1 is the MMX flag.
  cpu.leaf1_edx = 1u << 23;
  platform::UseFakeCpu(cpu);
  EXPECT_EQ(DetectMmx(), 1);

  // From here the answer comes from the host, so the test needs a machine with MMX.
  platform::UseRealCpu();
  EXPECT_EQ(DetectMmx(), 1);
}

TEST(Rects, ContainsAndIntersects) {
  // These rectangles include their right and bottom edges, unlike the usual Win32 RECT: this one
  // covers 10 x 10 pixels, so x = 9 is inside and x = 10 is not.
  RECT outer{0, 0, 9, 9};
  EXPECT_EQ(RectContains(&outer, &outer), 1);
  RECT beyond[] = {{-1, 0, 9, 9}, {0, -1, 9, 9}, {0, 0, 10, 9}, {0, 0, 9, 10}};
  for (const RECT &r : beyond) EXPECT_EQ(RectContains(&outer, &r), 0);

  RECT corner{9, 9, 20, 20}, beside{10, 0, 20, 9};
  EXPECT_EQ(RectsIntersect(&outer, &corner), 1) << "shared pixel (9, 9)";
  EXPECT_EQ(RectsIntersect(&outer, &beside), 0);
}

TEST(JoinStrings, NullBufferAndEmptyFirst) {
  EXPECT_EQ(JoinStrings(nullptr, "a", "b"), nullptr);
  char buf[16] = "zzzz";
  EXPECT_EQ(JoinStrings(buf, "", "sheet.pkx"), buf);
  EXPECT_STREQ(buf, "sheet.pkx");
  EXPECT_STREQ(JoinStrings(buf, "dir/", "a.pkx"), "dir/a.pkx");
}

TEST(GetMemoryStatus, NullAndFilled) {
  EXPECT_EQ(GetMemoryStatus(nullptr), nullptr);
  MEMORYSTATUS ms{};
  EXPECT_EQ(GetMemoryStatus(&ms), &ms);
  EXPECT_EQ(ms.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(ms.dwTotalPhys >> 20, 0u);
}
