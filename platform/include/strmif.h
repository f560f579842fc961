// DirectShow interfaces and their structures.
#pragma once

#include "objbase.h"
#include "vfwmsgs.h"

// Declares the contracts by which media filters, their pins and the graph that holds them talk to
// one another; it holds interfaces, structures and IDs but no implementation. A filter hands out
// its pins through an enumerator, and an output pin connects to an input pin on an agreed
// AM_MEDIA_TYPE. Data then travels as IMediaSample objects, taken from an IMemAllocator and passed
// to IMemInputPin::Receive, while end of stream, flushes and new segments travel through IPin.
// Quality messages flow back towards the source. Times are signed 64-bit counts, so one second is
// 10,000,000.
typedef LONGLONG REFERENCE_TIME;  // 100 ns units
typedef double REFTIME;           // seconds
// HSEMAPHORE and HEVENT are pointer-sized integers rather than HANDLEs, so a handle needs a cast
// on the way in and out but loses no bits.
typedef DWORD_PTR HSEMAPHORE;
typedef DWORD_PTR HEVENT;
typedef DWORD LCID;

// Counted in WCHAR units with the terminator included, so the longest name has 127 units.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// A plain assignment copies the pbFormat and pUnk pointers, not what they refer to. An independent
// copy needs its own CoTaskMemAlloc'd block and an AddRef on pUnk, or the two owners would free
// the same things twice.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // In bytes, and meaningful only when bFixedSizeSamples is TRUE.
  ULONG lSampleSize;
  GUID formattype;
  IUnknown *pUnk;
  // Length of pbFormat in bytes. Check both formattype and this length before casting pbFormat to
  // a format structure.
  ULONG cbFormat;
  BYTE *pbFormat;  // CoTaskMemAlloc'd
};

// The direction is seen from the filter that owns the pin: data leaves through one filter's output
// pin and enters the next filter's input pin.
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// Paused lies between the other two states: a filter going from stopped to running passes through
// it, which lets data queue up before the clock matters.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  // These bytes lie in front of each buffer and are not counted in cbBuffer.
  LONG cbPrefix;
};

// interface is a macro for struct, so these are plain forward declarations. The structures below
// need them because they hold pointers to interfaces defined further down.
interface IBaseFilter;
interface IFilterGraph;
interface IPin;

// Whoever calls IPin::QueryPinInfo receives the reference in pFilter and must Release it, or the
// filter never goes away.
struct PIN_INFO {
  IBaseFilter *pFilter;  // AddRef'd
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// pGraph is null while the filter is in no graph, so test it before the Release that the caller
// owes.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph *pGraph;  // AddRef'd
};

// Flags of IMemAllocator::GetBuffer.
#define AM_GBF_PREVFRAMESKIPPED 1u
#define AM_GBF_NOTASYNCPOINT 2u
// Without this flag GetBuffer may block until another sample is released; with it the call fails
// at once when no buffer is free.
#define AM_GBF_NOWAIT 4u

