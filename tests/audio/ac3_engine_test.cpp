// The AC-3 engine on frames written to order: the decode contract, the
// refusal of invalid side information (under ASan: no access outside the
// frame), resynchronisation, mute, pass-through, the downmix choices, and
// the fast paths against the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "ac3_decoder.h"
#include "ac3_edit.h"
#include "ac3_internal.h"
#include "ac3_mix_table.h"
#include "ac3_tables.h"
#include "ac3_writer.h"
#include "audio_bitreader.h"
#include "audio_cpu.h"

namespace {

struct PathGuard {
  DWORD mmx = ovaudio::CpuHasMmx, flags = ovaudio::CpuFeatureFlags;
  PathGuard() { ovaudio::InitCpuFlags(); }
  ~PathGuard() { ovaudio::CpuHasMmx = mmx, ovaudio::CpuFeatureFlags = flags; }
};

struct Result {
  std::vector<int16_t> pcm;             // every frame's output
  std::vector<int> blocks;              // blocks parsed per call
  std::vector<size_t> readAfter;        // read pointer offset after each call
  std::vector<AudioFrameError> errors;  // why each call gave silence (kAudioFrameOk: it did not)
};

struct Engine {
  AudioDecoderOwner owner;
  CAc3Decoder dec{&owner, nullptr};
  Engine() {
    owner.streamType = kAudioStreamAc3;
    dec.Reset();
  }
  // Feeds the stream frame by frame from a buffer of exactly its size.
  Result Run(const std::vector<uint8_t> &stream, DWORD mute = 0) {
    Result r;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[stream.size() + 1]);
    std::memcpy(buf.get(), stream.data(), stream.size());
    const uint8_t *end = buf.get() + stream.size();
    AudioBitReaderSet(buf.get(), end);
    dec.Resync();
    std::vector<uint8_t> out(kAc3OutputBytes + 16, 0xAA);
    for (int guard = 0; AudioBitReader.read + 1 < end && guard < 1000; ++guard) {
      const uint8_t *at = AudioBitReader.read;
      AudioOutputBlock block;
      block.output = out.data();
      dec.DecodeFrame(&block, mute);
      EXPECT_EQ(block.bytesProduced, kAc3OutputBytes);
      EXPECT_EQ(block.output, out.data() + kAc3OutputBytes);
      EXPECT_EQ(out[kAc3OutputBytes], 0xAA) << "wrote past the frame's output";
      const int16_t *s = reinterpret_cast<const int16_t *>(out.data());
      r.pcm.insert(r.pcm.end(), s, s + kAc3OutputBytes / 2);
      r.blocks.push_back(ac3::g_layout.blocksParsed);
      r.readAfter.push_back(static_cast<size_t>(AudioBitReader.read - buf.get()));
      r.errors.push_back(owner.frameError);
      if (AudioBitReader.read <= at) break;
    }
    return r;
  }
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool Silent(const Result &r, size_t frame) {
  for (size_t i = frame * 3072; i < (frame + 1) * 3072; ++i)
    if (r.pcm[i]) return false;
  return true;
}

double Rms(const Result &r, size_t frame) {
  double sum = 0;
  for (size_t i = frame * 3072; i < (frame + 1) * 3072; ++i) sum += double(r.pcm[i]) * r.pcm[i];
  return std::sqrt(sum / 3072);
}

}  // namespace

TEST(Ac3Engine, WrittenFramesDecodeAlikeOnEveryPath) {
  PathGuard guard;
  Ac3FrameSpec spec;
  std::vector<uint8_t> stream = Concat({WriteAc3Frame(spec), WriteAc3Frame(spec), WriteAc3Frame(spec)});
  Engine e;
  Result fast = e.Run(stream);
  ASSERT_EQ(fast.blocks, (std::vector<int>{6, 6, 6}));
  EXPECT_GT(Rms(fast, 1), 10.0);
  EXPECT_EQ(e.owner.frameSize, 2560u);
  EXPECT_EQ(e.owner.inputSampleRate, 48000u);
  EXPECT_EQ(e.owner.frameDuration, 320000);
  for (DWORD flags : {0x20u, 0u}) {
    ovaudio::CpuFeatureFlags = flags;
    ovaudio::CpuHasMmx = flags ? 1 : 0;
    Engine other;
    EXPECT_EQ(other.Run(stream).pcm, fast.pcm) << "flags " << flags;
  }
}

