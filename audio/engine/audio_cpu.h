// OVAudio's own copy of the processor feature flags.
//
// The engines pick their fast paths from these variables, which only
// InitCpuFlags writes (the filter calls it from its constructor). Before the
// first call every flag is 0 and every engine takes its plain path. Tests may
// set the variables directly to force a path.
#pragma once

#include <windows.h>

#include "cpu_features.h"

namespace ovaudio {

// The engines test the word's bits by the shared names (CPU_FEATURE_SSE...).
extern DWORD CpuFeatureFlags;  // the feature word of the shared detection
extern DWORD CpuHasMmx;        // CPU_FEATURE_MMX of the word: the fast paths
extern DWORD CpuHas3DNow;      // CPU_FEATURE_3DNOW of the word
// 1 when the processor and the operating system support AVX2 (the 256-bit
// forms of the SSE paths); tests clear it to reach the SSE2 forms.
extern DWORD CpuHasAvx2;

// Runs the processor detection and publishes the word and the flags.
DWORD InitCpuFlags();

// The shared detection: 1 when CPUID reports AVX2 and the operating system
// saves the 256-bit registers.
using ::DetectAvx2;

}  // namespace ovaudio
