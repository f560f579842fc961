// dvdgraph --play: pictures in an SDL window and sound through the SDL audio
// device, presented as players do, against the sound: each picture is shown
// when the sound device plays its time, and the sound starts at its own
// time stamp (silence before it, its late part dropped). Until the sound
// plays, and without sound, a wall clock from the start of the run stands
// in. q or Escape ends the run, space pauses it (the sound device too).
#pragma once

#include <streams.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sink.h"
#include "video_hints.h"

namespace host {

struct PlayState;

class Playback {
 public:
  Playback();
  ~Playback();
  Playback(const Playback &) = delete;
  Playback &operator=(const Playback &) = delete;

  // Whether a window can be shown: false with the reason without a display,
  // with one that does not answer (a stale DISPLAY), or when SDL offers only
  // a driver that shows nothing and no one asked for it by name.
  static bool DisplayUsable(std::string *why);
  // Whether the sound device opens: false with the reason.
  static bool SoundUsable(std::string *why);

  // The window; `hints` give it the stream's display aspect.
  std::unique_ptr<SinkOutput> VideoOutput(const VideoHints &hints);
  // The sound device.
  std::unique_ptr<SinkOutput> AudioOutput();
  // What the run has (before it starts): the sound waits for the first
  // picture, and the pictures wait for the sound.
  void Expect(bool picture, bool sound);

  // The person watching ended the run (a key, or the window closed).
  bool StoppedByUser() const;
  // Called with each picture as it is shown: its time stamp, and the bytes
  // the sound device has taken so far (its leading silence included).
  void OnShown(std::function<void(REFERENCE_TIME stamp, uint64_t soundBytes)> f);

 private:
  std::shared_ptr<PlayState> state_;
};

}  // namespace host
