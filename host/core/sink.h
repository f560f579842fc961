// Sinks at the end of the graph: a renderer filter with one input pin that
// hands what arrives to an output (a YUV4MPEG2, WAV or raw file, or a live
// window and sound device) and reports EC_COMPLETE at the end of stream.
#pragma once

#include <streams.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "video_hints.h"

namespace host {

enum class SinkKind { Video, Audio, Raw };

// A picture as three planes of 8-bit Y, Cb and Cr (BT.601 ranges): luma of
// width x height, chroma as the source format samples it (4:2:0 at half the
// width and height, 4:2:2 at half the width, both rounded up; 4:4:4 whole).
// The planes point into the sample when its layout is planar already, else
// into `store`, which a caller that keeps the picture reuses from one
// sample to the next.
struct Picture {
  enum class Chroma { C420, C422, C444 };
  Picture() = default;
  Picture(const Picture &) = delete;  // the planes may point into `store`
  Picture &operator=(const Picture &) = delete;

  int width = 0, height = 0;
  Chroma chroma = Chroma::C444;                           // of the source format
  const uint8_t *plane[3] = {nullptr, nullptr, nullptr};  // Y, Cb, Cr
  size_t stride[3] = {0, 0, 0};
  REFERENCE_TIME start = 0;
  bool timed = false;
  REFERENCE_TIME frameTime = 0;  // from the media type, 0 when unknown
  std::vector<uint8_t> store;
  std::vector<uint8_t> wide;  // a row of RGB widened to 32 bits, while converting

  int PlaneWidth(int p) const { return p == 0 || chroma == Chroma::C444 ? width : (width + 1) / 2; }
  int PlaneHeight(int p) const { return p == 0 || chroma != Chroma::C420 ? height : (height + 1) / 2; }
  // The sample of plane p that covers pixel (x, y).
  uint8_t At(int p, int x, int y) const {
    if (p > 0 && chroma != Chroma::C444) {
      x >>= 1;
      if (chroma == Chroma::C420) y >>= 1;
    }
    return plane[p][size_t(y) * stride[p] + size_t(x)];
  }
  // Points the planes into `store`, sized for the width, height and chroma
  // (the bytes are not set); Own(p) is then plane p to write.
  void OwnPlanes();
  uint8_t *Own(int p) { return const_cast<uint8_t *>(plane[p]); }
};

class SinkOutput {
 public:
  virtual ~SinkOutput() = default;
  virtual bool Picture(const host::Picture &) { return true; }
  virtual bool Audio(const WAVEFORMATEX &, const BYTE *, size_t, REFERENCE_TIME, bool) { return true; }
  virtual bool Raw(const BYTE *, size_t) { return true; }
  virtual void Run(REFERENCE_TIME) {}  // the graph starts running with this clock time as zero
  virtual bool End() { return true; }  // end of stream: finish the file
  std::string error;                   // the first failure
  bool stopped = false;                // the person watching ended the run: not a failure
};

// Files, written under a temporary name and put in place once the stream
// has ended and everything reached them ("-" is standard output).
// The YUV4MPEG2 header takes the frame rate from the media type and the
// sample aspect, field order and chroma siting from the stream's hints.
std::unique_ptr<SinkOutput> MakeY4mOutput(const std::string &path, const VideoHints &hints = VideoHints());
std::unique_ptr<SinkOutput> MakeWavOutput(const std::string &path);
std::unique_ptr<SinkOutput> MakeRawOutput(const std::string &path);

// One line per sample into a file shared by several sinks.
class SampleLog {
 public:
  explicit SampleLog(FILE *file) : file_(file) {}
  void Write(const char *label, long index, IMediaSample *sample);
  // A picture shown by a live output: "shown LABEL START sound=BYTES", with
  // the bytes the sound device had taken then.
  void Shown(const char *label, REFERENCE_TIME start, uint64_t soundBytes);

 private:
  std::mutex mu_;
  FILE *file_;
};

// An uncompressed frame type with a VIDEOINFOHEADER (YV12, YUY2 or RGB) of
// the given size; the subtype is refused (GUID_NULL major type) when unknown.
CMediaType VideoFrameType(const GUID &subtype, int width, int height, REFERENCE_TIME frameTime);

// Turns a video sample in the given type into a picture, whose planes may
// point into `data`; false (with the reason) when the type or the sample's
// size does not add up.
bool ConvertPicture(const CMediaType &type, const BYTE *data, size_t size, Picture *out, std::string *why);

class CSinkFilter;

class CSinkPin : public CBaseInputPin {
 public:
  CSinkPin(CSinkFilter *sink, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  CSinkFilter *m_sink;
};

class CSinkFilter : public CBaseFilter {
 public:
  static CSinkFilter *Create(SinkKind kind, std::unique_ptr<SinkOutput> output, const char *label, SampleLog *log);
  ~CSinkFilter() override;
  int GetPinCount() override { return 1; }
  CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  SinkKind Kind() const { return m_kind; }
  // A video sink that takes this type's subtype only, and offers the type
  // when the upstream pin proposes none it takes (a renderer of one format).
  void OfferOnly(const CMediaType &type) { m_offer = type; }
  long Samples() const { return m_samples; }
  long Rejected() const { return m_rejected; }
  bool Completed() const { return m_completed; }
  // The output's first failure, or the reason of the first rejected sample.
  std::string Error();

 private:
  friend class CSinkPin;
  CSinkFilter(SinkKind kind, std::unique_ptr<SinkOutput> output, const char *label, SampleLog *log);
  CCritSec m_lock;
  CCritSec m_receiveLock;
  CSinkPin *m_pin;
  SinkKind m_kind;
  std::unique_ptr<SinkOutput> m_output;
  std::string m_label;
  SampleLog *m_log;
  CMediaType m_type;   // the current type (a sample may bring a new one)
  CMediaType m_offer;  // GUID_NULL major type: any known format
  Picture m_picture;   // of the sample being received (its planes are reused)
  std::atomic<long> m_samples{0}, m_rejected{0};
  std::atomic<bool> m_completed{false};
  std::string m_why;
};

}  // namespace host
