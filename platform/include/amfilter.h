// The DirectShow base classes: filter, pins, media samples and allocators.
//
// Locks: a filter and its pins share the filter's lock (m_pLock) for state
// changes and connection; streaming calls (Receive, EndOfStream, the flush
// end) run on the upstream filter's thread under a lock of the derived
// class's own. Lock order: filter lock before streaming lock.
#pragma once

#include "combase.h"
#include "mtype.h"
#include "control.h"
#include "evcode.h"

#include <condition_variable>
#include <mutex>

class CBaseFilter;
class CBasePin;
class CBaseAllocator;

#define UNITS 10000000
#define MILLISECONDS (UNITS / 1000)
#define MILLISECONDS_TO_100NS_UNITS(lMs) (LONGLONG(lMs) * MILLISECONDS)

// A reference time with arithmetic.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;
  CRefTime() = default;
  CRefTime(LONG msecs) : m_time(MILLISECONDS_TO_100NS_UNITS(msecs)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime &operator=(const REFERENCE_TIME &rt) {
    m_time = rt;
    return *this;
  }
  CRefTime &operator+=(const CRefTime &rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime &operator-=(const CRefTime &rt) {
    m_time -= rt.m_time;
    return *this;
  }
  LONG Millisecs() const { return LONG(m_time / MILLISECONDS); }
  REFERENCE_TIME GetUnits() const { return m_time; }
};

// Copies a wide string into CoTaskMemAlloc'd memory.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR *ppszReturn);

// ---------------------------------------------------------------------------

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID *pClsID) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE *State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

  // Stream time: the clock's time less the start time (VFW_E_NO_CLOCK without one).
  virtual HRESULT StreamTime(CRefTime &rtStream);
  BOOL IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
  }
  BOOL IsStopped() { return m_State == State_Stopped; }

  virtual int GetPinCount() = 0;
  virtual CBasePin *GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }
  virtual const AMOVIESETUP_FILTER *GetSetupData() { return nullptr; }

  // Sends an event to the graph's sink (S_OK when there is no graph).
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  IFilterGraph *GetFilterGraph() { return m_pGraph; }

 protected:
  std::atomic<FILTER_STATE> m_State;  // read by streaming threads without the lock
  IReferenceClock *m_pClock;
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec *m_pLock;
  WCHAR *m_pName;
  IFilterGraph *m_pGraph;         // not AddRef'd: the graph owns the filter
  IMediaEventSink *m_pSink;       // not AddRef'd
  IFilterEventSink *m_pSinkFrom;  // the same graph's sink that takes the sender, or null; not AddRef'd
  LONG volatile m_PinVersion;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  // A pin lives as long as its filter: its references are the filter's.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
  STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin **pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR *Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl *piqc) override;

  // Overridables of the connection.
  virtual HRESULT CheckMediaType(const CMediaType *pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType *pmt);
  virtual HRESULT CheckConnect(IPin *pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin *pReceivePin);
  // The pin's preferred types, from position 0; VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int iPosition, CMediaType *pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }
  // State changes of the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() {
    m_bRunTimeError = FALSE;
    return S_OK;
  }
  virtual HRESULT Run(REFERENCE_TIME tStart) {
    (void)tStart;
    return S_OK;
  }

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin *GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  LPWSTR Name() const { return m_pName; }
  PIN_DIRECTION Direction() const { return m_dir; }
  const CMediaType &CurrentType() const { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  // Connection: this pin's own types first, then the receiving pin's.
  virtual HRESULT AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt);
  HRESULT AttemptConnection(IPin *pReceivePin, const CMediaType *pmt, bool *refused);
  HRESULT TryMediaTypes(IPin *pReceivePin, const CMediaType *pmt, IEnumMediaTypes *pEnum, bool *refused);
  HRESULT DisconnectInternal();

  WCHAR *m_pName;
  IPin *m_Connected;  // AddRef'd
  PIN_DIRECTION m_dir;
  CCritSec *m_pLock;
  std::atomic<BOOL> m_bRunTimeError;
  BOOL m_bCanReconnectWhenActive;
  CBaseFilter *m_pFilter;
  IQualityControl *m_pQSink;
  LONG volatile m_TypeVersion;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

// Enumerates a filter's pins through GetPinCount and GetPin.
class CEnumPins : public IEnumPins {
 public:
  CEnumPins(CBaseFilter *pFilter, ULONG position = 0);
  virtual ~CEnumPins();
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins **ppEnum) override;

 private:
  CBaseFilter *m_pFilter;  // AddRef'd
  ULONG m_Position;
  std::atomic<ULONG> m_cRef;
};