// Each case breaks one field (the CRCs still check): the frame yields
// silence, nothing outside its buffer is touched, and a good frame after it
// decodes.
TEST(Ac3Engine, InvalidSideInformationIsRefused) {
  PathGuard guard;
  struct Case {
    const char *name;
    void (*apply)(Ac3FrameSpec &);
  };
  const Case cases[] = {
      {"version 11", [](Ac3FrameSpec &s) { s.bsid = 11; }},
      {"enhanced version 16", [](Ac3FrameSpec &s) { s.bsid = 16; }},
      {"sample rate code 3", [](Ac3FrameSpec &s) { s.fscod = 3; }},
      {"frame size code 38", [](Ac3FrameSpec &s) { s.frmsizecod = 38; }},
      {"frame size code 63", [](Ac3FrameSpec &s) { s.frmsizecod = 63; }},
      {"bandwidth code 61", [](Ac3FrameSpec &s) { s.chbwcod = 61; }},
      {"exponent group 125", [](Ac3FrameSpec &s) { s.firstGroup = 125; }},
      {"exponent below 0", [](Ac3FrameSpec &s) { s.exponent = 1, s.firstGroup = 0; }},
      {"exponent above 24", [](Ac3FrameSpec &s) { s.allGroups = 124, s.csnroffst = 0; }},
      {"coupling range ends before it starts",
       [](Ac3FrameSpec &s) { s.coupling = 1, s.cplbegf = 9, s.cplendf = 2, s.csnroffst = 0; }},
      {"delta bands past the last band",
       [](Ac3FrameSpec &s) { s.deltaOffset = 31, s.deltaLength = 15, s.deltaSegments = 2; }},
      {"skip field past the frame", [](Ac3FrameSpec &s) { s.skipl = 511, s.frmsizecod = 34, s.mayOverrun = true; }},
      {"no coupling strategy in block 0", [](Ac3FrameSpec &s) { s.cplstre0 = 0; }},
      {"no rematrix strategy in block 0", [](Ac3FrameSpec &s) { s.rematstr0 = 0; }},
      {"mantissa code out of range", [](Ac3FrameSpec &s) { s.exponent = 12, s.csnroffst = 20, s.badMantissa = 1; }},
  };
  Ac3FrameSpec good;
  const std::vector<uint8_t> goodFrame = WriteAc3Frame(good);
  Engine ref;
  Result alone = ref.Run(goodFrame);
  ASSERT_EQ(alone.blocks, std::vector<int>{6});
  for (DWORD mmx : {1u, 0u}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mmx ? " fast" : " plain"));
      ovaudio::CpuHasMmx = mmx;
      Ac3FrameSpec bad;
      c.apply(bad);
      std::vector<uint8_t> badFrame = WriteAc3Frame(bad);
      Engine e;
      Result r = e.Run(Concat({badFrame, goodFrame}));
      ASSERT_GE(r.blocks.size(), 2u);
      EXPECT_TRUE(Silent(r, 0));
      // Refused by its side information (a skip field running past the
      // frame is caught by the frame's CRC instead).
      if (std::string(c.name).rfind("skip", 0) != 0) {
        EXPECT_LT(r.blocks[0], 6);
        EXPECT_EQ(r.errors[0], kAudioFrameInvalid);
      } else {
        EXPECT_EQ(r.errors[0], kAudioFrameCrc);
      }
      // The good frame decodes as it does alone (the history starts from zero).
      std::vector<int16_t> last(r.pcm.end() - 3072, r.pcm.end());
      EXPECT_EQ(last, alone.pcm);
      EXPECT_EQ(r.blocks.back(), 6);
      EXPECT_EQ(r.errors.back(), kAudioFrameOk);
    }
  }
}

