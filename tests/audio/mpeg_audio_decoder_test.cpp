// The decoder's contract with its owner: silence of the right length for a
// frame that cannot be decoded and a clean resynchronisation after it, the
// sync search at the edges of the data, mute, the fault road, and the
// channel count following each frame's mode.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "audio_bitreader.h"
#include "audio_cpu.h"
#include "mpeg_audio_granules.h"
#include "mpeg_audio_subbands.h"
#include "mpeg_audio_decoder.h"
#include "mpeg_audio_support.h"
#include "mpeg_audio_writer.h"

namespace {

using testtools::MpegFrameSpec;
using Bytes = std::vector<uint8_t>;

MpegFrameSpec Spec(int layer, int bitRate, int rate, int mode) {
  MpegFrameSpec s;
  s.layer = layer;
  s.bitRateIndex = bitRate;
  s.sampleRateIndex = rate;
  s.mode = mode;
  return s;
}

std::vector<Bytes> Frames(const MpegFrameSpec &spec, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> frames;
  for (int i = 0; i < count; ++i) frames.push_back(testtools::WriteMpegFrame(spec, rng));
  return frames;
}

Bytes Join(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- What cannot be decoded, between good frames.

struct BadCase {
  const char *name;
  MpegFrameSpec base;
  std::function<Bytes(Bytes frame, std::mt19937 &rng)> make;  // from a fresh good frame
  uint32_t silence;                                           // bytes of silence expected in its place
};

Bytes SetHeaderBits(Bytes f, int byte, uint8_t mask, uint8_t value) {
  f[byte] = static_cast<uint8_t>((f[byte] & ~mask) | value);
  return f;
}

Bytes Junk(size_t n, std::mt19937 &rng, bool falseSyncs) {
  Bytes j(n);
  for (uint8_t &b : j) b = static_cast<uint8_t>(rng() % 0xFF);  // never 0xFF
  j[0] = 0;
  if (falseSyncs) {
    const uint8_t header[4] = {0xFF, 0xFD, 0xB4, 0x00};  // a usable header whose next frame is missing
    for (size_t at = 20; at + 4 < n; at += 60) std::copy(header, header + 4, j.begin() + at);
  }
  return j;
}

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class Failures : public ::testing::TestWithParam<BadCase> {};

// The stream with the bad item decodes as the stream without it, with the
// expected silence where the item stood: the failed item leaves the
// synthesis history alone, and the frames after it decode as if it had
// never been there.
TEST_P(Failures, YieldSilenceOfTheRightLengthAndResync) {
  const BadCase &c = GetParam();
  std::vector<Bytes> good = Frames(c.base, 6, 99);
  std::mt19937 rng(3);
  Bytes bad = c.make(testtools::WriteMpegFrame(c.base, rng), rng);

  mpegtest::EngineOutput clean = mpegtest::EngineDecode(Join(good));
  std::vector<Bytes> parts = good;
  parts.insert(parts.begin() + 3, bad);
  mpegtest::EngineOutput got = mpegtest::EngineDecode(Join(parts));

  std::vector<uint32_t> wantBytes = clean.frameBytes;
  std::vector<int16_t> want = clean.pcm;
  if (c.silence) {
    wantBytes.insert(wantBytes.begin() + 3, c.silence);
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at += clean.frameBytes[i] / 2;
    want.insert(want.begin() + static_cast<long>(at), c.silence / 2, int16_t(0));
  }
  EXPECT_EQ(got.frameBytes, wantBytes);
  EXPECT_TRUE(got.pcm == want);
  EXPECT_EQ(got.faults, 0);
}

const MpegFrameSpec kStereo = Spec(2, 11, 1, 0);  // Layer II, 48 kHz, 224 kbit/s
const MpegFrameSpec kMono = Spec(2, 8, 1, 3);     // Layer II, 48 kHz, 128 kbit/s
const MpegFrameSpec kLayer1 = Spec(1, 12, 0, 0);  // Layer I, 44.1 kHz, 384 kbit/s

Bytes Cut(Bytes f, size_t n) {
  f.resize(n);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        BadCase{"bit_rate_15", kStereo, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 2, 0xF0, 0xF0); }, 4608},
        BadCase{"sample_rate_3", kStereo, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 2, 0x0C, 0x0C); },
                4608},
        BadCase{"free_format", kStereo, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 2, 0xF0, 0x00); }, 4608},
        BadCase{"layer_3", kStereo, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 1, 0x06, 0x02); }, 4608},
        BadCase{"bit_rate_15_mono", kMono, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 2, 0xF0, 0xF0); },
                2304},
        BadCase{"bit_rate_15_layer1", kLayer1, [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 2, 0xF0, 0xF0); },
                1536},
        BadCase{"layer1_allocation_15", kLayer1,
                [](Bytes f, std::mt19937 &) { return SetHeaderBits(f, 4, 0xF0, 0xF0); }, 1536},
        BadCase{"allocation_overruns_frame", kStereo,
                [](Bytes f, std::mt19937 &) {
                  std::fill(f.begin() + 4, f.begin() + 15, uint8_t(0xFF));
                  return f;
                },
                4608},
        BadCase{"truncated_stereo", kStereo, [](Bytes f, std::mt19937 &) { return Cut(f, f.size() / 2); }, 4608},
        BadCase{"truncated_after_header", kStereo, [](Bytes f, std::mt19937 &) { return Cut(f, 10); }, 4608},
        BadCase{"truncated_mono", kMono, [](Bytes f, std::mt19937 &) { return Cut(f, f.size() - 40); }, 2304},
        BadCase{"truncated_layer1", kLayer1, [](Bytes f, std::mt19937 &) { return Cut(f, f.size() / 3); }, 1536},
        BadCase{"junk_between_frames", kStereo, [](Bytes, std::mt19937 &rng) { return Junk(300, rng, false); }, 0},
        BadCase{"junk_with_false_sync_words", kStereo, [](Bytes, std::mt19937 &rng) { return Junk(300, rng, true); },
                0}),
    [](const ::testing::TestParamInfo<BadCase> &i) { return std::string(i.param.name); });

