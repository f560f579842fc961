// The pack parser, the frame scan of the input buffer and the PCM
// conversions, on tables of made input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ac3_writer.h"
#include "audio_pack.h"
#include "audio_pcm.h"
#include "harness.h"
#include "kit.h"

using namespace audiotest;

namespace {

// Checks three steps of the audio input path on made data: finding the audio payload in a DVD
// pack, scanning buffered bytes for frames, and turning PCM into 16-bit output. Small builders
// describe packets, frames and sample values, the writers turn them into bytes, and each test
// works out its expected result from the same description, not from the code under test. The PCM
// converters keep the divider's position in a phase variable owned by the caller, so tests that
// split their input pass the same variable to both calls. One test has ffmpeg read back the LPCM
// writer's output and is skipped without it.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// A sub of -1 stands for a packet without a substream byte, as MPEG audio streams have. The
// payload comes from Pattern, whose step of 7 runs through all 256 byte values before it repeats,
// so a payload pointer that is a few bytes off fails the comparison.
Pes Audio(int id, int sub, size_t n, bool pts = true) {
  Pes p;
  p.id = id;
  p.sub = sub;
  p.payload = Pattern(n, uint8_t(id + sub));
  p.hasPts = pts;
  p.pts = 90000;
  return p;
}

Pes Other(int id, size_t n) {
  Pes p;
  p.id = id;
  p.payload = Pattern(n, 0x55);
  return p;
}

}  // namespace

