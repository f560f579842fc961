/*
 * Builds DVD audio packs byte by byte, pushes them through the decoder filter and collects the PCM
 * for comparison. Packetize cuts an elementary stream into Pes records, PesBytes lays one out and
 * Pack fills it up to 2048 bytes. Harness owns the graph and its filters: a test connects, runs
 * and sends, and the delivered bytes come back through Output, with Samples describing each piece.
 * Shell and the comparison helpers serve tests that check against an ffmpeg decode.
 */
#include "harness.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "ffmpeg_oracle.h"

namespace audiotest {

// ---------------------------------------------------------------------------
// Packs

namespace {

// Spreads the 33-bit PTS over five bytes as 3, 15 and 15 bits, each group closed by a marker bit
// of 1. With marker 2, pts 90000 gives 21 00 05 BF 21 in hex.
void PutPts(Bytes &out, int64_t pts, int marker) {
  out.push_back(uint8_t(marker << 4 | ((pts >> 29) & 0x0E) | 1));
  out.push_back(uint8_t(pts >> 22));
  out.push_back(uint8_t(((pts >> 14) & 0xFE) | 1));
  out.push_back(uint8_t(pts >> 7));
  out.push_back(uint8_t(((pts << 1) & 0xFE) | 1));
}

}  // namespace

// Sizes other than 20 and 24 are coded as 16 bits, and rates other than 96000 as 48 kHz. 24 bits,
// 96000 and 2 channels give 0x80 | 0x10 | 1 = 0x91.
uint8_t LpcmInfo(int bits, int rate, int channels) {
  int q = bits == 24 ? 2 : bits == 20 ? 1 : 0;
  int f = rate == 96000 ? 1 : 0;
  return uint8_t(q << 6 | f << 4 | ((channels - 1) & 7));
}

Bytes PesBytes(const Pes &p) {
  Bytes body;
  if (p.mpeg1) {
    if (p.hasPts)
      PutPts(body, p.pts, 2);
    else
      body.push_back(0x0F);
  } else {
    Bytes opt;
    if (p.hasPts) PutPts(opt, p.pts, 2);
    body.push_back(0x81);
    body.push_back(p.hasPts ? 0x80 : 0x00);
    // A nonzero headerExtra makes the header claim more bytes than the 5 (with PTS) or 0 written
    // here, so a parser skips into what follows.
    body.push_back(uint8_t(opt.size() + size_t(p.headerExtra)));
    body.insert(body.end(), opt.begin(), opt.end());
  }
  if (p.sub >= 0) {
    body.push_back(uint8_t(p.sub));
    // Only substreams 0x80-0x87 (AC-3) and 0xA0-0xA7 (LPCM) get the three bytes behind the id;
    // others get the id alone.
    if ((p.sub & 0xF8) == 0x80 || (p.sub & 0xF8) == 0xA0) {
      body.push_back(1);  // frames
      body.push_back(0);  // first access unit pointer
      // The pointer counts from the byte after itself, starting at 1. LPCM needs 4 to step over
      // its three header bytes to the payload.
      body.push_back((p.sub & 0xF8) == 0xA0 ? 4 : 1);
    }
    if ((p.sub & 0xF8) == 0xA0) body.insert(body.end(), p.lpcmHeader.begin(), p.lpcmHeader.end());
  }
  body.insert(body.end(), p.payload.begin(), p.payload.end());
  // The length counts everything behind the length field itself. lengthDelta changes only the
  // field, never the bytes written.
  const int length = int(body.size()) + p.lengthDelta;
  Bytes out = {0, 0, 1, uint8_t(p.id), uint8_t((length >> 8) & 0xFF), uint8_t(length & 0xFF)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Pack(const std::vector<Pes> &packets) {
  // The low three bits of the last byte are the stuffing count. They are 0, so the first packet
  // starts at offset 14.
  Bytes out = {0, 0, 1, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
  for (const Pes &p : packets) {
    Bytes b = PesBytes(p);
    out.insert(out.end(), b.begin(), b.end());
  }
  // Cutting comes first, because the subtraction below is unsigned and would wrap for a longer
  // pack.
  if (out.size() > 2048) out.resize(2048);
  const size_t rest = 2048 - out.size();
  // A padding packet needs 6 bytes for its own header. After a 1000-byte packet, 2048 - 1014 =
  // 1034 bytes remain and the length field says 1028.
  if (rest >= 6) {
    const size_t n = rest - 6;
    Bytes pad = {0, 0, 1, 0xBE, uint8_t(n >> 8), uint8_t(n & 0xFF)};
    pad.resize(rest, 0xFF);
    out.insert(out.end(), pad.begin(), pad.end());
  }
  // Changes something only when 1 to 5 bytes were left, too few for a padding packet.
  out.resize(2048, 0);
  return out;
}

std::vector<Bytes> Packetize(const Bytes &es, int id, int sub, size_t chunk, int64_t (*pts)(size_t),
                             const Pes::LpcmHeader &lpcmHeader) {
  std::vector<Bytes> packs;
  // chunk is the step, so it must be above 0. It must also leave room for the headers, or Pack
  // cuts the payload: LPCM with a PTS has 2048 - 35 = 2013 bytes.
  for (size_t o = 0; o < es.size(); o += chunk) {
    Pes p;
    p.id = id;
    p.sub = sub;
    p.lpcmHeader = lpcmHeader;
    p.payload.assign(es.begin() + long(o), es.begin() + long(std::min(es.size(), o + chunk)));
    if (pts) {
      // The callback gets the offset of the chunk's first byte in the stream; a negative result
      // leaves this packet without a PTS.
      int64_t t = pts(o);
      if (t >= 0) p.hasPts = true, p.pts = t;
    }
    packs.push_back(Pack({p}));
  }
  return packs;
}

Bytes LpcmEncode(const std::vector<std::vector<int32_t>> &samples, int bits) {
  Bytes out;
  if (samples.empty()) return out;
  const size_t ch = samples[0].size();
  auto high = [](int32_t v) { return uint16_t((v >> 8) & 0xFFFF); };
  if (bits == 16) {
    for (const auto &frame : samples)
      for (int32_t v : frame) out.push_back(uint8_t(high(v) >> 8)), out.push_back(uint8_t(high(v)));
    return out;
  }
  // 20 and 24-bit samples are coded in pairs of frames, so an odd last frame is dropped; the
  // 16-bit branch above keeps it.
  for (size_t f = 0; f + 1 < samples.size(); f += 2) {
    std::vector<int32_t> group(samples[f]);
    group.insert(group.end(), samples[f + 1].begin(), samples[f + 1].end());
    // Each run of up to four samples stores all its high words first, then the low bits. Two
    // stereo frames of 24 bits take 8 + 4 = 12 bytes, of 20 bits 8 + 2 = 10.
    for (size_t run = 0; run < group.size(); run += 4) {
      const size_t n = std::min<size_t>(4, group.size() - run);
      for (size_t i = 0; i < n; ++i) {
        uint16_t h = high(group[run + i]);
        out.push_back(uint8_t(h >> 8)), out.push_back(uint8_t(h));
      }
      if (bits == 24) {
        for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(group[run + i] & 0xFF));
      } else {
        for (size_t i = 0; i < n; i += 2) {
          // Bits 4 to 7 of two samples share a byte: 0x123456 contributes 0x1234 above and the
          // nibble 5 here.
          int a = (group[run + i] >> 4) & 0xF, b = i + 1 < n ? (group[run + i + 1] >> 4) & 0xF : 0;
          out.push_back(uint8_t(a << 4 | b));
        }
      }
    }
  }
  (void)ch;
  return out;
}

// ---------------------------------------------------------------------------
// Files and the reference

int Shell(const std::string &command, std::string *out) {
  std::string text;
  const bool ok = RunCommand(command, &text);
  if (out) *out = text;
  // Failure is reported as 1, whatever the command's own exit code was.
  return ok ? 0 : 1;
}

bool HaveFfmpeg() { return Shell("command -v ffmpeg && command -v ffprobe") == 0; }

// A file that cannot be opened gives empty bytes, just like an empty file, so callers check the
// size.
Bytes ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string &path, const Bytes &data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::vector<int16_t> Samples16(const Bytes &pcm, size_t skip) {
  std::vector<int16_t> s;
  // An odd last byte is ignored. Callers pass skip = 44 to step over a WAV header.
  for (size_t i = skip; i + 1 < pcm.size(); i += 2) s.push_back(int16_t(pcm[i] | pcm[i + 1] << 8));
  return s;
}

double SnrDb(const std::vector<int16_t> &got, const std::vector<int16_t> &want) {
  const size_t n = std::min(got.size(), want.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    signal += double(want[i]) * want[i];
    noise += double(got[i] - want[i]) * (got[i] - want[i]);
  }
  // Avoids a division by zero; identical or empty input counts as 200 dB. An error of 1 on samples
  // of 1000 gives 60 dB. Differing lengths go unnoticed, so callers compare sizes first.
  if (noise == 0) return 200;
  return 10 * std::log10(signal / noise);
}

int MaxDifference(const std::vector<int16_t> &got, const std::vector<int16_t> &want) {
  const size_t n = std::min(got.size(), want.size());
  int m = 0;
  for (size_t i = 0; i < n; ++i) m = std::max(m, std::abs(int(got[i]) - int(want[i])));
  return m;
}

// ---------------------------------------------------------------------------

Harness::Harness(const CMediaType &inputType) {
  HRESULT hr = S_OK;
  filter = static_cast<CAudioDecoderFilter *>(CAudioDecoderFilter::CreateInstance(nullptr, &hr));
  // This reference is the harness's own, given back by the last Release in the destructor.
  filter->AddRef();
  feed_ = testkit::CTestSource::Fed(inputType, 160 * 1024, 72);
  capture_ = testkit::CTestSink::Create();
  capture_->m_accept = [](const CMediaType &mt) {
    return mt.majortype == MEDIATYPE_Audio && mt.subtype == MEDIASUBTYPE_PCM && mt.formattype == FORMAT_WaveFormatEx &&
           mt.cbFormat >= sizeof(WAVEFORMATEX);
  };
  // A capture, not a renderer: the end of stream is only counted.
  capture_->m_completeOnEos = false;
  capture_->m_eosOnlyWhileStreaming = false;
  CFilterGraph::Create(&graph);
  graph->AddFilter(feed_, OLESTR("feed"));
  graph->AddFilter(filter, OLESTR("audio decoder"));
  graph->AddFilter(capture_, OLESTR("capture"));
}

// Stop comes first because it asks the graph for its control interface, so the graph must still
// exist.
Harness::~Harness() {
  Stop();
  ReleaseKept();
  static_cast<CFilterGraph *>(graph)->Clear();
  graph->Release();
  capture_->Release();
  feed_->Release();
  filter->Release();
}

// The pin pointers are borrowed: callers here use them without releasing them.
IPin *Harness::FilterInput() { return filter->GetPin(0); }
IPin *Harness::FilterOutput() { return filter->GetPin(1); }

bool Harness::ConnectInput() { return SUCCEEDED(graph->ConnectDirect(feed_->m_pin, FilterInput(), nullptr)); }

bool Harness::Connect() {
  return ConnectInput() && SUCCEEDED(graph->ConnectDirect(FilterOutput(), capture_->m_pin, nullptr));
}

namespace {
// QueryInterface adds a reference, so each caller releases the result after its one call.
IMediaControl *Control(IFilterGraph *g) {
  IMediaControl *c = nullptr;
  g->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&c));
  return c;
}
}  // namespace

HRESULT Harness::Run() {
  IMediaControl *c = Control(graph);
  HRESULT hr = c->Run();
  c->Release();
  return hr;
}
HRESULT Harness::Pause() {
  IMediaControl *c = Control(graph);
  HRESULT hr = c->Pause();
  c->Release();
  return hr;
}
HRESULT Harness::Stop() {
  IMediaControl *c = Control(graph);
  HRESULT hr = c->Stop();
  c->Release();
  return hr;
}

// Runs on the calling thread, which can block here while the filter waits for an output buffer, as
// when KeepSamples is on.
HRESULT Harness::Send(const SampleSpec &s) { return feed_->Push(s); }

HRESULT Harness::SendBatch(const std::vector<SampleSpec> &specs, LONG *processed) {
  return feed_->PushBatch(specs, processed);
}

HRESULT Harness::SendPacks(const std::vector<Bytes> &packs, int batch) {
  std::vector<SampleSpec> samples(packs.size());
  for (size_t i = 0; i < packs.size(); ++i) samples[i].data = packs[i];
  return SendSamples(samples, batch);
}

// Stops at the first failing result and returns it; success codes such as S_FALSE do not stop the
// loop. 20 samples with batch 8 go out as 8, 8 and 4.
HRESULT Harness::SendSamples(const std::vector<SampleSpec> &samples, int batch) {
  std::vector<SampleSpec> pending;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < samples.size() && SUCCEEDED(hr); ++i) {
    if (batch <= 1) {
      hr = Send(samples[i]);
      continue;
    }
    pending.push_back(samples[i]);
    if (int(pending.size()) == batch || i + 1 == samples.size()) {
      hr = SendBatch(pending);
      pending.clear();
    }
  }
  return hr;
}