// One flipped bit anywhere after the sync word: silence for that frame, and
// the next frame decodes normally from silence.
TEST(Ac3Engine, ACorruptedFrameGivesSilenceAndTheNextDecodes) {
  PathGuard guard;
  Ac3FrameSpec spec;
  const std::vector<uint8_t> frame = WriteAc3Frame(spec);
  Engine ref;
  const Result alone = ref.Run(frame);
  std::mt19937 rng(11);
  for (DWORD mmx : {1u, 0u}) {
    ovaudio::CpuHasMmx = mmx;
    for (int trial = 0; trial < 12; ++trial) {
      std::vector<uint8_t> stream = Concat({frame, frame, frame});
      int bit = 16 + static_cast<int>(rng() % (frame.size() * 8 - 16));
      if (trial == 0) bit = 16 + 2 * 8 + 2;  // inside frmsizecod: a damaged length
      stream[frame.size() + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
      Engine e;
      Result r = e.Run(stream);
      SCOPED_TRACE("bit " + std::to_string(bit));
      ASSERT_EQ(r.blocks.size(), 3u);
      EXPECT_FALSE(Silent(r, 0));
      EXPECT_TRUE(Silent(r, 1));
      EXPECT_EQ(std::vector<int16_t>(r.pcm.begin() + 6144, r.pcm.end()), alone.pcm);
      // The caller learns why: the CRC, or (in the first 48 bits) a header
      // the flip made unusable.
      EXPECT_EQ(r.errors[0], kAudioFrameOk);
      if (bit >= 48)
        EXPECT_EQ(r.errors[1], kAudioFrameCrc);
      else
        EXPECT_NE(r.errors[1], kAudioFrameOk);
      EXPECT_EQ(r.errors[2], kAudioFrameOk);
    }
  }
}

// A frame size code damaged so that the frame seems to end on a later
// frame's sync word: the frames it would swallow still play.
TEST(Ac3Engine, ADamagedLengthReachingALaterFrameLosesNoFrame) {
  PathGuard guard;
  Ac3FrameSpec spec;
  spec.frmsizecod = 12;  // 96 kbit/s: 384 bytes
  spec.acmod = 1;
  const std::vector<uint8_t> frame = WriteAc3Frame(spec);
  ASSERT_EQ(frame.size(), 384u);
  std::vector<uint8_t> clean;
  for (int i = 0; i < 8; ++i) clean = Concat({clean, frame});
  Engine ref;
  const Result want = ref.Run(clean);
  for (size_t f = 0; f < 8; ++f) ASSERT_GT(Rms(want, f), 10.0) << "frame " << f;
  // 12 ^ 16 = 28 (384 kbit/s, four frames long), 12 ^ 8 = 4 (48 kbit/s, half
  // a frame), 12 ^ 32 = 44 (off the table).
  for (uint8_t flip : {16, 8, 32}) {
    SCOPED_TRACE("frmsizecod " + std::to_string(12 ^ flip));
    std::vector<uint8_t> stream = clean;
    stream[2 * 384 + 4] ^= flip;
    Engine e;
    const Result r = e.Run(stream);
    ASSERT_EQ(r.blocks.size(), 8u);
    EXPECT_TRUE(Silent(r, 2));
    // The next frame starts from cleared overlaps, as the stream's first did.
    EXPECT_TRUE(std::equal(r.pcm.begin() + 3 * 3072, r.pcm.begin() + 4 * 3072, want.pcm.begin()));
    for (size_t f : {0, 1, 4, 5, 6, 7})
      EXPECT_TRUE(std::equal(r.pcm.begin() + f * 3072, r.pcm.begin() + (f + 1) * 3072, want.pcm.begin() + f * 3072))
          << "frame " << f;
  }
}

TEST(Ac3Engine, ResyncFindsTheSyncWordAndKeepsATrailingFirstByte) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  const BYTE a[] = {0x00, 0x0B, 0x0B, 0x77, 0x12};
  AudioBitReaderSet(a, a + sizeof a);
  EXPECT_EQ(dec.Resync(), 1);
  EXPECT_EQ(AudioBitReader.read, a + 2);
  const BYTE b[] = {0x00, 0x77, 0x0B};
  AudioBitReaderSet(b, b + sizeof b);
  EXPECT_EQ(dec.Resync(), 0);
  EXPECT_EQ(AudioBitReader.read, b + 2);
  const BYTE c[] = {0x00, 0x77, 0x12};
  AudioBitReaderSet(c, c + sizeof c);
  EXPECT_EQ(dec.Resync(), 0);
  EXPECT_EQ(AudioBitReader.read, c + 3);
  owner.streamType = kAudioStreamMpeg;
  const BYTE d[] = {0x0B, 0x77, 0xFF, 0x12, 0xFF, 0xF3};
  AudioBitReaderSet(d, d + sizeof d);
  EXPECT_EQ(dec.Resync(), 1);
  EXPECT_EQ(AudioBitReader.read, d + 4);
  // A frame's own header decides its length (44.1 kHz alternates).
  const BYTE h1[] = {0x0B, 0x77, 0, 0, 0x40 | 30, 0x40};
  const BYTE h2[] = {0x0B, 0x77, 0, 0, 0x40 | 31, 0x40};
  EXPECT_EQ(Ac3FrameBytes(h1, h1 + 6), 1950u);
  EXPECT_EQ(Ac3FrameBytes(h2, h2 + 6), 1952u);
  const BYTE h3[] = {0x0B, 0x77, 0, 0, 0xC0, 0x40};
  EXPECT_EQ(Ac3FrameBytes(h3, h3 + 6), 0u);
  EXPECT_EQ(Ac3FrameBytes(h1, h1 + 5), 0u);
}

