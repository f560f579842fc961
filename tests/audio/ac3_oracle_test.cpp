// The AC-3 engine against an independent decoder (the ffmpeg command line)
// over every channel layout, with and without LFE, at the three sample
// rates and several bit rates: within 1 LSB per sample on dither-free and
// block-switched frames, 60 dB SNR per channel with dither, and the same
// samples on every path; loud layouts at the output's limits; and the test
// writer's frames, which both decoders must accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "ac3_decoder.h"
#include "ac3_edit.h"
#include "ac3_internal.h"
#include "ac3_mix_table.h"
#include "ac3_writer.h"
#include "audio_bitreader.h"
#include "audio_cpu.h"
#include "ffmpeg_oracle.h"

namespace {

std::string WorkDir() {
  std::string dir = std::string(OV_BINARY_DIR) + "/tests/ac3_oracle";
  std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

bool HaveFfmpeg() { return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0; }

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Stream-order channel names of an acmod and their place among the decoded
// channels (which come in the order of their position bits).
std::vector<std::string> StreamOrder(int acmod) {
  switch (acmod) {
    case 0: return {"FL", "FR"};  // the two mono channels
    case 1: return {"FC"};
    case 2: return {"FL", "FR"};
    case 3: return {"FL", "FC", "FR"};
    case 4: return {"FL", "FR", "BC"};
    case 5: return {"FL", "FC", "FR", "BC"};
    case 6: return {"FL", "FR", "SL", "SR"};
    default: return {"FL", "FC", "FR", "SL", "SR"};
  }
}
std::vector<std::string> DecodedOrder(int acmod, bool lfe) {
  static const char *kBits[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "BC", "SL", "SR"};
  std::vector<std::string> present = StreamOrder(acmod);
  if (lfe) present.push_back("LFE");
  std::vector<std::string> order;
  for (const char *name : kBits)
    for (auto &p : present)
      if (p == name) order.push_back(p);
  return order;
}

// Decodes a whole stream through the engine as the filter would.
std::vector<int16_t> EngineDecode(const std::vector<uint8_t> &data, bool surround) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.Reset();
  dec.SetSurround(surround ? 1 : 0);
  std::vector<int16_t> pcm;
  std::vector<uint8_t> out(kAc3OutputBytes);
  const uint8_t *end = data.data() + data.size();
  AudioBitReaderSet(data.data(), end);
  dec.Resync();
  while (AudioBitReader.read + 1 < end) {
    const uint8_t *at = AudioBitReader.read;
    AudioOutputBlock block;
    block.output = out.data();
    dec.DecodeFrame(&block, 0);
    const int16_t *s = reinterpret_cast<const int16_t *>(out.data());
    pcm.insert(pcm.end(), s, s + kAc3OutputBytes / 2);
    if (AudioBitReader.read <= at) break;
  }
  return pcm;
}

struct Reference {
  std::vector<double> left, right;
};

// ffmpeg's decode of every channel, mixed down by the same matrix. Strict:
// any frame ffmpeg finds fault with (CRC, bit stream, buffer) fails the run.
Reference FfmpegDecode(const std::string &path, int acmod, bool lfe, bool surround, bool strict = false) {
  std::string raw = path + ".f32", log = path + ".log";
  std::string cmd = "ffmpeg -hide_banner -loglevel error -y " +
                    std::string(strict ? "-err_detect crccheck+bitstream+buffer+explode -xerror " : "") + "-i '" +
                    path + "' -f f32le -c:a pcm_f32le '" + raw + "' 2>'" + log + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  if (strict) {
    std::vector<uint8_t> complaints = ReadFile(log);
    EXPECT_TRUE(complaints.empty()) << std::string(complaints.begin(), complaints.end());
  }
  std::vector<uint8_t> bytes = ReadFile(raw);
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  std::vector<std::string> order = DecodedOrder(acmod, lfe), stream = StreamOrder(acmod);
  const size_t n = order.size();
  std::vector<int> where(stream.size());
  for (size_t i = 0; i < stream.size(); ++i)
    for (size_t j = 0; j < n; ++j)
      if (order[j] == stream[i]) where[i] = static_cast<int>(j);
  const Ac3Mix mix = Ac3MixTable(acmod, surround, ac3::g.bsi.cmixlev, ac3::g.bsi.surmixlev);
  const double *l = mix.left, *r = mix.right;
  Reference ref;
  for (size_t f = 0; f + n <= s.size(); f += n) {
    double a = 0, b = 0;
    for (size_t i = 0; i < stream.size(); ++i) a += l[i] * s[f + where[i]], b += r[i] * s[f + where[i]];
    ref.left.push_back(a * 32767);
    ref.right.push_back(b * 32767);
  }
  return ref;
}

// Largest difference in LSB between our samples and the reference, taken
// to 16 bits (clamped at +-32767 and rounded).
int WorstDifference(const std::vector<int16_t> &ours, const Reference &ref) {
  auto expect = [](double v) { return static_cast<int>(std::lrint(std::min(32767.0, std::max(-32767.0, v)))); };
  int worst = 0;
  for (size_t i = 0; i < ref.left.size() && 2 * i + 1 < ours.size(); ++i)
    worst = std::max(
        {worst, std::abs(ours[2 * i] - expect(ref.left[i])), std::abs(ours[2 * i + 1] - expect(ref.right[i]))});
  return worst;
}

struct PathGuard {
  DWORD mmx = ovaudio::CpuHasMmx, flags = ovaudio::CpuFeatureFlags;
  ~PathGuard() { ovaudio::CpuHasMmx = mmx, ovaudio::CpuFeatureFlags = flags; }
};

}  // namespace

