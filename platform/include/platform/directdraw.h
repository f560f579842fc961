// Controls of the DirectDraw stand-in for tests: the device's limits, fault
// injection, the call log, live-object counts and picture dumps.
#pragma once

#include <string>
#include <vector>

#include "../ddraw.h"

namespace platform {

// Limits of the virtual display device.
struct DirectDrawDevice {
  uint64_t videoMemory = 16u << 20;  // bytes of "video memory" surfaces may take
  int maxBackBuffers = 3;            // longest flip chain below the front buffer
};
// Resets the device to these limits and clears faults and the call log.
// Live objects are not touched.
void ResetDirectDraw(const DirectDrawDevice &device = DirectDrawDevice());
uint64_t VideoMemoryInUse();

// Calls that a test can make fail.
enum class DDCall {
  DirectDrawCreate,
  QueryInterface,
  SetCooperativeLevel,
  SetDisplayMode,
  CreateSurface,
  GetAttachedSurface,
  CreateClipper,
  SetHWnd,
  SetClipper,
  CreatePalette,
  SetPalette,
  Lock,
  GetSurfaceDesc,
  GetDC,
  Blt,
  Flip,
  Restore,
};
// The call made after `skip` more calls of that kind fails with `result`
// (every surface's calls count together). Calls may be queued.
void FailNextCall(DDCall call, HRESULT result = DDERR_GENERIC, int skip = 0);
void ClearFaults();

// Every surface alive now, or one surface, becomes lost, as after another
// program took the display.
void LoseAllSurfaces();
void LoseSurface(IDirectDrawSurface7 *surface);

// The call log: off until started. Each entry names the object ("ddraw1",
// "surface3", "clipper1", "palette1": kind and creation number) and the
// method, with the arguments that matter and the result.
struct DDLogEntry {
  std::string object;
  std::string method;
  std::string detail;
  HRESULT result;
  std::string Call() const { return object + "." + method; }
};
void StartCallLog();
void StopCallLog();
const std::vector<DDLogEntry> &CallLog();
// Method names in order, for short comparisons ("CreateSurface", ...).
std::vector<std::string> LoggedMethods();
// The log object name of a surface, clipper, palette or device.
std::string ObjectName(IUnknown *object);

struct DDLiveObjects {
  int devices = 0;
  int surfaces = 0;
  int clippers = 0;
  int palettes = 0;
  int total() const { return devices + surfaces + clippers + palettes; }
};
DDLiveObjects LiveDirectDrawObjects();

// Where a surface is placed: true for video memory.
bool InVideoMemory(IDirectDrawSurface7 *surface);

// Writes a surface's pixels as a PNG file (8-bit surfaces through their
// palette, or the desktop's).
bool DumpSurfacePng(IDirectDrawSurface7 *surface, const std::string &path, std::string *error = nullptr);

}  // namespace platform
