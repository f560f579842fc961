/*
 * Picks one screen back end for the life of the process and routes drawing, event polling and
 * audio to it. The choice is made on first use from OV_SCREEN_BACKEND or from what can run here,
 * with a headless entry that draws nothing as the fall-back. The mixer, its context and its format
 * sit behind one mutex, because SetAudioMixer replaces them while a back end's audio thread may be
 * in MixAudio.
 */
#include <platform/clock.h>
#include <platform/screen.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "backend_impl.h"

namespace platform {

namespace {

bool Always(bool) { return true; }
void Nothing() {}
bool NoEvents(DWORD) { return false; }
void NoAudio(bool) {}
bool NoDevice() { return false; }

const ScreenBackend kHeadless = {"headless", Always, Nothing, Nothing, NoEvents, NoAudio, NoDevice};

std::vector<const ScreenBackend *> Built() {
  std::vector<const ScreenBackend *> all;
  if (const ScreenBackend *sdl = SdlBackend()) all.push_back(sdl);
  all.push_back(&kHeadless);  // last: the fall-back
  return all;
}

// Set when OV_SCREEN_BACKEND named a back end that is not the one running.
bool g_requestUnmet = false;

// The static initialiser runs once, so later changes to the environment have no effect.
const ScreenBackend &Chosen() {
  static const ScreenBackend *chosen = [] {
    // OV_SCREEN_BACKEND names the wanted back end. Without it, the first
    // that can run here (sdl when there is a display).
    const char *wanted = std::getenv("OV_SCREEN_BACKEND");
    if (wanted && *wanted) {
      for (const ScreenBackend *b : Built()) {
        if (std::strcmp(wanted, b->name) != 0) continue;
        if (b->available(true)) return b;
        std::fprintf(stderr, "screen: the %s back end cannot run here; using headless\n", wanted);
        g_requestUnmet = true;
        return &kHeadless;
      }
      std::fprintf(stderr, "screen: no back end named \"%s\" is built; using headless\n", wanted);
      g_requestUnmet = true;
      return &kHeadless;
    }
    for (const ScreenBackend *b : Built())
      if (b->available(false)) return b;
    return &kHeadless;
  }();
  return *chosen;
}

struct Audio {
  std::mutex mu;
  AudioMixer mixer = nullptr;
  void *context = nullptr;
  AudioFormat format;
};

Audio &A() {
  static Audio *a = new Audio;
  return *a;
}

uint64_t g_lastPresent = 0;

}  // namespace

const char *ScreenBackendName() { return Chosen().name; }

bool ScreenBackendAsRequested() {
  // Forces the choice, which is what sets g_requestUnmet.
  Chosen();
  return !g_requestUnmet;
}

void PresentDesktop() {
  g_lastPresent = RealMilliseconds();
  Chosen().present();
}

void PollScreenEvents() {
  const ScreenBackend &b = Chosen();
  b.poll();
  // Redraws once 16 ms have passed since the last present, so writes to the desktop show without
  // an explicit PresentDesktop. The headless back end is recognised by its present function and
  // skipped.
  if (b.present != Nothing && RealMilliseconds() - g_lastPresent >= 16) PresentDesktop();
}

bool WaitScreenEvents(DWORD ms) {
  const ScreenBackend &b = Chosen();
  bool more = b.wait(ms);
  PollScreenEvents();
  return more;
}

void SetAudioMixer(AudioMixer mixer, void *context, const AudioFormat &format) {
  bool wasSet;
  {
    // The lock ends with this block: closing a device can wait for its callback, and that callback
    // takes the same lock in MixAudio.
    std::lock_guard<std::mutex> lock(A().mu);
    wasSet = A().mixer != nullptr;
    A().mixer = mixer;
    A().context = context;
    if (mixer) A().format = format;
  }
  // A new format needs a new device: close the old one first.
  if (wasSet) Chosen().audio(false);
  if (mixer) Chosen().audio(true);
}

void MixAudio(int16_t *out, int frames) {
  // Held during the mixer call, so once SetAudioMixer has swapped the mixer the old one is no
  // longer running. A mixer must therefore not call back into functions that take this lock.
  std::lock_guard<std::mutex> lock(A().mu);
  if (A().mixer) {
    A().mixer(out, frames, A().context);
  } else {
    std::memset(out, 0, size_t(frames) * size_t(A().format.channels) * sizeof(int16_t));
  }
}

AudioFormat CurrentAudioFormat() {
  std::lock_guard<std::mutex> lock(A().mu);
  return A().format;
}

bool AudioDeviceOpen() { return Chosen().audioOpen(); }

bool AudioMixerSet() {
  std::lock_guard<std::mutex> lock(A().mu);
  return A().mixer != nullptr;
}

bool PullAudio(int16_t *out, int frames) {
  if (!out || frames <= 0) return false;
  bool set = AudioMixerSet();
  MixAudio(out, frames);
  return set;
}

}  // namespace platform