// ---- The check word of protected frames.

struct FrameOutcome {
  std::vector<int16_t> pcm;
  AudioFrameError error;
};

// Decodes each frame of a stream on one decoder, as its owner does.
std::vector<FrameOutcome> DecodeEach(const std::vector<Bytes> &frames) {
  const Bytes stream = Join(frames);
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamMpeg;
  CMpegAudioDecoder dec(&owner);
  std::vector<FrameOutcome> out;
  size_t at = 0;
  for (const Bytes &f : frames) {
    Bytes pcm(kMpegMaxOutputBytes);
    AudioOutputBlock block;
    block.output = pcm.data();
    AudioBitReaderSet(stream.data() + at, stream.data() + stream.size());
    dec.DecodeFrames(&block, 0);
    const int16_t *s = reinterpret_cast<const int16_t *>(pcm.data());
    out.push_back({std::vector<int16_t>(s, s + block.bytesProduced / 2), owner.frameError});
    at += f.size();
  }
  return out;
}

// The CRC word covers the header from its bit-rate field and the side
// information before the scale factors (with the scale-factor selection in
// Layer II). A flip anywhere there silences the frame as a CRC failure (or
// makes its header unusable); flips in the scale factors are not its to
// catch. The frame after a CRC failure starts from silence: it decodes as
// on a new decoder.
TEST(MpegAudioDecoder, AFrameFailingItsCrcIsSilenceAndTheNextStartsFromSilence) {
  MpegFrameSpec joint = Spec(2, 11, 1, 1);
  joint.modeExtension = 2;
  for (MpegFrameSpec spec : {kStereo, kMono, kLayer1, joint}) {
    spec.crc = true;
    SCOPED_TRACE("layer " + std::to_string(spec.layer) + " mode " + std::to_string(spec.mode));
    std::mt19937 rng(21);
    std::vector<Bytes> frames;
    size_t sideEnd = 0;
    for (int i = 0; i < 4; ++i) frames.push_back(testtools::WriteMpegFrame(spec, rng, i == 2 ? &sideEnd : nullptr));
    const std::vector<FrameOutcome> clean = DecodeEach(frames);
    for (const FrameOutcome &f : clean) ASSERT_EQ(f.error, kAudioFrameOk);
    const std::vector<FrameOutcome> fresh = DecodeEach({frames[3]});
    for (size_t bit = 16; bit < sideEnd + 48; ++bit) {
      if (bit >= 16 && bit < 24) continue;  // bit rate, sampling rate, padding: another length
      SCOPED_TRACE("bit " + std::to_string(bit));
      std::vector<Bytes> bad = frames;
      bad[2][bit / 8] ^= uint8_t(0x80 >> (bit % 8));
      const std::vector<FrameOutcome> got = DecodeEach(bad);
      if (bit < sideEnd) {
        ASSERT_EQ(got[2].error, kAudioFrameCrc);
        EXPECT_EQ(got[2].pcm, std::vector<int16_t>(got[2].pcm.size(), 0));  // the silence of its own header
        EXPECT_FALSE(got[2].pcm.empty());
        EXPECT_EQ(got[3].pcm, fresh[0].pcm);
      } else {
        ASSERT_NE(got[2].error, kAudioFrameCrc);
      }
      EXPECT_EQ(got[1].pcm, clean[1].pcm);
    }
  }
}

