// Fuzz target of the MPEG audio decoder: any bytes as a buffered stream, fed
// the way the owner feeds it (the reader on each sync word, one frame per
// call), with the end of the buffered data moving in steps so that frames
// are also cut short at the end. The first byte picks mute, the windowing
// form and the step size. Checks the contract on every call: output within
// one frame, the reader moving forward and staying within the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_bitreader.h"
#include "audio_cpu.h"
#include "mpeg_audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<BYTE> stream(data + 1, data + size);  // exactly sized: overreads show
  ovaudio::CpuFeatureFlags = (options & 2) ? DWORD{CPU_FEATURE_SSE} : 0;
  const size_t step = (options & 4) ? 97 + (options >> 3) * 31 : stream.size();

  static CMpegAudioDecoder *decoder = new CMpegAudioDecoder(nullptr);
  std::vector<BYTE> out(kMpegMaxOutputBytes);
  const BYTE *begin = stream.data(), *all = begin + stream.size();
  const BYTE *read = begin;
  const BYTE *end = begin + (step < stream.size() ? step : stream.size());
  for (;;) {
    while (end - read >= 2 && !IsMpegAudioSync(read)) ++read;
    if (end - read < 2) {
      if (end == all) break;
      end = (all - end) > static_cast<ptrdiff_t>(step) ? end + step : all;
      continue;
    }
    AudioBitReaderSet(read, end);
    AudioOutputBlock block;
    block.output = out.data();
    decoder->DecodeFrames(&block, options & 1);
    if (block.bytesProduced == 0 || block.bytesProduced > kMpegMaxOutputBytes) abort();
    if (AudioBitReader.read <= read || AudioBitReader.read > end) abort();
    read = AudioBitReader.read;
  }
  return 0;
}
