// OVAudio's processor feature flags: the shared detection into variables
// of the audio engines' own.
#include "audio_cpu.h"

#include "cpu_features.h"

namespace ovaudio {

DWORD CpuFeatureFlags = 0;
DWORD CpuHasMmx = 0;
DWORD CpuHas3DNow = 0;
DWORD CpuHasAvx2 = 0;

DWORD InitCpuFlags() {
  DWORD word = ::InitCpuFlags(&CpuFeatureFlags, &CpuHasMmx, &CpuHas3DNow);
  CpuHasAvx2 = DetectAvx2();
  return word;
}

}  // namespace ovaudio
