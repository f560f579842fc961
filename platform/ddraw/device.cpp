// The virtual display device: limits, faults, the call log and the test
// controls; DirectDrawCreate.
#include <cstdio>

#include "ddraw_impl.h"

namespace platform {
namespace dd {

// Holds the single process-wide device state behind the DirectDraw objects, together with the test
// controls that steer it. Object methods ask Injected whether a queued fault should end the call,
// then pass their result through Log, which records it only while logging is on. Controls that
// take a surface pointer first match it against the live set with AsSurface. The two creation
// functions at the end are where a caller obtains a device object.
Device &Dev() {
  static Device *device = new Device;
  return *device;
}

// Only the front fault of a call's queue is active. With skip 2, the first two calls count it down
// to 0 and return DD_OK, the third returns the result and removes the entry, and the next fault
// starts counting from there.
HRESULT Injected(DDCall call) {
  auto it = Dev().faults.find(call);
  if (it == Dev().faults.end() || it->second.empty()) return DD_OK;
  Fault &f = it->second.front();
  if (f.skip > 0) {
    --f.skip;
    return DD_OK;
  }
  // f refers into the queue, so the result is copied out before the entry is popped.
  HRESULT hr = f.result;
  it->second.pop_front();
  return hr;
}

bool Logging() { return Dev().logging; }

const DDSURFACEDESC2 EmptyDesc{};

void SetFormat(DDPIXELFORMAT *pf, const PixelLayout &layout) {
  pf->dwSize = sizeof(DDPIXELFORMAT);
  pf->dwFlags = DDPF_RGB | (layout.bpp == 8 ? DDPF_PALETTEINDEXED8 : 0);
  pf->dwRGBBitCount = DWORD(layout.bpp);
  // At 8 bits the masks are not written and keep the zeros of the caller's record.
  if (layout.bpp > 8) {
    pf->dwRBitMask = layout.redMask;
    pf->dwGBitMask = layout.greenMask;
    pf->dwBBitMask = layout.blueMask;
  }
}

DDPIXELFORMAT FormatOf(const PixelLayout &layout) {
  DDPIXELFORMAT pf{};
  SetFormat(&pf, layout);
  return pf;
}

HRESULT Log(const Named *object, const char *method, const std::string &detail, HRESULT hr) {
  if (Dev().logging) Dev().log.push_back(DDLogEntry{object ? object->name : std::string("-"), method, detail, hr});
  return hr;
}

std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string RectText(const RECT *r) {
  if (!r) return "null";
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%d,%d,%d,%d)", r->left, r->top, r->right, r->bottom);
  return buf;
}

// kind indexes both arrays, so it must be 0 to 3. Counting starts after the increment, which makes
// the first surface "surface1".
std::string NextName(int kind) {
  static const char *kinds[4] = {"ddraw", "surface", "clipper", "palette"};
  return kinds[kind] + std::to_string(++Dev().serial[kind]);
}

// Each live surface is cast to its interface before comparing, because with two bases that pointer
// need not equal the object's address. The argument is not dereferenced, so an unknown one gives
// nullptr.
Surface *AsSurface(IDirectDrawSurface7 *surface) {
  if (!surface) return nullptr;
  for (Surface *s : Dev().surfaces)
    if (static_cast<IDirectDrawSurface7 *>(s) == surface) return s;
  return nullptr;
}

}  // namespace dd

using namespace dd;

// Live objects and the video memory they occupy stay counted; only the limits, faults, log and
// name counters start afresh.
void ResetDirectDraw(const DirectDrawDevice &device) {
  Dev().limits = device;
  Dev().faults.clear();
  Dev().log.clear();
  Dev().logging = false;
  for (int &s : Dev().serial) s = 0;
}

uint64_t VideoMemoryInUse() { return Dev().videoInUse; }

void FailNextCall(DDCall call, HRESULT result, int skip) {
  // Faults queue one after the other: skip counts from the previous one.
  Dev().faults[call].push_back(Fault{skip, result});
}

void ClearFaults() { Dev().faults.clear(); }

void LoseAllSurfaces() {
  for (Surface *s : Dev().surfaces) s->lost = true;
}

void LoseSurface(IDirectDrawSurface7 *surface) {
  if (Surface *s = AsSurface(surface)) s->lost = true;
}

void StartCallLog() {
  Dev().log.clear();
  Dev().logging = true;
}

void StopCallLog() { Dev().logging = false; }

// This is the live vector, not a snapshot: StartCallLog and ResetDirectDraw empty it.
const std::vector<DDLogEntry> &CallLog() { return Dev().log; }

std::vector<std::string> LoggedMethods() {
  std::vector<std::string> out;
  for (const DDLogEntry &e : Dev().log) out.push_back(e.method);
  return out;
}

std::string ObjectName(IUnknown *object) {
  // The interface and Named are separate bases of one object, so getting from one to the other
  // needs a run-time cast.
  auto *n = dynamic_cast<Named *>(object);
  return n ? n->name : std::string();
}

DDLiveObjects LiveDirectDrawObjects() {
  DDLiveObjects n;
  n.devices = int(Dev().devices.size());
  n.surfaces = int(Dev().surfaces.size());
  n.clippers = Dev().clippers;
  n.palettes = Dev().palettes;
  return n;
}

bool InVideoMemory(IDirectDrawSurface7 *surface) {
  Surface *s = AsSurface(surface);
  return s && (s->caps & DDSCAPS_VIDEOMEMORY);
}

bool DumpSurfacePng(IDirectDrawSurface7 *surface, const std::string &path, std::string *error) {
  Surface *s = AsSurface(surface);
  if (!s) {
    if (error) *error = "not a live surface";
    return false;
  }
  return WritePng(path, s->Bits(), s->width, s->height, s->pitch, s->Layout(), error);
}

}  // namespace platform

using namespace platform;
using namespace platform::dd;

HRESULT DirectDrawCreate(GUID *device, LPDIRECTDRAW *out, IUnknown *outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Bad arguments are refused before Injected is asked, so they do not use up a queued fault.
  if (device || outer) return Log(nullptr, "DirectDrawCreate", "", DDERR_INVALIDPARAMS);
  HRESULT hr = Injected(DDCall::DirectDrawCreate);
  if (FAILED(hr)) return Log(nullptr, "DirectDrawCreate", "", hr);
  auto *dd = new DirectDraw;
  *out = dd;
  return Log(dd, "DirectDrawCreate", "", DD_OK);
}

HRESULT DirectDrawCreateEx(GUID *device, LPVOID *out, REFIID iid, IUnknown *outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (device || outer || !IsEqualGUID(iid, IID_IDirectDraw7))
    return Log(nullptr, "DirectDrawCreateEx", "", DDERR_INVALIDPARAMS);
  // Both creation functions draw on the same fault queue.
  HRESULT hr = Injected(DDCall::DirectDrawCreate);
  if (FAILED(hr)) return Log(nullptr, "DirectDrawCreateEx", "", hr);
  auto *dd = new DirectDraw;
  *out = static_cast<IDirectDraw7 *>(dd);
  return Log(dd, "DirectDrawCreateEx", "", DD_OK);
}
