// mpegaudio_gen OUT [options]
//
// Writes a stream of random valid MPEG audio frames (no encoder in the
// distribution writes Layer I). Joint-stereo streams run through the four
// mode extensions; --padding alternates padded and unpadded frames.
//
//   --layer 1|2      (default 2)
//   --low            the low sampling rates (16, 22.05, 24 kHz)
//   --bitrate N      bit-rate index 1..14 (default 10)
//   --rate N         sampling-rate index 0..2 (default 1)
//   --mode N         0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
//   --crc --padding  check word; padding
//   --frames N       (default 20)
//   --seed N         (default 1)
//   --fill F         share of coded subbands, 0..1 (default 0.7)
//   --loudest N      lowest scale-factor index drawn (default 0)
//   --syncs          ancillary data full of 0xFF bytes
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "mpeg_audio_writer.h"
#include "cli.h"

int main(int argc, char **argv) {
  static const char kUsage[] =
      "usage: mpegaudio_gen OUT [--layer 1|2] [--low] [--bitrate N] [--rate N] [--mode N]"
      " [--crc] [--padding] [--frames N] [--seed N] [--fill F] [--loudest N] [--syncs]\n";
  if (cli::Answered(argc, argv, "mpegaudio_gen", kUsage, "Writes random valid MPEG audio Layer I or II frames.\n"))
    return 0;
  testtools::MpegFrameSpec spec;
  const char *out = nullptr;
  int frames = 20;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--layer")
      spec.layer = std::atoi(next());
    else if (a == "--low")
      spec.lowRate = 1;
    else if (a == "--bitrate")
      spec.bitRateIndex = std::atoi(next());
    else if (a == "--rate")
      spec.sampleRateIndex = std::atoi(next());
    else if (a == "--mode")
      spec.mode = std::atoi(next());
    else if (a == "--crc")
      spec.crc = true;
    else if (a == "--padding")
      spec.padding = true;
    else if (a == "--frames")
      frames = std::atoi(next());
    else if (a == "--seed")
      seed = static_cast<unsigned>(std::atoi(next()));
    else if (a == "--fill")
      spec.fill = std::atof(next());
    else if (a == "--loudest")
      spec.loudest = std::atoi(next());
    else if (a == "--syncs")
      spec.syncLikeAncillary = true;
    else if (!out && a[0] != '-')
      out = argv[i];
    else
      return cli::UsageError("mpegaudio_gen", kUsage, std::string("unknown option ") + argv[i]);
  }
  if (!out) return cli::UsageError("mpegaudio_gen", kUsage, "no output file");
  FILE *f = std::fopen(out, "wb");
  if (!f) {
    std::fprintf(stderr, "mpegaudio_gen: cannot write %s\n", out);
    return 1;
  }
  std::mt19937 rng(seed);
  const bool padded = spec.padding;
  for (int i = 0; i < frames; ++i) {
    if (spec.mode == 1) spec.modeExtension = i % 4;
    if (padded) spec.padding = i % 2 == 1;
    std::vector<uint8_t> frame = testtools::WriteMpegFrame(spec, rng);
    if (frame.empty()) {
      std::fprintf(stderr, "mpegaudio_gen: no valid frame for these header fields\n");
      std::fclose(f);
      return 1;
    }
    std::fwrite(frame.data(), 1, frame.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
