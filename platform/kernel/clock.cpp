// timeGetTime and GetTickCount: the monotonic clock, or the test's.
#include <platform/clock.h>
#include <windows.h>

#include <atomic>
#include <ctime>

namespace platform {

namespace {
std::atomic<bool> g_driven{false};
std::atomic<DWORD> g_now{0};
std::atomic<DWORD> g_step{0};
}  // namespace

void DriveClock(DWORD now, DWORD stepPerRead) {
  g_now = now;
  g_step = stepPerRead;
  // Set last, so a reader that sees the driven clock also sees its start and step.
  g_driven = true;
}

void AdvanceClock(DWORD ms) {
  if (g_driven) g_now += ms;
}

void SetClockStep(DWORD stepPerRead) { g_step = stepPerRead; }

void UseRealClock() { g_driven = false; }

bool ClockIsDriven() { return g_driven; }

uint64_t RealMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace platform

DWORD timeGetTime() {
  // fetch_add returns the value before the step: after DriveClock(100, 5) the reads give 100, 105,
  // 110.
  if (platform::g_driven) return platform::g_now.fetch_add(platform::g_step);
  // Keeps the low 32 bits, so the result wraps after about 49.7 days.
  return static_cast<DWORD>(platform::RealMilliseconds());
}

DWORD GetTickCount() { return timeGetTime(); }
