// Sound channels with static sounds: the volume conversion, loading WAVE
// files (and refusing bad ones), playback of the file's samples, and the
// channel's controls.
#include "sound_channel.h"

#include <cstring>

#include "sound_support.h"

using namespace soundtest;
using testtools::PcmFormat;
using testtools::RiffChunk;
using testtools::RiffForm;

namespace {

// Puts the byte lists end to end and adds no header or padding, so each part must already be a
// complete chunk.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Reads the volume back from the DirectSound buffer and not from the channel, to show that a
// setting has arrived there. The channel must hold a buffer. The start value 1 is outside
// DirectSound's range of -10000 to 0, so a failed read cannot look like a real volume.
LONG BufferVolume(DSoundChannel &channel) {
  LONG v = 1;
  EXPECT_EQ(channel.GetBuffer()->GetVolume(&v), DS_OK);
  return v;
}

using Channels = SoundTest;

}  // namespace

TEST(VolumeConversion, PercentToHundredthsOfADecibel) {
  // The values closely follow 2000 * log2(percent / 100), cut toward zero: 75 % gives -830, and
  // each halving costs about 20 dB. For 3 % this would be about -10117, which is held at
  // DirectSound's minimum of -10000; 4 % is the first whole percentage above it.
  const struct {
    int percent;
    LONG volume;
  } cases[] = {{-5, -10000}, {0, -10000}, {1, -10000}, {3, -10000}, {4, -9287}, {10, -6643},
               {25, -3999},  {50, -1999}, {75, -830},  {99, -28},   {100, 0},   {150, 0}};
  for (const auto &c : cases) EXPECT_EQ(VolumeFromPercent(c.percent), c.volume) << c.percent << " %";
}

TEST_F(Channels, StaticSoundPlaysTheFileSamples) {
  const std::vector<int16_t> samples = Tone(300, 1);
  DSoundChannel channel(device);
  EXPECT_EQ(channel.GetVolumePercent(), 100);
  EXPECT_EQ(channel.Play(0, 0), 0) << "nothing to play yet";
  const std::string path = Wave("effect.wav", samples);
  ASSERT_EQ(channel.LoadStatic(path.c_str()), 1);
  EXPECT_STREQ(channel.GetName(), path.c_str());
  // 300 stereo frames of two 16-bit samples are 1200 bytes. For a static sound the buffer is
  // exactly as large as the data.
  EXPECT_EQ(channel.GetBufferBytes(), 1200u);
  EXPECT_EQ(channel.GetDataBytes(), 1200u);
  EXPECT_EQ(BufferVolume(channel), 0);
  EXPECT_EQ(channel.IsPlaying(), 0);
  EXPECT_EQ(channel.IsBufferLost(), 0);

  ASSERT_EQ(channel.Play(0, 0), 1);
  EXPECT_EQ(channel.IsPlaying(), 1);
  std::vector<int16_t> expected = samples;
  // Pull counts frames and the vectors count samples: 310 frames are 620 samples, 600 from the
  // file and 20 of silence.
  expected.resize(samples.size() + 20, 0);  // then silence: it played once
  EXPECT_EQ(Pull(310), expected);
  EXPECT_EQ(channel.IsPlaying(), 0);
  EXPECT_EQ(channel.HasBuffer(), 1) << "an effect keeps its buffer after it ends";

  // Played again from a position, looping.
  ASSERT_EQ(channel.Play(1196, 1), 1);
  const std::vector<int16_t> wrapped = Pull(2);
  EXPECT_EQ(wrapped, (std::vector<int16_t>{samples[598], samples[599], samples[0], samples[1]}));

  // Pause keeps the place; Resume goes on looping.
  EXPECT_EQ(channel.Pause(), DS_OK);
  EXPECT_EQ(channel.IsPlaying(), 0);
  EXPECT_EQ(Pull(3), std::vector<int16_t>(6, 0));
  EXPECT_EQ(channel.Resume(), DS_OK);
  // The wrapped pull ended after frame 0, so frame 1 comes next. The three silent frames pulled
  // during the pause did not move the position.
  EXPECT_EQ(Pull(1), (std::vector<int16_t>{samples[2], samples[3]}));
  EXPECT_EQ(channel.Pause(), DS_OK);
  channel.SetPan(-20000);
  channel.SetVolumePercent(50);
  EXPECT_EQ(BufferVolume(channel), -1999);
  // Stop gives the buffer up, unlike Pause, so the sound must be loaded again before it can play.
  ASSERT_EQ(channel.Stop(), 1);
  EXPECT_EQ(channel.HasBuffer(), 0);
  EXPECT_EQ(channel.GetKind(), SoundKindNone);
  // Without a buffer the controls do nothing and return 0. For Pause and Resume that is also the
  // value of DS_OK; Stop returns 1 when it has stopped something.
  EXPECT_EQ(channel.Stop(), 0);
  EXPECT_EQ(channel.Pause(), 0);
  EXPECT_EQ(channel.Resume(), 0);
}

