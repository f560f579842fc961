/*
 * Holds the emulated desktop: its mode, pixel storage and 256-colour palette, in one state object
 * built on first use. ResetDesktop and SetDesktopMode check the requested mode before they change
 * anything, then Allocate computes the pitch, clears the storage and raises the serial.
 * DesktopFramebuffer hands out raw pointers into this state, so a framebuffer must be fetched
 * again after a mode change; the serial tells callers that one took place.
 */
#include <platform/screen.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct DesktopState {
  DesktopConfig config;
  std::vector<BYTE> storage;
  LONG pitch = 0;
  Rgb palette[256];
  unsigned serial = 1;
};

void DefaultPalette(Rgb *palette) {
  // A 6x6x6 colour cube, then a grey ramp; black at 0, white at 255.
  int i = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) palette[i++] = Rgb{BYTE(r * 51), BYTE(g * 51), BYTE(b * 51)};
  // The cube fills 216 entries, which leaves 40 greys: k runs from 0 to 39, so entry 216 is 0,
  // entry 217 is 255 / 39 = 6 and the last is 255.
  for (int k = 0; i < 256; ++i, ++k) palette[i] = Rgb{BYTE(k * 255 / 39), BYTE(k * 255 / 39), BYTE(k * 255 / 39)};
  palette[0] = Rgb{0, 0, 0};
  palette[255] = Rgb{255, 255, 255};
}

bool ValidDepth(int bpp) { return bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

LONG PitchUnder(PitchPolicy policy, int width, int bpp) {
  // For 321 pixels at 8 bits the row is 321 bytes tight, 328 aligned to 8, and 344 padded, which
  // is 321 rounded up to 324 plus 20.
  int64_t tight = int64_t(width) * (bpp / 8);
  switch (policy) {
    case PitchPolicy::Tight: return LONG(tight);
    case PitchPolicy::Aligned: return LONG((tight + 7) / 8 * 8);
    case PitchPolicy::Padded: return LONG((tight + 3) / 4 * 4 + 20);
  }
  return LONG(tight);
}

void Allocate(DesktopState &d) {
  d.pitch = PitchUnder(d.config.pitch, d.config.width, d.config.bpp);
  d.storage.assign(size_t(d.pitch) * size_t(d.config.height), 0);
  ++d.serial;
}

DesktopState &State() {
  static DesktopState *state = [] {
    auto *d = new DesktopState;
    DefaultPalette(d->palette);
    Allocate(*d);
    return d;
  }();
  return *state;
}

}  // namespace

bool ResetDesktop(const DesktopConfig &config) {
  if (!ValidDepth(config.bpp) || config.width <= 0 || config.height <= 0 || config.width > 8192 || config.height > 8192)
    return false;
  DesktopState &d = State();
  d.config = config;
  DefaultPalette(d.palette);
  Allocate(d);
  return true;
}

const DesktopConfig &CurrentDesktop() { return State().config; }

LONG SurfacePitch(int width, int bpp) { return PitchUnder(State().config.pitch, width, bpp); }

PixelLayout ModeLayout(int bpp) {
  switch (bpp) {
    // Points at the live palette, so later SetDesktopPalette calls show through a layout already
    // handed out.
    case 8: return LayoutIndexed(8, State().palette, 256);
    case 16: return State().config.rgb555 ? Layout555() : Layout565();
    case 24: return Layout24();
    default: return Layout32();
  }
}

Framebuffer DesktopFramebuffer() {
  DesktopState &d = State();
  Framebuffer f;
  f.bits = d.storage.data();
  f.width = d.config.width;
  f.height = d.config.height;
  f.pitch = d.pitch;
  f.layout = ModeLayout(d.config.bpp);
  return f;
}

std::vector<BYTE> &DesktopStorage() { return State().storage; }

bool SetDesktopMode(int width, int height, int bpp) {
  static const int kModes[][2] = {{320, 200},  {320, 240},  {640, 400},  {640, 480},  {800, 600},
                                  {1024, 768}, {1152, 864}, {1280, 960}, {1280, 1024}};
  if (!ValidDepth(bpp)) return false;
  bool offered = false;
  for (auto &m : kModes) offered = offered || (m[0] == width && m[1] == height);
  if (!offered) return false;
  DesktopState &d = State();
  d.config.width = width;
  d.config.height = height;
  d.config.bpp = bpp;
  Allocate(d);
  return true;
}

unsigned DesktopModeSerial() { return State().serial; }

const Rgb *DesktopPalette() { return State().palette; }

void SetDesktopPalette(int first, int count, const Rgb *entries) {
  // Clips to slots 0 to 255 while keeping the pairing: first -2 with count 4 writes entries[2] and
  // entries[3] to slots 0 and 1.
  for (int i = 0; i < count && first + i < 256; ++i)
    if (first + i >= 0) State().palette[first + i] = entries[i];
}

}  // namespace platform