TEST(AudioPack, FindsThePayloadOfEachAudioStreamAndStepsOverTheRest) {
  struct Case {
    const char *what;
    std::vector<Pes> packets;
    bool found;
    DWORD type;
    size_t payload;  // bytes of the audio packet's own payload (kept whole)
  };
  Pes video = Other(0xE0, 300);
  // Plants the start code 00 00 01 B3 in the payload. A parser that searched for start codes,
  // instead of stepping over the packet by its length, would stop here and miss the MPEG audio
  // behind it.
  video.payload[10] = 0, video.payload[11] = 0, video.payload[12] = 1, video.payload[13] = 0xB3;  // inside the packet
  // The identifiers sit at the edges of the accepted ranges: AC-3 substreams 0x80 and 0x87 are
  // taken and 0x88 is not. In each case that is found the audio packet comes last, because the
  // payload check below compares with packets.back().
  const Case cases[] = {
      {"AC-3 substream 0x80", {Audio(0xBD, 0x80, 1500)}, true, kAudioStreamAc3, 1500},
      {"AC-3 substream 0x87 without a PTS", {Audio(0xBD, 0x87, 700, false)}, true, kAudioStreamAc3, 700},
      {"LPCM substream 0xA0", {Audio(0xBD, 0xA0, 1600)}, true, kAudioStreamLpcm, 1600},
      {"MPEG audio stream 0xC0", {Audio(0xC0, -1, 1800)}, true, kAudioStreamMpeg, 1800},
      {"MPEG audio stream 0xD7", {Audio(0xD7, -1, 100)}, true, kAudioStreamMpeg, 100},
      {"padding before AC-3", {Other(0xBE, 200), Audio(0xBD, 0x81, 900)}, true, kAudioStreamAc3, 900},
      {"private stream 2 before LPCM", {Other(0xBF, 980), Audio(0xBD, 0xA2, 500)}, true, kAudioStreamLpcm, 500},
      {"system header and video before MPEG audio",
       {Other(0xBB, 12), video, Audio(0xC1, -1, 400)},
       true,
       kAudioStreamMpeg,
       400},
      {"a sub-picture substream", {Audio(0xBD, 0x20, 1000)}, false, 0, 0},
      {"substream 0x88", {Audio(0xBD, 0x88, 1000)}, false, 0, 0},
      {"video only", {Other(0xE0, 1900)}, false, 0, 0},
      {"padding only", {}, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes pack = Pack(c.packets);
    AudioPackPayload out;
    ASSERT_EQ(ParseAudioPack(pack.data(), DWORD(pack.size()), &out), c.found);
    // After a refusal the fields of out are not looked at; the return value is the whole result.
    if (!c.found) continue;
    EXPECT_EQ(out.streamType, c.type);
    ASSERT_EQ(out.length, c.payload);
    EXPECT_EQ(std::memcmp(out.data, c.packets.back().payload.data(), c.payload), 0);
  }
}

TEST(AudioPack, PayloadStartsBehindTheSubstreamHeaderAndItsLengthFollowsThePesLength) {
  // 2048-byte pack, one AC-3 packet: header 14, PES 9 + 5 (PTS), substream 4.
  Bytes pack = Pack({Audio(0xBD, 0x80, 2048 - 14 - 9 - 5 - 4)});
  AudioPackPayload out;
  ASSERT_TRUE(ParseAudioPack(pack.data(), 2048, &out));
  // The pack header takes 14 bytes and the start code 4, so the PES length is at 18 and 19 and the
  // header data length at 22. The length counts what follows it: 3 fixed bytes, 5 of PTS, 4 of
  // substream header and 2016 of payload make 2028, and 2028 - 5 - 7 gives 2016 again.
  const DWORD L = DWORD(pack[18]) << 8 | pack[19], H = pack[22];
  EXPECT_EQ(out.data - pack.data(), 14 + 9 + 5 + 4);  // the substream id + 4
  EXPECT_EQ(out.length, L - H - 7);
  Bytes lpcm = Pack({Audio(0xBD, 0xA0, 1000)});
  ASSERT_TRUE(ParseAudioPack(lpcm.data(), 2048, &out));
  EXPECT_EQ(out.data - lpcm.data(), 14 + 9 + 5 + 7);
  // LPCM has a substream header of 7 bytes instead of 4, so 3 + 7 = 10 come off beside the header
  // data: 1015 - 5 - 10 = 1000.
  EXPECT_EQ(out.length, (DWORD(lpcm[18]) << 8 | lpcm[19]) - lpcm[22] - 10);
}

TEST(AudioPack, MalformedPacketsAreRefusedAndNothingIsReadPastThePack) {
  // A length running past the pack: the payload is cut at the pack's end.
  Pes longer = Audio(0xBD, 0x80, 1000);
  // Only the length field lies; the pack itself stays 2048 bytes long.
  longer.lengthDelta = 5000;
  Bytes pack = Pack({longer});
  AudioPackPayload out;
  ASSERT_TRUE(ParseAudioPack(pack.data(), 2048, &out));
  EXPECT_EQ(out.data + out.length, pack.data() + 2048);

  struct Case {
    const char *what;
    Pes pes;
  };
  // These packets contradict themselves, so unlike the overlong one they are refused outright.
  // With no PTS and no payload, the lengths end 2 bytes short of the 4-byte AC-3 header and 3
  // bytes short of the 7-byte LPCM one.
  Pes hugeHeader = Audio(0xBD, 0x80, 40);
  hugeHeader.headerExtra = 200;  // the header would end beyond the packet
  Pes noRoomForSubstream = Audio(0xBD, 0x80, 0, false);
  noRoomForSubstream.lengthDelta = -2;  // the packet ends inside the AC-3 substream header
  Pes noRoomForLpcm = Audio(0xBD, 0xA0, 0, false);
  noRoomForLpcm.lengthDelta = -3;
  Pes noSubstream = Audio(0xBD, -1, 0, false);
  Pes mpeg1 = Audio(0xC0, -1, 500);
  mpeg1.mpeg1 = true;
  const Case cases[] = {{"header data length past the packet", hugeHeader},
                        {"AC-3 substream header cut off", noRoomForSubstream},
                        {"LPCM header cut off", noRoomForLpcm},
                        {"private stream 1 without a substream id", noSubstream},
                        {"an MPEG-1 packet header", mpeg1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes p = Pack({c.pes});
    EXPECT_FALSE(ParseAudioPack(p.data(), 2048, &out));
  }

  // A picture start code where a packet should begin, and data cut short
  // anywhere: refused, without a read past the end (ASan watches the copies).
  Bytes video = Pack({Audio(0xBD, 0x80, 100)});
  // The stray code goes between the 14-byte pack header and a good AC-3 packet. The parser has to
  // refuse the pack and not search on to the packet behind the code.
  Bytes withCode(video.begin(), video.begin() + 14);
  Bytes code = {0, 0, 1, 0xB3, 1, 2, 3, 4};
  withCode.insert(withCode.end(), code.begin(), code.end());
  withCode.insert(withCode.end(), video.begin() + 14, video.end());
  EXPECT_FALSE(ParseAudioPack(withCode.data(), DWORD(withCode.size()), &out));
  // Cuts of 0 to 59 bytes end in the pack header, the PES header, the substream header and the
  // first payload bytes in turn. A cut behind the headers may still parse, but then its payload
  // has to end within the bytes given.
  for (size_t n = 0; n < 60; ++n) {
    Bytes cut(pack.begin(), pack.begin() + long(n));
    cut.shrink_to_fit();
    AudioPackPayload o;
    if (ParseAudioPack(cut.data(), DWORD(cut.size()), &o)) {
      EXPECT_LE(o.data + o.length, cut.data() + cut.size());
    }
  }
}

// ---------------------------------------------------------------------------

namespace {

// Frame size code 20 gives 768 bytes at 48 kHz, the size the offsets in the scan tests below build
// on.
Bytes Ac3Frame(int frmsizecod = 20) {
  Ac3FrameSpec spec;
  spec.frmsizecod = frmsizecod;
  return WriteAc3Frame(spec);
}

}  // namespace

TEST(AudioFrames, TheScanFindsUsableSyncWordsAndWaitsForHeadersCutOff) {
  const Bytes frame = Ac3Frame();
  ASSERT_EQ(frame.size(), 768u);
  // Gives the offset where the scan stopped. An offset equal to the size means that nothing in the
  // data is worth keeping.
  auto find = [](const Bytes &b, bool checkNext) {
    return FindAudioFrame(kAudioStreamAc3, b.data(), b.data() + b.size(), checkNext) - b.data();
  };
  // 0x0B 0x0B 0x77: the sync word begins at the second byte.
  Bytes b = {0x0B};
  b.insert(b.end(), frame.begin(), frame.end());
  EXPECT_EQ(find(b, false), 1);
  // A last byte of 0x0B is kept for the data still to come.
  EXPECT_EQ(find(Bytes{1, 2, 3, 0x0B}, false), 3);
  // Without a trailing 0x0B no sync word can be starting, so the scan runs to the end and all four
  // bytes may be dropped.
  EXPECT_EQ(find(Bytes{1, 2, 3, 4}, false), 4);
  // A sync word whose header is not all there yet is where the scan waits.
  EXPECT_EQ(find(Bytes{9, 0x0B, 0x77, 0x12}, false), 1);
  // A refused header (sample rate code 3) is stepped over.
  Bytes refused = {0x0B, 0x77, 0, 0, 0xC0 | 20, 0x40};
  refused.insert(refused.end(), frame.begin(), frame.end());
  EXPECT_EQ(find(refused, false), 6);
  // A header that looks usable but is not followed by a frame: taken
  // without the check, passed over with it.
  Bytes fake(frame.begin(), frame.begin() + 8);
  // The copied header announces 768 bytes, but offset 768 holds filler; the real frame starts at
  // 800. That frame ends exactly with the data, so the check must also accept a frame when there
  // is nothing behind it to look at.
  fake.resize(800, 0x33);
  fake.insert(fake.end(), frame.begin(), frame.end());
  EXPECT_EQ(find(fake, false), 0);
  EXPECT_EQ(find(fake, true), 800);
}

TEST(AudioFrames, BufferedTimeCountsAFrameCutOffAsWhole) {
  const Bytes frame = Ac3Frame();
  // Times are in 100 ns units: 1536 samples at 48 kHz last 32 ms, or 320 000.
  auto time = [](const Bytes &b) { return BufferedFrameTime(kAudioStreamAc3, b.data(), b.data() + b.size(), 48000); };
  Bytes oneAndAHalf = frame;
  oneAndAHalf.insert(oneAndAHalf.end(), frame.begin(), frame.begin() + 384);
  EXPECT_EQ(time(oneAndAHalf), 640000);  // two frames of 320 000
  EXPECT_EQ(time(frame), 320000);
  EXPECT_EQ(time(Bytes{}), 0);
  EXPECT_EQ(time(Bytes(500, 0x44)), 0);  // no sync word: bytes that will be dropped
  Bytes afterGarbage(100, 0x44);
  afterGarbage.insert(afterGarbage.end(), frame.begin(), frame.end());
  // Three bytes hold the sync word but not the rate and size fields behind it. Such a start still
  // counts as a whole frame, so the sum is two frames.
  afterGarbage.insert(afterGarbage.end(), frame.begin(), frame.begin() + 3);
  EXPECT_EQ(time(afterGarbage), 640000);
}

// ---------------------------------------------------------------------------

namespace {

// Sample frames of 24-bit values, distinct per frame and channel.
std::vector<std::vector<int32_t>> TestSignal(size_t frames, int channels) {
  std::vector<std::vector<int32_t>> s(frames, std::vector<int32_t>(size_t(channels)));
  // The values wrap within the signed 24-bit range, -8388608 to 8388607, so both signs and large
  // magnitudes occur. Frame 0 of channel 0 is 3 - 8388608 = -8388605.
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s[f][size_t(c)] = int32_t((int64_t(f) * 104729 + c * 7919 + 3) % 16777216) - 8388608;
  return s;
}

}  // namespace

TEST(LpcmConversion, EveryWidthAndChannelCountGivesTheHighBitsOfLeftAndRight) {
  for (int bits : {16, 20, 24}) {
    for (int channels : {1, 2, 3, 6, 8}) {
      for (int outChannels : {1, 2}) {
        for (DWORD divider : {1u, 2u, 3u}) {
          SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels, " +
                       std::to_string(outChannels) + " out, divider " + std::to_string(divider));
          const size_t frames = 240;
          auto signal = TestSignal(frames, channels);
          Bytes in = LpcmEncode(signal, bits);
          LpcmLayout layout;
          layout.channels = channels;
          layout.bits = bits;
          ASSERT_EQ(in.size() % layout.GroupBytes(), 0u);
          const DWORD groups = DWORD(in.size() / layout.GroupBytes());
          // Sized for the largest result, 16-bit stereo with divider 1, plus 16 guard bytes that
          // must keep their 0xEE.
          Bytes out(frames * 4 + 16, 0xEE);
          DWORD phase = 0;
          // Two calls, so that the divider's phase carries over.
          DWORD first = ConvertLpcmGroups(layout, in.data(), groups / 2, out.data(), outChannels, divider, &phase);
          // The converter returns sample frames, not bytes, so the second call writes at first * 2
          // * outChannels.
          DWORD second = ConvertLpcmGroups(layout, in.data() + groups / 2 * layout.GroupBytes(), groups - groups / 2,
                                           out.data() + first * 2 * outChannels, outChannels, divider, &phase);
          std::vector<int16_t> got = Samples16(Bytes(out.begin(), out.begin() + (first + second) * 2 * outChannels));
          std::vector<int16_t> want;
          for (size_t f = 0; f < frames; f += divider) {
            // Shifting by 8 keeps the upper 16 of 24 bits and truncates the rest. A one-channel
            // stream supplies both sides, and its mono mix (l + l) >> 1 is l again.
            int l = int16_t(signal[f][0] >> 8), r = int16_t(signal[f][channels > 1 ? 1 : 0] >> 8);
            if (outChannels == 1)
              want.push_back(int16_t((l + r) >> 1));
            else
              want.push_back(int16_t(l)), want.push_back(int16_t(r));
          }
          ASSERT_EQ(got, want);
          EXPECT_EQ(out[(first + second) * 2 * outChannels], 0xEE);  // nothing written beyond
        }
      }
    }
  }
}

TEST(LpcmConversion, TheWriterAgreesWithTheReferenceDecoder) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testkit::TempRegistry dir;
  for (int bits : {16, 20, 24}) {
    for (int channels : {1, 2, 6}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(channels) + " channels");
      auto signal = TestSignal(4800, channels);
      Bytes es = LpcmEncode(signal, bits);
      LpcmLayout layout;
      layout.channels = channels;
      layout.bits = bits;
      // The largest whole number of groups that fits 2000 bytes: 24-bit stereo has groups of 12
      // bytes, so 166 of them make 1992.
      size_t chunk = 2000 / layout.GroupBytes() * layout.GroupBytes();
      Pes::LpcmHeader header{{0x00, LpcmInfo(bits, 48000, channels), 0x80}};
      Bytes file;
      for (const Bytes &p : Packetize(es, 0xBD, 0xA0, chunk, nullptr, header))
        file.insert(file.end(), p.begin(), p.end());
      std::string vob = dir.Dir() + "/lpcm.vob", raw = dir.Dir() + "/lpcm.raw";
      WriteFile(vob, file);
      std::string log;
      ASSERT_EQ(Shell("ffmpeg -v error -y -f mpeg -i '" + vob + "' -f s32le -c:a pcm_s32le '" + raw + "'", &log), 0)
          << log;
      Bytes ref = ReadFile(raw);
      ASSERT_EQ(ref.size(), 4800u * size_t(channels) * 4);
      // The reference keeps the channels of the stream in their order for these layouts.
      size_t bad = 0;
      for (size_t f = 0; f < 4800; ++f)
        for (int c = 0; c < channels; ++c) {
          const uint8_t *p = &ref[(f * size_t(channels) + size_t(c)) * 4];
          int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
          // ffmpeg puts the sample in the top of 32 bits, hence the factor 256. Bits the narrower
          // width never stored read as zero: 0x123456 becomes 0x12345000 at 20 bits and 0x12340000
          // at 16.
          int32_t want = signal[f][size_t(c)] * 256;
          if (bits == 20) want &= ~0xFFF;
          if (bits == 16) want &= ~0xFFFF;
          bad += v != want;
        }
      EXPECT_EQ(bad, 0u);
    }
  }
}

