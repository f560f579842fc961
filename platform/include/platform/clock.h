// The clock behind timeGetTime and GetTickCount.
//
// It follows the machine's monotonic clock unless a test drives it. A driven
// clock moves only when the test says so, plus an optional automatic step
// after every reading, so that code which busy-waits on the clock (frame
// pacing) still gets to the time it waits for.
#pragma once

#include "../windef.h"

namespace platform {

// From now on timeGetTime returns `now`, then `now + stepPerRead`, ...
void DriveClock(DWORD now, DWORD stepPerRead = 0);
// Moves a driven clock on; nothing while the clock is real.
void AdvanceClock(DWORD ms);
// Changes the automatic step of a driven clock.
void SetClockStep(DWORD stepPerRead);
void UseRealClock();
bool ClockIsDriven();

// The machine's monotonic clock in milliseconds, whatever timeGetTime
// returns (for back ends that pace real output).
uint64_t RealMilliseconds();

}  // namespace platform
