/*
 * Checks media types, a pointer list, memory allocators, pin connection, allocator negotiation and
 * filter lookup against exact results and HRESULTs. The early tests work on single objects. The
 * later ones build a Chain, set fields on its source or sink to steer what they propose or accept,
 * then connect and inspect what both ends agreed on. References and media types obtained through
 * COM calls are given back by hand, so a failed ASSERT, which returns at once, skips the releases
 * below it.
 */
#include <gtest/gtest.h>

#include "kit.h"

using namespace testkit;

namespace {

TEST(MediaType, CopiesOwnTheirFormatAndMatchPartially) {
  CMediaType a = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, 1000);
  a.SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER *vih = reinterpret_cast<VIDEOINFOHEADER *>(a.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  ASSERT_NE(vih, nullptr);
  vih->bmiHeader.biWidth = 720;
  CMediaType b(a);
  EXPECT_TRUE(a == b);
  // Equal types with different block addresses: equality looks at the format bytes, and the copy
  // has its own block. Changing the width through b must therefore leave a untouched and make the
  // two unequal.
  EXPECT_NE(a.Format(), b.Format());
  reinterpret_cast<VIDEOINFOHEADER *>(b.Format())->bmiHeader.biWidth = 352;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(b.GetSampleSize(), 1000u);
  b.SetVariableSize();
  EXPECT_EQ(b.GetSampleSize(), 0u);

  CMediaType partial;
  partial.SetType(&MEDIATYPE_Video);
  EXPECT_TRUE(partial.IsPartiallySpecified());
  // The unset subtype acts as a wildcard, so the major type alone decides. Once YV12 is filled in
  // below, it has to match a's YUY2 and fails.
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_YV12);
  EXPECT_FALSE(a.MatchesPartial(&partial));

  AM_MEDIA_TYPE *copy = CreateMediaType(&a);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->cbFormat, sizeof(VIDEOINFOHEADER));
  DeleteMediaType(copy);
  // Reallocation may move the block, so the returned pointer has to be the one a now holds. The
  // length follows the request even when it shrinks.
  BYTE *grown = a.ReallocFormatBuffer(8);
  EXPECT_EQ(grown, a.Format());
  EXPECT_EQ(a.FormatLength(), 8u);
}

TEST(MediaType, FormatBlocksHaveTheirWireLayout) {
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX), 56u);
  EXPECT_EQ(offsetof(VIDEOINFOHEADER2, bmiHeader), 72u);
  // The offset is 18 only while the leading wave format is packed; tail padding would push this
  // field to 20.
  EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, fwHeadLayer), 18u);
  EXPECT_EQ(offsetof(MPEG1WAVEFORMAT, dwPTSLow), 32u);
  EXPECT_EQ(offsetof(AM_PROPERTY_SPHLI, StartX), 12u);
  BITMAPINFOHEADER bi{};
  bi.biWidth = 721;
  bi.biHeight = -480;
  bi.biBitCount = 24;
  // A row is 721 * 3 = 2163 bytes, padded to 2164 for DWORD alignment, and 480 rows give 1038720.
  // The negative height marks a top-down image and counts by its absolute value.
  EXPECT_EQ(GetBitmapSize(&bi), DWORD((721 * 3 + 3) / 4 * 4 * 480));
  bi.biWidth = 0x7FFFFFFF;
  bi.biBitCount = 32;
  EXPECT_EQ(GetBitmapSize(&bi), 0xFFFFFFFFu);  // saturates instead of wrapping
}