// ---- Frames whose ancillary data is full of sync words.

TEST(MpegAudioDecoder, AncillarySyncWordsAreNotTakenForFrames) {
  MpegFrameSpec s = Spec(2, 14, 1, 0);
  s.fill = 0.2;  // leaves most of each frame to ancillary data
  s.syncLikeAncillary = true;
  mpegtest::EngineOutput out = mpegtest::EngineDecode(Join(Frames(s, 10, 5)));
  EXPECT_EQ(out.frameBytes, std::vector<uint32_t>(10, 4608));
}

// ---- The sync search at the edges of the data.

struct ReaderOn {
  explicit ReaderOn(const Bytes &b) { AudioBitReaderSet(b.data(), b.data() + b.size()); }
};

TEST(MpegAudioDecoder, SyncSearchStopsOnATrailingFirstByte) {
  CMpegAudioDecoder dec(nullptr);
  Bytes tail = {0x12, 0xFF, 0x34, 0xFF};
  ReaderOn r1(tail);
  EXPECT_EQ(dec.FindSync(), 0);
  EXPECT_EQ(AudioBitReader.read, tail.data() + 3);
  Bytes none = {0x12, 0xFF, 0x34};
  ReaderOn r2(none);
  EXPECT_EQ(dec.Resync(), 0);
  EXPECT_EQ(AudioBitReader.read, none.data() + 3);
  // 0xFF 0xFF begins a Layer I frame without a check word.
  Bytes layer1 = {0x00, 0xFF, 0xFF, 0xC4, 0x00};
  ReaderOn r3(layer1);
  EXPECT_EQ(dec.FindSync(), 1);
  EXPECT_EQ(AudioBitReader.read, layer1.data() + 1);
}

TEST(MpegAudioDecoder, DataWithoutAFrameGivesOneFrameOfSilenceAndIsConsumed) {
  CMpegAudioDecoder dec(nullptr);
  Bytes data(100, 0x55);
  data[40] = 0xFF;
  data[41] = 0xF1;  // a sync word with a refused header
  ReaderOn r(data);
  Bytes out(kMpegMaxOutputBytes, 0xAA);
  AudioOutputBlock block;
  block.output = out.data();
  EXPECT_EQ(dec.DecodeFrames(&block, 0), 0);
  EXPECT_EQ(block.bytesProduced, kMpegMaxOutputBytes);
  EXPECT_EQ(out, Bytes(kMpegMaxOutputBytes, 0));
  EXPECT_EQ(block.output, out.data());
  EXPECT_EQ(AudioBitReader.read, data.data() + data.size());
}

// ---- Mute, the fault road, the channel count per frame.