TEST(Ac3Engine, MuteAndPassThrough) {
  PathGuard guard;
  Ac3FrameSpec spec;
  spec.bsmod = 3;
  const std::vector<uint8_t> frame = WriteAc3Frame(spec);
  Engine e;
  Result muted = e.Run(Concat({frame, frame}), 1);
  EXPECT_TRUE(Silent(muted, 0) && Silent(muted, 1));
  EXPECT_EQ(muted.errors, std::vector<AudioFrameError>(2, kAudioFrameOk));  // silence asked for is no damage
  e.dec.SetPassThrough(1);
  Result burst = e.Run(frame);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(burst.pcm.data());
  const uint8_t head[10] = {0x72, 0xF8, 0x1F, 0x4E, 0x01, 0x03, 0x00, 0x50, 0x77, 0x0B};  // 1280 words: 20480 bits
  EXPECT_EQ(std::memcmp(b, head, 10), 0);
  for (size_t i = 2; i < frame.size(); i += 2) {
    ASSERT_EQ(b[8 + i], frame[i + 1]);
    ASSERT_EQ(b[8 + i + 1], frame[i]);
  }
  for (size_t i = 8 + frame.size(); i < kAc3OutputBytes; ++i) ASSERT_EQ(b[i], 0);
  Result mutedBurst = e.Run(frame, 1);
  EXPECT_TRUE(Silent(mutedBurst, 0));
}

// Two-channel mono (1+1): the four choices.
TEST(Ac3Engine, DualMonoChoices) {
  PathGuard guard;
  Ac3FrameSpec spec;
  spec.acmod = 0;
  std::vector<uint8_t> frame = WriteAc3Frame(spec);
  std::vector<std::vector<int16_t>> out(4);
  for (int choice = 0; choice < 4; ++choice) {
    Engine e;
    e.dec.SetDualMonoChannel(static_cast<WORD>(choice));
    out[choice] = e.Run(frame).pcm;
  }
  const auto &both = out[2];  // first channel left, second right
  for (size_t n = 256; n < 1536; ++n) {
    int l = both[2 * n], r = both[2 * n + 1];
    EXPECT_NEAR(out[0][2 * n], std::lrint(l * 0.7071), 1);
    EXPECT_EQ(out[0][2 * n], out[0][2 * n + 1]);
    EXPECT_NEAR(out[1][2 * n], std::lrint(r * 0.7071), 1);
    EXPECT_NEAR(out[3][2 * n], std::lrint((l + r) * 0.5), 1);
  }
}