// A QueryInterface that answers one of these IDs must return the pointer to that very base. In a
// class with several interface bases their addresses differ, and a wrong one calls through the
// wrong vtable.
DEFINE_GUID(IID_IBaseFilter, 0x9eea587b, 0x0b2d, 0x43b7, 0xb8, 0x09, 0x91, 0xa6, 0x2e, 0x6d, 0x5a, 0xb1);
DEFINE_GUID(IID_IMediaFilter, 0xd858f28d, 0x8a6e, 0x4d8b, 0xbe, 0x41, 0x04, 0x37, 0x84, 0x40, 0xc7, 0xf7);
DEFINE_GUID(IID_IPin, 0xad82ca84, 0xcf9a, 0x4f79, 0xab, 0xef, 0x38, 0xb9, 0x2e, 0x63, 0x27, 0x2e);
DEFINE_GUID(IID_IEnumPins, 0x7e3fa952, 0x86f0, 0x46b6, 0x81, 0xcb, 0xf8, 0x9b, 0xd5, 0xaa, 0x33, 0xb5);
DEFINE_GUID(IID_IEnumMediaTypes, 0x95586421, 0x1efb, 0x4d27, 0x94, 0x1b, 0xd5, 0xee, 0x19, 0xa0, 0x22, 0xf3);
DEFINE_GUID(IID_IMemInputPin, 0x67e329c2, 0x3be0, 0x43b8, 0xba, 0x17, 0xa0, 0x47, 0x2e, 0x2d, 0x3d, 0xe8);
DEFINE_GUID(IID_IMemAllocator, 0xd2ac465c, 0xccfd, 0x4976, 0xb3, 0xe5, 0x89, 0xf4, 0xc4, 0xb1, 0x14, 0x20);
DEFINE_GUID(IID_IMediaSample, 0x8a9f899e, 0xef19, 0x4ea2, 0x84, 0xbd, 0x31, 0xf1, 0xe9, 0xb2, 0xa8, 0xbb);
DEFINE_GUID(IID_IMediaSeeking, 0x772eb5d5, 0x0799, 0x4e55, 0xa5, 0x72, 0x0c, 0xfb, 0xbb, 0xfb, 0xa8, 0xf1);
DEFINE_GUID(IID_IQualityControl, 0xbbbb694c, 0xbbaa, 0x43db, 0x9c, 0xa8, 0x19, 0xa6, 0x4b, 0xb8, 0xf3, 0x9e);
DEFINE_GUID(IID_IKsPropertySet, 0xf28d3f8b, 0x8f8c, 0x457d, 0xbd, 0xa3, 0x81, 0x50, 0xe6, 0xf0, 0xcf, 0xb0);
DEFINE_GUID(IID_IFilterGraph, 0x9ec09149, 0x85b4, 0x4ddb, 0xa5, 0xa2, 0xed, 0x64, 0xfb, 0x5f, 0x98, 0x04);
DEFINE_GUID(IID_IMediaEventSink, 0xfc597275, 0x0f38, 0x4ab3, 0xbc, 0x05, 0x7e, 0x6d, 0xd5, 0xf1, 0x90, 0xf4);
DEFINE_GUID(IID_IFilterEventSink, 0x3b9d02a6, 0x5c1e, 0x4f7b, 0x9a, 0x64, 0x1d, 0x8e, 0x20, 0xc5, 0x7f, 0x31);
DEFINE_GUID(IID_IReferenceClock, 0x3e4c46f9, 0x2927, 0x415e, 0x83, 0x6a, 0xb2, 0xc0, 0x27, 0xc5, 0x06, 0x0d);
DEFINE_GUID(IID_IEnumFilters, 0x5438d491, 0xc2d4, 0x4370, 0x87, 0xd8, 0xd9, 0x90, 0x63, 0xa6, 0xfe, 0x6f);

// Class IDs name objects to create, whereas the IDs above name interfaces to ask an object for.
DEFINE_GUID(CLSID_MemoryAllocator, 0x7a4352de, 0xafa3, 0x4efd, 0x83, 0x96, 0x06, 0xde, 0x04, 0x1a, 0x95, 0x14);
DEFINE_GUID(CLSID_FilterGraph, 0x6e2e2004, 0x7600, 0x4452, 0xa8, 0x0e, 0x29, 0x01, 0xbe, 0x30, 0xe7, 0xd2);
DEFINE_GUID(CLSID_SystemClock, 0x6c41c17f, 0x65ae, 0x4e94, 0x94, 0xcf, 0xbe, 0x9f, 0xeb, 0x58, 0xc3, 0xcb);

// These name the unit of the positions in IMediaSeeking. The same LONGLONG means 100 ns units,
// frames, bytes, samples or fields depending on the format in force.
DEFINE_GUID(TIME_FORMAT_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
DEFINE_GUID(TIME_FORMAT_MEDIA_TIME, 0x119e16c7, 0xf897, 0x4a71, 0xaa, 0x4d, 0x67, 0x13, 0x0a, 0x4e, 0xe6, 0x2c);
DEFINE_GUID(TIME_FORMAT_FRAME, 0xdfc354d5, 0x3c9f, 0x40ff, 0x83, 0x70, 0xa1, 0xac, 0x38, 0x42, 0xa6, 0x79);
DEFINE_GUID(TIME_FORMAT_BYTE, 0x78691b65, 0x65c4, 0x4905, 0xaa, 0x94, 0x90, 0xab, 0xd7, 0x2c, 0x33, 0x82);
DEFINE_GUID(TIME_FORMAT_SAMPLE, 0xb4111868, 0xb7c2, 0x49e7, 0x86, 0x58, 0x7b, 0xb0, 0x7d, 0x12, 0x43, 0xdf);
DEFINE_GUID(TIME_FORMAT_FIELD, 0xc3fd7dc8, 0x8d28, 0x4eed, 0x81, 0x21, 0x57, 0x89, 0x88, 0x07, 0xa5, 0x63);

// Next hands over structures that the caller owns: free the format block, release pUnk, then free
// the structure itself. It returns S_FALSE when it delivers fewer than were asked for, so a loop
// must test for S_OK and not use SUCCEEDED.
interface IEnumMediaTypes : public IUnknown {
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes **ppEnum) PURE;

 protected:
  ~IEnumMediaTypes() = default;
};

