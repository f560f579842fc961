// dvdgraph --play in a build without SDL2: there is no window or sound
// device to play to, and the player says so.
#include "play.h"

#ifndef OV_HAVE_SDL2

namespace host {

struct PlayState {};

Playback::Playback() : state_(std::make_shared<PlayState>()) {}
Playback::~Playback() = default;

bool Playback::DisplayUsable(std::string *why) {
  *why = "this dvdgraph was built without SDL2 and cannot show the stream";
  return false;
}

bool Playback::SoundUsable(std::string *why) {
  *why = "this dvdgraph was built without SDL2: no sound device";
  return false;
}

std::unique_ptr<SinkOutput> Playback::VideoOutput(const VideoHints &) { return std::make_unique<SinkOutput>(); }
std::unique_ptr<SinkOutput> Playback::AudioOutput() { return std::make_unique<SinkOutput>(); }
void Playback::Expect(bool, bool) {}
bool Playback::StoppedByUser() const { return false; }
void Playback::OnShown(std::function<void(REFERENCE_TIME, uint64_t)>) {}

}  // namespace host

#endif  // !OV_HAVE_SDL2
