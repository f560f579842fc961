// The video decoder filter in a test graph of the kit's filters: a fed
// source on "Video In" (and "SubPicture In"), samples pushed by the test,
// the kit's sink keeping every frame it receives; and streams made by ffmpeg.
#pragma once

#include <filtergraph.h>
#include <streams.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kit.h"
#include "program_stream.h"
#include "video_filter.h"
#include "y4m.h"

namespace vftest {

// Streams and files of the suite: build/tests/videofilter.
std::string Dir();
bool Shell(const std::string &command);
bool HaveFfmpeg();
// A DVD VOB of `frames` 720x480 MPEG-2 pictures (ffmpeg's testsrc2), made
// once under `name` with the extra encoder options.
std::string MakeVob(const std::string &name, int frames, const std::string &options = "");
// An elementary stream made by ffmpeg (the options pick size, codec, ...).
std::string MakeStream(const std::string &name, const std::string &options);
// ffmpeg's decode of a stream, every picture once in display order.
bool Reference(const std::string &stream, testtools::Y4mVideo *video);

// The units of a program stream as the host cuts them, with the times the
// host stamps.
struct Unit {
  std::vector<BYTE> data;
  bool timed = false;
  REFERENCE_TIME start = 0;
};
std::vector<Unit> ReadUnits(const std::string &path, host::UnitKind kind, host::StreamInfo *info = nullptr);
// An elementary stream cut before every picture start code (sequence and
// GOP headers stay with the picture that follows them).
std::vector<Unit> CutPictures(const std::string &path);

// A frame as the sink received it (its bytes, times, subtype and size).
using Frame = testkit::Record;
using Event = testkit::Event;
using CFrameSink = testkit::CTestSink;

// source -> OVVideo -> frame sink, with samples pushed by the test into
// "Video In" (and optionally "SubPicture In").
struct DecoderGraph {
  // The filter is made from this test's copy of the filter code.
  DecoderGraph(const CMediaType &input, std::vector<GUID> accept, std::vector<CMediaType> proposals = {},
               bool subpictures = false);
  ~DecoderGraph();
  bool Connected() const { return connected; }
  HRESULT Run() { return control->Run(); }
  HRESULT Stop() { return control->Stop(); }
  // One sample into "Video In" (Receive) or several (ReceiveMultiple).
  HRESULT Push(const Unit &unit, bool discontinuity = false);
  HRESULT PushBatch(const std::vector<Unit> &units, size_t first, size_t count, bool discontinuity, LONG *processed);
  HRESULT PushSubpicture(const Unit &unit);
  HRESULT EndOfStream();
  // A second frame sink on "Closed Caption Out".
  bool ConnectCaptions();
  // Every event sent so far (each call takes them from the graph).
  std::vector<LONG> Events();
  std::vector<Event> EventsWithParameters();

  CVideoDecoderFilter *filter = nullptr;
  testkit::CTestSource *source = nullptr;
  testkit::CTestSource *subSource = nullptr;
  CFrameSink *sink = nullptr;
  CFrameSink *captions = nullptr;
  IFilterGraph *graph = nullptr;
  IMediaControl *control = nullptr;
  IMediaEvent *events = nullptr;
  IMemInputPin *videoIn = nullptr;
  IMemInputPin *subpictureIn = nullptr;
  IMemAllocator *allocator = nullptr;  // the test's own, larger than the connection's
  bool connected = false;
};

// The MPEG-2 DVD pack type the host offers for a VOB.
CMediaType VobType(const std::string &vob);
// A raw MPEG-1 or MPEG-2 elementary stream type with its sequence header.
CMediaType ElementaryType(const std::string &stream, bool mpeg2);

// A sequence header, and input types made from one: MPEG-1 packets with
// an MPEG1VIDEOINFO (25 fps, rectangles of the picture) and DVD packs of
// 720x480 at 29.97 fps with an MPEG2VIDEOINFO.
std::vector<BYTE> SequenceHeader(int width, int height, int aspect, int rate);
CMediaType Mpeg1Type(int width, int height);
CMediaType DvdType(int aspect = 2);

// Decoded YV12 frames as 4:2:0 pictures (Y, Cb, Cr planes).
testtools::Y4mVideo FromYv12(const std::vector<Frame> &frames, int width, int height);

}  // namespace vftest
