// The test filter kit: the source, the sink and the graph plumbing that the
// suites of the base classes, the host and both decoder filters build their
// graphs from. A suite keeps only what is its own filter's (its input types,
// its graph's shape) and sets the sink's knobs for what it records.
#pragma once

#include <filtergraph.h>
#include <streams.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {

// Points OV_REGISTRY at a fresh file for the life of the object.
class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  const std::string &Dir() const { return dir_; }
  const std::string &Path() const { return path_; }

 private:
  std::string dir_, path_;
};

std::string BinDir();  // build/bin
CMediaType MakeType(const GUID &major, const GUID &sub, ULONG sampleSize = 0);

// Adds the filters to a new graph; returns it with one reference.
IFilterGraph *MakeGraph(std::vector<IBaseFilter *> filters);
IPin *PinOf(IBaseFilter *filter, int index);             // AddRef'd
IMemInputPin *MemInput(IBaseFilter *filter, int index);  // AddRef'd

// The events sent to the graph so far (each call takes them).
struct Event {
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
};
std::vector<Event> TakeEvents(IFilterGraph *graph);
std::vector<LONG> Codes(const std::vector<Event> &events);

// A sample as a test pushes it into an input pin.
struct SampleSpec {
  std::vector<uint8_t> data;  // cut to the buffer's size
  bool timed = false;
  REFERENCE_TIME start = 0;  // no stop time
  bool sync = false, discontinuity = false;
};
// A buffer of the allocator filled from the spec (nullptr when none comes).
IMediaSample *MakeSample(IMemAllocator *allocator, const SampleSpec &spec);
// One sample by Receive, or several by ReceiveMultiple, from the allocator.
HRESULT Push(IMemInputPin *input, IMemAllocator *allocator, const SampleSpec &spec);
HRESULT PushBatch(IMemInputPin *input, IMemAllocator *allocator, const std::vector<SampleSpec> &specs,
                  LONG *processed = nullptr);

// ---------------------------------------------------------------------------
// The source

class CTestSource;