TEST(GenericList, KeepsOrderAndReusesNodes) {
  // The list holds pointers to elements it does not own, here into the array below. Five entries
  // go in although the second argument is 2, so that number must not act as a limit.
  CGenericList<int> list("stamps", 2);
  int v[5] = {0, 1, 2, 3, 4};
  for (int &x : v) ASSERT_NE(list.AddTail(&x), nullptr);
  EXPECT_EQ(list.GetCount(), 5);
  // GetNext returns the element at pos and moves pos on; it becomes null after the tail, which
  // ends the loop.
  POSITION pos = list.GetHeadPosition();
  int expect = 0;
  while (pos) EXPECT_EQ(*list.GetNext(pos), expect++);
  EXPECT_EQ(*list.RemoveHead(), 0);
  EXPECT_EQ(*list.RemoveTail(), 4);
  list.AddHead(&v[4]);
  EXPECT_EQ(*list.GetHead(), 4);
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.RemoveHead(), nullptr);
}

TEST(Samples, TimesFlagsAndLengths) {
  IMemAllocator *alloc = nullptr;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES want{2, 1000, 64, 16}, got{};
  ASSERT_EQ(alloc->SetProperties(&want, &got), S_OK);
  // 16 + 1000 = 1016 rounds up to 1024, and taking the prefix off again leaves 1008 usable bytes.
  EXPECT_EQ(got.cbBuffer, 1008);  // prefix + buffer rounded up to the alignment
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample *s = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE *p = nullptr;
  s->GetPointer(&p);
  // The start of the prefix is what gets aligned, so the data pointer itself lies 16 bytes past a
  // multiple of 64.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p - 16) % 64, 0u);
  REFERENCE_TIME a = 5, b = 9;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  a = 100;
  s->SetTime(&a, nullptr);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  // With no stop time set, the sample reports start + 1, replacing the 9 left in b.
  EXPECT_EQ(b, 101);
  b = 200;
  s->SetTime(&a, &b);
  EXPECT_EQ(s->GetTime(&a, &b), S_OK);
  EXPECT_EQ(b, 200);
  // The limit is the rounded 1008, not the 1000 asked for, so 1009 is the first length refused.
  EXPECT_EQ(s->SetActualDataLength(got.cbBuffer + 1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(10), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  s->SetSyncPoint(TRUE);
  s->SetDiscontinuity(TRUE);
  CMediaType t = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12);
  AM_MEDIA_TYPE *pt = nullptr;
  EXPECT_EQ(s->GetMediaType(&pt), S_FALSE);
  s->SetMediaType(&t);
  ASSERT_EQ(s->GetMediaType(&pt), S_OK);
  EXPECT_EQ(pt->subtype, MEDIASUBTYPE_YV12);
  DeleteMediaType(pt);
  // Properties cannot change while committed or with samples out.
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_ALREADY_COMMITTED);
  // This takes the second and last buffer. The next request needs AM_GBF_NOWAIT, since without it
  // the call would block this thread forever.
  IMediaSample *s2 = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&s2, nullptr, nullptr, 0), S_OK);
  IMediaSample *s3 = nullptr;
  EXPECT_EQ(alloc->GetBuffer(&s3, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(s3, nullptr);
  s2->Release();
  s->Release();
  // A sample fetched again starts clean.
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&pt), S_FALSE);
  // Decommit succeeds with s still out: new requests are refused at once, but the properties stay
  // locked until that sample returns.
  EXPECT_EQ(alloc->Decommit(), S_OK);
  EXPECT_EQ(alloc->GetBuffer(&s2, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(alloc->SetProperties(&want, &got), VFW_E_BUFFERS_OUTSTANDING);
  s->Release();  // the decommit completes with the last sample back
  EXPECT_EQ(alloc->SetProperties(&want, &got), S_OK);
  ALLOCATOR_PROPERTIES page{3, 100, 4096, 0};  // a large alignment
  ASSERT_EQ(alloc->SetProperties(&page, &got), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  s->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  s->Release();
  alloc->Decommit();
  // An alignment of 3 is not a power of two.
  ALLOCATOR_PROPERTIES bad{1, 10, 3, 0};
  EXPECT_EQ(alloc->SetProperties(&bad, &got), VFW_E_BADALIGN);
  // About 70 terabytes in total. SetProperties accepts it because memory is requested only at
  // Commit, where the failure shows.
  ALLOCATOR_PROPERTIES huge{0x7FFF, 0x7FFF0000, 1, 0};
  ASSERT_EQ(alloc->SetProperties(&huge, &got), S_OK);
  EXPECT_EQ(alloc->Commit(), E_OUTOFMEMORY);
  alloc->Release();
}

// Source and sink joined in one graph but not yet connected, so a test can still adjust either
// filter first. It owns a reference to both filters, the graph and the two pins, and drops them
// when the scope ends.
struct Chain {
  CTestSource *source;
  CTestSink *sink;
  IFilterGraph *graph;
  IPin *out, *in;
  Chain(std::vector<CMediaType> types, int count = 0, LONG bytes = 64) {
    source = CTestSource::Create(std::move(types), count, bytes);
    sink = CTestSink::Create();
    // The order fixes the names: the source becomes "filter 0" and the sink "filter 1", which the
    // last test relies on.
    graph = MakeGraph({source, sink});
    out = PinOf(source, 0);
    in = PinOf(sink, 0);
  }
  ~Chain() {
    out->Release();
    in->Release();
    graph->Release();
    source->Release();
    sink->Release();
  }
};

TEST(Connection, TriesTheOutputPinsTypesInOrderThenTheInputPins) {
  {
    // The output's first acceptable proposal wins.
    Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12),
             MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)});
    // YUY2 is listed first here, yet YV12 wins, because the source's order decides: RGB24 is
    // refused, YV12 is taken and YUY2 is not reached.
    c.sink->m_acceptSubtypes = {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12};
    ASSERT_EQ(c.graph->ConnectDirect(c.out, c.in, nullptr), S_OK);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(c.in->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YV12);
    // Frees the format block inside mt but not mt itself, which is on the stack.
    FreeMediaType(mt);
    EXPECT_EQ(c.out->Connect(c.in, nullptr), VFW_E_ALREADY_CONNECTED);
  }
  {
    // A partial type narrows the output's proposals.
    Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12), MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)});
    CMediaType partial;
    partial.SetType(&MEDIATYPE_Video);
    partial.SetSubtype(&MEDIASUBTYPE_YUY2);
    ASSERT_EQ(c.out->Connect(c.in, &partial), S_OK);
    EXPECT_EQ(c.sink->m_pin->CurrentType().subtype, MEDIASUBTYPE_YUY2);
  }
  {
    // None of the output's proposals is taken: the input pin's come next.
    Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)});
    c.source->m_proposals = 1;  // proposes RGB24 only, accepts both
    c.sink->m_acceptSubtypes = {MEDIASUBTYPE_YUY2};
    c.sink->m_proposals = {MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2)};
    ASSERT_EQ(c.out->Connect(c.in, nullptr), S_OK);
    EXPECT_EQ(c.source->m_pin->CurrentType().subtype, MEDIASUBTYPE_YUY2);
    IPin *peer = nullptr;
    ASSERT_EQ(c.out->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, c.in);
    peer->Release();
  }
}