TEST_F(Channels, VolumeAndPanAreClamped) {
  DSoundChannel channel(device);
  const std::string path = Wave("v.wav", Tone(10, 2));
  ASSERT_EQ(channel.LoadStatic(path.c_str()), 1);
  channel.SetVolumePercent(150);
  EXPECT_EQ(channel.GetVolumePercent(), 100);
  EXPECT_EQ(channel.GetVolume(), 0);
  channel.SetVolumePercent(-5);
  EXPECT_EQ(channel.GetVolumePercent(), 0);
  EXPECT_EQ(channel.GetVolume(), -10000);
  EXPECT_EQ(BufferVolume(channel), -10000);
  // SetVolume takes hundredths of a decibel, not percent, and clamps to the range -10000 to 0.
  channel.SetVolume(500);
  EXPECT_EQ(channel.GetVolume(), 0);
  channel.SetVolume(-20000);
  EXPECT_EQ(BufferVolume(channel), -10000);
  channel.SetPan(20000);
  LONG pan = 0;
  EXPECT_EQ(channel.GetBuffer()->GetPan(&pan), DS_OK);
  // Pan has its own range, -10000 to 10000, so a positive value is kept here where a volume would
  // become 0.
  EXPECT_EQ(pan, 10000);
}

TEST_F(Channels, FormatChunksOfEverySize) {
  // The 16-byte PCM chunk has no cbSize; the 18-byte one does; a longer
  // one carries extra bytes.
  std::vector<uint8_t> extended = PcmFormat(2, 44100, 16, true);
  // Byte 16 is the low byte of cbSize in the 18-byte form. It must match the four bytes added
  // next, which make the chunk 22 bytes long.
  extended[16] = 4;
  extended.insert(extended.end(), {1, 2, 3, 4});
  const std::vector<uint8_t> data = testtools::SampleBytes({5, 6, 7, 8});
  for (const std::vector<uint8_t> &fmt : {PcmFormat(2, 44100, 16), PcmFormat(2, 44100, 16, true), extended}) {
    SCOPED_TRACE(fmt.size());
    DSoundChannel channel(device);
    const std::string path = File("f.wav", RiffForm("WAVE", Join({RiffChunk("fmt ", fmt), RiffChunk("data", data)})));
    ASSERT_EQ(channel.LoadStatic(path.c_str()), 1);
    channel.Play(0, 0);
    EXPECT_EQ(Pull(2), (std::vector<int16_t>{5, 6, 7, 8}));
  }
}

TEST_F(Channels, AFileWrittenToAPipePlaysToItsEnd) {
  // A writer that cannot seek back leaves the RIFF and data sizes at
  // 0xFFFFFFFF: the data runs to the end of the file.
  const std::vector<int16_t> samples = Tone(40, 5);
  // The LIST chunk between format and data has to be skipped by its size. Only the data chunk and
  // the outer RIFF header carry the unknown size.
  const std::vector<uint8_t> body =
      Join({RiffChunk("fmt ", PcmFormat(2, 44100, 16)), RiffForm("LIST", RiffChunk("ISFT", {'x', 0})),
            RiffChunk("data", testtools::SampleBytes(samples), 0xFFFFFFFFu)});
  const std::string path = File("pipe.wav", RiffForm("WAVE", body, 0xFFFFFFFFu));
  DSoundChannel channel(device);
  ASSERT_EQ(channel.LoadStatic(path.c_str()), 1);
  // 40 stereo frames give 160 bytes, a length found from the end of the file because the header
  // does not state it.
  EXPECT_EQ(channel.GetDataBytes(), samples.size() * 2);
  channel.Play(0, 0);
  std::vector<int16_t> expected = samples;
  expected.resize(samples.size() + 4, 0);
  EXPECT_EQ(Pull(42), expected);
}