// Connect is called on the output pin, which offers the type to its peer through
// ReceiveConnection. Disconnect undoes only the pin it is called on, so both ends need the call.
// EndOfStream, BeginFlush, EndFlush and NewSegment are called on input pins by the upstream side;
// between BeginFlush and EndFlush the input pin rejects samples.
interface IPin : public IUnknown {
  STDMETHOD(Connect)(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) PURE;
  STDMETHOD(ReceiveConnection)(IPin *pConnector, const AM_MEDIA_TYPE *pmt) PURE;
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin **pPin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE *pmt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO *pInfo) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION *pPinDir) PURE;
  STDMETHOD(QueryId)(LPWSTR *Id) PURE;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE *pmt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes **ppEnum) PURE;
  STDMETHOD(QueryInternalConnections)(IPin **apPin, ULONG *nPin) PURE;
  STDMETHOD(EndOfStream)() PURE;
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

 protected:
  ~IPin() = default;
};

// Each pin returned by Next carries a reference for the caller to release.
interface IEnumPins : public IUnknown {
  STDMETHOD(Next)(ULONG cPins, IPin **ppPins, ULONG *pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cPins) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins **ppEnum) PURE;

 protected:
  ~IEnumPins() = default;
};

// AdviseTime signals its event once, when the clock reaches baseTime + streamTime: 50,000,000 and
// 10,000,000 give a signal at 60,000,000. AdvisePeriodic goes on releasing its semaphore until
// Unadvise is called with the cookie.
interface IReferenceClock : public IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME *pTime) PURE;
  STDMETHOD(AdviseTime)
  (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR *pdwAdviseCookie) PURE;
  STDMETHOD(AdvisePeriodic)
  (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR *pdwAdviseCookie) PURE;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

 protected:
  ~IReferenceClock() = default;
};

// Pause may return S_FALSE while the change is still under way; GetState then waits up to its
// timeout for it to finish. The tStart given to Run is the clock time of stream time zero, so a
// sample stamped t is due at tStart + t.
interface IMediaFilter : public IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE *State) PURE;
  STDMETHOD(SetSyncSource)(IReferenceClock *pClock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock **pClock) PURE;

 protected:
  ~IMediaFilter() = default;
};

// JoinFilterGraph gets a null graph when the filter is removed. The filter keeps the graph pointer
// without AddRef, because the graph already holds the filter and a reference cycle would keep both
// alive. FindPin takes the string that IPin::QueryId gives out.
interface IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins **ppEnum) PURE;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin **ppPin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO *pInfo) PURE;
  STDMETHOD(JoinFilterGraph)(IFilterGraph *pGraph, LPCWSTR pName) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR *pVendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;
};

interface IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter **ppFilter, ULONG *pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cFilters) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters **ppEnum) PURE;

 protected:
  ~IEnumFilters() = default;
};

// ConnectDirect takes the output pin first and puts no other filter in between. Disconnect breaks
// one end only, so call it for both pins of a connection.
interface IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter *pFilter, LPCWSTR pName) PURE;
  STDMETHOD(RemoveFilter)(IBaseFilter *pFilter) PURE;
  STDMETHOD(EnumFilters)(IEnumFilters **ppEnum) PURE;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter **ppFilter) PURE;
  STDMETHOD(ConnectDirect)(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt) PURE;
  STDMETHOD(Reconnect)(IPin *ppin) PURE;
  STDMETHOD(Disconnect)(IPin *ppin) PURE;
  STDMETHOD(SetDefaultSyncSource)() PURE;

 protected:
  ~IFilterGraph() = default;
};

// The Is methods answer S_OK for yes and S_FALSE for no; SUCCEEDED is true for both, so compare
// with S_OK. GetSize is the capacity of the buffer, GetActualDataLength the number of valid bytes
// in it. The pointer from GetPointer is good only while a reference to the sample is held.
interface IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE **ppBuffer) PURE;
  STDMETHOD_(LONG, GetSize)() PURE;
  STDMETHOD(GetTime)(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) PURE;
  STDMETHOD(SetTime)(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) PURE;
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE **ppMediaType) PURE;  // S_FALSE and null when unchanged
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE *pMediaType) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) PURE;

 protected:
  ~IMediaSample() = default;
};

// Call SetProperties before Commit and read pActual, since the allocator may grant something other
// than the request. GetBuffer works only between Commit and Decommit, and Decommit also wakes
// callers blocked in it. Releasing the last reference to a sample returns its buffer to the
// allocator.
interface IMemAllocator : public IUnknown {
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES *pProps) PURE;
  STDMETHOD(Commit)() PURE;
  STDMETHOD(Decommit)() PURE;
  STDMETHOD(GetBuffer)
  (IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime, DWORD dwFlags) PURE;
  STDMETHOD(ReleaseBuffer)(IMediaSample *pBuffer) PURE;

 protected:
  ~IMemAllocator() = default;
};

