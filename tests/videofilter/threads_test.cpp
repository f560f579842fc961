// The filter with a streaming thread of its own: Stop while streaming,
// stepping with the named event, repaints and highlights while stepping,
// sub-pictures, highlights and palettes while decoding, control calls while
// decoding, a capture served by the decode loop; and dvdgraph end to end
// with both decoders (under ThreadSanitizer, a report fails the run).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "harness.h"
#include "sink.h"
#include "ffmpeg_oracle.h"
#include "subpicture_writer.h"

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
    g.sink->m_keep = cycle >= 2 ? vftest::CFrameSink::Keep::Last : vftest::CFrameSink::Keep::None;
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
    g.sink->m_keep = vftest::CFrameSink::Keep::None;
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
  EXPECT_NE(g.filter->StepAndCapture().step_event.load(), nullptr);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (size_t i = 0; i < units.size(); i += 8) g.PushBatch(units, i, 8, i == 0, nullptr);
    done = true;
  });
  // The batch has taken the step the pause gave and waits for the next.
  ASSERT_TRUE(platform::WaitUntilAwaited(step, 20000));
  const size_t start = g.sink->Count();
  EXPECT_LE(start, 1u);
  size_t last = start;
  for (int i = 0; i < 6; ++i) {
    SetEvent(step);
    ASSERT_TRUE(platform::WaitUntilAwaited(step, 20000)) << "step " << i;
    const size_t now = g.sink->Count();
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
  EXPECT_TRUE(platform::WaitUntilAwaited(step, 20000));
  EXPECT_EQ(g.Stop(), S_OK);
  waiting.join();
  CloseHandle(step);
}

// The packs of a small unit in palette colour 1, shown at once (no time stamp).
std::vector<Unit> SubpictureUnit(int left) {
  testtools::SpuLayout layout;
  layout.left = left;
  layout.top = 100;
  std::vector<Unit> packs;
  for (const auto &p :
       testtools::PackUnit(testtools::MakeUnit(testtools::FilledImage(48, 24, 1), layout), false, 0, 0x20, 300)) {
    Unit u;
    u.data.assign(p.begin(), p.end());
    packs.push_back(std::move(u));
  }
  return packs;
}

IKsPropertySet *SubpictureProperties(DecoderGraph &g) {
  IPin *pin = testkit::PinOf(g.filter, 1);
  IKsPropertySet *properties = nullptr;
  pin->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void **>(&properties));
  pin->Release();
  return properties;
}

// A navigator's highlight moving over the picture.
void MoveHighlight(IKsPropertySet *properties, int i) {
  AM_PROPERTY_SPHLI h{};
  h.HLISS = i % 4 ? 1 : 0;
  h.StartX = WORD(8 * (i % 40));
  h.StartY = 96;
  h.StopX = WORD(h.StartX + 31);
  h.StopY = 127;
  h.ColCon.patcol = 2;
  h.ColCon.patcon = 15;
  properties->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_HLI, nullptr, 0, &h, sizeof h);
}

// The host steps while a player repaints (and a navigator moves a
// highlight, which repaints too): each repaint finishes before the step
// decodes, or runs while the batch waits for the next.
TEST_F(VideoStreaming, RepaintsWhileSteppingShareNothingUnguarded) {
  HANDLE step = CreateEventA(nullptr, FALSE, FALSE, OVVIDEO_STEP_EVENT);
  ASSERT_NE(step, nullptr);
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB565}, {}, true);
  ASSERT_TRUE(g.Connected());
  IKsPropertySet *properties = SubpictureProperties(g);
  ASSERT_NE(properties, nullptr);
  ASSERT_EQ(g.filter->SetMode(OVVIDEO_MODE_STEP), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (bool first = true; !stop; first = false)
      for (size_t i = 0; i < units.size() && !stop; i += 8) g.PushBatch(units, i, 8, first && i == 0, nullptr);
  });
  ASSERT_TRUE(platform::WaitUntilAwaited(step, 20000));
  const size_t before = g.sink->Count();
  for (int round = 0; round < 200; ++round) {
    SetEvent(step);
    EXPECT_EQ(g.filter->RepaintCurrentFrame(), S_OK) << "round " << round;
    if (round % 3 == 0) MoveHighlight(properties, round);
  }
  stop = true;
  ASSERT_EQ(g.filter->SetMode(0), S_OK);  // the batch goes on by itself and ends
  feeder.join();
  EXPECT_GT(g.sink->Count(), before + 200);
  EXPECT_EQ(g.Stop(), S_OK);
  properties->Release();
  CloseHandle(step);
}

