/*
 * Exercises sample flow between threads, first on a bare allocator and then on a source,
 * pass-through and sink graph. Graph registers the filter library, creates the filter by class
 * identifier and connects the pins from the source downwards; its destructor stops streaming
 * before it releases anything. The tests differ in sample count, buffer count and sink delay,
 * which decide whether the stream runs freely or keeps blocking. They then check what the sink
 * recorded and which events the graph queued, through normal completion, repeated stops and a
 * flush in mid-stream.
 */
#include <gtest/gtest.h>

#include "kit.h"
#include "passthru/passthru.h"

#include <dlfcn.h>

#include <thread>

using namespace testkit;

namespace {

TEST(Allocator, BlockingGetBufferIsReleasedByAFreedSampleAndByDecommit) {
  IMemAllocator *alloc = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // One buffer of 64 bytes: a single GetBuffer empties the allocator, so the next caller has to
  // wait.
  ALLOCATOR_PROPERTIES want{1, 64, 1, 0}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample *held = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  HRESULT first = E_FAIL, second = E_FAIL;
  // Atomic because the main thread polls it while the waiter runs. The plain results are read only
  // after join.
  std::atomic<bool> got_first{false};
  std::thread waiter([&] {
    IMediaSample *s = nullptr;
    first = alloc->GetBuffer(&s, nullptr, nullptr, 0);  // blocks: the only sample is out
    got_first = true;
    if (s) s->Release();
    // Now take it and keep it, so the next wait only ends at decommit.
    IMediaSample *keep = nullptr;
    alloc->GetBuffer(&keep, nullptr, nullptr, 0);
    // The waiter itself holds the only sample now, so no release can end this wait; Decommit has
    // to.
    second = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (keep) keep->Release();
  });
  // Gives the waiter time to reach its blocking call, so that the check below means it is waiting
  // and not merely late.
  Sleep(30);
  EXPECT_FALSE(got_first.load());
  held->Release();
  while (!got_first) Sleep(1);
  // Lets the waiter take the freed sample and block again. An earlier Decommit would fail its call
  // without testing the wake-up.
  Sleep(30);
  EXPECT_EQ(alloc->Decommit(), S_OK);
  waiter.join();
  EXPECT_EQ(first, S_OK);
  EXPECT_EQ(second, VFW_E_NOT_COMMITTED);
  alloc->Release();
}

// Source -> pass-through filter (loaded by class identifier) -> sink.
struct Graph {
  // Declared first, so it is destroyed last, after the destructor body has released the filters
  // and freed their library.
  TempRegistry registry;
  CTestSource *source = nullptr;
  CTestSink *sink = nullptr;
  IBaseFilter *pass = nullptr;
  IFilterGraph *graph = nullptr;
  IMediaControl *control = nullptr;
  IMediaEvent *events = nullptr;

  Graph(int count, LONG buffers, DWORD sinkDelay) {
    void *lib = dlopen((BinDir() + "/" PASSTHRU_LIBRARY).c_str(), RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    // The library is opened by hand only to register its class. After dlclose, CoCreateInstance
    // has to find it through the registration.
    auto reg = reinterpret_cast<LPFNREGISTERSERVER>(dlsym(lib, "DllRegisterServer"));
    EXPECT_EQ(reg(), S_OK);
    dlclose(lib);
    EXPECT_EQ(CoCreateInstance(CLSID_PassThruTest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&pass)),
              S_OK);
    source = CTestSource::Create({MakeType(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO, 2048)}, count, 2048,
                                 buffers);
    sink = CTestSink::Create();
    sink->m_delayMs = sinkDelay;
    graph = MakeGraph({sink, pass, source});
    IPin *out = PinOf(source, 0), *pin = PinOf(pass, 0), *pout = PinOf(pass, 1), *in = PinOf(sink, 0);
    EXPECT_EQ(graph->ConnectDirect(pout, in, nullptr), E_UNEXPECTED);  // its input first
    EXPECT_EQ(graph->ConnectDirect(out, pin, nullptr), S_OK);
    EXPECT_EQ(graph->ConnectDirect(pout, in, nullptr), S_OK);
    // The pin pointers are counted, so each is released once the connections are made.
    for (IPin *p : {out, pin, pout, in}) p->Release();
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
  }
  ~Graph() {
    // Streaming must end before the releases below, or worker threads could still be using the
    // filters.
    control->Stop();
    control->Release();
    events->Release();
    graph->Release();
    pass->Release();
    source->Release();
    sink->Release();
    // Comes after the pass-through's release, since a library with live objects cannot be
    // unloaded.
    CoFreeUnusedLibraries();
  }
};

TEST(Streaming, HundredSamplesPassWithTimesAndEventsInOrder) {
  Graph g(100, 4, 0);
  ASSERT_EQ(g.control->Run(), S_OK);
  LONG code = 0;
  // Waiting does not use up the events: the loop below still reads all 100 source events, and the
  // completion after them.
  ASSERT_EQ(g.events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  std::vector<Record> r = g.sink->Records();
  ASSERT_EQ(r.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(r[i].timed);
    // Times join without gaps: sample 3 runs from 3000 to 4000, where sample 4 starts. Only the
    // first sample is marked as a discontinuity.
    EXPECT_EQ(r[i].start, i * 1000);
    EXPECT_EQ(r[i].stop, i * 1000 + 1000);
    EXPECT_EQ(r[i].discontinuity, i == 0);
    EXPECT_TRUE(r[i].sync);
    EXPECT_EQ(r[i].length, 2048);
    EXPECT_EQ(r[i].first, BYTE(i));
  }
  // The source's events in the order sent, then the sink's completion.
  for (int i = 0; i < 100; ++i) {
    LONG c;
    LONG_PTR p1, p2;
    ASSERT_EQ(g.events->GetEvent(&c, &p1, &p2, 1000), S_OK);
    if (c == EC_COMPLETE) {
      ASSERT_EQ(i, 100) << "completion before the last sample's event";
    }
    EXPECT_EQ(c, EC_USER + 1);
    EXPECT_EQ(p1, i);
  }
  LONG c;
  LONG_PTR p1, p2;
  ASSERT_EQ(g.events->GetEvent(&c, &p1, &p2, 1000), S_OK);
  EXPECT_EQ(c, EC_COMPLETE);
  // The completion event names its sender by its IBaseFilter pointer. The cast matters because
  // another base of the same object may have a different address.
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(g.sink)));
  // With a zero timeout, E_ABORT means the queue is empty, so nothing followed the completion.
  EXPECT_EQ(g.events->GetEvent(&c, &p1, &p2, 0), E_ABORT);

