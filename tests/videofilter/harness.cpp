/*
 * Makes MPEG streams with ffmpeg, cuts them into units, builds media types that describe them and
 * pushes the units through the video decoder filter in a small graph. Streams and reference
 * decodes are cached on disk by path. A test can go from MakeVob or MakeStream to ReadUnits or
 * CutPictures, give the matching type to DecoderGraph, check Connected, run the graph and push
 * units straight into the filter's input pin. FromYv12 then turns the sink's frames into the plane
 * order of the pictures Reference decodes.
 */
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pack_source.h"
#include "ffmpeg_oracle.h"

namespace vftest {

std::string Dir() {
  const std::string dir = std::string(OV_BINARY_DIR) + "/tests/videofilter";
  mkdir(dir.c_str(), 0755);
  return dir;
}

bool Shell(const std::string &command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0; }

bool HaveFfmpeg() { return Shell("command -v ffmpeg"); }

namespace {

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::vector<BYTE> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Made under a temporary name and renamed, so that suites running at once
// never read a file being written.
std::string MakeOnce(const std::string &path, const std::string &command) {
  // The path is the whole cache key: a changed command under an old name still returns the old
  // file.
  if (Exists(path)) return path;
  const std::string part = path + ".part" + std::to_string(getpid());
  // The quoted name is appended, so the command has to end where its output path belongs. That
  // name ends in .part and the process id, which tells ffmpeg nothing about the container, hence
  // options such as -f dvd. Failure gives an empty string.
  if (!Shell(command + " '" + part + "'") || std::rename(part.c_str(), path.c_str()) != 0) return std::string();
  return path;
}

}  // namespace

// The extra options follow the defaults, so a repeated one, such as -g, overrides the value given
// here.
std::string MakeVob(const std::string &name, int frames, const std::string &options) {
  return MakeOnce(Dir() + "/" + name + ".vob",
                  "ffmpeg -y -loglevel error -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v " +
                      std::to_string(frames) + " -pix_fmt yuv420p -c:v mpeg2video -b:v 6M -g 12 -bf 2 " + options +
                      " " FFMPEG_SAME_BYTES " -f dvd");
}

std::string MakeStream(const std::string &name, const std::string &options) {
  return MakeOnce(Dir() + "/" + name, "ffmpeg -y -loglevel error " + options + " " FFMPEG_SAME_BYTES);
}

// Passthrough keeps ffmpeg from duplicating or dropping pictures to even out the frame rate, which
// would upset a picture-by-picture comparison.
bool Reference(const std::string &stream, testtools::Y4mVideo *video) {
  const std::string out = MakeOnce(
      stream + ".ref.y4m", "ffmpeg -y -loglevel error -i '" + stream + "' -fps_mode passthrough -f yuv4mpegpipe");
  return !out.empty() && testtools::ReadY4m(out, video);
}

std::vector<Unit> ReadUnits(const std::string &path, host::UnitKind kind, host::StreamInfo *info) {
  std::vector<Unit> units;
  host::ProgramStream stream;
  std::string error;
  if (!stream.Open(path, &error)) return units;
  if (info) *info = stream.Info();
  host::Unit u;
  while (stream.Next(&u)) {
    if (u.kind != kind) continue;
    Unit unit;
    unit.data.assign(u.data, u.data + u.size);
    unit.timed = u.hasPts;
    // Times count from the stream's first SCR. The value means something only where timed is set.
    unit.start = host::TicksToReferenceTime(u.pts - stream.Info().firstScr);
    units.push_back(std::move(unit));
  }
  return units;
}

// Walks the start codes and cuts at the first header after a picture. In a run of sequence, GOP,
// picture, slices, picture, the first cut falls at the second picture, because seenPicture is
// still false at the headers before it.
std::vector<Unit> CutPictures(const std::string &path) {
  const std::vector<BYTE> d = ReadFile(path);
  std::vector<Unit> units;
  size_t start = 0;
  bool seenPicture = false;
  for (size_t i = 0; i + 4 <= d.size(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
    const BYTE code = d[i + 3];
    // A unit ends where the headers of the next picture begin.
    if ((code == 0xB3 || code == 0xB8 || code == 0x00) && seenPicture) {
      Unit u;
      u.data.assign(d.begin() + long(start), d.begin() + long(i));
      units.push_back(std::move(u));
      start = i;
      seenPicture = false;
    }
    // Set after the cut above, so that a picture code which closes one unit also counts for the
    // next.
    if (code == 0x00) seenPicture = true;
  }
  // No header follows the last picture, so the remaining data is its unit. An empty file gives one
  // empty unit.
  Unit last;
  last.data.assign(d.begin() + long(start), d.end());
  units.push_back(std::move(last));
  return units;
}

CMediaType VobType(const std::string &vob) {
  host::ProgramStream stream;
  std::string error;
  if (!stream.Open(vob, &error)) return CMediaType();
  std::vector<CMediaType> types = host::VideoTypes(stream.Info());
  return types.empty() ? CMediaType() : types[0];
}

CMediaType ElementaryType(const std::string &path, bool mpeg2) {
  const std::vector<BYTE> d = ReadFile(path);
  std::vector<BYTE> header;
  for (size_t i = 0; i + 12 <= d.size() && header.empty(); ++i) {
    if (d[i] || d[i + 1] || d[i + 2] != 1 || d[i + 3] != 0xB3) continue;
    size_t end = i + 4;
    while (end + 4 <= d.size()) {
      // Extension (0xB5) and user data (0xB2) start codes do not end the header, so an MPEG-2
      // sequence extension stays with it.
      if (!d[end] && !d[end + 1] && d[end + 2] == 1 && d[end + 3] != 0xB5 && d[end + 3] != 0xB2) break;
      ++end;
    }
    header.assign(d.begin() + long(i), d.begin() + long(end));
  }
  host::StreamInfo info;
  info.hasVideo = true;
  info.dvd = false;
  info.sequenceHeader = header;
  // Width and height are 12 bits each and share byte 5: 0x2D 0x01 0xE0 gives 0x2D0 = 720 and 0x1E0
  // = 480.
  info.width = header.size() >= 8 ? header[4] << 4 | header[5] >> 4 : 0;
  info.height = header.size() >= 8 ? (header[5] & 15) << 8 | header[6] : 0;
  info.frameRateCode = header.size() >= 8 ? header[7] & 15 : 0;
  info.aspectCode = header.size() >= 8 ? header[7] >> 4 : 0;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  if (mpeg2) {
    // The host's DVD type, as a bare stream of major type Video.
    info.dvd = true;
    mt = host::VideoTypes(info)[0];
    mt.SetType(&MEDIATYPE_Video);
    mt.SetVariableSize();
  } else {
    mt = host::VideoTypes(info)[0];
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
  }
  return mt;
}

// Width and height get 12 bits each, so neither may exceed 4095: 352x240 with aspect 1 and rate 3
// becomes 0x16 0x00 0xF0 0x13. In the fixed tail, bit 0x20 of 0xE0 is the marker bit, without
// which ParseSequenceHeader refuses the header.
std::vector<BYTE> SequenceHeader(int width, int height, int aspect, int rate) {
  return {0,
          0,
          1,
          0xB3,
          BYTE(width >> 4),
          BYTE((width & 15) << 4 | height >> 8),
          BYTE(height),
          BYTE(aspect << 4 | rate),
          0xFF,
          0xFF,
          0xE0,
          0x18};
}

CMediaType Mpeg1Type(int width, int height) {
  const std::vector<BYTE> seq = SequenceHeader(width, height, 1, 3);
  // Measured up to the trailing array plus the real header length. The vector starts zeroed, so
  // fields not set below are 0.
  std::vector<BYTE> b(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + seq.size());
  MPEG1VIDEOINFO *v = reinterpret_cast<MPEG1VIDEOINFO *>(b.data());
  v->hdr.rcSource = v->hdr.rcTarget = RECT{0, 0, width, height};
  v->hdr.AvgTimePerFrame = 400000;
  v->cbSequenceHeader = DWORD(seq.size());
  std::memcpy(v->bSequenceHeader, seq.data(), seq.size());
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG1Packet);
  mt.SetFormatType(&FORMAT_MPEGVideo);
  mt.SetFormat(b.data(), ULONG(b.size()));
  return mt;
}

CMediaType DvdType(int aspect) {
  // Rate code 4 is 30000/1001. Size, aspect and rate are given in this header alone; the block's
  // own fields for them stay zero.
  const std::vector<BYTE> seq = SequenceHeader(720, 480, aspect, 4);
  std::vector<BYTE> b(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size());
  MPEG2VIDEOINFO *v = reinterpret_cast<MPEG2VIDEOINFO *>(b.data());
  v->cbSequenceHeader = DWORD(seq.size());
  std::memcpy(v->dwSequenceHeader, seq.data(), seq.size());
  CMediaType mt;
  mt.SetType(&MEDIATYPE_DVD_ENCRYPTED_PACK);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetFormat(b.data(), ULONG(b.size()));
  return mt;
}

testtools::Y4mVideo FromYv12(const std::vector<Frame> &frames, int width, int height) {
  testtools::Y4mVideo v;
  v.width = width;
  v.height = height;
  const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * (height / 2);
  for (const Frame &f : frames) {
    // A frame too short for the picture is dropped, which shifts later indexes. 720x480 needs
    // 345600 + 2 * 86400 = 518400 bytes.
    if (f.bytes.size() < luma + 2 * chroma) continue;
    std::vector<uint8_t> p(f.bytes.begin(), f.bytes.begin() + long(luma));
    // YV12 stores Cr before Cb, so the two planes change places here.
    p.insert(p.end(), f.bytes.begin() + long(luma + chroma), f.bytes.begin() + long(luma + 2 * chroma));  // Cb
    p.insert(p.end(), f.bytes.begin() + long(luma), f.bytes.begin() + long(luma + chroma));               // Cr
    v.frames.push_back(std::move(p));
  }
  return v;
}

// ---------------------------------------------------------------------------
// The graph

namespace {

// The sink as a renderer: the subtypes it takes, the types it proposes; an
// end of stream counts whatever the state.
CFrameSink *FrameSink(std::vector<GUID> accept, std::vector<CMediaType> proposals = {}) {
  CFrameSink *s = CFrameSink::Create(std::move(accept), std::move(proposals));
  s->m_eosOnlyWhileStreaming = false;
  return s;
}

testkit::SampleSpec Spec(const Unit &unit, bool discontinuity) {
  testkit::SampleSpec spec;
  spec.data = unit.data;
  spec.timed = unit.timed;
  spec.start = unit.start;
  spec.sync = unit.timed;
  spec.discontinuity = discontinuity;
  return spec;
}

}  // namespace

// The filter's pins are taken by index: 0 Video In, 1 SubPicture In, 2 the picture output, 3
// Closed Caption Out. A failed connection does not end construction, so a test has to look at
// Connected.
DecoderGraph::DecoderGraph(const CMediaType &input, std::vector<GUID> accept, std::vector<CMediaType> proposals,
                           bool subpictures) {
  HRESULT hr = S_OK;
  filter = static_cast<CVideoDecoderFilter *>(CVideoDecoderFilter::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  source = testkit::CTestSource::Fed(input, 2048, 2);
  sink = FrameSink(std::move(accept), std::move(proposals));
  std::vector<IBaseFilter *> filters = {sink, filter, source};
  if (subpictures) {
    CMediaType sub;
    sub.SetType(&MEDIATYPE_DVD_ENCRYPTED_PACK);
    sub.SetSubtype(&MEDIASUBTYPE_DVD_SUBPICTURE);
    sub.SetFormatType(&FORMAT_None);
    sub.SetSampleSize(2048);
    subSource = testkit::CTestSource::Fed(sub, 2048, 2);
    filters.push_back(subSource);
  }
  graph = testkit::MakeGraph(filters);
  IPin *out = testkit::PinOf(source, 0), *in = testkit::PinOf(filter, 0);
  IPin *vout = testkit::PinOf(filter, 2), *sin = testkit::PinOf(sink, 0);
  connected = SUCCEEDED(graph->ConnectDirect(out, in, nullptr)) && SUCCEEDED(graph->ConnectDirect(vout, sin, nullptr));
  for (IPin *p : {out, in, vout, sin}) p->Release();
  if (subSource) {
    IPin *sout = testkit::PinOf(subSource, 0), *spin = testkit::PinOf(filter, 1);
    connected = connected && SUCCEEDED(graph->ConnectDirect(sout, spin, nullptr));
    sout->Release();
    spin->Release();
    subpictureIn = testkit::MemInput(filter, 1);
  }
  videoIn = testkit::MemInput(filter, 0);
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
  CreateMemoryAllocator(&allocator);
  // Sixteen buffers of 1 MiB, since a whole coded picture can be far larger than the source's
  // 2048-byte samples.
  ALLOCATOR_PROPERTIES want{16, 1 << 20, 1, 0}, got{};
  allocator->SetProperties(&want, &got);
  allocator->Commit();
}

// Stops the graph before giving up buffers and pins, so that they do not go while it streams. The
// last release pairs with the constructor's NonDelegatingAddRef.
DecoderGraph::~DecoderGraph() {
  control->Stop();
  allocator->Decommit();
  allocator->Release();
  if (videoIn) videoIn->Release();
  if (subpictureIn) subpictureIn->Release();
  events->Release();
  control->Release();
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  source->Release();
  if (subSource) subSource->Release();
  sink->Release();
  if (captions) captions->Release();
  filter->NonDelegatingRelease();
}

HRESULT DecoderGraph::Push(const Unit &unit, bool discontinuity) {
  return testkit::Push(videoIn, allocator, Spec(unit, discontinuity));
}

HRESULT DecoderGraph::PushBatch(const std::vector<Unit> &units, size_t first, size_t count, bool discontinuity,
                                LONG *processed) {
  std::vector<testkit::SampleSpec> specs;
  // The range is clipped at the end of units: first 8 and count 5 of 10 units sends units 8 and 9.
  for (size_t i = first; i < first + count && i < units.size(); ++i)
    specs.push_back(Spec(units[i], discontinuity && i == first));
  return testkit::PushBatch(videoIn, allocator, specs, processed);
}

HRESULT DecoderGraph::PushSubpicture(const Unit &unit) {
  return testkit::Push(subpictureIn, allocator, Spec(unit, false));
}

HRESULT DecoderGraph::EndOfStream() {
  IPin *in = testkit::PinOf(filter, 0);
  HRESULT hr = in->EndOfStream();
  in->Release();
  return hr;
}

// Call at most once per graph, as the destructor releases the single sink held in captions. The
// sink must join the graph before ConnectDirect.
bool DecoderGraph::ConnectCaptions() {
  captions = FrameSink({MEDIASUBTYPE_Line21_GOPPacket});
  graph->AddFilter(captions, OLESTR("captions"));
  IPin *out = testkit::PinOf(filter, 3), *in = testkit::PinOf(captions, 0);
  const bool ok = SUCCEEDED(graph->ConnectDirect(out, in, nullptr));
  out->Release();
  in->Release();
  return ok;
}

std::vector<LONG> DecoderGraph::Events() { return testkit::Codes(EventsWithParameters()); }

// Taking empties the queue, so events read here are missing from a later call to Events, and the
// reverse.
std::vector<Event> DecoderGraph::EventsWithParameters() { return testkit::TakeEvents(graph); }

}  // namespace vftest
