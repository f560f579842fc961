#include "player.h"

#include <filtergraph.h>
#include <streams.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "audio_decoder_settings.h"
#include "ovvideo.h"
#include "pack_source.h"
#include "program_stream.h"
#include "sink.h"

namespace host {

std::unique_ptr<SinkOutput> MakeSdlVideoOutput();
std::unique_ptr<SinkOutput> MakeSdlAudioOutput();

namespace {

const char kUsage[] =
    "usage: dvdgraph IN [--video OUT.y4m] [--audio OUT.wav] [--spdif OUT.spdif] [--play]\n"
    "                [--video-format yv12|yuy2|rgb24|rgb32|rgb565|rgb555] [--subpicture]\n"
    "                [--video-filter {CLSID}] [--audio-filter {CLSID}] [--log FILE] [--batch N] [--timeout SECONDS]\n";

const struct {
  const char *name;
  const GUID *subtype;
} kVideoFormats[] = {
    {"yv12", &MEDIASUBTYPE_YV12},   {"yuy2", &MEDIASUBTYPE_YUY2},     {"rgb24", &MEDIASUBTYPE_RGB24},
    {"rgb32", &MEDIASUBTYPE_RGB32}, {"rgb565", &MEDIASUBTYPE_RGB565}, {"rgb555", &MEDIASUBTYPE_RGB555},
};

// What a DVD navigator would take from the disc's tables: a palette (Y, Cr,
// Cb after a reserved byte): black, white, greys, then colours.
const AM_DVD_YUV kDefaultPalette[16] = {
    {0, 16, 128, 128},  {0, 235, 128, 128}, {0, 125, 128, 128}, {0, 60, 128, 128},
    {0, 81, 240, 90},   {0, 145, 34, 54},   {0, 41, 110, 240},  {0, 210, 146, 16},
    {0, 170, 166, 166}, {0, 106, 202, 222}, {0, 90, 128, 128},  {0, 190, 128, 128},
    {0, 107, 190, 100}, {0, 140, 60, 180},  {0, 50, 100, 200},  {0, 220, 140, 40},
};

// Lets the video decoder show sub-pictures: switches them on through its
// control interface and gives "SubPicture In" a palette and compositing.
bool ShowSubpictures(IBaseFilter *decoder, IPin *subpictureIn) {
  IVideoDecoderControl *control = nullptr;
  if (FAILED(decoder->QueryInterface(IID_IVideoDecoderControl, reinterpret_cast<void **>(&control)))) return false;
  control->EnableSubpicture(TRUE);
  control->Release();
  IKsPropertySet *properties = nullptr;
  if (FAILED(subpictureIn->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void **>(&properties)))) return false;
  AM_PROPERTY_SPPAL palette;
  std::memcpy(palette.sppal, kDefaultPalette, sizeof palette.sppal);
  AM_PROPERTY_COMPOSIT_ON on = TRUE;
  bool ok = SUCCEEDED(properties->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, nullptr, 0, &palette,
                                      sizeof palette)) &&
            SUCCEEDED(properties->Set(AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, nullptr, 0, &on,
                                      sizeof on));
  properties->Release();
  return ok;
}

template <class T>
struct Ref {  // releases a COM pointer at the end of the scope
  T *p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  T **operator&() { return &p; }
  T *operator->() const { return p; }
  operator T *() const { return p; }
};

std::vector<IPin *> Pins(IBaseFilter *f, PIN_DIRECTION dir) {
  std::vector<IPin *> out;
  IEnumPins *e = nullptr;
  if (FAILED(f->EnumPins(&e))) return out;
  IPin *p;
  ULONG got;
  while (e->Next(1, &p, &got) == S_OK && got == 1) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir)
      out.push_back(p);
    else
      p->Release();
  }
  e->Release();
  return out;
}

void ReleaseAll(std::vector<IPin *> &pins) {
  for (IPin *p : pins) p->Release();
  pins.clear();
}

std::string GuidText(const GUID &g) {
  char t[39];
  platform::GuidToString(g, t);
  return t;
}

