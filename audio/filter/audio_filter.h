// The DVD audio decoder filter: pins "Audio In" and "Audio Out", the input
// road from DVD packs (or elementary audio) through the 64 KB input buffer
// to the AC-3 engine, the MPEG audio decoder or the LPCM conversion, and the
// delivery of time-stamped 16-bit PCM.
//
// Locks: the filter lock (state changes, connection, flush entry, the
// settings interface) is always taken before the receive lock (streaming:
// Receive, ReceiveMultiple, end of stream, the end of a flush). A change of
// stream type found while streaming restarts the engines under both, taken
// in that order.
#pragma once

#include <streams.h>

#include <atomic>

#include "audio_decoder_owner.h"
#include "audio_decoder_settings.h"
#include "audio_pack.h"
#include "audio_pcm.h"

class CAc3Decoder;
class CMpegAudioDecoder;
class CAudioDecoderFilter;

constexpr DWORD kAudioInputBufferBytes = 65536;
constexpr LONG kAudioPackBytes = 2048;
// One output sample holds eight AC-3 frames of stereo PCM, whatever the
// stream type, so that a change of stream type always finds room.
constexpr LONG kAudioOutputSampleBytes = 8 * 6144;
constexpr LONG kAudioOutputBuffers = 8;

class CAudioInputPin : public CBaseInputPin {
 public:
  CAudioInputPin(CAudioDecoderFilter *filter, CCritSec *lock, HRESULT *phr);

  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin *pReceivePin) override;
  HRESULT CheckStreaming() override;

  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
  STDMETHODIMP QueryId(LPWSTR *Id) override;

 private:
  CAudioDecoderFilter *m_filter;
};

class CAudioOutputPin : public CBaseOutputPin {
 public:
  CAudioOutputPin(CAudioDecoderFilter *filter, CCritSec *lock, HRESULT *phr);
  ~CAudioOutputPin() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckConnect(IPin *pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin *pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;
  HRESULT InitAllocator(IMemAllocator **ppAlloc) override;
  STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;

 private:
  CAudioDecoderFilter *m_filter;
  IUnknown *m_pPosition = nullptr;  // the position pass-through, made at the first request
};

class CAudioDecoderFilter : public CBaseFilter, public ISpecifyPropertyPages, public IAudioDecoderSettings {
 public:
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
  ~CAudioDecoderFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // Pins: both made at the first request.
  int GetPinCount() override { return 2; }
  CBasePin *GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;

  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID *pPages) override;

  // IAudioDecoderSettings
  STDMETHODIMP GetMute(DWORD *pMute) override;
  STDMETHODIMP SetMute(DWORD mute) override;
  STDMETHODIMP GetMode(DWORD *pMode) override;
  STDMETHODIMP SetMode(DWORD mode) override;