TEST(Ac3Oracle, EveryLayoutRateAndPathAgreesWithTheReference) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  PathGuard guard;
  const std::string dir = WorkDir();
  const int rates[3] = {48000, 44100, 32000};
  const int bitrates[] = {192, 384, 448, 640, 96, 128, 256};
  int index = 0;
  for (int acmod = 1; acmod <= 7; ++acmod) {
    for (int lfe = 0; lfe < 2; ++lfe) {
      // The encoder offers every layout but 2/2 with LFE.
      if (acmod == 6 && lfe) continue;
      for (int rate : rates) {
        // Two decoders' dither noise stays 60 dB down from 80 kbit/s per channel on.
        const int fbw[8] = {2, 1, 2, 3, 3, 4, 4, 5};
        const int valid[] = {96, 128, 160, 192, 256, 320, 384, 448, 512, 576, 640};
        int kbps = std::max(bitrates[index % 7], 80 * fbw[acmod]);
        for (int v : valid) {
          if (v >= kbps) {
            kbps = v;
            break;
          }
        }
        const bool surround = index % 2 == 1;
        ++index;
        std::string name = dir + "/m" + std::to_string(acmod) + (lfe ? "l" : "") + "_" + std::to_string(rate);
        SCOPED_TRACE(name + " " + std::to_string(kbps) + " kbit/s");
        // One tone per channel, each at its own frequency and level.
        std::string inputs, labels;
        std::string chans;
        for (const std::string &c : DecodedOrder(acmod, lfe)) chans += (chans.empty() ? "" : "+") + c;
        const int nch = static_cast<int>(DecodedOrder(acmod, lfe).size());
        for (int c = 0; c < nch; ++c) {
          inputs += " -f lavfi -i sine=f=" + std::to_string(220 + 170 * c) + ":sample_rate=" + std::to_string(rate) +
                    ":d=0.2";
          labels += "[" + std::to_string(c) + "]";
        }
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y" + inputs + " -filter_complex \"" + labels +
                          "join=inputs=" + std::to_string(nch) + ":channel_layout=" + chans +
                          "[a]\" -map \"[a]\" -c:a ac3 -b:a " + std::to_string(kbps) + "k " FFMPEG_SAME_BYTES " '" +
                          name + ".ac3'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::vector<uint8_t> dithered = ReadFile(name + ".ac3");

        // Dither-free, and block-switched in three of the six blocks.
        std::vector<uint8_t> clean = dithered;
        Ac3Edit edit;
        edit.clearDither = true;
        edit.shortBlocks = (index % 3 == 0) ? 0x2A : 0;
        ASSERT_TRUE(EditAc3(clean, edit));
        WriteFile(name + "_clean.ac3", clean);

        ovaudio::InitCpuFlags();
        std::vector<int16_t> ours = EngineDecode(clean, surround);
        EXPECT_EQ(ac3::g.bsi.acmod, acmod);
        EXPECT_EQ(ac3::g.bsi.lfeon, lfe);
        Reference ref = FfmpegDecode(name + "_clean.ac3", acmod, lfe, surround);
        ASSERT_EQ(ours.size(), ref.left.size() * 2);
        const int worst = WorstDifference(ours, ref);
        EXPECT_LE(worst, 1);
        if (std::getenv("AC3_ORACLE_VERBOSE")) std::printf("%s %d kbit/s: worst %d LSB\n", name.c_str(), kbps, worst);

        // Every path gives the same samples, and the chosen one ran.
        {
          ovaudio::CpuHasMmx = 1;
          ovaudio::CpuFeatureFlags &= ~CPU_FEATURE_SSE;
          trace::Since fastUnpack(ac3::g_paths.fastUnpack), plainTransform(ac3::g_paths.plainTransform),
              sseTransform(ac3::g_paths.sseTransform);
          EXPECT_EQ(EngineDecode(clean, surround), ours);
          EXPECT_GT(fastUnpack(), 0u);
          EXPECT_GT(plainTransform(), 0u);
          EXPECT_EQ(sseTransform(), 0u);
        }
        {
          ovaudio::CpuHasMmx = 0;
          trace::Since fastUnpack(ac3::g_paths.fastUnpack), fastAlloc(ac3::g_paths.fastAlloc),
              plainUnpack(ac3::g_paths.plainUnpack);
          EXPECT_EQ(EngineDecode(clean, surround), ours);
          EXPECT_EQ(fastUnpack() + fastAlloc(), 0u);
          EXPECT_GT(plainUnpack(), 0u);
        }

        // With dither: the noise differs between decoders, the signal not.
        ovaudio::InitCpuFlags();
        std::vector<int16_t> noisy = EngineDecode(dithered, surround);
        Reference nref = FfmpegDecode(name + ".ac3", acmod, lfe, surround);
        ASSERT_EQ(noisy.size(), nref.left.size() * 2);
        for (int side = 0; side < 2; ++side) {
          const std::vector<double> &r = side ? nref.right : nref.left;
          double sig = 0, err = 0;
          for (size_t i = 0; i < r.size(); ++i) {
            sig += r[i] * r[i];
            double d = noisy[2 * i + side] - r[i];
            err += d * d;
          }
          if (sig > 0) {
            double snr = 10 * std::log10(sig / std::max(err, 1e-9));
            EXPECT_GE(snr, 60.0) << "side " << side;
            if (std::getenv("AC3_ORACLE_VERBOSE")) std::printf("%s side %d: %.1f dB\n", name.c_str(), side, snr);
          }
        }
      }
    }
  }
}

