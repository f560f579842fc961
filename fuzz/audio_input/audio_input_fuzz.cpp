// Fuzz target of the audio decoder's input road: any bytes cut into samples
// and fed to a running filter the way an upstream filter does, as DVD packs
// or elementary audio, one by one or in batches, then the end of stream.
// The first byte picks the input type, the road, mute and pass-through; each
// sample's length comes from the two bytes before it, and every second
// sample is cut or padded to one pack of 2048 bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "harness.h"

using namespace audiotest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  static const GUID *kSubtypes[] = {&GUID_NULL, &MEDIASUBTYPE_MPEG2_AUDIO, &MEDIASUBTYPE_DVD_LPCM_AUDIO,
                                    &MEDIASUBTYPE_DVD_LPCM_AUDIO};
  const int bits = (options & 0x30) == 0x30 ? 24 : (options & 0x30) == 0x20 ? 20 : 16;
  Harness h(PackType(*kSubtypes[options & 3], 1 + (options >> 6) * 2, (options & 8) ? 96000 : 48000, bits));
  if (!h.Connect() || FAILED(h.Run())) abort();
  if (options & 4) h.Settings()->SetMute(1);
  if (options & 0x40) h.Settings()->SetMode(kAudioModePassThrough);
  const bool batches = options & 0x80;
  std::vector<Harness::SampleSpec> pending;
  size_t at = 1;
  int index = 0;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    Harness::SampleSpec s;
    s.data.assign(data + at, data + at + n);
    if (index & 1) s.data.resize(2048, 0);
    s.discontinuity = index % 7 == 3;
    s.sync = s.timed = index % 3 == 0;
    s.start = REFERENCE_TIME(index) * 100000;
    at += n;
    ++index;
    if (!batches) {
      h.Send(s);
    } else {
      pending.push_back(s);
      if (pending.size() == 5) h.SendBatch(pending), pending.clear();
    }
  }
  if (!pending.empty()) h.SendBatch(pending);
  h.EndOfStream();
  return 0;
}