TEST(MpegAudioDecoder, MuteWritesZerosWhileTheHistoryRunsOn) {
  Bytes stream = Join(Frames(kStereo, 4, 8));
  mpegtest::EngineOutput plain = mpegtest::EngineDecode(stream);
  mpegtest::EngineOutput muted = mpegtest::EngineDecode(stream, nullptr, {1});
  ASSERT_EQ(muted.frameBytes, plain.frameBytes);
  std::vector<int16_t> want = plain.pcm;
  std::fill(want.begin() + 2304, want.begin() + 4608, int16_t(0));
  EXPECT_TRUE(muted.pcm == want);
}

void *FailingAllocator(size_t) { return nullptr; }

TEST(MpegAudioDecoder, SubbandsThatCannotBeCreatedTakeTheFaultRoad) {
  Bytes stream = Join(Frames(kStereo, 2, 4));
  CMpegAudioDecoder dec(nullptr);
  ReaderOn r(stream);
  Bytes out(kMpegMaxOutputBytes, 0xAA);
  AudioOutputBlock block;
  block.output = out.data();
  void *(*saved)(size_t) = MpegSubbandAllocator;
  MpegSubbandAllocator = FailingAllocator;
  int result = dec.DecodeFrames(&block, 0);
  MpegSubbandAllocator = saved;
  EXPECT_EQ(result, 2);
  EXPECT_EQ(block.bytesProduced, kMpegMaxOutputBytes);
  EXPECT_EQ(out, Bytes(kMpegMaxOutputBytes, 0));
  EXPECT_GT(AudioBitReader.read, stream.data());
  // The decoder works on afterwards.
  AudioBitReaderSet(stream.data(), stream.data() + stream.size());
  block.bytesProduced = 0;
  EXPECT_EQ(dec.DecodeFrames(&block, 0), 0);
  EXPECT_NE(out, Bytes(kMpegMaxOutputBytes, 0));
}

// A single-channel stretch does not make later stereo frames single-channel:
// they come out as two channels, equal to the stereo frames decoded alone
// once the history of the first sixteen steps has passed.
TEST(MpegAudioDecoder, ChannelCountFollowsEachFrame) {
  Bytes mono = Join(Frames(kMono, 3, 21));
  Bytes stereo = Join(Frames(kStereo, 3, 22));
  Bytes both = mono;
  both.insert(both.end(), stereo.begin(), stereo.end());
  mpegtest::EngineOutput out = mpegtest::EngineDecode(both);
  EXPECT_EQ(out.frameBytes, (std::vector<uint32_t>{2304, 2304, 2304, 4608, 4608, 4608}));
  mpegtest::EngineOutput alone = mpegtest::EngineDecode(stereo);
  ASSERT_EQ(out.pcm.size(), 3 * 1152 + alone.pcm.size());
  std::vector<int16_t> tail(out.pcm.begin() + 3 * 1152 + 16 * 32 * 2, out.pcm.end());
  std::vector<int16_t> wantTail(alone.pcm.begin() + 16 * 32 * 2, alone.pcm.end());
  EXPECT_TRUE(tail == wantTail);
}

// The granule kernel follows the flags as the synthesis does: AVX2 only
// with the SSE bit and the AVX2 flag, each form with its own counter.
TEST(MpegAudioDecoder, GranuleKernelTablesFollowTheFlags) {
  struct Case {
    const char *name;
    DWORD features, avx2;
    bool wantAvx2;
  };
  const Case cases[] = {{"no flags", 0, 0, false},
                        {"AVX2 without the SSE bit", CPU_FEATURE_MMX, 1, false},
                        {"SSE", CPU_FEATURE_SSE, 0, false},
                        {"SSE and AVX2", CPU_FEATURE_SSE, 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MpegGranuleKernels &k = MpegGranuleKernelsFor(c.features, c.avx2);
    EXPECT_TRUE(k.add == (c.wantAvx2 ? &AddGranulesAvx2 : &AddGranulesSse2));
    EXPECT_EQ(k.rounds, c.wantAvx2 ? &MpegSamplePaths.avx2 : &MpegSamplePaths.plain);
  }
}

}  // namespace