// Creates the decoder for one stream; null with a message when none can be had.
IBaseFilter *CreateDecoder(const GUID &explicitClsid, const std::vector<std::pair<GUID, GUID>> &registrations,
                           const char *what, FILE *messages) {
  std::vector<GUID> candidates;
  if (explicitClsid != GUID_NULL) {
    candidates.push_back(explicitClsid);
  } else {
    for (const auto &r : registrations)
      for (const platform::RegisteredFilter &f : platform::FindFiltersForInput(r.first, r.second))
        candidates.push_back(f.clsid);
  }
  if (candidates.empty()) {
    std::fprintf(messages, "dvdgraph: no %s decoder is registered in %s\n", what, platform::RegistryPath());
    return nullptr;
  }
  for (const GUID &c : candidates) {
    IBaseFilter *f = nullptr;
    HRESULT hr = CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(&f));
    if (SUCCEEDED(hr)) return f;
    std::fprintf(messages, "dvdgraph: the %s decoder %s cannot be created (0x%08X)\n", what, GuidText(c).c_str(),
                 unsigned(hr));
  }
  return nullptr;
}

// Connects `out` to the first input pin of `to` that takes it.
bool ConnectToFilter(IFilterGraph *graph, IPin *out, IBaseFilter *to) {
  std::vector<IPin *> inputs = Pins(to, PINDIR_INPUT);
  bool ok = false;
  for (IPin *in : inputs)
    if (!ok && SUCCEEDED(graph->ConnectDirect(out, in, nullptr))) ok = true;
  ReleaseAll(inputs);
  return ok;
}

struct Branch {
  UnitKind kind;
  const char *what;
  IBaseFilter *decoder = nullptr;
  std::vector<CSinkFilter *> sinks;
  std::vector<std::string> outputs;  // what each sink is, for messages
};

// Adds a sink on the first output pin of the decoder that it connects to.
// With a fallback kind, a second sink of that kind is tried when the first refuses every pin.
CSinkFilter *AttachSink(IFilterGraph *graph, IBaseFilter *decoder, SinkKind kind,
                        std::unique_ptr<SinkOutput> (*make)(const std::string &), const std::string &path,
                        SinkKind fallback, const char *label, SampleLog *log, const CMediaType *offer = nullptr) {
  for (SinkKind k : {kind, fallback}) {
    // The fallback keeps what the decoder sends as it is.
    CSinkFilter *sink = CSinkFilter::Create(k, k == kind ? make(path) : MakeRawOutput(path), label, log);
    if (!sink) return nullptr;
    if (offer && k == kind) sink->OfferOnly(*offer);
    graph->AddFilter(sink, platform::Utf8ToWide(label).c_str());
    std::vector<IPin *> outs = Pins(decoder, PINDIR_OUTPUT);
    bool ok = false;
    for (IPin *o : outs)
      if (!ok && ConnectToFilter(graph, o, sink)) ok = true;
    ReleaseAll(outs);
    if (ok) return sink;
    graph->RemoveFilter(sink);
    sink->Release();
    if (fallback == kind) break;
  }
  return nullptr;
}

CSinkFilter *AttachSdlSink(IFilterGraph *graph, IBaseFilter *decoder, SinkKind kind, const char *label,
                           SampleLog *log) {
  CSinkFilter *sink =
      CSinkFilter::Create(kind, kind == SinkKind::Video ? MakeSdlVideoOutput() : MakeSdlAudioOutput(), label, log);
  if (!sink) return nullptr;
  graph->AddFilter(sink, platform::Utf8ToWide(label).c_str());
  std::vector<IPin *> outs = Pins(decoder, PINDIR_OUTPUT);
  bool ok = false;
  for (IPin *o : outs)
    if (!ok && ConnectToFilter(graph, o, sink)) ok = true;
  ReleaseAll(outs);
  if (ok) return sink;
  graph->RemoveFilter(sink);
  sink->Release();
  return nullptr;
}

// The outputs that name the input file itself (or a link to it): writing one
// would destroy the stream while it is read.
bool OutputIsInput(const PlayOptions &o, FILE *messages) {
  struct stat in;
  if (stat(o.input.c_str(), &in) != 0) return false;  // opening it says why
  const std::pair<const char *, const std::string *> outputs[] = {
      {"--video", &o.video}, {"--audio", &o.audio}, {"--spdif", &o.spdif}, {"--log", &o.log}};
  bool same = false;
  for (const auto &output : outputs) {
    struct stat out;
    if (output.second->empty() || stat(output.second->c_str(), &out) != 0) continue;
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
      std::fprintf(messages, "dvdgraph: %s %s is the input file; nothing was written\n", output.first,
                   output.second->c_str());
      same = true;
    }
  }
  return same;
}