TEST(Connection, RefusalsAndDirections) {
  Chain c({MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
  c.sink->m_acceptSubtypes = {MEDIASUBTYPE_YUY2};
  // Without a type the whole search runs dry; with a complete type, as below, that one type is
  // refused, hence the different code.
  EXPECT_EQ(c.out->Connect(c.in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  CMediaType full = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  EXPECT_EQ(c.out->Connect(c.in, &full), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(c.graph->ConnectDirect(c.in, c.out, nullptr), VFW_E_INVALID_DIRECTION);
  // A non-null junk value, so the check below proves that a failed ConnectedTo clears the pointer.
  IPin *peer = reinterpret_cast<IPin *>(1);
  EXPECT_EQ(c.out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  EXPECT_EQ(c.out->Disconnect(), S_FALSE);
  // An empty list lifts the restriction, so PCM now connects.
  c.sink->m_acceptSubtypes.clear();
  ASSERT_EQ(c.out->Connect(c.in, nullptr), S_OK);
  EXPECT_EQ(c.in->QueryAccept(&full), S_OK);
  IMediaControl *control = nullptr;
  c.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  ASSERT_EQ(control->Pause(), S_OK);
  EXPECT_EQ(c.out->Disconnect(), VFW_E_NOT_STOPPED);
  control->Stop();
  control->Release();
  EXPECT_EQ(c.out->Disconnect(), S_OK);
  // S_OK rather than S_FALSE shows that this end was still connected: disconnecting one pin leaves
  // its peer alone.
  EXPECT_EQ(c.in->Disconnect(), S_OK);
}

TEST(Allocator, NegotiationPrefersTheInputPinsAllocator) {
  {
    Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12)}, 0, 4096);
    c.sink->m_requirements = true;
    c.sink->m_required = ALLOCATOR_PROPERTIES{3, 100, 0, 8};
    ASSERT_EQ(c.out->Connect(c.in, nullptr), S_OK);
    // The input's requirements reach DecideBufferSize, alignment 0 as 1.
    EXPECT_EQ(c.source->m_pin->lastRequest.cBuffers, 3);
    EXPECT_EQ(c.source->m_pin->lastRequest.cbAlign, 1);
    EXPECT_EQ(c.source->m_pin->lastRequest.cbPrefix, 8);
    ASSERT_NE(c.sink->m_pin->Allocator(), nullptr);
    EXPECT_EQ(c.sink->m_notified, c.source->m_pin->Allocator());
    EXPECT_EQ(c.sink->m_pin->Allocator(), c.source->m_pin->Allocator());
    ALLOCATOR_PROPERTIES p;
    c.sink->m_pin->Allocator()->GetProperties(&p);
    // The sink asked for 3 buffers of 100 bytes, but the source has the final say on count and
    // size.
    EXPECT_EQ(p.cBuffers, 4);
    EXPECT_GE(p.cbBuffer, 4096);
  }
  {
    // No allocator from the input pin: the output pin's own is notified.
    Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12)}, 0, 512);
    c.sink->m_offerAllocator = false;
    ASSERT_EQ(c.out->Connect(c.in, nullptr), S_OK);
    ASSERT_NE(c.source->m_pin->Allocator(), nullptr);
    EXPECT_EQ(c.sink->m_notified, c.source->m_pin->Allocator());
  }
}

