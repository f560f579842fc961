// The video decoder filter: "Video In" takes MPEG-1/2 video (elementary
// stream, MPEG-1 PES packets or DVD packs), the engine decodes it picture by
// picture, and "Video Out" delivers the pictures as uncompressed frames;
// "SubPicture In" takes the DVD sub-picture stream, which is composited into
// the pictures, and "Closed Caption Out" carries the line-21 bytes of the
// video's user data.
//
// The filter's state is in parts, each with the lock that guards it
// (video_state.h, which also gives the order of the locks).
#pragma once

#include <streams.h>

#include <atomic>
#include <mutex>

#include <ddraw.h>

#include "mpeg2_decoder.h"
#include "ovvideo.h"
#include "stream_state.h"
#include "video_state.h"

class CVideoDecoderFilter;
class CSubpicDecoder;
class CSubpicInputPin;

// Frame times by MPEG frame_rate_code 0..8, in 100 ns units.
extern const REFERENCE_TIME kFrameTimes[9];

// Reads a sequence header (from its start code 00 00 01 B3, with the
// extensions behind it) into info and, for aspect_ratio_information 2 or 3,
// the display aspect; the frame time follows a sequence extension's
// frame_rate_extension. False when the header is too short, lacks its marker
// bit or has a zero aspect or rate code.
bool ParseSequenceHeader(const BYTE *bytes, size_t length, StreamInfo *info, DWORD *aspect_x, DWORD *aspect_y);
// The chroma_format (1 4:2:0, 2 4:2:2, 3 4:4:4) of the first sequence
// extension in the bytes, 1 when they hold none.
DWORD SequenceChromaFormat(const BYTE *bytes, size_t length);

// The video payload of one input sample: a DVD pack (pack header without
// stuffing, then the video PES packet 0xE0 with an MPEG-2 header) when
// dvdPack, else an MPEG-1 PES packet. Null when the headers do not parse
// inside the sample.
const BYTE *ParsePesPacket(const BYTE *data, size_t size, bool dvdPack, size_t *payload);

// True when a picture, sequence header or sequence end start code begins in
// the data (extension bodies and GOP headers are stepped over).
bool FindPictureStart(const BYTE *data, size_t length);

// The bitmap header of a video type's format block (VIDEOINFOHEADER or
// VIDEOINFOHEADER2), or null when the block is not one or is too short.
BITMAPINFOHEADER *OutputHeader(const AM_MEDIA_TYPE *type);

// The pins share the filter's lock.
class CVideoFilterInputPin : public CBaseInputPin, public IKsPropertySet {
 public:
  CVideoFilterInputPin(LPCTSTR objectName, CVideoDecoderFilter *filter, HRESULT *phr, LPCWSTR name);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  // Whether a streaming call may go on: "Video Out" connected, running or
  // paused, no run-time error. Flushing is not tested.
  HRESULT CheckStreaming() override;
  STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
  bool RunTimeError() const { return m_bRunTimeError; }
  void SetRunTimeError() { m_bRunTimeError = TRUE; }

 protected:
  CVideoDecoderFilter *m_filter;
};

class CVideoInputPin : public CVideoFilterInputPin {
 public:
  CVideoInputPin(CVideoDecoderFilter *filter, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin *pReceivePin) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // The sub-picture property set, answered by "SubPicture In".
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD bytes) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceBytes, LPVOID data, DWORD bytes,
                   DWORD *returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD *support) override;
};

class CVideoOutputPin : public CBaseOutputPin {
 public:
  CVideoOutputPin(CVideoDecoderFilter *filter, HRESULT *phr);
  ~CVideoOutputPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin *pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;
  STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;
  // The current type's format block, for in-place updates on the streaming thread.
  CMediaType &Type() { return m_mt; }
  IMemAllocator *Allocator() const { return m_pAllocator; }

 private:
  CVideoDecoderFilter *m_filter;
  IUnknown *m_position = nullptr;  // the seeking pass-through, made on first use
};

class CCaptionOutputPin : public CBaseOutputPin {
 public:
  CCaptionOutputPin(CVideoDecoderFilter *filter, HRESULT *phr);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;

 private:
  CVideoDecoderFilter *m_filter;
};

// The fields the picture whose headers the engine read last is shown for:
// two, three with repeat_first_field; in a progressive sequence
// repeat_first_field shows the frame twice (four fields), three times with
// top_field_first (six).
DWORD PictureFields();

