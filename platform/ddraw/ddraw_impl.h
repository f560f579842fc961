// The objects behind the DirectDraw interfaces.
#pragma once

#include <platform/directdraw.h>
#include <platform/screen.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace dd {

class Surface;
class DirectDraw;
class Clipper;
class Palette;

// Common to every object: its log name and its reference count.
struct Named {
  virtual ~Named() = default;
  std::string name;
  ULONG refs = 1;
};

struct Fault {
  int skip;
  HRESULT result;
};

// The one virtual display device of the process.
struct Device {
  DirectDrawDevice limits;
  uint64_t videoInUse = 0;
  std::map<DDCall, std::deque<Fault>> faults;
  bool logging = false;
  std::vector<DDLogEntry> log;
  int serial[4] = {0, 0, 0, 0};  // devices, surfaces, clippers, palettes
  std::set<DirectDraw *> devices;
  std::set<Surface *> surfaces;
  int clippers = 0, palettes = 0;
  DirectDraw *exclusiveOwner = nullptr;
};
Device &Dev();

// DD_OK, or the result of a fault queued for this call.
HRESULT Injected(DDCall call);
// True while the call log records; callers build their detail texts only then.
bool Logging();
// A zeroed surface description, defined apart from its users: copying it is
// cheaper than clearing one in place, which compiles to a slow string store
// (and the copy would be turned back into that clear where the compiler can
// see the zeros). Every lock starts from it.
extern const DDSURFACEDESC2 EmptyDesc;
// Records a call when the log is on; returns hr.
HRESULT Log(const Named *object, const char *method, const std::string &detail, HRESULT hr);
std::string Hex(DWORD v);
std::string RectText(const RECT *r);
std::string NextName(int kind);  // 0 device, 1 surface, 2 clipper, 3 palette

// Writes the layout's format into a zeroed record. (Surface descriptions are
// filled in place with it: a record built apart and copied in is read back
// before its stores have settled, which stalls every lock.)
void SetFormat(DDPIXELFORMAT *pf, const PixelLayout &layout);
DDPIXELFORMAT FormatOf(const PixelLayout &layout);

class Clipper final : public IDirectDrawClipper, public Named {
 public:
  Clipper();
  ~Clipper() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetHWnd(HWND *window) override;
  STDMETHODIMP SetHWnd(DWORD flags, HWND window) override;

  HWND window = nullptr;
};

class Palette final : public IDirectDrawPalette, public Named {
 public:
  Palette(DWORD caps, const PALETTEENTRY *entries);
  ~Palette() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetCaps(LPDWORD caps) override;
  STDMETHODIMP GetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;
  STDMETHODIMP SetEntries(DWORD flags, DWORD base, DWORD count, LPPALETTEENTRY entries) override;

  DWORD caps;
  Rgb colors[256];
  int onPrimary = 0;  // primary surfaces it is set on: they show its colours
};

class Surface final : public IDirectDrawSurface7, public Named {
 public:
  ~Surface() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Blt(LPRECT dstRect, IDirectDrawSurface7 *src, LPRECT srcRect, DWORD flags, LPDDBLTFX fx) override;
  STDMETHODIMP BltFast(DWORD x, DWORD y, IDirectDrawSurface7 *src, LPRECT srcRect, DWORD flags) override;
  STDMETHODIMP Flip(IDirectDrawSurface7 *target, DWORD flags) override;
  STDMETHODIMP GetAttachedSurface(LPDDSCAPS2 caps, IDirectDrawSurface7 **surface) override;
  STDMETHODIMP GetCaps(LPDDSCAPS2 caps) override;
  STDMETHODIMP GetClipper(LPDIRECTDRAWCLIPPER *clipper) override;
  STDMETHODIMP GetColorKey(DWORD flags, LPDDCOLORKEY key) override;
  STDMETHODIMP GetDC(HDC *hdc) override;
  STDMETHODIMP GetPalette(LPDIRECTDRAWPALETTE *palette) override;
  STDMETHODIMP GetPixelFormat(LPDDPIXELFORMAT format) override;
  STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC2 desc) override;
  STDMETHODIMP IsLost() override;
  STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC2 desc, DWORD flags, HANDLE event) override;
  STDMETHODIMP ReleaseDC(HDC hdc) override;
  STDMETHODIMP Restore() override;
  STDMETHODIMP SetClipper(LPDIRECTDRAWCLIPPER clipper) override;
  STDMETHODIMP SetColorKey(DWORD flags, LPDDCOLORKEY key) override;
  STDMETHODIMP SetPalette(LPDIRECTDRAWPALETTE palette) override;
  STDMETHODIMP Unlock(LPRECT rect) override;

  // Pixel memory and geometry.
  BYTE *Bits();
  PixelLayout Layout() const;  // with the colours of an 8-bit surface
  bool Lost() const;
  bool Busy() const { return !locks.empty() || hdc; }
  void Describe(DDSURFACEDESC2 *desc) const;
  void Scramble();  // contents after Restore: not kept

  DirectDraw *owner = nullptr;   // null once the device is gone
  bool primary = false;          // the visible surface: its memory is the desktop's
  Surface *front = nullptr;      // for back buffers: the front of their chain
  std::vector<Surface *> chain;  // for the front: its back buffers, in flip order
  int width = 0, height = 0;
  LONG pitch = 0;
  PixelLayout layout;  // colours are supplied by Layout()
  std::vector<BYTE> storage;
  bool video = false;
  uint64_t videoBytes = 0;
  DWORD caps = 0;
  unsigned modeSerial = 0;
  bool lost = false;
  bool hasSrcKey = false, hasDestKey = false;
  DDCOLORKEY srcKey{}, destKey{};
  Clipper *clipper = nullptr;
  Palette *palette = nullptr;
  std::vector<RECT> locks;
  HDC hdc = nullptr;

 private:
  HRESULT Check(DDCall call) const;
  HRESULT ClipRegion(RECT *region) const;
};

class DirectDraw final : public IDirectDraw7, public Named {
 public:
  DirectDraw();
  ~DirectDraw() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER *clipper, IUnknown *outer) override;
  STDMETHODIMP CreatePalette(DWORD flags, LPPALETTEENTRY entries, LPDIRECTDRAWPALETTE *palette,
                             IUnknown *outer) override;
  STDMETHODIMP CreateSurface(LPDDSURFACEDESC2 desc, IDirectDrawSurface7 **surface, IUnknown *outer) override;
  STDMETHODIMP GetCaps(LPDDCAPS driverCaps, LPDDCAPS emulatedCaps) override;
  STDMETHODIMP GetDisplayMode(LPDDSURFACEDESC2 desc) override;
  STDMETHODIMP GetAvailableVidMem(LPDDSCAPS2 caps, LPDWORD total, LPDWORD free) override;
  STDMETHODIMP RestoreDisplayMode() override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override;
  STDMETHODIMP SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refreshRate, DWORD flags) override;

  bool levelSet = false;
  bool exclusive = false;
  HWND window = nullptr;
  Surface *primary = nullptr;
  bool modeSaved = false;
  int savedWidth = 0, savedHeight = 0, savedBpp = 0;

 private:
  HRESULT CreatePrimary(const DDSURFACEDESC2 &desc, DWORD caps, Surface **out);
  HRESULT CreateOffscreen(const DDSURFACEDESC2 &desc, DWORD caps, Surface **out);
};

Surface *AsSurface(IDirectDrawSurface7 *surface);

}  // namespace dd
}  // namespace platform
