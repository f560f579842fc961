/*
 * Runs synthetic DVD video packs from an in-memory program stream through real filter graphs and
 * checks what comes out at the far end. The first test places the pass-through filter between the
 * pack source and a raw file sink, then compares the negotiated media type, the bytes written and
 * the logged times with the input. The second connects the source straight to a test sink and
 * repeatedly starts and stops it mid-stream. Both connect pins before running, stop before reading
 * results, and clear the graph before releasing the filters.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kit.h"
#include "pack_source.h"
#include "passthru/passthru.h"
#include "sink.h"
#include "streams.h"

using namespace host;
using namespace testkit;

namespace {

// The direct load serves just to call the registration entry point; the filter itself is then
// created by class identifier. A failed load, lookup, registration or creation gives a null
// pointer. The caller owns the returned reference.
IBaseFilter *LoadPassThru() {
  void *lib = dlopen((BinDir() + "/" PASSTHRU_LIBRARY).c_str(), RTLD_NOW);
  if (!lib) return nullptr;
  auto reg = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, "DllRegisterServer"));
  HRESULT hr = reg ? reg() : E_FAIL;
  dlclose(lib);
  IBaseFilter *f = nullptr;
  if (SUCCEEDED(hr))
    CoCreateInstance(CLSID_PassThruTest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(&f));
  return f;
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class PackSourceGraph : public ::testing::TestWithParam<int> {};

TEST_P(PackSourceGraph, HundredPacksPassThroughWithTimes) {
  TempRegistry registry;
  std::vector<uint8_t> data = host_test::DvdVideo(100);
  ProgramStream stream;
  std::string error;
  ASSERT_TRUE(stream.OpenMemory(data.data(), data.size(), &error)) << error;
  IBaseFilter *pass = LoadPassThru();
  ASSERT_NE(pass, nullptr);
  std::string out = registry.Dir() + "/video.out", logPath = registry.Dir() + "/log";
  FILE *logFile = std::fopen(logPath.c_str(), "w");
  SampleLog log(logFile);
  CPackSource *source = CPackSource::Create(&stream, GetParam());
  CSinkFilter *sink = CSinkFilter::Create(SinkKind::Raw, MakeRawOutput(out), "video", &log);
  IFilterGraph *graph = MakeGraph({source, pass, sink});
  IPin *pin = PinOf(pass, 0), *pout = PinOf(pass, 1), *in = PinOf(sink, 0);
  ASSERT_EQ(graph->ConnectDirect(source->PinFor(UnitKind::Video), pin, nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pout, in, nullptr), S_OK);
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, MEDIATYPE_DVD_ENCRYPTED_PACK);
  EXPECT_EQ(mt.formattype, FORMAT_MPEG2Video);
  // The sequence header trails the fixed part of the structure, so the block must reach 22 bytes
  // past that offset before the cast below may read it.
  ASSERT_GE(mt.cbFormat, offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 22);
  auto *vi = reinterpret_cast<MPEG2VIDEOINFO *>(mt.pbFormat);
  EXPECT_EQ(vi->cbSequenceHeader, 22u);
  EXPECT_EQ(vi->hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(vi->hdr.AvgTimePerFrame, 333667);
  EXPECT_EQ(vi->hdr.dwPictAspectRatioX, 4u);
  // Frees the format block that vi points into, so vi must not be used after this.
  FreeMediaType(mt);
  for (IPin *p : {pin, pout, in}) p->Release();

  IMediaControl *control;
  IMediaEvent *events;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  control->Stop();
  // Closing flushes buffered log lines, so it has to come before the log is read back.
  std::fclose(logFile);
  EXPECT_EQ(sink->Samples(), 100);
  EXPECT_EQ(ReadFile(out), std::string(data.begin(), data.end()));
  std::istringstream lines(ReadFile(logPath));
  std::string line;
  for (int i = 0; i < 100 && std::getline(lines, line); ++i) {
    char expect[128];
    // Stamps advance 3003 ticks a pack: at 90 kHz that is 33.3667 ms, the 333667 units of 100 ns
    // expected above as the frame time. Pack 0 is at tick 45000, pack 1 at 48003; pack 0 alone
    // carries a discontinuity.
    std::snprintf(expect, sizeof expect, "video %d %lld - sync=1 discontinuity=%d bytes=2048", i,
                  (long long)TicksToReferenceTime(45000 + 3003 * i), i == 0);
    EXPECT_EQ(line, expect);
  }
  control->Release();
  events->Release();
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  pass->Release();
  source->Release();
  sink->Release();
  CoFreeUnusedLibraries();
}

// 100 is not a multiple of 8, so the second value also covers a remainder of four packs.
INSTANTIATE_TEST_SUITE_P(Batches, PackSourceGraph, ::testing::Values(1, 8));

TEST(PackSource, StopWhileStreamingAndAgain) {
  std::vector<uint8_t> data = host_test::DvdVideo(3000);
  ProgramStream stream;
  std::string error;
  ASSERT_TRUE(stream.OpenMemory(data.data(), data.size(), &error)) << error;
  CPackSource *source = CPackSource::Create(&stream, 4);
  CTestSink *sink = CTestSink::Create();
  sink->m_delayMs = 1;
  IFilterGraph *graph = MakeGraph({source, sink});
  IPin *in = PinOf(sink, 0);
  ASSERT_EQ(graph->ConnectDirect(source->PinFor(UnitKind::Video), in, nullptr), S_OK);
  in->Release();
  IMediaControl *control;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  for (int round = 0; round < 3; ++round) {
    // Records pile up across rounds, so this count is the index of the coming run's first record.
    size_t before = sink->Records().size();
    ASSERT_EQ(control->Run(), S_OK);
    while (sink->Records().size() < before + 10) Sleep(1);
    ASSERT_EQ(control->Stop(), S_OK);
    // Each run starts at the beginning, with a discontinuity.
    std::vector<Record> r = sink->Records();
    EXPECT_TRUE(r[before].discontinuity);
    EXPECT_EQ(r[before].first, 0);
  }
  // Each round stops long before the 3000 packs run out, so no end of stream may have arrived.
  EXPECT_EQ(sink->m_eos.load(), 0);
  control->Release();
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  source->Release();
  sink->Release();
}

}  // namespace