class CVideoDecoderFilter : public CBaseFilter,
                            public ISpecifyPropertyPages,
                            public IVideoDecoderControl,
                            public CVideoEngineOwner {
 public:
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
  CVideoDecoderFilter(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr);
  ~CVideoDecoderFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // Pins.
  int GetPinCount() override { return 4; }
  CBasePin *GetPin(int n) override;
  const AMOVIESETUP_FILTER *GetSetupData() override { return nullptr; }
  STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
  // Every pin calls these with its direction.
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin *pPin);
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  virtual HRESULT CompleteConnect(PIN_DIRECTION dir, IPin *pPin);

  // State changes.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID *pPages) override;

  // IVideoDecoderControl
  STDMETHODIMP SetPictureFlags(DWORD flags) override;
  STDMETHODIMP SetAutoDeinterlace(BOOL on) override;
  STDMETHODIMP GetAutoDeinterlace(BOOL *on) override;
  STDMETHODIMP SetSubpictureMarker(BOOL on) override;
  STDMETHODIMP GetSubpictureOffset(int *lines) override;
  STDMETHODIMP SetSubpictureOffset(int lines) override;
  STDMETHODIMP GetCurrentImage(DWORD *size, BITMAPINFOHEADER *image, BOOL now) override;
  STDMETHODIMP SetOutputQuality(DWORD level) override;
  STDMETHODIMP SetLumaOffset(signed char offset) override;
  STDMETHODIMP SetCbOffset(BYTE offset) override;
  STDMETHODIMP SetCrOffset(BYTE offset) override;
  STDMETHODIMP RepaintCurrentFrame() override;
  STDMETHODIMP GetMode(DWORD *mode) override;
  STDMETHODIMP SetMode(DWORD mode) override;
  STDMETHODIMP EnableSubpicture(BOOL on) override;
  STDMETHODIMP GetAspectRatio(int *x, int *y) override;
  STDMETHODIMP SetAspectRatio(int x, int y) override;
  STDMETHODIMP GetFramesDecoded(DWORD *mask) override;
  STDMETHODIMP SetFramesDecoded(DWORD mask) override;
  STDMETHODIMP GetDeinterlaceMode(DWORD *mode) override;
  STDMETHODIMP SetDeinterlaceMode(DWORD mode) override;

  // The engine's output buffer: the data of a new "Video Out" sample.
  BYTE *GetOutputBuffer() override;

  // ---- Input side ----
  HRESULT CheckInputType(const CMediaType *pmt);
  void SetInputKind(const CMediaType *pmt);
  HRESULT Receive(IMediaSample *sample);
  HRESULT ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed);
  HRESULT EndOfStream();
  void ResetStreamState();
  // Decodes what is buffered, then shows the last reference picture.
  void DrainInput();
  void ConsumeInput(const BYTE *position);
  HRESULT AppendSample(IMediaSample *sample);
  // The stamp of the sample in whose payload the picture starting at
  // `picture` (a position in the input buffer) begins; stamps of earlier
  // payloads are dropped.
  bool TakeTimestamp(const BYTE *picture, REFERENCE_TIME *start);
  void QueueTimestamp(IMediaSample *sample);
  int DecodeNextPicture();
  size_t Buffered() const { return m_input.Buffered(); }
  // The input buffer's first size; it grows for pictures that need more.
  static constexpr size_t kInputCapacity = 0x100000;
  // A bit read may look at up to 8 bytes past the last buffered byte.
  static constexpr size_t kInputSlack = 8;

  // ---- Output side ----
  HRESULT CheckOutputType(const CMediaType *in, const CMediaType *out);
  void SelectOutputFormat(const CMediaType *pmt);
  HRESULT GetOutputMediaType(int position, CMediaType *pmt);
  void UpdateOutputSize();
  void ApplyEnlargeMode();
  void ApplyAspectRatio();
  // The picture size the output type was made for.
  void SetOutputPictureSize(DWORD width, DWORD height) {
    m_output.output_picture_width = width;
    m_output.output_picture_height = height;
  }
  HRESULT AlterQuality(const Quality &q);
  // The held caption bytes, then the engine's, each as a sample of "Closed Caption Out".
  void DeliverCaptions();
  // Keeps the engine's caption bytes for the next picture delivered.
  void HoldCaptions();

  // ---- Control ----
  void ApplySettings();
  HRESULT RedisplayFrame();

  // ---- Sub-pictures ----
  // A unit has come whole: shown now when it is due on the picture shown.
  void OnSubpictureReady();
  // The start time of a picture being shown (its own stamp, else the end of
  // the picture before it).
  REFERENCE_TIME ShownPictureStart(DWORD shown) const;
  // The engine's converter: each picture first brings the sub-picture up to its time.
  class CSubpictureConverter : public IFrameConverter {
   public:
    explicit CSubpictureConverter(CVideoDecoderFilter *filter) : filter_(filter) {}
    void ConvertOutput(CMpeg2Decoder *decoder, BYTE *const planes[3], BYTE *output) override;

   private:
    CVideoDecoderFilter *filter_;
  };

  // Stream width and height (the engine updates them from a sequence extension).
  DWORD StreamWidth() const { return coded_width; }
  DWORD StreamHeight() const { return coded_height; }
  bool Mpeg2() const { return mpeg2_mode != 0; }
  CVideoInputPin *VideoIn() const { return m_videoIn; }
  CSubpicInputPin *SubpicIn() const { return m_subpicIn; }
  CVideoOutputPin *VideoOut() const { return m_videoOut; }
  CCaptionOutputPin *CaptionOut() const { return m_captionOut; }
  CCritSec *FilterLock() { return &m_filterLock; }
  CCritSec *ReceiveLock() { return &m_receiveLock; }
  CCritSec *SubpicLock() { return &m_subpicLock; }
  CCritSec *DecodeLock() { return &m_decodeLock; }
  FILTER_STATE State() const { return m_State; }
  // The parts of the filter's state (video_state.h).
  ControlSettings &Settings() { return m_settings; }
  OutputState &Output() { return m_output; }
  InputRing &Input() { return m_input; }
  TimeStamps &Times() { return m_times; }
  RateControl &Rate() { return m_rate; }
  StepCapture &StepAndCapture() { return m_stepCapture; }
  // The engines (made when streaming first starts) and the request handed to the video engine.
  CMpeg2Decoder *Engine() const { return m_engine; }
  CSubpicDecoder *SubpicDecoder() const { return m_subpic; }
  DecodeRequest &Request() { return m_request; }

 private:
  HRESULT StartStreaming();
  HRESULT StopStreaming();
  void ProbeDirectDraw();
  void ComputeRemainingSpan();
  void PictureSteps();
  void MeasureFrameRate(bool stamped, REFERENCE_TIME stamp);
  void RefuseStream();
  bool FollowPictureSize();
  void WaitForStep();
  HRESULT DeliverHeldSample();
  void DeleteTimestamps();
  const BYTE *SamplePayload(IMediaSample *sample, const BYTE *data, size_t *bytes);
  void CopyPayload(bool scanForPicture);
  size_t LargestPicture() const;
  size_t MakeRoom(size_t bytes);
  bool PictureEndMayBeBuffered();

  // The filter's state in its parts (video_state.h), each beside the lock
  // that guards it. The locks are taken in this order: m_filterLock,
  // m_receiveLock, m_decodeLock, then SubpictureLock (the sub-picture
  // state's own); m_subpicLock goes before m_decodeLock. Nothing takes the
  // filter lock while holding any of the others.
  CCritSec m_filterLock;
  ControlSettings m_settings;  // written under the filter lock, taken by ApplySettings
  OutputState m_output;        // the filter lock at connection, the decode lock at delivery
  CCritSec m_receiveLock;
  CCritSec m_decodeLock;
  InputRing m_input;          // the receive and decode locks
  TimeStamps m_times;         // the decode lock
  RateControl m_rate;         // the decode lock; what quality messages change is atomic
  StepCapture m_stepCapture;  // its own mutex for the capture request; the step fields atomic
  CCritSec m_subpicLock;
  // The engines and what the filter hands them, under the decode lock.
  CMpeg2Decoder *m_engine = nullptr;
  DecodeRequest m_request;
  CSubpicDecoder *m_subpic = nullptr;
  CSubpictureConverter m_subpicConverter{this};
  CCaptionOutputPin *m_captionOut = nullptr;
  CVideoInputPin *m_videoIn = nullptr;
  CSubpicInputPin *m_subpicIn = nullptr;
  CVideoOutputPin *m_videoOut = nullptr;
};

// The settings the constructor reads, under HKEY_LOCAL_MACHINE.
#define OVVIDEO_SETTINGS_KEY "Software\\Orvane\\DiscDeck"