class CTestSourcePin : public CBaseOutputPin, public IMediaPosition {
 public:
  CTestSourcePin(CTestSource *filter, HRESULT *phr);
  DECLARE_IUNKNOWN
  DECLARE_NO_DISPATCH
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProps) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  // IMediaPosition: stop time 10 s, current position 2.5 s.
  STDMETHODIMP get_Duration(REFTIME *p) override { return *p = 10.0, S_OK; }
  STDMETHODIMP put_CurrentPosition(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP get_CurrentPosition(REFTIME *p) override { return *p = 2.5, S_OK; }
  STDMETHODIMP get_StopTime(REFTIME *p) override { return *p = 10.0, S_OK; }
  STDMETHODIMP put_StopTime(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP get_PrerollTime(REFTIME *p) override { return *p = 0, S_OK; }
  STDMETHODIMP put_PrerollTime(REFTIME) override { return E_NOTIMPL; }
  STDMETHODIMP put_Rate(double) override { return E_NOTIMPL; }
  STDMETHODIMP get_Rate(double *p) override { return *p = 1.0, S_OK; }
  STDMETHODIMP CanSeekForward(LONG *p) override { return *p = 0, S_OK; }
  STDMETHODIMP CanSeekBackward(LONG *p) override { return *p = 0, S_OK; }

  ALLOCATOR_PROPERTIES lastRequest{};  // what DecideBufferSize was asked for
  IMemAllocator *Allocator() const { return m_pAllocator; }
  IMemInputPin *Receiver() const { return m_pInputPin; }  // of the connected pin

 private:
  static DWORD WINAPI ThreadProc(LPVOID self);
  void Stream();
  CTestSource *m_source;
  HANDLE m_thread = nullptr;
};

class CTestSource : public CBaseFilter {
 public:
  // Pushes `count` samples of `bytes` bytes once paused; sample i carries
  // the times i*1000 to (i+1)*1000, the first a discontinuity, and after
  // each delivery the event EC_USER + 1 with parameter i.
  CTestSource(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers = 4);
  static CTestSource *Create(std::vector<CMediaType> types, int count, LONG bytes, LONG buffers = 4);
  // A source without a thread: the test pushes every sample (Push, or
  // through an allocator of its own), as an upstream filter would.
  static CTestSource *Fed(const CMediaType &type, LONG bytes, LONG buffers);
  int GetPinCount() override { return 1; }
  CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  ~CTestSource() override { delete m_pin; }
  // Into the connected input pin, from the connection's allocator.
  HRESULT Push(const SampleSpec &spec) { return testkit::Push(m_pin->Receiver(), m_pin->Allocator(), spec); }
  HRESULT PushBatch(const std::vector<SampleSpec> &specs, LONG *processed = nullptr) {
    return testkit::PushBatch(m_pin->Receiver(), m_pin->Allocator(), specs, processed);
  }

  CTestSourcePin *m_pin;
  CCritSec m_lock;
  std::vector<CMediaType> m_types;
  int m_count;
  LONG m_bytes, m_buffers;
  bool m_fed = false;               // no thread of its own
  size_t m_proposals = size_t(-1);  // how many of m_types GetMediaType offers
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_hold{false};  // the thread waits before its next sample
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_failures{0};
};

// ---------------------------------------------------------------------------
// The sink

// One sample as the sink received it.
struct Record {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, sync = false, discontinuity = false;
  LONG length = 0;
  BYTE first = 0;
  std::vector<BYTE> bytes;
  GUID subtype = GUID_NULL;    // of the type in force
  LONG width = 0, height = 0;  // of a video type's bitmap header
  bool typeChanged = false;    // the sample brought a new type
  WAVEFORMATEX format{};       // its format, when that is a wave format
};

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink *filter, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
  HRESULT SetMediaType(const CMediaType *pmt) override;
  STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP Receive(IMediaSample *pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  IMemAllocator *Allocator() const { return m_pAllocator; }

 private:
  CTestSink *m_sink;
};

// Records every sample it receives. What it accepts, proposes, keeps and
// does at the end of stream are its knobs.
class CTestSink : public CBaseFilter {
 public:
  static CTestSink *Create();
  static CTestSink *Create(std::vector<GUID> accept, std::vector<CMediaType> proposals = {});
  int GetPinCount() override { return 1; }
  CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  // Decommits and stops first, so that an upstream filter waiting for one
  // of the sink's buffers is released before the sink waits for its Receive.
  STDMETHODIMP Stop() override;
  ~CTestSink() override;
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_records;
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_records.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m_mu);
    m_records.clear();
  }
  int KeptSamples() {
    std::lock_guard<std::mutex> l(m_mu);
    return int(m_kept.size());
  }
  void ReleaseKept();

  enum class Keep { None, Last, All };

  CTestSinkPin *m_pin;
  CCritSec m_lock;
  CCritSec m_receiveLock;
  std::vector<GUID> m_acceptSubtypes;                // empty: any
  std::function<bool(const CMediaType &)> m_accept;  // set: decides alone
  std::vector<CMediaType> m_proposals;
  bool m_offerAllocator = true;
  bool m_requirements = false;
  ALLOCATOR_PROPERTIES m_required{};
  IMemAllocator *m_notified = nullptr;  // not AddRef'd; compared only
  CMediaType m_type;                    // the type in force
  std::atomic<DWORD> m_delayMs{0};      // spent in each Receive
  // Samples held: the newest, as a paused renderer does, or all, so that
  // upstream runs out of buffers. Released at Stop or by ReleaseKept.
  std::atomic<Keep> m_keep{Keep::None};
  bool m_completeOnEos = true;          // EC_COMPLETE at the end of stream
  bool m_eosOnlyWhileStreaming = true;  // an end of stream when stopped or flushing is refused
  std::atomic<int> m_beginFlush{0}, m_endFlush{0}, m_eos{0};
  std::mutex m_mu;
  std::vector<Record> m_records;
  std::vector<IMediaSample *> m_kept;

 private:
  CTestSink();
};

}  // namespace testkit
