// Processor feature detection for the decoding engines.
//
// DetectCpuFeatures builds a feature word from CPUID (through the platform's
// replaceable CPUID access, so tests can present any processor);
// InitCpuFlags publishes it in the process-wide variables that select the
// engines' code paths.
#pragma once

#include <windows.h>

// Feature word bits. A bit is set only when its condition holds.
enum : DWORD {
  CPU_FEATURE_CPUID = 0x0001,       // the CPUID instruction executed
  CPU_FEATURE_LEAF1 = 0x0002,       // highest standard leaf at least 1
  CPU_FEATURE_EXT_LEAVES = 0x0004,  // extended leaves above 0x80000000
  CPU_FEATURE_TSC = 0x0010,         // time-stamp counter
  CPU_FEATURE_MMX = 0x0020,
  CPU_FEATURE_CMOV = 0x0040,  // conditional moves
  CPU_FEATURE_3DNOW = 0x0080,
  CPU_FEATURE_3DNOW_EXT = 0x0100,    // AuthenticAMD only
  CPU_FEATURE_INTEGER_SSE = 0x0200,  // pavgb, prefetcht0: from SSE or AMD's MMX extensions
  CPU_FEATURE_SSE = 0x0400,
  CPU_FEATURE_FAMILY5_LATE = 0x0800,  // AuthenticAMD, signature 0x588..0x5FF
  CPU_FEATURE_MTRR = 0x1000,          // leaf 1 EDX bit 12
};

// Written only by InitCpuFlags; read by every engine path.
extern DWORD CpuFeatureFlags;
extern DWORD CpuHasMmx;    // 0 or 1: CPU_FEATURE_MMX of the word
extern DWORD CpuHas3DNow;  // 0 or 1: CPU_FEATURE_3DNOW of the word
// 1 when the processor and the operating system run AVX2 code: the 256-bit
// forms of the integer-SSE paths (what they compute stays the same). Set by
// InitCpuFlags(); tests and tools clear it to reach the 128-bit forms.
extern DWORD CpuHasAvx2;

// The feature word of this processor; 0 when it has no CPUID. No side effects.
DWORD DetectCpuFeatures();

// Detects and stores the word and the two derived flags in the given
// variables (an engine that keeps flags of its own passes its own); returns
// the word.
DWORD InitCpuFlags(DWORD *features, DWORD *has_mmx, DWORD *has_3dnow);

// The same into CpuFeatureFlags, CpuHasMmx and CpuHas3DNow, and DetectAvx2
// into CpuHasAvx2.
DWORD InitCpuFlags();

// 1 when CPUID reports AVX2 and the operating system saves the 256-bit
// registers. No side effects.
DWORD DetectAvx2();

// Ends an MMX section: femms when has_3dnow is set, else emms.
void EndMmxSection(DWORD has_3dnow);