// Pass-through bursts are byte for byte what the reference muxer writes.
TEST(Ac3Oracle, BurstsMatchTheReferenceMuxer) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  const std::string dir = WorkDir(), in = dir + "/burst.ac3", ref = dir + "/burst.spdif";
  for (const char *layout : {"mono", "5.1"}) {
    std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=440:d=0.2 -af aformat=channel_layouts=" +
        std::string(layout) + " -c:a ac3 -b:a 448k " FFMPEG_SAME_BYTES " '" + in +
        "' && ffmpeg -hide_banner -loglevel error -y -i '" + in + "' -c copy -f spdif '" + ref + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> data = ReadFile(in), expect = ReadFile(ref);
    AudioDecoderOwner owner;
    owner.streamType = kAudioStreamAc3;
    CAc3Decoder dec(&owner, nullptr);
    dec.Reset();
    dec.SetPassThrough(1);
    std::vector<uint8_t> got, out(kAc3OutputBytes);
    AudioBitReaderSet(data.data(), data.data() + data.size());
    while (AudioBitReader.read + 1 < data.data() + data.size()) {
      AudioOutputBlock block;
      block.output = out.data();
      dec.DecodeFrame(&block, 0);
      got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(got, expect) << layout;
  }
}

// Loud material on every channel sums past full scale in the downmix and
// holds at +-32767 (still within 1 LSB of the reference mixed by the same
// matrix and clamped); a loud stereo stream comes through without clipping.
TEST(Ac3Oracle, LoudMultichannelSaturatesAtFullScale) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  PathGuard guard;
  ovaudio::InitCpuFlags();
  const std::string dir = WorkDir();
  struct Case {
    const char *layout;
    int channels, acmod;
  } cases[] = {{"5.0(side)", 5, 7}, {"stereo", 2, 2}};
  for (const Case &c : cases) {
    std::string expr;
    for (int i = 0; i < c.channels; ++i) expr += std::string(i ? "|" : "") + "0.98*sin(2*PI*1000*t)";
    std::string path = dir + "/loud.ac3";
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=exprs='" + expr +
                      "':s=48000:d=0.3:c=" + c.layout + "\" -c:a ac3 -b:a 448k " FFMPEG_SAME_BYTES " '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> data = ReadFile(path);
    Ac3Edit edit;
    edit.clearDither = true;
    ASSERT_TRUE(EditAc3(data, edit));
    WriteFile(path, data);
    for (bool surround : {false, true}) {
      SCOPED_TRACE(std::string(c.layout) + (surround ? " surround" : " plain"));
      std::vector<int16_t> pcm = EngineDecode(data, surround);
      Reference ref = FfmpegDecode(path, c.acmod, false, surround);
      ASSERT_EQ(pcm.size(), ref.left.size() * 2);
      EXPECT_LE(WorstDifference(pcm, ref), 1);
      int peak = 0;
      size_t railed = 0;
      for (size_t i = 3072; i < pcm.size(); ++i) {
        peak = std::max(peak, std::abs(int(pcm[i])));
        railed += std::abs(int(pcm[i])) >= 32767;
      }
      if (c.channels == 2) {
        EXPECT_EQ(railed, 0u);
        EXPECT_GT(peak, 31000);
      } else {
        // Plain: 0.98 x (1 + clev + slev) on both sides; surround-compatible:
        // 0.98 x (1 + 0.7071 + 2 x 0.7071) on the right.
        EXPECT_GT(railed, pcm.size() / 10);
      }
    }
  }
}