// Phase flags turn the right channel's coupled coefficients over.
TEST(Ac3Engine, PhaseFlagsInvertTheSecondChannel) {
  PathGuard guard;
  Ac3FrameSpec spec;
  spec.coupling = 1, spec.cplbegf = 0, spec.phsflginu = 1, spec.exponent = 12, spec.csnroffst = 30;
  // Only the coupling channel carries content: silence below it.
  spec.fsnroffst = 0;
  Engine a, b;
  spec.phsflg = 0;
  Result plain = a.Run(WriteAc3Frame(spec));
  spec.phsflg = 1;
  Result turned = b.Run(WriteAc3Frame(spec));
  ASSERT_EQ(plain.blocks, std::vector<int>{6});
  ASSERT_EQ(turned.blocks, std::vector<int>{6});
  float maxDiffLeft = 0;
  for (int bin = 0; bin < 256; ++bin) {
    (void)bin;
  }
  // The last block's coefficients: left alike, right opposite in the coupled bins.
  Engine c;
  spec.phsflg = 0;
  c.Run(WriteAc3Frame(spec));
  std::vector<float> l0(ac3::g.coef[0], ac3::g.coef[0] + 256), r0(ac3::g.coef[1], ac3::g.coef[1] + 256);
  Engine d;
  spec.phsflg = 1;
  d.Run(WriteAc3Frame(spec));
  bool any = false;
  for (int bin = 37; bin < 85; ++bin) {
    EXPECT_FLOAT_EQ(ac3::g.coef[0][bin], l0[bin]);
    EXPECT_FLOAT_EQ(ac3::g.coef[1][bin], -r0[bin]);
    any |= r0[bin] != 0;
    maxDiffLeft = std::max(maxDiffLeft, std::fabs(ac3::g.coef[0][bin] - l0[bin]));
  }
  EXPECT_TRUE(any);
  EXPECT_EQ(maxDiffLeft, 0.0f);
}

// Dynamic range sent in block 2 holds for blocks 2 to 5 and is forgotten
// by the next frame.
TEST(Ac3Engine, DynamicRangeHoldsToTheEndOfTheFrame) {
  PathGuard guard;
  Ac3FrameSpec spec;
  Engine a;
  a.Run(WriteAc3Frame(spec));
  std::vector<float> base(ac3::g.coef[0], ac3::g.coef[0] + 256);
  spec.dynrngBlock = 2, spec.dynrng = 0x20;  // +6 dB
  Ac3FrameSpec none;
  Engine b;
  b.Run(WriteAc3Frame(spec));
  for (int bin = 0; bin < 100; ++bin) EXPECT_FLOAT_EQ(ac3::g.coef[0][bin], 2 * base[bin]);
  b.Run(Concat({WriteAc3Frame(spec), WriteAc3Frame(none)}));
  for (int bin = 0; bin < 100; ++bin) EXPECT_FLOAT_EQ(ac3::g.coef[0][bin], base[bin]);
}

// Without any SNR offset there are no mantissas: dither or silence.
TEST(Ac3Engine, ZeroOffsetsGiveDitherOrSilence) {
  PathGuard guard;
  Ac3FrameSpec spec;
  spec.csnroffst = 0, spec.fsnroffst = 0;
  Engine a;
  EXPECT_TRUE(Silent(a.Run(WriteAc3Frame(spec)), 0));
  spec.dither = 1, spec.exponent = 0;
  Engine b;
  Result noisy = b.Run(WriteAc3Frame(spec));
  EXPECT_GT(Rms(noisy, 0), 100.0);
}