// What the reader stepped over: bytes that are no packs (damage) and packs
// cut short. True when data of the stream was lost.
bool ReportSkipped(const std::string &input, const SkippedBytes &skipped, FILE *messages) {
  for (const SkippedBytes::Spot &spot : skipped.spots) {
    if (spot.cutPack && spot.atEnd)
      std::fprintf(messages, "dvdgraph: %s: the last %" PRIu64 " bytes are not a whole 2048-byte pack and were not played\n",
                   input.c_str(), spot.bytes);
    else if (spot.cutPack)
      std::fprintf(messages, "dvdgraph: %s: %" PRIu64 " bytes at offset %" PRIu64 " hold a pack cut short and were not played\n",
                   input.c_str(), spot.bytes, spot.offset);
    else
      std::fprintf(messages, "dvdgraph: %s: %" PRIu64 " bytes at offset %" PRIu64 " are not MPEG packs and were skipped\n",
                   input.c_str(), spot.bytes, spot.offset);
  }
  if (skipped.spotCount > skipped.spots.size())
    std::fprintf(messages, "dvdgraph: %s: %" PRIu64 " more damaged spots; %" PRIu64 " bytes skipped in all\n",
                 input.c_str(), skipped.spotCount - skipped.spots.size(), skipped.bytes);
  return skipped.cutPack;
}

// The stream errors a decoder reported: those it concealed by kind (the
// event's second parameter), and those it did not.
struct StreamErrors {
  std::map<long, long> concealed;
  long total = 0, unconcealed = 0;
};

// What one kind of concealed damage is, in the words of the decoder that
// reported it (the kinds are the filters' own, so each branch has its list).
std::string ConcealedKind(bool video, long kind, long count) {
  struct Name {
    long kind;
    const char *one, *many;
  };
  static const Name kVideo[] = {
      {OVVIDEO_STREAM_ERROR_SLICES, "picture with slices that do not decode",
       "pictures with slices that do not decode"},
      {OVVIDEO_STREAM_ERROR_NO_REFERENCE, "picture not shown for a lost reference",
       "pictures not shown for a lost reference"},
      {OVVIDEO_STREAM_ERROR_NO_HEADER, "picture lost with its header", "pictures lost with their headers"},
  };
  static const Name kAudio[] = {
      {OVAUDIO_STREAM_ERROR_FRAME_MUTED, "frame played as silence", "frames played as silence"},
      {OVAUDIO_STREAM_ERROR_CRC, "frame failed its CRC and played as silence",
       "frames failed their CRC and played as silence"},
      {OVAUDIO_STREAM_ERROR_LPCM_REALIGNED, "LPCM gap filled with silence", "LPCM gaps filled with silence"},
  };
  for (const Name &n : video ? kVideo : kAudio)
    if (n.kind == kind) return std::to_string(count) + " " + (count == 1 ? n.one : n.many);
  return std::to_string(count) + " of kind " + std::to_string(kind);
}

std::string ConcealedSummary(bool video, const StreamErrors &e) {
  long concealed = e.total - e.unconcealed;
  std::string text = std::to_string(concealed) + (concealed == 1 ? " stream error" : " stream errors") + " concealed (";
  bool first = true;
  for (const auto &kind : e.concealed) {
    text += (first ? "" : ", ") + ConcealedKind(video, kind.first, kind.second);
    first = false;
  }
  return text + ")";
}

}  // namespace