  // The pass-through's output hands out the upstream pin's positions.
  IPin *pout = PinOf(g.pass, 1);
  IMediaPosition *pos = nullptr;
  ASSERT_EQ(pout->QueryInterface(IID_IMediaPosition, reinterpret_cast<void **>(&pos)), S_OK);
  REFTIME now = 0, stop = 0;
  EXPECT_EQ(pos->get_CurrentPosition(&now), S_OK);
  EXPECT_EQ(pos->get_StopTime(&stop), S_OK);
  EXPECT_EQ(now, 2.5);
  EXPECT_EQ(stop, 10.0);
  IMediaSeeking *seek = nullptr;
  EXPECT_EQ(pout->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seek)), S_OK);
  LONGLONG d;
  EXPECT_EQ(seek->GetDuration(&d), E_NOTIMPL);  // the source has no IMediaSeeking
  seek->Release();
  pos->Release();
  pout->Release();
}

TEST(Streaming, StopWhileStreamingNeverDeadlocks) {
  // A slow sink with few buffers: the source and the pass-through block in
  // GetBuffer and Receive when Stop arrives.
  Graph g(1000000, 2, 1);
  // Rounds 0, 2 and 4 stop a running graph; rounds 1 and 3 stop it from pause, where threads can
  // be blocked in other places.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Records pile up over the rounds, so each one waits for five more than it found, which proves
    // that streaming really restarted.
    size_t before = g.sink->Records().size();
    ASSERT_EQ(g.control->Run(), S_OK);
    while (g.sink->Records().size() < before + 5) Sleep(1);
    if (round % 2) {
      ASSERT_EQ(g.control->Pause(), S_OK);
      Sleep(5);
    }
    ASSERT_EQ(g.control->Stop(), S_OK);
    OAFilterState state;
    g.control->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
  }
  EXPECT_GE(g.source->m_failures.load(), 1);  // its blocked GetBuffer or Deliver was released
  // A million samples at one millisecond each cannot finish here, so the sink must not have seen
  // an end of stream.
  EXPECT_EQ(g.sink->m_eos.load(), 0);
}

TEST(Streaming, FlushWhileStreamingThenEndOfStream) {
  Graph g(400, 2, 1);
  ASSERT_EQ(g.control->Run(), S_OK);
  while (g.sink->Records().size() < 10) Sleep(1);
  CBaseOutputPin *source_pin = g.source->m_pin;
  // The source is held back while this thread drives its pin, with a short sleep for its own
  // thread to notice.
  g.source->m_hold = true;
  Sleep(5);
  EXPECT_EQ(source_pin->DeliverBeginFlush(), S_OK);
  size_t during = g.sink->Records().size();
  // A sample sent while flushing is refused, not delivered.
  IMediaSample *s = nullptr;
  // Flushing does not decommit the allocator, so a buffer can still be had; it is the delivery
  // that gets refused.
  ASSERT_EQ(source_pin->GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
  s->SetActualDataLength(0);
  EXPECT_EQ(source_pin->Deliver(s), S_FALSE);
  s->Release();
  EXPECT_EQ(g.sink->Records().size(), during);
  EXPECT_EQ(source_pin->DeliverEndFlush(), S_OK);
  g.source->m_hold = false;
  EXPECT_EQ(g.sink->m_beginFlush.load(), 1);
  EXPECT_EQ(g.sink->m_endFlush.load(), 1);
  LONG code = 0;
  ASSERT_EQ(g.events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(g.sink->m_eos.load(), 1);
  std::vector<Record> r = g.sink->Records();
  ASSERT_FALSE(r.empty());
  // The flush may drop samples, so the total is not checked, only that the last one arrived: 399
  // as a byte is 143.
  EXPECT_EQ(r.back().first, BYTE(399));
}

}  // namespace