TEST_F(Channels, BadFilesLeaveTheChannelEmpty) {
  const std::vector<uint8_t> fmt = RiffChunk("fmt ", PcmFormat(2, 44100, 16));
  const std::vector<uint8_t> data = RiffChunk("data", testtools::SampleBytes({1, 2, 3, 4}));
  std::vector<uint8_t> truncated = RiffForm("WAVE", Join({fmt, data}));
  // The data chunk still claims 8 bytes, but only 5 are left in the file.
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> shortFmt = PcmFormat(2, 44100, 16);
  // 14 bytes end just before the bits-per-sample field, so the sample size is not known.
  shortFmt.resize(14);
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not RIFF", RiffChunk("JUNK", {1, 2, 3, 4})},
      {"no fmt", RiffForm("WAVE", data)},
      {"no data", RiffForm("WAVE", fmt)},
      {"fmt too short for PCM", RiffForm("WAVE", Join({RiffChunk("fmt ", shortFmt), data}))},
      {"fmt larger than any format", RiffForm("WAVE", Join({RiffChunk("fmt ", std::vector<uint8_t>(70000)), data}))},
      {"data truncated", truncated},
      {"data size past the file", RiffForm("WAVE", Join({fmt, RiffChunk("data", {1, 2, 3, 4}, 0x7FFFFFF0u)}))},
      {"no samples", RiffForm("WAVE", Join({fmt, RiffChunk("data", {})}))},
      {"float samples", RiffForm("WAVE", Join({RiffChunk("fmt ", PcmFormat(2, 44100, 32, false, 3)), data}))},
      {"24-bit samples", RiffForm("WAVE", Join({RiffChunk("fmt ", PcmFormat(2, 44100, 24)), data}))},
  };
  // One channel takes all the bad files in turn, so a failed load must also leave it ready for the
  // next one.
  DSoundChannel channel(device);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File("bad.wav", c.bytes);
    EXPECT_EQ(channel.LoadStatic(path.c_str()), 0);
    EXPECT_EQ(channel.HasBuffer(), 0);
    // Counts the buffers that are alive in DirectSound, which also catches one that was created
    // before the load failed and then not released.
    EXPECT_EQ(platform::LiveSoundObjects().buffers, 0);
  }
  EXPECT_EQ(channel.LoadStatic(nullptr), 0);
  EXPECT_EQ(channel.LoadStatic(dir.File("missing.wav").c_str()), 0);
  // A path that does not fit the name is refused, not cut to another file.
  const std::string longPath = dir.path() + "/" + std::string(DSoundChannel::kNameLength, 'x') + ".wav";
  // Both ways of loading have to refuse the path, as both store it as the channel's name.
  EXPECT_EQ(channel.LoadStatic(longPath.c_str()), 0);
  EXPECT_EQ(channel.OpenStream(longPath.c_str()), 0);
  // Without a device nothing loads.
  DSoundChannel orphan(nullptr);
  const std::string good = Wave("good.wav", Tone(4, 3));
  EXPECT_EQ(orphan.LoadStatic(good.c_str()), 0);
  EXPECT_EQ(orphan.OpenStream(good.c_str()), 0);
  // A buffer DirectSound will not make fails the load.
  platform::FailNextSoundCall(platform::DSCall::CreateSoundBuffer);
  EXPECT_EQ(channel.LoadStatic(good.c_str()), 0);
  // Only one call was set to fail. The same file loads on the same channel right after, so the
  // refusal came from the buffer and left nothing behind that blocks a retry.
  EXPECT_EQ(channel.LoadStatic(good.c_str()), 1);
}

TEST_F(Channels, DestroyingAPlayingChannelReleasesItsBufferOnce) {
  const std::string path = Wave("d.wav", Tone(100, 4));
  // Made with new so that the test decides when the destructor runs, while the looping sound is
  // still playing.
  DSoundChannel *channel = new DSoundChannel(device);
  ASSERT_EQ(channel->LoadStatic(path.c_str()), 1);
  channel->Play(0, 1);
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 1);
  delete channel;
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 0);
  // Mixing goes on after the channel is gone and gives two silent frames, so the released buffer
  // is no longer being played.
  EXPECT_EQ(Pull(2), std::vector<int16_t>(4, 0));
}
