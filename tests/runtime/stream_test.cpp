// Streamed sound: the worker refills the half of the 1 MiB buffer that the
// play position has just left, so that what plays is the file's data
// looping, whatever the file's length, with trailing silence left out at
// the wrap.
#include <cstring>
#include <map>

#include "sound_support.h"

using namespace soundtest;

namespace {

constexpr size_t kQuarter = DSoundChannel::kStreamBufferBytes / 16;  // frames of a quarter buffer, 16-bit stereo

// The samples of `loop` repeated to `count` samples.
std::vector<int16_t> Looped(const std::vector<int16_t> &loop, size_t count) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = loop[i % loop.size()];
  return out;
}

class Streams : public SoundTest {
 protected:
  // Opens the file on the channel at full volume and plays it looping.
  void Start(DSoundChannel &channel, const std::string &path) {
    ASSERT_EQ(channel.OpenStream(path.c_str()), 1);
    Track(channel);
    channel.SetVolumePercent(100);
    ASSERT_EQ(channel.Play(0, 1), 1);
  }
  // Notes where a channel's buffer starts from its start, with its refills.
  void Track(DSoundChannel &channel) { tracked_[&channel] = {pulled_, channel.GetRefillCount()}; }
  // Pulls quarters of the buffer. The first pull over each half passes a
  // notification; the worker must then have refilled the other half before
  // the play position gets there.
  std::vector<int16_t> PullQuarters(const std::vector<DSoundChannel *> &channels, int quarters) {
    std::vector<int16_t> out;
    for (int q = 0; q < quarters; ++q) {
      const std::vector<int16_t> part = Pull(kQuarter);
      out.insert(out.end(), part.begin(), part.end());
      ++pulled_;
      for (DSoundChannel *c : channels) {
        const Tracked &t = tracked_.at(c);
        const int k = pulled_ - t.pulled;
        if (k % 2 == 1) WaitForRefills(*c, t.refills + unsigned((k + 1) / 2));
      }
    }
    return out;
  }

  // The file with a chunk of other bytes after its data, which must never
  // be played.
  std::string WaveWithTail(const std::string &name, const std::vector<int16_t> &samples) {
    std::vector<uint8_t> chunks = testtools::RiffChunk("fmt ", testtools::PcmFormat(2, 44100, 16));
    for (const std::vector<uint8_t> &c : {testtools::RiffChunk("data", testtools::SampleBytes(samples)),
                                          testtools::RiffChunk("LIST", std::vector<uint8_t>(4096, 0x55))})
      chunks.insert(chunks.end(), c.begin(), c.end());
    return File(name, testtools::RiffForm("WAVE", chunks));
  }

  struct Tracked {
    int pulled;
    unsigned refills;
  };
  int pulled_ = 0;
  std::map<DSoundChannel *, Tracked> tracked_;
};

}  // namespace

TEST_F(Streams, ManyHalfRefillsPlayTheFileLooping) {
  // 1,200,028 bytes: longer than the buffer, and not a whole number of halves.
  const std::vector<int16_t> music = Tone(300007, 11);
  const std::string path = WaveWithTail("music.wav", music);
  DSoundChannel channel(device);
  ASSERT_EQ(channel.OpenStream(path.c_str()), 1);
  EXPECT_EQ(channel.GetBufferBytes(), DSoundChannel::kStreamBufferBytes);
  EXPECT_EQ(channel.GetDataBytes(), music.size() * 2);
  EXPECT_EQ(channel.GetVolumePercent(), 25) << "a stream starts at 25 %";
  EXPECT_EQ(channel.GetRefillCount(), 1u) << "the first half is filled before playing";
  channel.SetVolumePercent(100);
  Track(channel);
  // Past the end of the buffer: the clamp leaves the play position where it is.
  ASSERT_EQ(channel.Play(2u << 20, 1), 1);
  const std::vector<int16_t> out = PullQuarters({&channel}, 14);  // 3.5 buffers, 3 passes over the file
  EXPECT_EQ(channel.GetRefillCount(), 8u);
  ASSERT_EQ(out.size(), 14 * kQuarter * 2);
  EXPECT_TRUE(out == Looped(music, out.size())) << "the output is the file's data, looping";
  EXPECT_EQ(channel.StopStream(), 1);
  EXPECT_EQ(channel.HasBuffer(), 0);
  EXPECT_EQ(channel.GetKind(), SoundKindNone);
  EXPECT_EQ(channel.StopStream(), 0);
}

