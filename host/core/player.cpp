#include "player.h"

#include <filtergraph.h>
#include <streams.h>
#include <sys/stat.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "audio_decoder_settings.h"
#include "output_file.h"
#include "ovvideo.h"
#include "pack_source.h"
#include "play.h"
#include "program_stream.h"
#include "sink.h"

namespace host {

namespace {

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

// The library the registry names for a class, or "".
std::string RegisteredLibrary(const GUID &clsid) {
  const std::string key = "CLSID\\" + GuidText(clsid) + "\\InprocServer32";
  HKEY k;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return "";
  char path[4096];
  DWORD type = 0, size = sizeof path - 1;
  const LONG rc = RegQueryValueExA(k, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(path), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "";
  path[size] = 0;
  return path;
}

// The folder this program was started from.
std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  char *slash = std::strrchr(path, '/');
  if (!slash) return "";
  *slash = 0;
  return path;
}

// Makes the class of a filter library beside this program creatable
// without a registry entry; false when there is no such library.
bool UseLibraryBeside(const GUID &clsid, const char *library, const char *what, FILE *messages,
                      std::vector<DWORD> *cookies) {
  const std::string path = ProgramFolder() + "/" + library;
  if (access(path.c_str(), R_OK) != 0) return false;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto get = handle ? reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject")) : nullptr;
  IUnknown *factory = nullptr;
  if (!get || FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void **>(&factory))) || !factory) {
    std::fprintf(messages, "dvdgraph: %s cannot be loaded: %s\n", path.c_str(),
                 handle ? "no class factory" : dlerror());
    return false;
  }
  DWORD cookie = 0;
  const bool ok = SUCCEEDED(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
  factory->Release();
  if (!ok) return false;
  cookies->push_back(cookie);
  std::fprintf(messages, "dvdgraph: no %s decoder is registered in %s; using %s\n", what, platform::RegistryPath(),
               path.c_str());
  return true;
}

// Creates the decoder for one stream; null with a message when none can be had.
IBaseFilter *CreateDecoder(const GUID &explicitClsid, const std::vector<std::pair<GUID, GUID>> &registrations,
                           const char *what, FILE *messages, std::vector<DWORD> *cookies) {
  std::vector<GUID> candidates;
  if (explicitClsid != GUID_NULL) {
    candidates.push_back(explicitClsid);
  } else {
    for (const auto &r : registrations)
      for (const platform::RegisteredFilter &f : platform::FindFiltersForInput(r.first, r.second))
        candidates.push_back(f.clsid);
  }
  if (candidates.empty()) {
    // Straight after a build nothing is registered: the project's own
    // decoder sits beside the program.
    const bool video = std::strcmp(what, "video") == 0;
    const GUID &own = video ? CLSID_OrvaneVideoDecoder : CLSID_AudioDecoderFilter;
    if (UseLibraryBeside(own, video ? OVVIDEO_LIBRARY : "libOVAudio.so", what, messages, cookies)) {
      candidates.push_back(own);
    } else {
      std::fprintf(messages, "dvdgraph: no %s decoder is registered in %s\n", what, platform::RegistryPath());
      return nullptr;
    }
  }
  for (const GUID &c : candidates) {
    IBaseFilter *f = nullptr;
    HRESULT hr = CoCreateInstance(c, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(&f));
    if (SUCCEEDED(hr)) return f;
    const std::string library = RegisteredLibrary(c);
    if (hr == CO_E_DLLNOTFOUND && !library.empty())
      std::fprintf(messages, "dvdgraph: the %s decoder %s is registered as %s, which cannot be loaded: %s\n", what,
                   GuidText(c).c_str(), library.c_str(),
                   access(library.c_str(), F_OK) != 0 ? std::strerror(errno) : "not a filter library");
    else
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

// Connects `out` to the input of `sink` in the subtype `preferred`: in the
// output's own type of that subtype when it offers one, else in `own` (the
// sink's proposal); then in any type the two agree on.
bool ConnectPreferring(IFilterGraph *graph, IPin *out, IBaseFilter *sink, const GUID &preferred,
                       const CMediaType &own) {
  std::vector<IPin *> inputs = Pins(sink, PINDIR_INPUT);
  if (inputs.empty()) return false;
  IPin *in = inputs[0];
  bool ok = false;
  IEnumMediaTypes *e = nullptr;
  if (SUCCEEDED(out->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE *t = nullptr;
    ULONG got = 0;
    while (!ok && e->Next(1, &t, &got) == S_OK && got == 1 && t) {
      if (t->subtype == preferred) ok = SUCCEEDED(graph->ConnectDirect(out, in, t));
      DeleteMediaType(t);
    }
    e->Release();
  }
  if (!ok && own.IsValid()) ok = SUCCEEDED(graph->ConnectDirect(out, in, &own));
  if (!ok) ok = SUCCEEDED(graph->ConnectDirect(out, in, nullptr));
  ReleaseAll(inputs);
  return ok;
}

// Adds a sink on the first output pin of the decoder that it connects to,
// in the subtype of `prefer` when it has one. When it refuses every pin and
// a fallback kind is given, a sink of that kind on a raw file is tried.
CSinkFilter *AttachSink(IFilterGraph *graph, IBaseFilter *decoder, SinkKind kind, std::unique_ptr<SinkOutput> output,
                        const std::string &path, SinkKind fallback, const char *label, SampleLog *log,
                        const CMediaType *offer = nullptr, const CMediaType *prefer = nullptr) {
  for (SinkKind k : {kind, fallback}) {
    // The fallback keeps what the decoder sends as it is.
    CSinkFilter *sink = CSinkFilter::Create(k, k == kind ? std::move(output) : MakeRawOutput(path), label, log);
    if (!sink) return nullptr;
    if (offer && k == kind) sink->OfferOnly(*offer);
    graph->AddFilter(sink, platform::Utf8ToWide(label).c_str());
    std::vector<IPin *> outs = Pins(decoder, PINDIR_OUTPUT);
    bool ok = false;
    for (IPin *o : outs)
      if (!ok && (prefer && k == kind ? ConnectPreferring(graph, o, sink, prefer->subtype, *prefer)
                                      : ConnectToFilter(graph, o, sink)))
        ok = true;
    ReleaseAll(outs);
    if (ok) return sink;
    graph->RemoveFilter(sink);
    sink->Release();
    if (fallback == kind) break;
  }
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
      std::fprintf(messages,
                   "dvdgraph: %s: the last %" PRIu64 " bytes are not a whole 2048-byte pack and were not played\n",
                   input.c_str(), spot.bytes);
    else if (spot.cutPack)
      std::fprintf(messages,
                   "dvdgraph: %s: %" PRIu64 " bytes at offset %" PRIu64 " hold a pack cut short and were not played\n",
                   input.c_str(), spot.bytes, spot.offset);
    else
      std::fprintf(messages,
                   "dvdgraph: %s: %" PRIu64 " bytes at offset %" PRIu64 " are not MPEG packs and were skipped\n",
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

// COM for one run, and the filter libraries made creatable from beside the
// program: given back on every way out of the run.
class ComSession {
 public:
  ComSession() { CoInitialize(nullptr); }
  ~ComSession() {
    for (DWORD cookie : libraryCookies) CoRevokeClassObject(cookie);
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  ComSession(const ComSession &) = delete;
  ComSession &operator=(const ComSession &) = delete;

  std::vector<DWORD> libraryCookies;
};

// What the parts of one run share: the options, where messages go, the
// stream, the outputs chosen, and the exit status so far.
struct Run {
  Run(const PlayOptions &options, FILE *messagesTo, ProgramStream &s)
      : o(options), messages(messagesTo), stream(s), info(s.Info()) {}

  const PlayOptions &o;
  FILE *messages;
  ProgramStream &stream;
  const StreamInfo &info;
  std::string spdif;  // the pass-through file; cleared when the stream has no AC-3
  std::unique_ptr<Playback> playback;
  bool wantVideo = false, wantAudio = false;
  VideoHints hints;  // what the decoded pictures do not say about how they are shown
  int status = 0;
};

// Decides what the run writes and plays. False when it cannot run at all.
bool ChooseOutputs(Run &r) {
  const PlayOptions &o = r.o;
  const StreamInfo &info = r.info;
  FILE *messages = r.messages;
  // An output asked for that the stream cannot fill fails the run.
  r.spdif = o.spdif;
  if (!r.spdif.empty() && info.hasAudio && info.audio != AudioCoding::Ac3) {
    std::fprintf(messages, "dvdgraph: the stream has no AC-3 to pass through (its audio is %s); %s is not written\n",
                 info.audio == AudioCoding::Lpcm ? "LPCM" : "MPEG audio", r.spdif.c_str());
    r.spdif.clear();
    r.status = 1;
  }
  // Playing needs a window for the picture; without a sound device the
  // picture plays alone.
  bool playSound = o.play;
  if (o.play) {
    std::string why;
    if (info.hasVideo && !Playback::DisplayUsable(&why)) {
      std::fprintf(messages, "dvdgraph: --play: %s\n", why.c_str());
      return false;
    }
    if (info.hasAudio && !Playback::SoundUsable(&why)) {
      std::fprintf(messages, "dvdgraph: %s; playing the picture alone\n", why.c_str());
      playSound = false;
    }
    r.playback = std::make_unique<Playback>();
  }
  r.wantVideo = !o.video.empty() || o.play;
  r.wantAudio = !o.audio.empty() || !r.spdif.empty() || playSound;
  return true;
}

// The summary was all that was asked: the whole stream is read for its damage.
int ReadForDamage(Run &r) {
  Unit unit;
  while (r.stream.Next(&unit)) {
  }
  if (!r.stream.ReadError().empty()) {
    std::fprintf(r.messages, "dvdgraph: %s: %s\n", r.o.input.c_str(), r.stream.ReadError().c_str());
    return 1;
  }
  return ReportSkipped(r.o.input, r.stream.Skipped(), r.messages) ? 1 : 0;
}

// One decoder to build a branch around.
struct Plan {
  bool want;
  UnitKind kind;
  const char *what;
  GUID clsid;
  std::vector<std::pair<GUID, GUID>> regs;
};

// Switches the audio decoder to pass its AC-3 through to the S/PDIF file.
void AskPassThrough(Run &r, IBaseFilter *decoder) {
  IAudioDecoderSettings *settings = nullptr;
  if (FAILED(decoder->QueryInterface(IID_IAudioDecoderSettings, reinterpret_cast<void **>(&settings)))) {
    std::fprintf(r.messages, "dvdgraph: the audio decoder offers no pass-through setting\n");
    r.status = 1;
    return;
  }
  DWORD mode = 0;
  settings->GetMode(&mode);
  settings->SetMode((mode & (kAudioModeSurround | kAudioModePassThrough)) | kAudioModePassThrough);
  settings->Release();
}

// Connects the sub-picture pin to the video decoder and, when asked, has
// the decoder show them.
void ConnectSubpictures(Run &r, IFilterGraph *graph, CPackSource *source, IBaseFilter *decoder) {
  CPackPin *subpictures = source->PinFor(UnitKind::Subpicture);
  if (subpictures && ConnectToFilter(graph, subpictures, decoder) && r.o.subpicture) {
    Ref<IPin> subpictureIn;
    subpictures->ConnectedTo(&subpictureIn);
    if (!subpictureIn || !ShowSubpictures(decoder, subpictureIn))
      std::fprintf(r.messages, "dvdgraph: the video decoder cannot be told to show sub-pictures\n");
  } else if (r.o.subpicture) {
    std::fprintf(r.messages, "dvdgraph: %s\n",
                 subpictures ? "the video decoder takes no sub-pictures" : "the stream has no sub-pictures");
  }
}

// The sinks of a connected decoder: its file, and the screen or the sound
// device when playing.
void AttachSinks(Run &r, IFilterGraph *graph, const Plan &plan, SampleLog *log, Branch *b) {
  const PlayOptions &o = r.o;
  const StreamInfo &info = r.info;
  const bool isVideo = plan.kind == UnitKind::Video;
  // Pictures go out as the decoder made them, 4:2:0 (YV12), where it
  // offers that or takes it; --video-format asks for one format only.
  const CMediaType yv12 = VideoFrameType(MEDIASUBTYPE_YV12, info.width, info.height, VideoFrameTime(info));
  const std::string &path = isVideo ? o.video : !o.audio.empty() ? o.audio : r.spdif;
  if (!path.empty()) {
    std::unique_ptr<SinkOutput> output = isVideo            ? MakeY4mOutput(path, r.hints)
                                         : !o.audio.empty() ? MakeWavOutput(path)
                                                            : MakeRawOutput(path);
    CMediaType offer;
    if (isVideo && o.videoFormat != GUID_NULL)
      offer = VideoFrameType(o.videoFormat, info.width, info.height, VideoFrameTime(info));
    CSinkFilter *sink = AttachSink(graph, b->decoder, isVideo ? SinkKind::Video : SinkKind::Audio, std::move(output),
                                   path, SinkKind::Raw, isVideo ? "video" : "audio", log,
                                   offer.IsValid() ? &offer : nullptr, isVideo && !offer.IsValid() ? &yv12 : nullptr);
    if (sink) {
      b->sinks.push_back(sink);
      b->outputs.push_back(path);
    } else {
      std::fprintf(r.messages, "dvdgraph: no output of the %s decoder connects to the %s file\n", plan.what, plan.what);
      r.status = 1;
    }
  }
  if (r.playback) {
    const SinkKind kind = isVideo ? SinkKind::Video : SinkKind::Audio;
    CSinkFilter *sink =
        AttachSink(graph, b->decoder, kind, isVideo ? r.playback->VideoOutput(r.hints) : r.playback->AudioOutput(), "",
                   kind, isVideo ? "screen" : "speaker", log, nullptr, isVideo ? &yv12 : nullptr);
    if (sink) {
      b->sinks.push_back(sink);
      b->outputs.push_back(isVideo ? "the screen" : "the sound device");
    } else {
      std::fprintf(r.messages, "dvdgraph: the %s decoder's output cannot be played\n", plan.what);
    }
  }
}

// The graph: a branch (decoder and sinks) for each stream wanted that the
// stream has. A branch whose decoder takes no input is kept, without sinks,
// so that its pin is reported.
std::vector<Branch> BuildBranches(Run &r, IFilterGraph *graph, CPackSource *source, SampleLog *log,
                                  std::vector<DWORD> *libraryCookies) {
  const PlayOptions &o = r.o;
  const StreamInfo &info = r.info;
  Plan plans[2] = {
      {r.wantVideo && info.hasVideo, UnitKind::Video, "video", o.videoFilter, VideoRegistrations(info)},
      {r.wantAudio && info.hasAudio, UnitKind::Audio, "audio", o.audioFilter, AudioRegistrations(info)},
  };
  std::vector<Branch> branches;
  for (Plan &plan : plans) {
    if (!plan.want) continue;
    Branch b;
    b.kind = plan.kind;
    b.what = plan.what;
    b.decoder = CreateDecoder(plan.clsid, plan.regs, plan.what, r.messages, libraryCookies);
    if (!b.decoder) {
      r.status = 1;
      continue;
    }
    graph->AddFilter(b.decoder, platform::Utf8ToWide((std::string(plan.what) + " decoder").c_str()).c_str());
    if (!ConnectToFilter(graph, source->PinFor(plan.kind), b.decoder)) {
      if (plan.kind == UnitKind::Video && r.hints.chromaFormat != 1)
        std::fprintf(r.messages,
                     "dvdgraph: the video decoder takes none of the stream's media types: the video is %s "
                     "(it decodes 4:2:0)\n",
                     ChromaFormatName(r.hints.chromaFormat));
      else
        std::fprintf(r.messages, "dvdgraph: the %s decoder takes none of the stream's media types\n", plan.what);
      r.status = 1;
      branches.push_back(b);
      continue;
    }
    const bool isVideo = plan.kind == UnitKind::Video;
    if (isVideo) ConnectSubpictures(r, graph, source, b.decoder);
    if (!isVideo && !r.spdif.empty()) AskPassThrough(r, b.decoder);
    AttachSinks(r, graph, plan, log, &b);
    branches.push_back(b);
  }
  return branches;
}

// How the run ended, and the stream errors each decoder reported.
struct Outcome {
  std::map<std::string, StreamErrors> decoderErrors;  // by branch
  bool aborted = false, userStop = false;
};

// Runs the graph to its end (or the time limit) and stops it.
void RunToEnd(Run &r, IMediaControl *control, IMediaEvent *events, Outcome *out) {
  HRESULT hr = control->Run();
  if (FAILED(hr)) {
    std::fprintf(r.messages, "dvdgraph: the graph does not start (0x%08X)\n", unsigned(hr));
    r.status = 1;
  } else {
    LONG code = 0;
    LONG wait = r.o.timeout > 0 ? LONG(r.o.timeout * 1000) : -1;
    hr = events->WaitForCompletion(wait, &code);
    if (hr == E_ABORT) {
      std::fprintf(r.messages, "dvdgraph: the streams did not end within %g s\n", r.o.timeout);
      r.status = 1;
    } else if (code == EC_USERABORT) {
      out->userStop = true;  // a person watching ended the run: nothing failed
    } else if (code == EC_ERRORABORT) {
      out->aborted = true;  // the filter that stopped it says why when the events are sorted
      r.status = 1;
    } else if (code != EC_COMPLETE) {
      std::fprintf(r.messages, "dvdgraph: the graph stopped with event %ld\n", long(code));
      r.status = 1;
    }
  }
  control->Stop();
  if (r.playback && r.playback->StoppedByUser()) out->userStop = true;
}

// Reports what the filters said; a decoder's stream errors go with its branch.
void SortEvents(Run &r, CFilterGraph *graph, std::vector<Branch> &branches, Outcome *out) {
  LONG c;
  LONG_PTR p1, p2;
  IBaseFilter *sender = nullptr;
  long otherErrors = 0;
  while (graph->GetEventFrom(&c, &p1, &p2, &sender, 0) == S_OK) {
    Branch *from = nullptr;
    for (Branch &b : branches)
      if (b.decoder && b.decoder == sender) from = &b;
    if (c == EC_STREAM_ERROR_STILLPLAYING || c == EC_STREAM_ERROR_STOPPED) {
      if (from) {
        // A decoder that concealed the damage says how, in the second parameter.
        StreamErrors &e = out->decoderErrors[from->what];
        ++e.total;
        if (c == EC_STREAM_ERROR_STILLPLAYING && p2 != 0)
          ++e.concealed[long(p2)];
        else
          ++e.unconcealed;
      } else {
        ++otherErrors;
      }
    }
    bool fromSink = false;
    for (Branch &b : branches)
      for (CSinkFilter *sink : b.sinks) fromSink = fromSink || static_cast<IBaseFilter *>(sink) == sender;
    // A sink that stopped the run tells its reason with its summary.
    if (c == EC_ERRORABORT && !fromSink)
      std::fprintf(r.messages, "dvdgraph: %s aborted the stream (0x%08X)\n",
                   from ? (std::string("the ") + from->what + " decoder").c_str() : "a filter", unsigned(p1));
  }
  if (otherErrors) {
    std::fprintf(r.messages, "dvdgraph: %ld stream errors were reported\n", otherErrors);
    r.status = 1;
  }
}

// The summary of each branch: what its pin and its sinks did. Releases the
// sinks and the decoder.
void ReportBranches(Run &r, CPackSource *source, std::vector<Branch> &branches, Outcome &out, bool anySink) {
  FILE *messages = r.messages;
  // The pin is there for any DVD stream with video; whether it carried anything is known now.
  CPackPin *subpictures = source->PinFor(UnitKind::Subpicture);
  if (r.o.subpicture && r.wantVideo && subpictures && subpictures->IsConnected() && subpictures->m_delivered == 0)
    std::fprintf(messages, "dvdgraph: the stream has no sub-pictures\n");
  for (Branch &b : branches) {
    CPackPin *pin = source->PinFor(b.kind);
    if (pin && FAILED(pin->m_error.load())) {
      std::fprintf(messages, "dvdgraph: the %s decoder refused a sample (0x%08X)\n", b.what,
                   unsigned(pin->m_error.load()));
      r.status = 1;
    }
    const StreamErrors &errors = out.decoderErrors[b.what];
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
      if ((!s->Completed() && !out.userStop) || s->Rejected() || !e.empty()) r.status = 1;
      // Stopped by another output's failure or by the person watching, a
      // sink that got nothing is no fault of its decoder.
      if (anySink && s->Samples() == 0 && !out.aborted && !out.userStop) {
        std::fprintf(messages, "dvdgraph: %s: the %s decoder delivered nothing for %s\n", b.what, b.what, output);
        r.status = 1;
      } else if (errors.unconcealed) {
        std::fprintf(messages, "dvdgraph: %s: the %s decoder reported %ld stream errors; %s may be cut short\n", b.what,
                     b.what, errors.unconcealed, output);
        r.status = 1;
      }
      s->Release();
    }
    if (b.decoder) b.decoder->Release();
  }
}

// Builds the graph, runs it and reports each branch. False when the graph
// cannot be made.
bool PlayGraph(Run &r, SampleLog *log) {
  ComSession com;
  Ref<IFilterGraph> graph;
  if (FAILED(CFilterGraph::Create(&graph))) return false;
  auto *filterGraph = static_cast<CFilterGraph *>(static_cast<IFilterGraph *>(graph));
  CPackSource *source = CPackSource::Create(&r.stream, r.o.batch);
  graph->AddFilter(source, OLESTR("Pack Source"));
  std::vector<Branch> branches = BuildBranches(r, graph, source, log, &com.libraryCookies);
  Ref<IMediaControl> control;
  Ref<IMediaEvent> events;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
  graph->SetDefaultSyncSource();
  bool anySink = false;
  for (Branch &b : branches) anySink = anySink || !b.sinks.empty();
  if (r.playback) {
    bool picture = false, sound = false;
    for (Branch &b : branches)
      for (CSinkFilter *sink : b.sinks) (sink->Kind() == SinkKind::Audio ? sound : picture) = true;
    r.playback->Expect(picture, sound);
  }
  Outcome outcome;
  if (anySink) {
    RunToEnd(r, control, events, &outcome);
    SortEvents(r, filterGraph, branches, &outcome);
  }
  ReportBranches(r, source, branches, outcome, anySink);
  filterGraph->Clear();
  source->Release();
  return true;
}

}  // namespace

int RunPlayer(const PlayOptions &o, FILE *messages) {
  if (OutputIsInput(o, messages)) return 1;
  ProgramStream stream;
  std::string error;
  if (!stream.Open(o.input, &error)) {
    std::fprintf(messages, "dvdgraph: %s\n", error.c_str());
    return 1;
  }
  Run r(o, messages, stream);
  std::fprintf(messages, "dvdgraph: %s: %s\n", o.input.c_str(),
               r.info.dvd ? "DVD program stream" : "MPEG-1 system stream");
  if (!ChooseOutputs(r)) return 1;
  if (!r.wantVideo && !r.wantAudio) {
    if (!o.spdif.empty()) return r.status;  // the one output asked for cannot be made
    return ReadForDamage(r);
  }
  if (r.wantVideo && !r.info.hasVideo) {
    std::fprintf(messages, "dvdgraph: the stream has no video\n");
    r.status = 1;
  }
  if (r.wantAudio && !r.info.hasAudio) {
    std::fprintf(messages, "dvdgraph: the stream has no audio\n");
    r.status = 1;
  }
  if (r.wantVideo) r.hints = ReadVideoHints(&stream);

  // The log is closed and put in place after the graph has let go of it; a
  // run whose graph cannot be made leaves none.
  std::unique_ptr<OutputFile> logOutput;
  FILE *logFile = nullptr;
  if (!o.log.empty()) {
    logOutput = std::make_unique<OutputFile>(o.log.c_str(), OutputFile::kDashIsStdout | OutputFile::kNoSync);
    if (!(logFile = logOutput->Open())) {
      std::fprintf(messages, "dvdgraph: %s: %s\n", o.log.c_str(), std::strerror(errno));
      return 1;
    }
  }
  SampleLog log(logFile);
  if (r.playback && logFile)
    r.playback->OnShown([&log](REFERENCE_TIME stamp, uint64_t bytes) { log.Shown("screen", stamp, bytes); });
  if (!PlayGraph(r, &log)) return 1;
  if (logOutput && !logOutput->Finish(true)) {
    std::fprintf(messages, "dvdgraph: %s: write failed: %s\n", o.log.c_str(), std::strerror(errno));
    r.status = 1;
  }
  if (!stream.ReadError().empty()) {
    std::fprintf(messages, "dvdgraph: %s: %s; the rest of the stream was not played\n", o.input.c_str(),
                 stream.ReadError().c_str());
    r.status = 1;
  }
  if (ReportSkipped(o.input, stream.Skipped(), messages)) r.status = 1;
  return r.status;
}

}  // namespace host