// While connecting, the output pin reads the requirements, settles on an allocator and announces
// it with NotifyAllocator; bReadOnly then forbids the receiver to change the data. A pin that
// keeps a sample after Receive returns must AddRef it. S_FALSE from Receive tells the sender to
// stop.
interface IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator **ppAllocator) PURE;
  STDMETHOD(NotifyAllocator)(IMemAllocator *pAllocator, BOOL bReadOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES *pProps) PURE;
  STDMETHOD(Receive)(IMediaSample *pSample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;
};

// Seeking capabilities and positioning flags.
#define AM_SEEKING_CanSeekAbsolute 0x1u
#define AM_SEEKING_CanSeekForwards 0x2u
#define AM_SEEKING_CanSeekBackwards 0x4u
#define AM_SEEKING_CanGetCurrentPos 0x8u
#define AM_SEEKING_CanGetStopPos 0x10u
#define AM_SEEKING_CanGetDuration 0x20u
// The positioning values are not independent bits: incremental (3) contains both absolute (1) and
// relative (2). Mask with AM_SEEKING_PositioningBitsMask and compare for equality; testing 3 & 1
// would take an incremental seek for an absolute one.
#define AM_SEEKING_NoPositioning 0x0u
#define AM_SEEKING_AbsolutePositioning 0x1u
#define AM_SEEKING_RelativePositioning 0x2u
#define AM_SEEKING_IncrementalPositioning 0x3u
#define AM_SEEKING_PositioningBitsMask 0x3u

// Positions are in the current time format, so a change through SetTimeFormat changes what the
// numbers mean. SetPositions reads separate flags for current and stop, and either can be left
// alone with AM_SEEKING_NoPositioning.
interface IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD *pCapabilities) PURE;
  STDMETHOD(CheckCapabilities)(DWORD *pCapabilities) PURE;
  STDMETHOD(IsFormatSupported)(const GUID *pFormat) PURE;
  STDMETHOD(QueryPreferredFormat)(GUID *pFormat) PURE;
  STDMETHOD(GetTimeFormat)(GUID *pFormat) PURE;
  STDMETHOD(IsUsingTimeFormat)(const GUID *pFormat) PURE;
  STDMETHOD(SetTimeFormat)(const GUID *pFormat) PURE;
  STDMETHOD(GetDuration)(LONGLONG *pDuration) PURE;
  STDMETHOD(GetStopPosition)(LONGLONG *pStop) PURE;
  STDMETHOD(GetCurrentPosition)(LONGLONG *pCurrent) PURE;
  STDMETHOD(ConvertTimeFormat)
  (LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source, const GUID *pSourceFormat) PURE;
  STDMETHOD(SetPositions)(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop, DWORD dwStopFlags) PURE;
  STDMETHOD(GetPositions)(LONGLONG *pCurrent, LONGLONG *pStop) PURE;
  STDMETHOD(GetAvailable)(LONGLONG *pEarliest, LONGLONG *pLatest) PURE;
  STDMETHOD(SetRate)(double dRate) PURE;
  STDMETHOD(GetRate)(double *pdRate) PURE;
  STDMETHOD(GetPreroll)(LONGLONG *pllPreroll) PURE;

 protected:
  ~IMediaSeeking() = default;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
// Proportion scales the present rate: 500 asks for half as much data, 2000 for twice as much. A
// negative Late means the sample came early.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;      // 1000 = keeping up
  REFERENCE_TIME Late;  // how late the last sample was
  REFERENCE_TIME TimeStamp;
};

// Notify travels against the data, from the renderer upstream, until a filter can adjust its
// output; SetSink sends the messages elsewhere.
interface IQualityControl : public IUnknown {
  STDMETHOD(Notify)(IBaseFilter *pSelf, Quality q) PURE;
  STDMETHOD(SetSink)(IQualityControl *piqc) PURE;

 protected:
  ~IQualityControl() = default;
};

// The meaning of both parameters depends on EventCode; they are pointer-sized so that they can
// carry addresses.
interface IMediaEventSink : public IUnknown {
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IMediaEventSink() = default;
};

// The stand-in's graph also offers this: an event together with the filter
// that sent it, so that a host can tell whose stream went wrong.
interface IFilterEventSink : public IUnknown {
  STDMETHOD(NotifyFrom)(IBaseFilter *pSender, LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

 protected:
  ~IFilterEventSink() = default;
};

// Property sets of pins (the DVD sub-picture set among them).
#define KSPROPERTY_SUPPORT_GET 1u
// QuerySupported combines these bits, so a property that can be read and written reports 3.
#define KSPROPERTY_SUPPORT_SET 2u

// The set GUID and the property ID together choose a property. The data is untyped, so an
// implementation must check cbPropData before it casts pPropData.
interface IKsPropertySet : public IUnknown {
  STDMETHOD(Set)
  (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
   DWORD cbPropData) PURE;
  STDMETHOD(Get)
  (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
   DWORD *pcbReturned) PURE;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD *pTypeSupport) PURE;

 protected:
  ~IKsPropertySet() = default;
};