TEST_F(Streams, ShortFilesLoopWithoutTheirTrailingSilence) {
  // The last frame with sound has a left sample only; silence follows. The
  // loop keeps that whole frame, so left and right stay in step.
  std::vector<int16_t> body = Tone(1001, 12);
  body[2 * 1000 + 1] = 0;
  std::vector<int16_t> file = body;
  file.insert(file.end(), 6, 0);
  body[2 * 1000] = 0x0034;  // low byte only: trimming stops inside the frame
  file[2 * 1000] = 0x0034;
  const struct {
    const char *name;
    std::vector<int16_t> samples;
    std::vector<int16_t> loop;  // empty: silence
  } cases[] = {
      {"a file shorter than a half", file, body},
      {"one frame", {7, -7}, {7, -7}},
      {"all silence", std::vector<int16_t>(64, 0), {}},
      {"no samples", {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DSoundChannel channel(device);
    Start(channel, WaveWithTail("short.wav", c.samples));
    const std::vector<int16_t> out = PullQuarters({&channel}, 6);
    if (c.loop.empty())
      EXPECT_TRUE(out == std::vector<int16_t>(out.size(), 0));
    else
      EXPECT_TRUE(out == Looped(c.loop, out.size()));
  }
}

TEST_F(Streams, FilesWhoseDataRunsPastTheirEnd) {
  // Written to a pipe (sizes 0xFFFFFFFF), or cut short: what the file holds
  // loops.
  const std::vector<int16_t> music = Tone(3001, 13);
  const std::vector<uint8_t> fmt = testtools::RiffChunk("fmt ", testtools::PcmFormat(2, 44100, 16));
  const std::vector<uint8_t> bytes = testtools::SampleBytes(music);
  for (uint32_t stated : {0xFFFFFFFFu, uint32_t(bytes.size() + 4000)}) {
    SCOPED_TRACE(stated);
    std::vector<uint8_t> chunks = fmt;
    const std::vector<uint8_t> data = testtools::RiffChunk("data", bytes, stated);
    chunks.insert(chunks.end(), data.begin(), data.end());
    DSoundChannel channel(device);
    Start(channel, File("cut.wav", testtools::RiffForm("WAVE", chunks, stated)));
    const std::vector<int16_t> out = PullQuarters({&channel}, 3);
    EXPECT_TRUE(out == Looped(music, out.size()));
  }
}

TEST_F(Streams, StoppingOneStreamLeavesTheOtherStreaming) {
  const std::vector<int16_t> a = Tone(200003, 21), b = Tone(170001, 22);
  DSoundChannel first(device), second(device);
  Start(first, Wave("a.wav", a));
  Start(second, Wave("b.wav", b));
  const std::vector<int16_t> both = PullQuarters({&first, &second}, 3);
  for (size_t i = 0; i < both.size(); i += 997) {
    const int sum = a[i % a.size()] + b[i % b.size()];
    ASSERT_EQ(both[i], sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum) << "sample " << i;
  }
  ASSERT_EQ(first.StopStream(), 1);
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 1);
  const unsigned refills = second.GetRefillCount();
  const std::vector<int16_t> rest = PullQuarters({&second}, 9);
  EXPECT_GE(second.GetRefillCount(), refills + 4) << "the second stream's worker goes on";
  const size_t offset = 3 * kQuarter * 2;
  for (size_t i = 0; i < rest.size(); ++i)
    if (rest[i] != b[(offset + i) % b.size()]) FAIL() << "sample " << offset + i;
}

TEST_F(Streams, ReopeningAChannelStartsTheNewFileFromItsStart) {
  const std::vector<int16_t> a = Tone(250000, 31), b = Tone(90001, 32);
  DSoundChannel channel(device);
  Start(channel, Wave("a.wav", a));
  PullQuarters({&channel}, 7);
  // A stream running on the channel is ended by the next open.
  Start(channel, Wave("b.wav", b));
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 1);
  const std::vector<int16_t> out = PullQuarters({&channel}, 5);
  EXPECT_TRUE(out == Looped(b, out.size()));
  // A static sound on the channel ends the stream too.
  ASSERT_EQ(channel.LoadStatic(Wave("fx.wav", Tone(10, 33)).c_str()), 1);
  EXPECT_EQ(platform::LiveSoundObjects().buffers, 1);
}

TEST_F(Streams, AStopThatFailsChangesNothing) {
  const std::vector<int16_t> music = Tone(150001, 41);
  DSoundChannel channel(device);
  channel.SetKind(SoundKindMusic);
  Start(channel, Wave("m.wav", music));
  platform::FailNextSoundCall(platform::DSCall::Stop);
  EXPECT_EQ(channel.Stop(), 0);
  EXPECT_EQ(channel.HasBuffer(), 1);
  EXPECT_EQ(channel.GetKind(), SoundKindMusic);
  const std::vector<int16_t> out = PullQuarters({&channel}, 5);
  EXPECT_TRUE(out == Looped(music, out.size())) << "still streaming";
  EXPECT_EQ(channel.Stop(), 1);
  EXPECT_EQ(channel.GetKind(), SoundKindNone);
}

TEST_F(Streams, DestroyingAStreamingChannelEndsItsWorker) {
  for (bool failStop : {false, true}) {
    SCOPED_TRACE(failStop);
    DSoundChannel *channel = new DSoundChannel(device);
    channel->SetKind(SoundKindStream);
    Start(*channel, Wave("m.wav", Tone(140000, 51)));
    PullQuarters({channel}, 1);
    // Even when DirectSound will not stop the buffer, the worker ends
    // before the buffer goes.
    if (failStop) platform::FailNextSoundCall(platform::DSCall::Stop);
    delete channel;
    EXPECT_EQ(platform::LiveSoundObjects().buffers, 0);
    platform::ClearSoundFaults();
  }
}

TEST_F(Streams, FailuresWhileOpeningLeaveNothingBehind) {
  const std::string path = Wave("m.wav", Tone(1000, 61));
  for (platform::DSCall call : {platform::DSCall::CreateSoundBuffer, platform::DSCall::QueryInterface,
                                platform::DSCall::SetNotificationPositions, platform::DSCall::Lock}) {
    SCOPED_TRACE(int(call));
    DSoundChannel channel(device);
    platform::FailNextSoundCall(call);
    if (call == platform::DSCall::Lock) {
      // A failed lock only loses that half: the stream still opens.
      EXPECT_EQ(channel.OpenStream(path.c_str()), 1);
      EXPECT_EQ(channel.StopStream(), 1);
    } else {
      EXPECT_EQ(channel.OpenStream(path.c_str()), 0);
      EXPECT_EQ(channel.HasBuffer(), 0);
    }
    EXPECT_EQ(platform::LiveSoundObjects().buffers, 0);
    platform::ClearSoundFaults();
  }
}
