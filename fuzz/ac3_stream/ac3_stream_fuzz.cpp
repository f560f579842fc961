// Feeds arbitrary bytes to the AC-3 engine as an elementary stream, frame by
// frame as the filter does, on the fast and the plain paths and in
// pass-through. Every call must yield exactly one frame of output, move the
// reader forward within the data, and leave only finite samples behind.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac3_decoder.h"
#include "ac3_internal.h"
#include "audio_bitreader.h"
#include "audio_cpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the path and the settings; the rest is the stream.
  const uint8_t mode = data[0];
  std::vector<uint8_t> stream(data + 1, data + size);
  ovaudio::InitCpuFlags();
  if (mode & 1) ovaudio::CpuHasMmx = 0;
  if (mode & 2) ovaudio::CpuFeatureFlags &= ~CPU_FEATURE_SSE;
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.Reset();
  dec.SetPassThrough(mode & 4 ? 1 : 0);
  dec.SetSurround(mode & 8 ? 1 : 0);
  dec.SetDualMonoChannel(static_cast<WORD>((mode >> 4) & 3));
  const DWORD mute = (mode & 0xC0) == 0xC0;
  const uint8_t *begin = stream.data(), *end = begin + stream.size();
  AudioBitReaderSet(begin, end);
  dec.Resync();
  std::vector<uint8_t> out(kAc3OutputBytes + 1);
  for (int frames = 0; frames < 64 && AudioBitReader.read + 1 < end; ++frames) {
    const uint8_t *at = AudioBitReader.read;
    AudioOutputBlock block;
    block.output = out.data();
    out[kAc3OutputBytes] = 0x5A;
    dec.DecodeFrame(&block, mute);
    if (block.bytesProduced != kAc3OutputBytes || block.output != out.data() + kAc3OutputBytes) std::abort();
    if (out[kAc3OutputBytes] != 0x5A) std::abort();
    if (AudioBitReader.read <= at || AudioBitReader.read > end) std::abort();
    for (int ch = 0; ch < 6; ++ch)
      for (int n = 0; n < 512; ++n)
        if (!std::isfinite(ac3::g.out[ch][n])) std::abort();
  }
  return 0;
}