TEST(Ac3Engine, DitherIsUniformAtThreeDecibelsBelowFullScale) {
  DWORD saved = ac3::g_dither;
  double sum = 0;
  int peak = 0;
  const int n = 1 << 16;
  for (int i = 0; i < n; ++i) {
    int v = ac3::NextDither();
    sum += double(v) * v;
    peak = std::max(peak, std::abs(v));
  }
  ac3::g_dither = saved;
  EXPECT_LE(peak, 23170);
  EXPECT_GT(peak, 23000);
  EXPECT_NEAR(std::sqrt(sum / n), 23170 / std::sqrt(3.0), 23170 * 0.02);
}

// The fast allocation gives the plain one's baps for any exponents, range
// and parameters, and really runs.
TEST(Ac3Engine, FastBitAllocationMatchesThePlainOne) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 3000; ++trial) {
    BYTE exps[256];
    int base = static_cast<int>(rng() % 25);
    for (int i = 0; i < 256; ++i) {
      base += static_cast<int>(rng() % 5) - 2;
      base = std::min(24, std::max(0, base));
      exps[i] = static_cast<BYTE>(trial % 7 == 0 ? rng() % 25 : base);
    }
    ac3::AllocParams p{};
    p.sdecay = ac3::kSlowDecay[rng() % 4];
    p.fdecay = ac3::kFastDecay[rng() % 4];
    p.sgain = ac3::kSlowGain[rng() % 4];
    p.dbknee = ac3::kDbPerBit[rng() % 4];
    p.floor = static_cast<SHORT>(ac3::kFloor[rng() % 8]);
    p.fgain = ac3::kFastGain[rng() % 8];
    p.snroffset = (static_cast<int>(rng() % 64) - 15) * 64 + static_cast<int>(rng() % 16) * 4;
    p.fscod = static_cast<int>(rng() % 3);
    int start = 0, end;
    switch (trial % 3) {
      case 0: end = 73 + 3 * static_cast<int>(rng() % 61); break;
      case 1: end = 7; break;
      default: {
        int beg = static_cast<int>(rng() % 16), stop = beg + static_cast<int>(rng() % (16 - beg));
        start = beg * 12 + 37, end = (stop + 3) * 12 + 37;
        p.fastleak = static_cast<int>(rng() % 8) * 256 + 768;
        p.slowleak = static_cast<int>(rng() % 8) * 256 + 768;
      }
    }
    ac3::DeltaAlloc d{};
    if (trial % 5 == 0) {
      d.nseg = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < d.nseg; ++s)
        d.offset[s] = static_cast<int>(rng() % 8), d.length[s] = static_cast<int>(rng() % 6),
        d.step[s] = static_cast<int>(rng() % 8);
    }
    BYTE plain[256] = {}, fast[256] = {};
    ac3::g.blockError = 0;
    trace::Since fastRuns(ac3::g_paths.fastAlloc), plainRuns(ac3::g_paths.plainAlloc);
    ac3::AllocatePlain(start, end, exps, plain, p, &d);
    int errPlain = ac3::g.blockError;
    ac3::g.blockError = 0;
    ac3::AllocateFast(start, end, exps, fast, p, &d);
    ASSERT_EQ(ac3::g.blockError, errPlain);
    ASSERT_EQ(std::memcmp(plain, fast, sizeof plain), 0) << "trial " << trial;
    ASSERT_EQ(fastRuns(), 1u);
    ASSERT_EQ(plainRuns(), 1u);
  }
}