// Units come in on "SubPicture In" and a navigator changes the palette and
// the highlight while pictures are decoded and the units shown on them.
TEST_F(VideoStreaming, SubpicturesHighlightsAndPalettesWhileStreaming) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB565}, {}, true);
  ASSERT_TRUE(g.Connected());
  IKsPropertySet *properties = SubpictureProperties(g);
  ASSERT_NE(properties, nullptr);
  ASSERT_EQ(g.filter->EnableSubpicture(TRUE), S_OK);
  ASSERT_EQ(g.Run(), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread pump([&] { Pump(g, stop, rounds); });
  std::thread subpictures([&] {
    for (int i = 0; !stop; ++i)
      for (const Unit &u : SubpictureUnit(16 * (i % 20))) g.PushSubpicture(u);
  });
  AM_DVD_YUV palette[16] = {};
  for (int i = 0; rounds < 3; ++i) {
    for (int e = 0; e < 16; ++e) palette[e] = AM_DVD_YUV{0, BYTE(16 + 13 * e + i), 128, BYTE(128 + e)};
    properties->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr, 0, palette, sizeof palette);
    BOOL on = i % 8 != 7;
    properties->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr, 0, &on, sizeof on);
    MoveHighlight(properties, i);
    Sleep(1);
  }
  stop = true;
  pump.join();
  subpictures.join();
  EXPECT_EQ(g.Stop(), S_OK);
  EXPECT_GT(g.sink->Count(), 60u);
  properties->Release();
}

TEST_F(VideoStreaming, ControlCallsWhileStreamingShareNothingUnguarded) {
  DecoderGraph g(vftest::VobType(vob), {MEDIASUBTYPE_RGB565});
  ASSERT_TRUE(g.Connected());
  ASSERT_EQ(g.Run(), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::thread pump([&] { Pump(g, stop, rounds); });
  for (int i = 0; rounds < 3; ++i) {
    DWORD mode = 0;
    int x = 0, y = 0;
    EXPECT_EQ(g.filter->SetMode(OVVIDEO_MODE_SET_OUTPUT | OVVIDEO_MODE_SET_SUBPICTURE | DWORD(i & 1) << 8), S_OK);
    EXPECT_EQ(g.filter->GetMode(&mode), S_OK);
    EXPECT_EQ(g.filter->SetPictureFlags(DWORD(i & 1) | 0x2 | 0x140000 | 0x1400), S_OK);
    EXPECT_EQ(g.filter->SetAspectRatio(4, 3), S_OK);
    EXPECT_EQ(g.filter->GetAspectRatio(&x, &y), S_OK);
    EXPECT_EQ(g.filter->SetFramesDecoded(i & 1 ? 7 : 0), S_OK);
    EXPECT_EQ(g.filter->SetOutputQuality(0), S_OK);
    EXPECT_EQ(g.filter->SetLumaOffset(static_cast<signed char>(i & 7)), S_OK);
    EXPECT_EQ(g.filter->EnableSubpicture(i & 1), S_OK);
    EXPECT_EQ(g.filter->SetDeinterlaceMode(DWORD(i & 1)), S_OK);
    if (i % 64 == 0) g.filter->RepaintCurrentFrame();
  }
  stop = true;
  pump.join();
  EXPECT_EQ(g.Stop(), S_OK);
  EXPECT_GT(g.sink->Count(), 30u);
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
  for (const vftest::Frame &f : g.sink->Records())
    found = found || std::equal(f.bytes.begin(), f.bytes.end(), image.begin() + 40);
  EXPECT_TRUE(found);
}

// The pack source's thread feeds both decoders, the sinks complete, the
// graph stops: one batch road and one single-sample road.
TEST(DvdgraphThreads, AVobPlaysThroughBothDecoders) {
  if (!vftest::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  testkit::TempRegistry registry;
  const std::string bin = testkit::BinDir();
  const std::string vob = registry.Dir() + "/av.vob";
  ASSERT_TRUE(vftest::Shell(
      "ffmpeg -v error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t 0.5 -c:v mpeg2video -g 6 -bf 2 -c:a ac3 " FFMPEG_SAME_BYTES " -f dvd '" +
      vob + "'"));
  ASSERT_TRUE(vftest::Shell(bin + "/regsvr " + bin + "/" OVVIDEO_LIBRARY " " + bin + "/libOVAudio.so"));
  for (const char *options : {"", "--batch 1 --video-format yv12"}) {
    const std::string command = bin + "/dvdgraph '" + vob + "' --video '" + registry.Dir() + "/out.y4m' --audio '" +
                                registry.Dir() + "/out.wav' " + options + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << options << "\n" << out;
    EXPECT_NE(out.find("dvdgraph: video: 15 samples"), std::string::npos) << out;
    EXPECT_NE(out.find("dvdgraph: audio: "), std::string::npos) << out;
  }
}

}  // namespace
