// The filter with a streaming thread of its own: Stop while streaming,
// stepping with the named event, a capture served by the decode loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness.h"
#include "sink.h"

namespace {

using vftest::DecoderGraph;
using vftest::Unit;

class VideoStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    vob = vftest::MakeVob("filter30", 30);
    ASSERT_FALSE(vob.empty());
    units = vftest::ReadUnits(vob, host::UnitKind::Video);
  }
  // Pushes the stream over and over until told to stop: one sample at a
  // time on even rounds, batches of eight on odd ones.
  void Pump(DecoderGraph &g, std::atomic<bool> &stop, std::atomic<int> &rounds) {
    for (int round = 0; !stop; ++round, ++rounds)
      for (size_t i = 0; i < units.size() && !stop; i += (round & 1) ? 8 : 1) {
        if (round & 1)
          g.PushBatch(units, i, 8, i == 0, nullptr);
        else
          g.Push(units[i], i == 0);
      }
  }
  std::string vob;
  std::vector<Unit> units;
};

TEST_F(VideoStreaming, StopWhileStreamingEndsEveryWait) {
  for (int cycle = 0; cycle < 4; ++cycle) {
    DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB565});
    ASSERT_TRUE(g.Connected());
    g.sink->m_delayMs = cycle & 1;
    // In odd cycles the sink keeps each sample, so the decoder waits for a buffer.
    g.sink->m_keepLast = cycle >= 2;
    ASSERT_EQ(g.Run(), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread pump([&] { Pump(g, stop, rounds); });
    // Pictures are coming out (and with a kept sample, the decoder now waits).
    for (int i = 0; i < 5000 && g.sink->Count() == 0; ++i) Sleep(1);
    Sleep(DWORD(10 + 20 * cycle));
    // The filter alone first (the sink still holds its sample), then the graph.
    EXPECT_EQ(g.filter->Stop(), S_OK);
    EXPECT_EQ(g.Stop(), S_OK);
    stop = true;
    pump.join();
    EXPECT_GT(g.sink->Count(), 0u);
    // Streaming again after the stop.
    g.sink->m_keepLast = false;
    ASSERT_EQ(g.Run(), S_OK);
    const size_t before = g.sink->Count();
    for (size_t i = 0; i < units.size(); ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);
    ASSERT_EQ(g.EndOfStream(), S_OK);
    EXPECT_EQ(g.sink->Count() - before, 30u);
  }
}

TEST_F(VideoStreaming, StepModeWaitsForTheNamedEventBeforeEachPicture) {
  HANDLE step = CreateEventA(nullptr, FALSE, FALSE, OVVIDEO_STEP_EVENT);
  ASSERT_NE(step, nullptr);
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB24});
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.filter->SetMode(OVVIDEO_MODE_STEP), S_OK);
  ASSERT_EQ(g.Run(), S_OK);  // the pause lets one step go
  EXPECT_NE(g.filter->m_stepEvent.load(), nullptr);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (size_t i = 0; i < units.size(); i += 8) g.PushBatch(units, i, 8, i == 0, nullptr);
    done = true;
  });
  auto settle = [&] {
    size_t n = g.sink->Count();
    for (int i = 0; i < 50; ++i) {
      Sleep(4);
      if (g.sink->Count() != n) n = g.sink->Count(), i = 0;
    }
    return n;
  };
  const size_t start = settle();
  EXPECT_LE(start, 1u);
  size_t last = start;
  for (int i = 0; i < 6; ++i) {
    SetEvent(step);
    const size_t now = settle();
    EXPECT_LE(now, last + 1) << "one picture per step";
    last = now;
  }
  EXPECT_GE(last, start + 3);
  EXPECT_FALSE(done);
  // Step mode off: the batch goes on by itself.
  ASSERT_EQ(g.filter->SetMode(0), S_OK);
  feeder.join();
  ASSERT_EQ(g.EndOfStream(), S_OK);
  EXPECT_EQ(g.sink->Count(), 30u);

  // Stop while a batch waits for a step.
  ASSERT_EQ(g.Stop(), S_OK);
  ASSERT_EQ(g.filter->SetMode(OVVIDEO_MODE_STEP), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  std::thread waiting([&] {
    for (size_t i = 0; i < units.size(); i += 8) g.PushBatch(units, i, 8, i == 0, nullptr);
  });
  Sleep(50);
  EXPECT_EQ(g.Stop(), S_OK);
  waiting.join();
  CloseHandle(step);
}

TEST_F(VideoStreaming, ACaptureWhileRunningIsServedByTheDecodeLoop) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB24});
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.Run(), S_OK);
  for (size_t i = 0; i < 40; ++i) ASSERT_EQ(g.Push(units[i], i == 0), S_OK);  // the sizes are known
  DWORD size = 0;
  ASSERT_EQ(g.filter->GetCurrentImage(&size, nullptr, FALSE), S_OK);
  std::vector<BYTE> image(size);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (size_t i = 40; !stop; i = i + 1 < units.size() ? i + 1 : 0) g.Push(units[i], i == 0);
  });
  HRESULT hr = g.filter->GetCurrentImage(&size, reinterpret_cast<BITMAPINFOHEADER *>(image.data()), FALSE);
  stop = true;
  feeder.join();
  ASSERT_EQ(hr, S_OK);
  // The picture captured is one that went out.
  bool found = false;
  for (const vftest::Frame &f : g.sink->Frames())
    found = found || std::equal(f.bytes.begin(), f.bytes.end(), image.begin() + 40);
  EXPECT_TRUE(found);
}

}  // namespace