// Enumerates a pin's preferred types through GetMediaType.
class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin *pPin, ULONG position = 0);
  virtual ~CEnumMediaTypes();
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes **ppEnum) override;

 private:
  CBasePin *m_pPin;  // AddRef'd
  ULONG m_Position;
  std::atomic<ULONG> m_cRef;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin *pReceivePin) override;
  HRESULT CheckConnect(IPin *pPin) override;  // the receiver must offer IMemInputPin
  HRESULT BreakConnect() override;
  HRESULT Active() override;    // commits the allocator
  HRESULT Inactive() override;  // decommits it, which releases a blocked GetBuffer

  // Allocator negotiation: the input pin's requirements and allocator first,
  // then one of our own (InitAllocator), sized by DecideBufferSize.
  virtual HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator **ppAlloc);

  virtual HRESULT GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                                    DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample *pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // An output pin receives none of these.
  STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 protected:
  IMemAllocator *m_pAllocator;
  IMemInputPin *m_pInputPin;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  // IMemInputPin
  STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
  // The checks every Receive makes: streaming state, and a changed media
  // type that CheckMediaType must accept. S_OK when the sample may be used.
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) override;
  STDMETHODIMP ReceiveCanBlock() override;

  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override;

  // VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE (stopped), S_FALSE (flushing),
  // VFW_E_RUNTIME_ERROR, or S_OK.
  virtual HRESULT CheckStreaming();
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }

 protected:
  IMemAllocator *m_pAllocator;
  BOOL m_bReadOnly;
  std::atomic<BOOL> m_bFlushing;
};

// ---------------------------------------------------------------------------
// Media samples and allocators

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(LPCTSTR pName, CBaseAllocator *pAllocator, HRESULT *phr, LPBYTE pBuffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();

  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  // At 0 the sample goes back to its allocator.
  STDMETHODIMP_(ULONG) Release() override;

  HRESULT SetPointer(BYTE *ptr, LONG cBytes);
  STDMETHODIMP GetPointer(BYTE **ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;

  enum : DWORD {
    Sample_SyncPoint = 0x01,
    Sample_Preroll = 0x02,
    Sample_Discontinuity = 0x04,
    Sample_TypeChanged = 0x08,
    Sample_TimeValid = 0x10,
    Sample_MediaTimeValid = 0x20,
    Sample_StopValid = 0x100,
  };

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;
  DWORD m_dwFlags;
  BYTE *m_pBuffer;
  LONG m_lActual;
  LONG m_cbBuffer;
  CBaseAllocator *m_pAllocator;
  CMediaSample *m_pNext;  // in the allocator's free list
  REFERENCE_TIME m_Start;
  REFERENCE_TIME m_End;
  LONGLONG m_MediaStart;
  LONG m_MediaEnd;
  AM_MEDIA_TYPE *m_pMediaType;
  std::atomic<LONG> m_cRef;
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, BOOL bEvent = TRUE, BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
  STDMETHODIMP Commit() override;
  // Outstanding samples are freed when they come back; a GetBuffer that
  // waits returns VFW_E_NOT_COMMITTED.
  STDMETHODIMP Decommit() override;
  // Waits for a free sample unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
  STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

 protected:
  virtual HRESULT Alloc();  // checks the properties; the derived class makes the samples
  virtual void Free() = 0;  // frees every sample (all are in the free list)

  std::mutex m_mutex;
  std::condition_variable m_freed;
  CMediaSample *m_pFree;  // free list
  LONG m_lFree;
  LONG m_lAllocated;  // samples that exist
  LONG m_lCount;      // properties
  LONG m_lSize;
  LONG m_lAlignment;
  LONG m_lPrefix;
  BOOL m_bChanged;
  BOOL m_bCommitted;
  BOOL m_bDecommitInProgress;
  LONG m_lWaiting;
};

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr);
  ~CMemAllocator() override;
  static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
  // Alignment must be a power of two; the size is rounded up to it.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;

 protected:
  HRESULT Alloc() override;
  void Free() override;
  void ReallyFree();
  BYTE *m_pBuffer;
};

// A new CMemAllocator, AddRef'd.
HRESULT CreateMemoryAllocator(IMemAllocator **ppAllocator);