// Each set of flags gets its table: the plain forms without the MMX flag
// (whatever the word says), the fast forms with it, and the SSE transform
// when the word has the SSE bit as well.
TEST(Ac3Engine, KernelTablesFollowTheFlags) {
  struct Case {
    const char *name;
    DWORD mmx, features;
    bool fast, sse;
  };
  const Case cases[] = {{"no flags", 0, 0, false, false},
                        {"SSE bit without the MMX flag", 0, CPU_FEATURE_MMX | CPU_FEATURE_SSE, false, false},
                        {"MMX", 1, CPU_FEATURE_MMX, true, false},
                        {"MMX and SSE", 1, CPU_FEATURE_MMX | CPU_FEATURE_SSE, true, true}};
  const ac3::Kernels &plain = ac3::KernelsFor(0, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const ac3::Kernels &k = ac3::KernelsFor(c.mmx, c.features);
    EXPECT_EQ(k.windowReads, c.fast);
    EXPECT_TRUE(k.allocate == (c.fast ? &ac3::AllocateFast : &ac3::AllocatePlain));
    EXPECT_TRUE(k.unpack == (c.fast ? &ac3::UnpackFast : &ac3::UnpackPlain));
    EXPECT_TRUE(k.imdct == (c.sse ? &ac3::ImdctSse : &ac3::ImdctPlain));
    EXPECT_EQ(k.output == plain.output, !c.fast);
  }
}

// Pointers the engine cannot work with take the fault road: a full frame of
// silence, and the reader moves on.
TEST(Ac3Engine, InconsistentReaderPointersGiveSilence) {
  AudioDecoderOwner owner;
  owner.streamType = kAudioStreamAc3;
  CAc3Decoder dec(&owner, nullptr);
  dec.Reset();
  std::vector<uint8_t> data(64, 0x0B), out(kAc3OutputBytes, 0x55);
  AudioOutputBlock block;
  block.output = out.data();
  AudioBitReader.read = data.data() + 20;
  AudioBitReader.end = data.data() + 10;
  dec.DecodeFrame(&block, 0);
  EXPECT_EQ(block.bytesProduced, kAc3OutputBytes);
  EXPECT_EQ(block.output, out.data() + kAc3OutputBytes);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(AudioBitReader.read, AudioBitReader.end);
}

namespace {

// Three frames of a spectral line on the channels of `content`, by default
// at 0.375 of full scale.
std::vector<uint8_t> ToneFrames(Ac3FrameSpec spec, unsigned content, int exponent = 1, int level = 0x3000) {
  spec.toneBin = 12, spec.exponent = exponent, spec.level = level, spec.content = content;
  std::vector<uint8_t> frame = WriteAc3Frame(spec);
  return Concat({frame, frame, frame});
}

// Least-squares gain of one output side against a reference signal, past
// the first frame.
double Gain(const std::vector<int16_t> &pcm, int side, const std::vector<int16_t> &ref) {
  double num = 0, den = 0;
  for (size_t i = 3072; i + 1 < pcm.size(); i += 2)
    num += double(pcm[i + side]) * ref[i], den += double(ref[i]) * ref[i];
  return num / den;
}

}  // namespace

