// OVAudio's own copy of the processor feature flags.
//
// The engines pick their fast paths from these variables, which only
// InitCpuFlags writes (the filter calls it from its constructor). Before the
// first call every flag is 0 and every engine takes its plain path. Tests may
// set the variables directly to force a path.
#pragma once

#include <windows.h>

namespace ovaudio {

extern DWORD CpuFeatureFlags;  // the feature word of the shared detection
extern DWORD CpuHasMmx;        // bit 0x20 of the word: the fast paths
extern DWORD CpuHas3DNow;      // bit 0x80 of the word

// Feature-word bits the audio engines test.
constexpr DWORD kCpuMmx = 0x20;
constexpr DWORD kCpu3DNow = 0x80;
constexpr DWORD kCpuSse = 0x400;

// Runs the processor detection and publishes the word and both flags.
DWORD InitCpuFlags();

}  // namespace ovaudio
