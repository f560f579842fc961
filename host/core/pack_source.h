// The pack source: a filter with a "Video", an "Audio" and (for a VOB with
// sub-pictures) a "SubPicture" output pin that
// pushes the units of a program stream from its own thread, as a DVD
// navigator does: each sample one pack (or, for an MPEG-1 system stream, one
// video PES packet or one audio payload), stamped with the PES time stamp
// in stream time (StreamClock) and flagged as a sync point when it has one;
// the first sample of each pin after a start, and the first after the pack
// clock breaks, is a discontinuity.
#pragma once

#include <streams.h>

#include <atomic>
#include <vector>

#include "program_stream.h"

namespace host {

// Media types a decoder is offered for the stream, in order of preference,
// and the (major, minor) pairs its registration is searched for.
std::vector<CMediaType> VideoTypes(const StreamInfo &info);
std::vector<CMediaType> AudioTypes(const StreamInfo &info);
std::vector<CMediaType> SubpictureTypes(const StreamInfo &info);
// The frame time of the video stream (100 ns units; 0 when unknown).
REFERENCE_TIME VideoFrameTime(const StreamInfo &info);
std::vector<std::pair<GUID, GUID>> VideoRegistrations(const StreamInfo &info);
std::vector<std::pair<GUID, GUID>> AudioRegistrations(const StreamInfo &info);

class CPackSource;

class CPackPin : public CBaseOutputPin, public IMediaPosition {
 public:
  CPackPin(CPackSource *source, HRESULT *phr, LPCWSTR name, UnitKind kind, std::vector<CMediaType> types,
           LONG bufferBytes, LONG buffers);
  DECLARE_IUNKNOWN
  DECLARE_NO_DISPATCH
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;
  // The samples go downstream in one ReceiveMultiple (one Receive for one).
  HRESULT DeliverBatch(IMediaSample **samples, LONG count);

  // IMediaPosition: the start of the segment (the stream's), its estimated
  // duration and no stop.
  STDMETHODIMP get_Duration(REFTIME *p) override;
  STDMETHODIMP put_CurrentPosition(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP get_CurrentPosition(REFTIME *p) override;
  STDMETHODIMP get_StopTime(REFTIME *p) override;
  STDMETHODIMP put_StopTime(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP get_PrerollTime(REFTIME *p) override;
  STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP put_Rate(double) override { return E_NOTIMPL; }
  STDMETHODIMP get_Rate(double *p) override;
  STDMETHODIMP CanSeekForward(LONG *p) override;
  STDMETHODIMP CanSeekBackward(LONG *p) override;

  UnitKind Kind() const { return m_kind; }
  std::atomic<long> m_delivered{0};
  std::atomic<HRESULT> m_error{S_OK};  // the first failed delivery

 private:
  CPackSource *m_source;
  UnitKind m_kind;
  std::vector<CMediaType> m_types;
  LONG m_bufferBytes, m_buffers;
};

class CPackSource : public CBaseFilter {
 public:
  // The stream must outlive the filter. batch: samples per ReceiveMultiple.
  static CPackSource *Create(ProgramStream *stream, int batch);
  ~CPackSource() override;

  int GetPinCount() override { return int(m_pins.size()); }
  CBasePin *GetPin(int n) override { return n >= 0 && size_t(n) < m_pins.size() ? m_pins[size_t(n)] : nullptr; }
  CPackPin *PinFor(UnitKind kind);
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  REFERENCE_TIME Duration() const { return m_duration; }
  CCritSec *Lock() { return &m_lock; }

 private:
  CPackSource(ProgramStream *stream, int batch);
  static DWORD WINAPI ThreadProc(LPVOID self);
  void Stream();

  CCritSec m_lock;
  ProgramStream *m_stream;
  int m_batch;
  std::vector<CPackPin *> m_pins;
  HANDLE m_thread = nullptr;
  std::atomic<bool> m_stop{false};
  REFERENCE_TIME m_duration;
};

}  // namespace host
