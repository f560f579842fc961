// Test-side helpers for the audio decoder filter: a graph of the kit's
// filters that feeds it samples from the test's own thread and captures what
// it delivers, writers of DVD packs and LPCM, and the reference decoder.
#pragma once

#include <filtergraph.h>
#include <streams.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio_filter.h"
#include "kit.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// DVD packs

struct Pes {
  int id = 0xBD;
  int sub = -1;   // private stream 1 substream, -1 for none
  Bytes payload;  // behind the PES header and the substream header
  bool hasPts = false;
  int64_t pts = 0;      // 90 kHz
  int lengthDelta = 0;  // added to the true PES_packet_length (a lying length)
  int headerExtra = 0;  // added to PES_header_data_length without bytes behind it
  bool mpeg1 = false;   // an MPEG-1 packet header instead of MPEG-2
  using LpcmHeader = std::array<uint8_t, 3>;
  LpcmHeader lpcmHeader{{0x00, 0x01, 0x80}};  // emphasis/frame, bits/rate/channels, dynamic range
};

// A 2048-byte pack: pack header, the packets in order, a padding packet to
// the end (or zero bytes when fewer than 6 remain). Packets that do not fit
// are cut at the pack's end.
Bytes Pack(const std::vector<Pes> &packets);
// The bytes of one PES packet.
Bytes PesBytes(const Pes &p);
// The LPCM header byte of bits/rate/channels.
uint8_t LpcmInfo(int bits, int rate, int channels);

// Splits an elementary stream into packs of one PES packet each with at most
// `chunk` payload bytes; a pack gets the PTS `pts(offset)` when that is >= 0.
std::vector<Bytes> Packetize(const Bytes &es, int id, int sub, size_t chunk, int64_t (*pts)(size_t) = nullptr,
                             const Pes::LpcmHeader &lpcmHeader = {{0x00, 0x01, 0x80}});

// DVD LPCM of `bits` (16, 20, 24): samples[frame][channel] as 24-bit values
// (16-bit streams keep the high 16 bits).
Bytes LpcmEncode(const std::vector<std::vector<int32_t>> &samples, int bits);

// ---------------------------------------------------------------------------
// Streams and the reference decoder

bool HaveFfmpeg();
// Runs a shell command: 0 when it exits with 0; what it wrote in *out.
int Shell(const std::string &command, std::string *out = nullptr);
Bytes ReadFile(const std::string &path);
void WriteFile(const std::string &path, const Bytes &data);
// 16-bit samples of little-endian PCM bytes.
std::vector<int16_t> Samples16(const Bytes &pcm, size_t skip = 0);
// Signal-to-noise ratio in dB of `got` against `want` over their common length.
double SnrDb(const std::vector<int16_t> &got, const std::vector<int16_t> &want);
int MaxDifference(const std::vector<int16_t> &got, const std::vector<int16_t> &want);

// ---------------------------------------------------------------------------
// The graph: a feeding source, the filter, a capturing sink

struct Delivered {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, sync = false, discontinuity = false;
  bool typeChanged = false;
  WAVEFORMATEX format{};          // the sample's new format when typeChanged
  size_t offset = 0, length = 0;  // within the captured bytes
};

class Harness {
 public:
  // The filter is created in process; inputType is what the feed offers.
  explicit Harness(const CMediaType &inputType);
  ~Harness();
  Harness(const Harness &) = delete;
  Harness &operator=(const Harness &) = delete;

  CAudioDecoderFilter *filter = nullptr;
  IFilterGraph *graph = nullptr;

  // Connects feed -> filter -> capture (false when a connection fails).
  bool Connect();
  bool ConnectInput();
  HRESULT Run();
  HRESULT Pause();
  HRESULT Stop();

  using SampleSpec = testkit::SampleSpec;
  HRESULT Send(const SampleSpec &s);                                               // Receive
  HRESULT SendBatch(const std::vector<SampleSpec> &s, LONG *processed = nullptr);  // ReceiveMultiple
  HRESULT SendPacks(const std::vector<Bytes> &packs, int batch);                   // in batches (1: Receive)
  HRESULT SendSamples(const std::vector<SampleSpec> &samples, int batch);
  HRESULT EndOfStream();
  HRESULT Flush();  // BeginFlush and EndFlush on the filter's input

  // What reached the capture.
  Bytes Output();
  std::vector<Delivered> Samples();
  int EndOfStreams();
  void ClearCapture();
  // The filter's events so far (taken from the graph): their codes, or the
  // whole events.
  std::vector<LONG> Events();
  using Event = testkit::Event;
  std::vector<Event> FullEvents();
  IAudioDecoderSettings *Settings() { return filter; }
  IPin *FilterInput();
  IPin *FilterOutput();

  // The capture keeps the samples it receives (so that the filter's output
  // buffers run out) until released.
  void KeepSamples(bool keep);
  int KeptSamples();
  void ReleaseKept();

 private:
  testkit::CTestSource *feed_ = nullptr;   // fed by the test
  testkit::CTestSink *capture_ = nullptr;  // takes PCM only
};

CMediaType PackType(const GUID &sub = GUID_NULL, int channels = 2, int rate = 48000, int bits = 16);
CMediaType ElementaryMpegType(const GUID &major, const GUID &sub, int channels, int rate, int layer = 2);

// The build's bin folder, where the programs are.
using testkit::BinDir;

}  // namespace audiotest