TEST(Filter, PinsByIdAndInformation) {
  Chain c({MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YV12)});
  IPin *pin = nullptr;
  ASSERT_EQ(c.source->FindPin(OLESTR("Out"), &pin), S_OK);
  EXPECT_EQ(pin, c.out);
  pin->Release();
  // Pin ids are matched with case.
  EXPECT_EQ(c.source->FindPin(OLESTR("out"), &pin), VFW_E_NOT_FOUND);
  EXPECT_EQ(c.source->FindPin(OLESTR("Out"), nullptr), E_POINTER);
  PIN_INFO info;
  ASSERT_EQ(c.in->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  EXPECT_EQ(lstrcmpW(info.achName, OLESTR("In")), 0);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter *>(c.sink));
  // QueryPinInfo hands out a counted filter reference, as QueryFilterInfo does for the graph
  // below.
  info.pFilter->Release();
  FILTER_INFO fi;
  ASSERT_EQ(c.sink->QueryFilterInfo(&fi), S_OK);
  EXPECT_EQ(platform::WideToUtf8(fi.achName), "filter 1");
  fi.pGraph->Release();
  // While a graph exists, COM serves the standard allocator too.
  IMemAllocator *alloc = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void **>(&alloc)),
            S_OK);
  alloc->Release();
  IBaseFilter *found = nullptr;
  ASSERT_EQ(c.graph->FindFilterByName(OLESTR("filter 0"), &found), S_OK);
  EXPECT_EQ(found, static_cast<IBaseFilter *>(c.source));
  found->Release();
}

}  // namespace