bool ParseCommandLine(int argc, char **argv, PlayOptions *o, std::string *error) {
  *error = kUsage;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string *out) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--video" || a == "--audio" || a == "--spdif" || a == "--log") {
      std::string *dst = a == "--video" ? &o->video : a == "--audio" ? &o->audio : a == "--spdif" ? &o->spdif : &o->log;
      if (!value(dst)) {
        *error = "dvdgraph: " + a + " needs a file name\n" + kUsage;
        return false;
      }
    } else if (a == "--play") {
      o->play = true;
    } else if (a == "--subpicture") {
      o->subpicture = true;
    } else if (a == "--video-format") {
      bool known = false;
      if (value(&v))
        for (const auto &f : kVideoFormats)
          if (v == f.name) o->videoFormat = *f.subtype, known = true;
      if (!known) {
        *error = "dvdgraph: --video-format takes yv12, yuy2, rgb24, rgb32, rgb565 or rgb555\n";
        return false;
      }
    } else if (a == "--video-filter" || a == "--audio-filter") {
      GUID g;
      if (!value(&v) || !platform::StringToGuid(v.c_str(), &g)) {
        *error = "dvdgraph: " + a + " needs a class identifier like {01234567-89AB-CDEF-0123-456789ABCDEF}\n";
        return false;
      }
      (a == "--video-filter" ? o->videoFilter : o->audioFilter) = g;
    } else if (a == "--batch" || a == "--timeout") {
      char *end = nullptr;
      if (!value(&v)) {
        *error = "dvdgraph: " + a + " needs a number\n";
        return false;
      }
      double n = std::strtod(v.c_str(), &end);
      bool whole = a == "--batch";
      if (*end || n < (whole ? 1 : 0) || n > (whole ? 64 : 86400) || (whole && n != double(int(n)))) {
        *error = "dvdgraph: " + a + (whole ? " takes 1 to 64\n" : " takes 0 to 86400 seconds\n");
        return false;
      }
      if (whole)
        o->batch = int(n);
      else
        o->timeout = n;
    } else if (a.size() > 1 && a[0] == '-') {
      *error = "dvdgraph: unknown option " + a + "\n" + kUsage;
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      *error = "dvdgraph: more than one input file\n" + std::string(kUsage);
      return false;
    }
  }
  if (o->input.empty()) return false;
  if (!o->audio.empty() && !o->spdif.empty()) {
    *error = "dvdgraph: --audio and --spdif exclude each other (one audio output)\n";
    return false;
  }
  return true;
}

