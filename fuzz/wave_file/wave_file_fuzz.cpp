// Any bytes as a WAVE file, loaded as an effect and streamed as music: each
// load either fails cleanly or gives a buffer that plays.
#include <platform/sound.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sound_channel.h"

namespace {

IDirectSound *Device() {
  static IDirectSound *device = [] {
    IDirectSound *d = nullptr;
    if (FAILED(DirectSoundCreate(nullptr, &d, nullptr)) || FAILED(d->SetCooperativeLevel(nullptr, DSSCL_NORMAL)))
      std::abort();
    return d;
  }();
  return device;
}

// Where each input is put for the loaders: a file in memory, so nothing is
// left behind on the disk whatever ends the run.
const std::string &Path() {
  static const std::string path = [] {
    const int fd = memfd_create("fuzz_wave", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = std::fopen(Path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  DSoundChannel channel(Device());
  if (channel.LoadStatic(Path().c_str())) {
    channel.Play(0, 0);
    platform::MixSound(nullptr, 64);
    if (!channel.Stop()) std::abort();
  }
  channel.SetKind(SoundKindMusic);
  if (channel.OpenStream(Path().c_str())) {
    if (!channel.HasBuffer()) std::abort();
    // Refill both halves on this thread too: the worker only wakes when
    // the play position moves, which it does not here.
    channel.RefillNext();
    channel.RefillNext();
    if (!channel.StopStream()) std::abort();
  }
  if (platform::LiveSoundObjects().buffers != 0) std::abort();
  return 0;
}
