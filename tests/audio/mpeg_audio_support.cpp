// Helpers of the MPEG audio tests.
#include "mpeg_audio_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "audio_bitreader.h"
#include "mpeg_audio_decoder.h"

namespace mpegtest {

// Runs MPEG audio streams through the decoder under test and through ffmpeg, and supplies the
// generated signal, temporary files and comparison that tests need around that. EngineDecode does
// its own sync search and makes one DecodeFrames call per sync word found, collecting samples,
// byte counts and fault returns. The read position is the shared AudioBitReader, so each call
// overwrites whatever position was set before. With a null decoder a new one is made for the call;
// a decoder passed in carries its history into the stream.
EngineOutput EngineDecode(const std::vector<uint8_t> &data, CMpegAudioDecoder *decoder, const std::vector<int> &muted) {
  std::unique_ptr<CMpegAudioDecoder> own;
  if (!decoder) {
    own.reset(new CMpegAudioDecoder(nullptr));
    decoder = own.get();
  }
  EngineOutput result;
  const BYTE *end = data.data() + data.size();
  AudioBitReaderSet(data.data(), end);
  std::vector<BYTE> out(kMpegMaxOutputBytes);
  for (int call = 0;; ++call) {
    const BYTE *p = AudioBitReader.read;
    while (end - p >= 2 && !IsMpegAudioSync(p)) ++p;
    // A sync word needs two bytes, so one leftover byte or a tail of junk ends the loop without a
    // decode call.
    if (end - p < 2) break;
    AudioBitReader.read = p;
    AudioOutputBlock block;
    block.output = out.data();
    block.bytesFree = static_cast<DWORD>(out.size());
    // Entries of muted count decode calls from 0, so {1} silences the second frame.
    bool mute = std::find(muted.begin(), muted.end(), call) != muted.end();
    if (decoder->DecodeFrames(&block, mute ? 1 : 0) == 2) ++result.faults;
    EXPECT_LE(block.bytesProduced, kMpegMaxOutputBytes);
    EXPECT_GT(AudioBitReader.read, p) << "the reader must move on";
    result.frameBytes.push_back(block.bytesProduced);
    const int16_t *pcm = reinterpret_cast<const int16_t *>(out.data());
    // bytesProduced counts bytes: 4608 for a stereo Layer II frame appends 2304 interleaved
    // samples.
    result.pcm.insert(result.pcm.end(), pcm, pcm + block.bytesProduced / 2);
  }
  return result;
}

bool HaveProgram(const std::string &name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Sets ok on both roads, true only for exit status 0; output read before a failure is still
// returned.
std::vector<uint8_t> RunCommand(const std::string &command, bool *ok) {
  std::vector<uint8_t> out;
  FILE *f = popen(command.c_str(), "r");
  if (!f) {
    *ok = false;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  *ok = pclose(f) == 0;
  return out;
}

std::string TempPath(const std::string &name) {
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  // Names of parameterized tests contain slashes, which would otherwise be taken as directories in
  // the path.
  for (char &c : test)
    if (c == '/') c = '_';
  std::string dir = std::string(OV_BINARY_DIR) + "/tests/mpeg_audio_tmp";
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir + "/" + std::to_string(getpid()) + "_" + test + "_" + name;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An empty result means that ffmpeg failed, so callers must check for it before comparing.
std::vector<int16_t> ReferenceDecode(const std::vector<uint8_t> &stream, int layer) {
  std::string in = TempPath(layer == 1 ? "ref.mp1" : "ref.mp2");
  WriteFile(in, stream);
  bool ok = false;
  std::vector<uint8_t> raw =
      RunCommand("ffmpeg -v error -nostdin -f mp3 -c:a " + std::string(layer == 1 ? "mp1float" : "mp2float") + " -i '" +
                     in + "' -f s16le -",
                 &ok);
  std::remove(in.c_str());
  if (!ok) return {};
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

Comparison Compare(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
  Comparison c;
  c.samples = a.size();
  if (a.size() != b.size()) {
    // -1 would pass an upper limit on maxDiff, so callers must compare the sizes too.
    c.maxDiff = -1;
    return c;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    // Widened to int because -32768 against 32767 differs by 65535, beyond 16 bits.
    int d = std::abs(int(a[i]) - int(b[i]));
    if (d) ++c.differing;
    if (d > c.maxDiff) c.maxDiff = d;
  }
  return c;
}

std::vector<int16_t> TestSignal(int frames, int channels, int rate, double peak, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.05);
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    for (int c = 0; c < channels; ++c) {
      // Two tones that sweep slowly, a low one and noise: content across
      // the subbands, different per channel.
      double f1 = 220.0 * (c + 1) * (1.0 + 4.0 * t);
      double f2 = 3000.0 + 2500.0 * std::sin(2 * M_PI * 0.5 * t + c);
      double x = 0.45 * std::sin(2 * M_PI * f1 * t) + 0.3 * std::sin(2 * M_PI * f2 * t) +
                 0.2 * std::sin(2 * M_PI * 60.0 * t) + noise(rng);
      // The tones sum to at most 0.95, or 0.86 after the division, so only rare noise peaks are
      // clamped.
      x = std::max(-1.0, std::min(1.0, x / 1.1));
      // With x within 1, a peak of up to 1.0 stays in 16-bit range; 0.99 gives at most 32439.
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(x * peak * 32767.0));
    }
  }
  return pcm;
}

}  // namespace mpegtest