TEST(PcmConform, ChannelsAreMixedOrDoubledAndTheDividerKeepsItsPhase) {
  Bytes stereo;
  for (int i = 0; i < 8; ++i) {
    int16_t l = int16_t(i * 100), r = int16_t(-i * 10 - 1);
    stereo.push_back(uint8_t(l)), stereo.push_back(uint8_t(l >> 8));
    stereo.push_back(uint8_t(r)), stereo.push_back(uint8_t(r >> 8));
  }
  DWORD phase = 0;
  Bytes b = stereo;
  // The result is a byte count: 8 frames of two 16-bit channels are 32. With equal channels and
  // divider 1 the data must not change.
  ASSERT_EQ(ConformPcm(b.data(), 8, 2, 2, 1, &phase), 32u);
  EXPECT_EQ(b, stereo);
  ASSERT_EQ(ConformPcm(b.data(), 8, 2, 1, 1, &phase), 16u);
  std::vector<int16_t> mono = Samples16(Bytes(b.begin(), b.begin() + 16));
  // The shift rounds down: frame 1 gives (100 - 11) >> 1 = 44, and frame 0 gives (0 - 1) >> 1 =
  // -1, where a division by 2 would give 0.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mono[size_t(i)], (i * 100 + (-i * 10 - 1)) >> 1);
  // One channel to two, in place: the buffer has room for the result.
  Bytes m(32, 0);
  for (int i = 0; i < 8; ++i) m[size_t(2 * i)] = uint8_t(i + 1);
  // Each 2-byte sample grows to 4 bytes in the same buffer. A plain pass from the front would
  // overwrite sample 1 with frame 0 before reading it.
  ASSERT_EQ(ConformPcm(m.data(), 8, 1, 2, 1, &phase), 32u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(m[size_t(4 * i)], i + 1);
    EXPECT_EQ(m[size_t(4 * i + 2)], i + 1);
  }
  // Divider 3 over calls of 4 and 4 frames: frames 0, 3, 6 are kept.
  b = stereo;
  phase = 0;
  DWORD n1 = ConformPcm(b.data(), 4, 2, 2, 3, &phase);
  Bytes tail(stereo.begin() + 16, stereo.end());
  // The second call sees frames 4 to 7 and keeps only frame 6, since the phase carries on from the
  // first call. Starting again at zero would keep frames 4 and 7 and return 8 bytes.
  DWORD n2 = ConformPcm(tail.data(), 4, 2, 2, 3, &phase);
  EXPECT_EQ(n1, 8u);
  EXPECT_EQ(n2, 4u);
  EXPECT_EQ(Samples16(Bytes(b.begin(), b.begin() + 8))[2], 300);
  EXPECT_EQ(Samples16(Bytes(tail.begin(), tail.begin() + 4))[0], 600);
}