// The test writer's frames on every layout, with and without LFE and
// coupling, at the three sample rates: every frame decodes in the engine
// and in ffmpeg (which finds no fault in them), and both give the same
// samples. Content that cannot fit its frame is refused, not cut off.
TEST(Ac3Oracle, WrittenFramesAreAcceptedByBothDecoders) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  PathGuard guard;
  ovaudio::InitCpuFlags();
  const std::string dir = WorkDir();
  struct Size {
    int fscod, frmsizecod;
  } sizes[] = {{0, 36}, {0, 20}, {1, 30}, {2, 16}};
  int index = 0;
  for (int acmod = 0; acmod < 8; ++acmod) {
    for (int lfe = 0; lfe < 2; ++lfe) {
      for (int k = 0; k < 2; ++k, ++index) {
        const Size &size = sizes[(index + k) % 4];
        Ac3FrameSpec spec;
        spec.acmod = acmod, spec.lfeon = lfe, spec.fscod = size.fscod, spec.frmsizecod = size.frmsizecod;
        spec.coupling = acmod >= 2 && index % 2;
        spec.cmixlev = index % 3, spec.surmixlev = index % 3;
        std::vector<uint8_t> data;
        const int frames = 4;
        for (int i = 0; i < frames; ++i) {
          spec.level = 0x0800 + i * 0x0940, spec.exponent = 6 + i % 4, spec.blksw = i % 2;
          std::vector<uint8_t> f = WriteAc3Frame(spec);
          data.insert(data.end(), f.begin(), f.end());
        }
        const std::string name = dir + "/w" + std::to_string(acmod) + (lfe ? "l" : "") + "_" + std::to_string(index);
        SCOPED_TRACE(name + " fscod " + std::to_string(size.fscod) + " frmsizecod " + std::to_string(size.frmsizecod) +
                     (spec.coupling ? " coupled" : ""));
        WriteFile(name + ".ac3", data);
        // Every frame whole in the engine.
        AudioDecoderOwner owner;
        owner.streamType = kAudioStreamAc3;
        CAc3Decoder dec(&owner, nullptr);
        dec.Reset();
        std::vector<uint8_t> out(kAc3OutputBytes);
        AudioBitReaderSet(data.data(), data.data() + data.size());
        for (int i = 0; i < frames; ++i) {
          AudioOutputBlock block;
          block.output = out.data();
          dec.DecodeFrame(&block, 0);
          EXPECT_EQ(ac3::g_layout.blocksParsed, 6) << "frame " << i;
          EXPECT_TRUE(CAc3Decoder::IsCrcValid()) << "frame " << i;
        }
        EXPECT_EQ(AudioBitReader.read, data.data() + data.size());
        // The same samples from both decoders.
        const bool surround = index % 3 == 0;
        std::vector<int16_t> ours = EngineDecode(data, surround);
        Reference ref = FfmpegDecode(name + ".ac3", acmod, lfe, surround, true);
        ASSERT_EQ(ours.size(), ref.left.size() * 2);
        EXPECT_LE(WorstDifference(ours, ref), 1);
      }
    }
  }
  // Five channels at 192 kbit/s hold no mantissas at an explicit offset of 40.
  Ac3FrameSpec tight;
  tight.acmod = 7, tight.frmsizecod = 20, tight.csnroffst = 40;
  EXPECT_THROW(WriteAc3Frame(tight), std::length_error);
  tight.csnroffst = -1;
  EXPECT_EQ(WriteAc3Frame(tight).size(), 768u);
}