// A line on one channel at a time comes out of each side at the table's
// coefficient, relative to the same line on the left of a 2/0 stream (0.5 x
// L): every layout, both matrices, every centre and surround level, the
// four dual-mono choices, on every path. LFE stays out of the mix, and
// full-scale material on every channel saturates at the output's limits.
TEST(Ac3Engine, DownmixFollowsTheTableOnEveryLayoutAndPath) {
  PathGuard guard;
  struct Path {
    const char *name;
    DWORD mmx, flags;
  };
  const Path paths[] = {
      {"SSE", 1, ovaudio::CpuFeatureFlags | CPU_FEATURE_SSE}, {"MMX", 1, CPU_FEATURE_MMX}, {"plain", 0, 0}};
  const bool verbose = std::getenv("AC3_LEVELS_VERBOSE") != nullptr;
  for (const Path &path : paths) {
    SCOPED_TRACE(path.name);
    ovaudio::CpuHasMmx = path.mmx, ovaudio::CpuFeatureFlags = path.flags;
    Ac3FrameSpec stereo;
    Engine r;
    const std::vector<int16_t> ref = r.Run(ToneFrames(stereo, 1)).pcm;
    ASSERT_GT(Rms(Result{ref, {}, {}, {}}, 1), 3000.0);  // the line is loud enough to measure finely
    for (int acmod = 0; acmod < 8; ++acmod) {
      for (int variant = 0; variant < 4; ++variant) {
        // Plain: the four centre and surround levels; surround-compatible
        // (which ignores them) once; acmod 0: the dual-mono choices.
        for (bool surround : {false, true}) {
          if (surround && variant > 0 && acmod != 0) continue;
          Ac3FrameSpec spec;
          spec.acmod = acmod, spec.cmixlev = variant, spec.surmixlev = 3 - variant;
          const Ac3Mix want = Ac3MixTable(acmod, surround, spec.cmixlev, spec.surmixlev, variant);
          for (int ch = 0; ch < ac3::kChannels[acmod]; ++ch) {
            Engine e;
            e.dec.SetSurround(surround);
            e.dec.SetDualMonoChannel(static_cast<WORD>(acmod == 0 ? variant : 2));
            Result out = e.Run(ToneFrames(spec, 1u << ch));
            ASSERT_EQ(out.blocks, (std::vector<int>{6, 6, 6}));
            double gl = Gain(out.pcm, 0, ref), gr = Gain(out.pcm, 1, ref);
            SCOPED_TRACE("acmod " + std::to_string(acmod) + (surround ? " surround" : " plain") + " variant " +
                         std::to_string(variant) + " channel " + std::to_string(ch));
            EXPECT_NEAR(gl, want.left[ch], 2e-3);
            EXPECT_NEAR(gr, want.right[ch], 2e-3);
            if (verbose && path.mmx && path.flags & CPU_FEATURE_SSE)
              std::printf(
                  "acmod %d %s cmixlev %d surmixlev %d dual %d ch %d: left %+.4f (want %+.4f) right %+.4f (want %+.4f)\n",
                  acmod, surround ? "surround" : "plain", spec.cmixlev, spec.surmixlev, variant, ch, gl, want.left[ch],
                  gr, want.right[ch]);
          }
        }
      }
    }
    // LFE is not reproduced.
    Ac3FrameSpec lfe;
    lfe.acmod = 7, lfe.lfeon = 1;
    for (bool surround : {false, true}) {
      Engine e;
      e.dec.SetSurround(surround);
      Ac3FrameSpec spec = lfe;
      spec.toneBin = 3, spec.exponent = 1, spec.level = 0x3000, spec.content = 1u << 6;
      std::vector<uint8_t> frame = WriteAc3Frame(spec);
      Result out = e.Run(Concat({frame, frame}));
      ASSERT_EQ(out.blocks, (std::vector<int>{6, 6}));
      EXPECT_TRUE(Silent(out, 0) && Silent(out, 1));
    }
    // Full scale on a 2/0 stream reaches full scale without clipping; on
    // every channel of a 3/2 stream the plain matrix sums to about 2.4 and
    // holds at +-32767.
    Ac3FrameSpec full;
    Engine f;
    const std::vector<int16_t> top = f.Run(ToneFrames(full, 1, 0, 0x4000)).pcm;
    int peak = 0;
    for (size_t i = 3072; i < top.size(); i += 2) {
      peak = std::max(peak, std::abs(int(top[i])));
      ASSERT_NEAR(top[i], ref[i] * 8.0 / 3.0, 2.0) << i;
    }
    EXPECT_GE(peak, 32700);
    full.acmod = 7, full.cmixlev = 0, full.surmixlev = 0;
    Engine all;
    const std::vector<int16_t> loud = all.Run(ToneFrames(full, 0x1F, 0, 0x4000)).pcm;
    size_t railed = 0;
    for (size_t i = 3072; i < loud.size(); i += 2) {
      const double want = std::min(32767.0, std::max(-32767.0, top[i] * (1 + 2 * 0.7071068)));
      ASSERT_NEAR(loud[i], want, 3.0) << i;
      railed += std::abs(loud[i]) == 32767;
    }
    EXPECT_GT(railed, loud.size() / 8);
  }
}