// Calls the filter's pin directly, as Flush does, without going through the feed.
HRESULT Harness::EndOfStream() { return FilterInput()->EndOfStream(); }

HRESULT Harness::Flush() {
  HRESULT hr = FilterInput()->BeginFlush();
  if (FAILED(hr)) return hr;
  return FilterInput()->EndFlush();
}

Bytes Harness::Output() {
  Bytes all;
  for (const testkit::Record &r : capture_->Records()) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

std::vector<Delivered> Harness::Samples() {
  std::vector<Delivered> out;
  size_t offset = 0;
  for (const testkit::Record &r : capture_->Records()) {
    Delivered d;
    d.start = r.start, d.stop = r.stop;
    d.timed = r.timed, d.sync = r.sync, d.discontinuity = r.discontinuity;
    d.typeChanged = r.typeChanged;
    d.format = r.format;
    d.offset = offset;
    // A negative length counts as 0. Lengths 100 and 50 get the offsets 0 and 100, which index
    // into the bytes Output returns.
    d.length = size_t(r.length > 0 ? r.length : 0);
    offset += d.length;
    out.push_back(d);
  }
  return out;
}

int Harness::EndOfStreams() { return capture_->m_eos; }

void Harness::ClearCapture() { capture_->Clear(); }

void Harness::KeepSamples(bool keep) {
  capture_->m_keep = keep ? testkit::CTestSink::Keep::All : testkit::CTestSink::Keep::None;
}

int Harness::KeptSamples() { return capture_->KeptSamples(); }

void Harness::ReleaseKept() { capture_->ReleaseKept(); }

// Takes the events through FullEvents, so a test that needs more than the codes should call that
// instead.
std::vector<LONG> Harness::Events() { return testkit::Codes(FullEvents()); }

std::vector<Harness::Event> Harness::FullEvents() { return testkit::TakeEvents(graph); }

CMediaType PackType(const GUID &sub, int channels, int rate, int bits) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_DVD_ENCRYPTED_PACK);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetSampleSize(2048);
  WAVEFORMATEX *w = reinterpret_cast<WAVEFORMATEX *>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  w->wFormatTag = sub == MEDIASUBTYPE_DVD_LPCM_AUDIO ? WAVE_FORMAT_PCM : 0;
  w->nChannels = WORD(channels);
  w->nSamplesPerSec = DWORD(rate);
  w->wBitsPerSample = WORD(bits);
  // Must be set before the byte rate below, which uses it: 2 channels of 16 bits give 4, and 48000
  // * 4 = 192000.
  w->nBlockAlign = WORD(channels * bits / 8);
  w->nAvgBytesPerSec = DWORD(rate) * w->nBlockAlign;
  return mt;
}

CMediaType ElementaryMpegType(const GUID &major, const GUID &sub, int channels, int rate, int layer) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  MPEG1WAVEFORMAT *w = reinterpret_cast<MPEG1WAVEFORMAT *>(mt.AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
  w->wfx.wFormatTag = WAVE_FORMAT_MPEG;
  w->wfx.nChannels = WORD(channels);
  w->wfx.nSamplesPerSec = DWORD(rate);
  // cbSize counts only the bytes behind the WAVEFORMATEX part.
  w->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  // Layers other than 1 and 3 are described as Layer II.
  w->fwHeadLayer = WORD(layer == 1 ? ACM_MPEG_LAYER1 : layer == 3 ? ACM_MPEG_LAYER3 : ACM_MPEG_LAYER2);
  return mt;
}

}  // namespace audiotest
