// The virtual desktop: one framebuffer that the DirectDraw primary surface
// and the screen's device contexts draw on, and the back end that shows it.
//
// Tests choose the desktop's size, depth and row padding with ResetDesktop
// and read the picture back with DesktopFramebuffer or DumpDesktopPng.
#pragma once

#include <string>
#include <vector>

#include "pixels.h"

namespace platform {

// How many bytes a surface row takes: exactly its pixels, rounded up to 8
// bytes, or rounded up to 4 bytes with 20 more after them.
enum class PitchPolicy { Tight, Aligned, Padded };

struct DesktopConfig {
  int width = 1024;
  int height = 768;
  int bpp = 16;         // 8, 16, 24 or 32
  bool rgb555 = false;  // 16-bit pixels in the 555 layout rather than 565
  PitchPolicy pitch = PitchPolicy::Aligned;
};

// Replaces the desktop with a fresh one (all pixels 0, the default palette).
// Returns false, changing nothing, for an unsupported configuration.
bool ResetDesktop(const DesktopConfig &config = DesktopConfig());
const DesktopConfig &CurrentDesktop();

// Row length in bytes of a surface of this width and depth under the
// desktop's pitch policy.
LONG SurfacePitch(int width, int bpp);

// Layout of a display mode of this depth: 16-bit modes follow the desktop's
// 565 or 555 choice; 8-bit modes use the desktop palette.
PixelLayout ModeLayout(int bpp);

// The framebuffer as it is now. bits stays valid until the next mode change
// or flip of the primary chain.
struct Framebuffer {
  BYTE *bits = nullptr;
  int width = 0, height = 0;
  LONG pitch = 0;
  PixelLayout layout;
};
Framebuffer DesktopFramebuffer();

// The framebuffer's storage, for the DirectDraw flip chain that trades its
// back buffers' memory with it.
std::vector<BYTE> &DesktopStorage();

// Changes the desktop's display mode (exclusive full-screen programs).
// The pixel layout follows ModeLayout; the pitch policy stays. False for a
// mode the virtual display does not offer.
bool SetDesktopMode(int width, int height, int bpp);
// Incremented by every mode change and reset, so surfaces made for an
// earlier mode can tell.
unsigned DesktopModeSerial();

// The 256-entry palette of an 8-bit desktop.
const Rgb *DesktopPalette();
void SetDesktopPalette(int first, int count, const Rgb *entries);

// Writes any pixel buffer as an RGB PNG file. False with a message in
// *error when the file cannot be written.
bool WritePng(const std::string &path, const BYTE *bits, int width, int height, LONG pitch, const PixelLayout &layout,
              std::string *error = nullptr);
bool DumpDesktopPng(const std::string &path, std::string *error = nullptr);

// The back end in use: "headless" (no window; tests read the framebuffer
// and inject input) or "sdl" (the desktop in a real window, its keyboard,
// mouse and joysticks, and audio out). OV_SCREEN_BACKEND selects one;
// without it "sdl" is taken when a display is there that SDL can open (not
// one of its invisible stand-in drivers, unless SDL_VIDEODRIVER names it). A
// back end that is not built or cannot run here falls back to headless,
// with a message.
const char *ScreenBackendName();
// False when OV_SCREEN_BACKEND asked for a back end that is not the one
// running (headless took its place): a program that is nothing without the
// window it asked for can stop.
bool ScreenBackendAsRequested();
// Shows the framebuffer now (the headless back end has nothing to show).
void PresentDesktop();
// Takes the back end's pending events into the input state and shows the
// framebuffer when the last showing is more than a screen refresh old.
// Message queues and input devices call it whenever they are read.
void PollScreenEvents();
// Waits up to `ms` real milliseconds for events of the back end, then polls.
// False when the back end can never deliver any (headless): a modal loop
// that waits for the person then gives up.
bool WaitScreenEvents(DWORD ms);

// Sound output. The DirectSound stand-in hands its mixer to the screen; the
// sdl back end then plays it through an audio device, calling the mixer on
// the device's own thread for 16-bit signed interleaved frames. The mixer
// must therefore guard what it shares with the program. Null stops output.
struct AudioFormat {
  int rate = 44100;
  int channels = 2;
};
typedef void (*AudioMixer)(int16_t *out, int frames, void *context);
void SetAudioMixer(AudioMixer mixer, void *context, const AudioFormat &format = AudioFormat());
// True while an audio device plays the mixer.
bool AudioDeviceOpen();
// Calls the mixer as a device would, for a headless program or a test;
// false (and silence) without a mixer.
bool PullAudio(int16_t *out, int frames);

}  // namespace platform