// Material that makes the encoder switch blocks and couple channels on its
// own: sweeps, noise bursts and clicks on 5.1.
TEST(Ac3Oracle, TransientsAgreeWithTheReference) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  PathGuard guard;
  ovaudio::InitCpuFlags();
  const std::string dir = WorkDir(), path = dir + "/transients.ac3", clean = dir + "/transients_clean.ac3";
  std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=exprs='0.8*sin(2*PI*(200+2000*t)*t)*exp(-20*mod(t\\,0.25))"
      "|0.5*(random(0)-0.5)*exp(-30*mod(t+0.1\\,0.3))|0.7*sin(2*PI*3000*t)*lt(mod(t\\,0.15)\\,0.01)|0.3*sin(2*PI*50*t)"
      "|0.6*sin(2*PI*(8000-3000*t)*t)|0.4*sin(2*PI*440*t)*(1+sin(2*PI*3*t))':s=48000:d=0.5:c=5.1\" -c:a ac3 -b:a 384k " FFMPEG_SAME_BYTES
      " '" +
      path + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<uint8_t> data = ReadFile(path);
  Ac3Edit edit;
  edit.clearDither = true;
  ASSERT_TRUE(EditAc3(data, edit));
  WriteFile(clean, data);
  std::vector<int16_t> ours = EngineDecode(data, false);
  Reference ref = FfmpegDecode(clean, 7, true, false);
  ASSERT_EQ(ours.size(), ref.left.size() * 2);
  EXPECT_LE(WorstDifference(ours, ref), 1);
  ovaudio::CpuHasMmx = 0;
  EXPECT_EQ(EngineDecode(data, false), ours);
}
