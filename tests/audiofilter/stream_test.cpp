// The audio decoder with a streaming thread of its own: stopping while a
// delivery waits for a buffer, settings, flushes and stream-type restarts
// from another thread. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ac3_writer.h"
#include "harness.h"
#include "kit.h"

using namespace audiotest;

namespace {

std::vector<Bytes> Ac3Packs(int frames) {
  Bytes es;
  for (int i = 0; i < frames; ++i) {
    Ac3FrameSpec spec;
    spec.level = 0x0800 + (i * 0x0340) % 0x2400;
    Bytes f = WriteAc3Frame(spec);
    es.insert(es.end(), f.begin(), f.end());
  }
  return Packetize(es, 0xBD, 0x80, 2000);
}

std::vector<Bytes> LpcmPacks(size_t frames) {
  std::vector<std::vector<int32_t>> signal(frames, std::vector<int32_t>{1 << 20, -(1 << 19)});
  return Packetize(LpcmEncode(signal, 16), 0xBD, 0xA0, 2000);
}

// Sends the packs over and over from a thread of its own until told to stop
// or the filter refuses a sample.
class Streamer {
 public:
  Streamer(Harness &h, std::vector<Bytes> packs, int batch)
      : thread_([this, &h, packs, batch] {
          while (!stop_) {
            HRESULT hr = h.SendPacks(packs, batch);
            ++rounds_;
            if (FAILED(hr)) break;
          }
          done_ = true;
        }) {}
  ~Streamer() {
    stop_ = true;
    thread_.join();
  }
  // Waits up to `seconds` for the thread to end.
  bool Ended(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!done_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done_;
  }
  std::atomic<bool> stop_{false}, done_{false};
  std::atomic<int> rounds_{0};

 private:
  std::thread thread_;
};

void WaitFor(const std::function<bool()> &done, double seconds = 10) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

class AudioStreaming : public ::testing::Test {
 protected:
  testkit::TempRegistry registry;
};

}  // namespace

TEST_F(AudioStreaming, StopReleasesADeliveryThatWaitsForAnOutputBuffer) {
  for (int batch : {1, 8}) {
    SCOPED_TRACE(batch);
    Harness h(PackType());
    ASSERT_TRUE(h.Connect());
    h.KeepSamples(true);
    ASSERT_EQ(h.Run(), S_OK);
    {
      Streamer s(h, Ac3Packs(30), batch);
      // Downstream keeps every buffer: the streaming thread ends up waiting
      // for one inside the filter, holding its receive lock.
      WaitFor([&] { return h.KeptSamples() >= kAudioOutputBuffers; });
      ASSERT_EQ(h.KeptSamples(), kAudioOutputBuffers);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(s.done_);
      EXPECT_EQ(h.filter->Stop(), S_OK);
      EXPECT_TRUE(s.Ended(10));
      std::vector<LONG> events = h.Events();
      EXPECT_EQ(std::count(events.begin(), events.end(), EC_ERRORABORT), 0);  // stopping is no error
    }
    h.ReleaseKept();
  }
}

TEST_F(AudioStreaming, SettingsFlushesAndRestartsFromOtherThreadsAreSafe) {
  Harness h(PackType());
  ASSERT_TRUE(h.Connect());
  ASSERT_EQ(h.Run(), S_OK);
  // AC-3 and LPCM packs alternate, so the engines restart inside the stream.
  std::vector<Bytes> packs = Ac3Packs(8);
  std::vector<Bytes> lpcm = LpcmPacks(4000);
  packs.insert(packs.end(), lpcm.begin(), lpcm.end());
  {
    Streamer s(h, packs, 6);
    WaitFor([&] { return s.rounds_ > 2; });
    for (int i = 0; i < 200 && !s.done_; ++i) {
      DWORD mode = 0, mute = 0;
      h.Settings()->SetMode(i & 1 ? 0 : kAudioModeSurround);
      h.Settings()->GetMode(&mode);
      h.Settings()->SetMute(i % 3 == 0);
      h.Settings()->GetMute(&mute);
      EXPECT_LE(mode & ~0x81u, 2u << 1);
      if (i % 40 == 0) {
        EXPECT_EQ(h.Flush(), S_OK);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    EXPECT_FALSE(s.done_);
    // Stop while the thread may be in the middle of a restart.
    EXPECT_EQ(h.filter->Stop(), S_OK);
    EXPECT_TRUE(s.Ended(10));
  }
  EXPECT_GT(h.Output().size(), 0u);
}