int RunPlayer(const PlayOptions &o, FILE *messages) {
  if (OutputIsInput(o, messages)) return 1;
  ProgramStream stream;
  std::string error;
  if (!stream.Open(o.input, &error)) {
    std::fprintf(messages, "dvdgraph: %s\n", error.c_str());
    return 1;
  }
  const StreamInfo &info = stream.Info();
  std::fprintf(messages, "dvdgraph: %s: %s\n", o.input.c_str(),
               info.dvd ? "DVD program stream" : "MPEG-1 system stream");
  // An output asked for that the stream cannot fill fails the run.
  int status = 0;
  std::string spdif = o.spdif;
  if (!spdif.empty() && info.hasAudio && info.audio != AudioCoding::Ac3) {
    std::fprintf(messages, "dvdgraph: the stream has no AC-3 to pass through (its audio is %s); %s is not written\n",
                 info.audio == AudioCoding::Lpcm ? "LPCM" : "MPEG audio", spdif.c_str());
    spdif.clear();
    status = 1;
  }
  bool wantVideo = !o.video.empty() || o.play;
  bool wantAudio = !o.audio.empty() || !spdif.empty() || o.play;
  if (!wantVideo && !wantAudio) {
    if (!o.spdif.empty()) return status;  // the one output asked for cannot be made
    // The summary was all that was asked: the whole stream is read for its damage.
    Unit unit;
    while (stream.Next(&unit)) {
    }
    if (!stream.ReadError().empty()) {
      std::fprintf(messages, "dvdgraph: %s: %s\n", o.input.c_str(), stream.ReadError().c_str());
      return 1;
    }
    return ReportSkipped(o.input, stream.Skipped(), messages) ? 1 : 0;
  }
  if (wantVideo && !info.hasVideo) {
    std::fprintf(messages, "dvdgraph: the stream has no video\n");
    status = 1;
  }
  if (wantAudio && !info.hasAudio) {
    std::fprintf(messages, "dvdgraph: the stream has no audio\n");
    status = 1;
  }

  FILE *logFile = nullptr;
  if (!o.log.empty() && !(logFile = std::fopen(o.log.c_str(), "w"))) {
    std::fprintf(messages, "dvdgraph: %s: %s\n", o.log.c_str(), std::strerror(errno));
    return 1;
  }
  SampleLog log(logFile);
  CoInitialize(nullptr);
  {
    Ref<IFilterGraph> graph;
    if (FAILED(CFilterGraph::Create(&graph))) return 1;
    CPackSource *source = CPackSource::Create(&stream, o.batch);
    graph->AddFilter(source, OLESTR("Pack Source"));
    std::vector<Branch> branches;
    struct Plan {
      bool want;
      UnitKind kind;
      const char *what;
      GUID clsid;
      std::vector<std::pair<GUID, GUID>> regs;
    } plans[2] = {
        {wantVideo && info.hasVideo, UnitKind::Video, "video", o.videoFilter, VideoRegistrations(info)},
        {wantAudio && info.hasAudio, UnitKind::Audio, "audio", o.audioFilter, AudioRegistrations(info)},
    };
    for (Plan &plan : plans) {
      if (!plan.want) continue;
      Branch b;
      b.kind = plan.kind;
      b.what = plan.what;
      b.decoder = CreateDecoder(plan.clsid, plan.regs, plan.what, messages);
      if (!b.decoder) {
        status = 1;
        continue;
      }
      graph->AddFilter(b.decoder, platform::Utf8ToWide((std::string(plan.what) + " decoder").c_str()).c_str());
      if (!ConnectToFilter(graph, source->PinFor(plan.kind), b.decoder)) {
        std::fprintf(messages, "dvdgraph: the %s decoder takes none of the stream's media types\n", plan.what);
        status = 1;
        branches.push_back(b);
        continue;
      }
      bool isVideo = plan.kind == UnitKind::Video;
      CPackPin *subpictures = isVideo ? source->PinFor(UnitKind::Subpicture) : nullptr;
      if (subpictures && ConnectToFilter(graph, subpictures, b.decoder) && o.subpicture) {
        Ref<IPin> subpictureIn;
        subpictures->ConnectedTo(&subpictureIn);
        if (!subpictureIn || !ShowSubpictures(b.decoder, subpictureIn))
          std::fprintf(messages, "dvdgraph: the video decoder cannot be told to show sub-pictures\n");
      } else if (o.subpicture && isVideo) {
        std::fprintf(messages, "dvdgraph: %s\n", subpictures ? "the video decoder takes no sub-pictures"
                                                               : "the stream has no sub-pictures");
      }
      if (!isVideo && !spdif.empty()) {
        IAudioDecoderSettings *settings = nullptr;
        if (FAILED(b.decoder->QueryInterface(IID_IAudioDecoderSettings, reinterpret_cast<void **>(&settings)))) {
          std::fprintf(messages, "dvdgraph: the audio decoder offers no pass-through setting\n");
          status = 1;
        } else {
          DWORD mode = 0;
          settings->GetMode(&mode);
          settings->SetMode((mode & (kAudioModeSurround | kAudioModePassThrough)) | kAudioModePassThrough);
          settings->Release();
        }
      }
      const std::string &path = isVideo ? o.video : !o.audio.empty() ? o.audio : spdif;
      if (!path.empty()) {
        auto make = isVideo ? MakeY4mOutput : !o.audio.empty() ? MakeWavOutput : MakeRawOutput;
        CMediaType offer;
        if (isVideo && o.videoFormat != GUID_NULL)
          offer = VideoFrameType(o.videoFormat, info.width, info.height, VideoFrameTime(info));
        CSinkFilter *sink = AttachSink(graph, b.decoder, isVideo ? SinkKind::Video : SinkKind::Audio, make, path,
                                       SinkKind::Raw, isVideo ? "video" : "audio", &log,
                                       offer.IsValid() ? &offer : nullptr);
        if (sink) {
          b.sinks.push_back(sink);
          b.outputs.push_back(path);
        } else {
          std::fprintf(messages, "dvdgraph: no output of the %s decoder connects to the %s file\n", plan.what,
                       plan.what);
          status = 1;
        }
      }
      if (o.play) {
        CSinkFilter *sink =
            AttachSdlSink(graph, b.decoder, isVideo ? SinkKind::Video : SinkKind::Audio, isVideo ? "screen" : "speaker", &log);
        if (sink) {
          b.sinks.push_back(sink);
          b.outputs.push_back(isVideo ? "the screen" : "the sound device");
        } else {
          std::fprintf(messages, "dvdgraph: the %s decoder's output cannot be played\n", plan.what);
        }
      }
      branches.push_back(b);
    }
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
    graph->SetDefaultSyncSource();
    bool anySink = false;
    for (Branch &b : branches) anySink = anySink || !b.sinks.empty();
    std::map<std::string, StreamErrors> decoderErrors;  // by branch
    if (anySink) {
      HRESULT hr = control->Run();
      if (FAILED(hr)) {
        std::fprintf(messages, "dvdgraph: the graph does not start (0x%08X)\n", unsigned(hr));
        status = 1;
      } else {
        LONG code = 0;
        LONG wait = o.timeout > 0 ? LONG(o.timeout * 1000) : -1;
        hr = events->WaitForCompletion(wait, &code);
        if (hr == E_ABORT) {
          std::fprintf(messages, "dvdgraph: the streams did not end within %g s\n", o.timeout);
          status = 1;
        } else if (code != EC_COMPLETE) {
          std::fprintf(messages, "dvdgraph: the graph stopped with event %ld\n", long(code));
          status = 1;
        }
      }
      control->Stop();
      // Report what the filters said; a decoder's stream errors go with its branch.
      LONG c;
      LONG_PTR p1, p2;
      IBaseFilter *sender = nullptr;
      long otherErrors = 0;
      auto *g = static_cast<CFilterGraph *>(static_cast<IFilterGraph *>(graph));
      while (g->GetEventFrom(&c, &p1, &p2, &sender, 0) == S_OK) {
        Branch *from = nullptr;
        for (Branch &b : branches)
          if (b.decoder && b.decoder == sender) from = &b;
        if (c == EC_STREAM_ERROR_STILLPLAYING || c == EC_STREAM_ERROR_STOPPED) {
          if (from) {
            // A decoder that concealed the damage says how, in the second parameter.
            StreamErrors &e = decoderErrors[from->what];
            ++e.total;
            if (c == EC_STREAM_ERROR_STILLPLAYING && p2 != 0)
              ++e.concealed[long(p2)];
            else
              ++e.unconcealed;
          } else {
            ++otherErrors;
          }
        }
        if (c == EC_ERRORABORT)
          std::fprintf(messages, "dvdgraph: %s aborted the stream (0x%08X)\n",
                       from ? (std::string("the ") + from->what + " decoder").c_str() : "a filter", unsigned(p1));
      }
      if (otherErrors) {
        std::fprintf(messages, "dvdgraph: %ld stream errors were reported\n", otherErrors);
        status = 1;
      }
    }
    // The pin is there for any DVD stream with video; whether it carried anything is known now.
    CPackPin *subpictures = source->PinFor(UnitKind::Subpicture);
    if (o.subpicture && wantVideo && subpictures && subpictures->IsConnected() && subpictures->m_delivered == 0)
      std::fprintf(messages, "dvdgraph: the stream has no sub-pictures\n");
    for (Branch &b : branches) {
      CPackPin *pin = source->PinFor(b.kind);
      if (pin && FAILED(pin->m_error.load())) {
        std::fprintf(messages, "dvdgraph: the %s decoder refused a sample (0x%08X)\n", b.what,
                     unsigned(pin->m_error.load()));
        status = 1;
      }
      const StreamErrors &errors = decoderErrors[b.what];
      for (size_t i = 0; i < b.sinks.size(); ++i) {
        CSinkFilter *s = b.sinks[i];
        const char *output = b.outputs[i].c_str();
        std::string e = s->Error();
        // Concealed damage leaves the output whole: it is told, and the run still succeeds.
        const std::string concealed =
            errors.total > errors.unconcealed ? "; " + ConcealedSummary(b.kind == UnitKind::Video, errors) : "";
        std::fprintf(messages, "dvdgraph: %s: %ld samples%s%s%s\n", b.what, s->Samples(), concealed.c_str(),
                     e.empty() ? "" : "; ", e.c_str());
        // A sink that could not write everything (a failed write, samples of a
        // format its file cannot take) fails the run as well.
        if (!s->Completed() || s->Rejected() || !e.empty()) status = 1;
        if (anySink && s->Samples() == 0) {
          std::fprintf(messages, "dvdgraph: %s: the %s decoder delivered nothing for %s\n", b.what, b.what, output);
          status = 1;
        } else if (errors.unconcealed) {
          std::fprintf(messages, "dvdgraph: %s: the %s decoder reported %ld stream errors; %s may be cut short\n",
                       b.what, b.what, errors.unconcealed, output);
          status = 1;
        }
        s->Release();
      }
      if (b.decoder) b.decoder->Release();
    }
    static_cast<CFilterGraph *>(static_cast<IFilterGraph *>(graph))->Clear();
    source->Release();
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (logFile) std::fclose(logFile);
  if (!stream.ReadError().empty()) {
    std::fprintf(messages, "dvdgraph: %s: %s; the rest of the stream was not played\n", o.input.c_str(),
                 stream.ReadError().c_str());
    status = 1;
  }
  if (ReportSkipped(o.input, stream.Skipped(), messages)) status = 1;
  return status;
}

}  // namespace host