  // Connection hooks of the pins.
  HRESULT CheckConnect(PIN_DIRECTION dir, IPin *pPin);
  HRESULT BreakConnect(PIN_DIRECTION dir);
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin *pPin);
  HRESULT AlterQuality(Quality q);

  // Media types.
  HRESULT CheckInputType(const CMediaType *in);
  HRESULT CheckTransform(const CMediaType *in, const CMediaType *out);
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType *pmt);
  HRESULT GetMediaType(int iPosition, CMediaType *pmt);
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps);

  // Streaming, called by the input pin under the receive lock.
  HRESULT Receive(IMediaSample *pSample);
  HRESULT ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed);
  HRESULT EndOfStream();
  HRESULT BeginFlush();
  HRESULT EndFlush();
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CCritSec *FilterLock() { return &m_filterLock; }
  CCritSec *ReceiveLock() { return &m_receiveLock; }
  CAudioInputPin *InputPin() const { return m_input; }
  CAudioOutputPin *OutputPin() const { return m_output; }

  // What the filter reads from the registry, after the checks.
  struct Settings {
    DWORD freqDivider, channels, quality, quarterInt, bits, dualMono;
  };
  const Settings &RegistrySettings() const { return m_settings; }
  // The stream type (0 AC-3, 1 MPEG audio, 2 LPCM).
  DWORD StreamType() const { return m_reportedType.load(); }
  // Bytes waiting in the input buffer.
  DWORD BufferedBytes() const { return DWORD(m_end - m_read); }
  // Whether the engine of a stream type (AC-3 or MPEG audio) exists now.
  bool HasEngine(DWORD streamType) const {
    return streamType == kAudioStreamAc3 ? m_ac3 != nullptr : streamType == kAudioStreamMpeg && m_mpeg != nullptr;
  }

 private:
  enum class DecodeGoal {
    kWholeFrame,  // decode every frame that is whole with a byte behind it
    kBatch,       // the same, while four frames' worth is buffered
    kDrain,       // end of stream: every whole frame, up to the last byte
  };
  struct FrameResult {
    DWORD bytes = 0;     // written to the output sample
    DWORD samples = 0;   // input sample frames it stands for
    int status = 0;      // the engine's result (non-zero: a caught fault)
    LONG concealed = 0;  // OVAUDIO_STREAM_ERROR_* when the frame played as silence for damage
  };

  CAudioDecoderFilter(LPUNKNOWN pUnk, HRESULT *phr);
  void ReadSettings();
  bool MakePins();

  // Format state.
  void KeepInputFormat(const CMediaType *in);
  void SetStreamType(DWORD type);
  void SetOutputFormat(const WAVEFORMATEX &head);
  void UpdateStreamFormat();
  DWORD DividerFor(DWORD streamType, DWORD sourceRate) const;
  HRESULT BuildOutputType(DWORD channels, DWORD rate, CMediaType *pmt) const;
  HRESULT OutputTypeFor(const WAVEFORMATEX &source, DWORD streamType, CMediaType *pmt) const;
  DWORD OutputChannels() const { return m_outputHead.nChannels == 1 ? 1 : 2; }
  HRESULT ChangeOutputRate(IMediaSample *sample, DWORD newRate);

  // Engines.
  HRESULT CreateDecoders();
  HRESULT StartStreaming();
  HRESULT StopStreaming();
  HRESULT RestartForStreamType(DWORD type);
  void ApplyModeToEngine();

  // The input road.
  void ResetDecoding();
  void OnDiscontinuity() { ResetDecoding(); }
  void StampInputTime(IMediaSample *sample);
  void AppendInput(const BYTE **source, DWORD *remaining);
  bool FindFrameSync();
  const BYTE *ParsePack(const BYTE *data, DWORD *length, DWORD *streamType);
  enum class Take { kPayload, kDropped, kEnd };
  Take TakePayload(IMediaSample *sample, bool lastPackOfLongSample, const BYTE **payload, DWORD *length, HRESULT *hr);
  bool EngineReady() const;
  bool FrameReady(DecodeGoal goal, AudioFrameHeader *h);
  // Right where the last frame ended, a sync word whose header is refused or
  // names another rate, or no sync word at all, while a frame at the old
  // rate begins where a frame like the last one would end (or one or two
  // such damaged frames later), is a damaged frame: it takes the last
  // frame's rate (h), so that the engine gives its silence in its place.
  enum class Damage { kNone, kDamaged, kWait };
  Damage CheckDamagedFrame(DecodeGoal goal, AudioFrameHeader *h);
  DWORD RoomForFrame() const;
  FrameResult DecodeFrame(BYTE *out, const AudioFrameHeader &h, DecodeGoal goal);
  FrameResult ConvertLpcm(BYTE *out, DecodeGoal goal);
  HRESULT DecodeAndDeliver(DecodeGoal goal);
  HRESULT DeliverOutput(IMediaSample *sample, LONGLONG startSamples, LONGLONG samples, DWORD length, DWORD rate);
  static void DropSampleMediaType(IMediaSample *sample);
  DWORD LpcmCallGroups() const;
  // LPCM has no sync word: its sample frames stay whole only while no byte
  // goes missing. The payload's time stamp says when one did (below).
  HRESULT RealignLpcm(IMediaSample *sample, DWORD payloadBytes);
  HRESULT FillLpcmGap(DWORD bytes);
  REFERENCE_TIME LpcmBytesToTime(LONGLONG bytes) const;

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CAudioInputPin *m_input = nullptr;
  CAudioOutputPin *m_output = nullptr;

  Settings m_settings{};
  std::atomic<DWORD> m_mode{1};
  std::atomic<DWORD> m_mute{0};
  std::atomic<DWORD> m_reportedType{kAudioStreamLpcm};
  BOOL m_eosDelivered = FALSE;

  // What the engines and the filter share (stream type, frame size, rate).
  AudioDecoderOwner m_owner;
  CAc3Decoder *m_ac3 = nullptr;
  CMpegAudioDecoder *m_mpeg = nullptr;

  // The input's format head, and the MPEG1WAVEFORMAT of a plain audio input.
  WAVEFORMATEX m_inputHead{};
  bool m_haveMpegFormat = false;
  MPEG1WAVEFORMAT m_mpegFormat{};
  // The format the output carries now.
  WAVEFORMATEX m_outputHead{};
  // Derived for streaming.
  DWORD m_divider = 1;  // one sample frame in m_divider reaches the output
  LpcmLayout m_lpcm;
  DWORD m_frameSize = 0;         // bytes of the last frame decoded; 0 until one is
  AudioFrameHeader m_lastFrame;  // the header the last frame was decoded by
  bool m_atFrameEnd = false;     // m_read is where the last frame ended
  DWORD m_damagedLength = 0;     // the length of the damaged frame at m_read (0: none)

  // The input buffer, with 8 readable bytes behind its end.
  BYTE m_buffer[kAudioInputBufferBytes + 8] = {};
  BYTE *m_read = m_buffer;
  BYTE *m_end = m_buffer;
  AudioOutputBlock m_block;
  DWORD m_phase = 0;  // position in the divider's cycle

  // Output times: the next sample frame to leave plays m_offsetSamples
  // sample frames (at m_timeRate) after m_stamp.
  REFERENCE_TIME m_stamp = 0;
  LONGLONG m_offsetSamples = 0;
  DWORD m_timeRate = 48000;
  bool m_resetPending = false;

  // Where the LPCM bytes since the last reset belong in time: byte 0 at
  // m_lpcmOrigin (the earliest its stamps allow), m_lpcmBytes counted since,
  // the last payload m_lpcmLastPayload bytes long.
  bool m_lpcmTimed = false;
  REFERENCE_TIME m_lpcmOrigin = 0;
  LONGLONG m_lpcmBytes = 0;
  DWORD m_lpcmLastPayload = 0;
};
