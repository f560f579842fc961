// The sound output behind DirectSound, and its controls for tests.
//
// Every playing secondary buffer of every device is mixed into one 16-bit
// stereo stream at the output rate. The play clock moves only when the
// output is pulled: the headless back end (the default) has no clock of its
// own, so a test pulls the mix with MixSound and so decides when the play
// positions move and notifications fire. A real audio back end pulls the
// same function from its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../dsound.h"

namespace platform {

struct SoundOutput {
  DWORD rate = 44100;     // output frames per second
  bool available = true;  // false: DirectSoundCreate finds no device
};
// Sets the output for devices created from now on and clears faults.
// Buffers alive keep playing into the one mix.
void ResetSound(const SoundOutput &output = SoundOutput());
DWORD SoundOutputRate();

// Mixes the next `frames` output frames (left, right interleaved) into out,
// or advances the play clock without output when out is null. Play
// positions move, buffers that are not looping stop at their end, and the
// events of the notification positions passed are signalled before this
// returns. Samples are summed and clipped to 16 bits; a buffer at volume 0,
// centre pan and its own rate equal to the output rate adds its samples
// unchanged.
void MixSound(int16_t *out, size_t frames);

// Calls that a test can make fail.
enum class DSCall {
  DirectSoundCreate,
  SetCooperativeLevel,
  CreateSoundBuffer,
  QueryInterface,
  SetNotificationPositions,
  Lock,
  Play,
  Stop,
};
// The call made after `skip` more calls of that kind fails with `result`.
// Calls may be queued.
void FailNextSoundCall(DSCall call, HRESULT result = DSERR_GENERIC, int skip = 0);
void ClearSoundFaults();

struct SoundLiveObjects {
  int devices = 0;
  int buffers = 0;  // primary and secondary
  int total() const { return devices + buffers; }
};
SoundLiveObjects LiveSoundObjects();

// The buffer's bytes as they stand (what Unlock last wrote), for tests.
bool ReadSoundBuffer(IDirectSoundBuffer *buffer, DWORD offset, void *out, DWORD bytes);

// "headless": nothing pulls the mix but the caller of MixSound.
const char *SoundBackendName();

}  // namespace platform
