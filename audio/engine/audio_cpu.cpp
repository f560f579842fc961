// OVAudio's processor feature flags.
#include "audio_cpu.h"

#include <platform/cpu.h>

namespace ovaudio {

DWORD CpuFeatureFlags = 0;
DWORD CpuHasMmx = 0;
DWORD CpuHas3DNow = 0;

namespace {
// The bits of the shared feature word that the audio engines test.
DWORD DetectAudioFeatures() {
  platform::CpuidRegs r;
  if (!platform::Cpuid(0, &r)) return 0;
  DWORD word = 0x1;
  if (r.eax == 0) return word;
  word |= 0x2;
  platform::Cpuid(1, &r);
  if (r.edx & (1u << 23)) word |= kCpuMmx;
  if (r.edx & (1u << 25)) word |= 0x600;
  platform::Cpuid(0x80000000u, &r);
  if (r.eax <= 0x80000000u) return word;
  word |= 0x4;
  platform::Cpuid(0x80000001u, &r);
  if (r.edx & (1u << 31)) word |= kCpu3DNow;
  return word;
}
}  // namespace

DWORD InitCpuFlags() {
  DWORD word = DetectAudioFeatures();
  CpuFeatureFlags = word;
  CpuHasMmx = (word >> 5) & 1;
  CpuHas3DNow = (word >> 7) & 1;
  return word;
}

}  // namespace ovaudio
