// The table entry of a screen back end.
#pragma once

#include <platform/screen.h>

namespace platform {

struct ScreenBackend {
  const char *name;
  // Can run here; may print why not to standard error when `explain`.
  bool (*available)(bool explain);
  void (*present)();
  void (*poll)();
  // Waits for events up to ms; false when none can ever come.
  bool (*wait)(DWORD ms);
  // The audio mixer was set (true) or cleared (false).
  void (*audio)(bool on);
  bool (*audioOpen)();
};

const ScreenBackend *SdlBackend();  // null when the build has no SDL2

// The mixer as the back ends call it (silence without one).
void MixAudio(int16_t *out, int frames);
AudioFormat CurrentAudioFormat();
bool AudioMixerSet();

}  // namespace platform
