// Test filters: a source that pushes numbered samples from its own thread
// and a sink that records what arrives.
#pragma once

#include <filtergraph.h>
#include <streams.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace testing_dshow {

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
  int GetPinCount() override { return 1; }
  CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  ~CTestSource() override { delete m_pin; }

  CTestSourcePin *m_pin;
  CCritSec m_lock;
  std::vector<CMediaType> m_types;
  int m_count;
  LONG m_bytes, m_buffers;
  size_t m_proposals = size_t(-1);  // how many of m_types GetMediaType offers
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_hold{false};  // the thread waits before its next sample
  std::atomic<int> m_delivered{0};
  std::atomic<int> m_failures{0};
};

struct Record {
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false, sync = false, discontinuity = false;
  LONG length = 0;
  BYTE first = 0;
};

class CTestSink;

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink *filter, HRESULT *phr);
  HRESULT CheckMediaType(const CMediaType *pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType *pmt) override;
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

class CTestSink : public CBaseFilter {
 public:
  static CTestSink *Create();
  int GetPinCount() override { return 1; }
  CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  ~CTestSink() override { delete m_pin; }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> l(m_mu);
    return m_records;
  }

  CTestSinkPin *m_pin;
  CCritSec m_lock;
  CCritSec m_receiveLock;
  std::vector<GUID> m_acceptSubtypes;  // empty: any
  std::vector<CMediaType> m_proposals;
  bool m_offerAllocator = true;
  bool m_requirements = false;
  ALLOCATOR_PROPERTIES m_required{};
  IMemAllocator *m_notified = nullptr;  // not AddRef'd; compared only
  DWORD m_delayMs = 0;
  std::atomic<int> m_beginFlush{0}, m_endFlush{0}, m_eos{0};
  std::mutex m_mu;
  std::vector<Record> m_records;

 private:
  CTestSink();
};

// Adds the filters to a new graph; returns it with one reference.
IFilterGraph *MakeGraph(std::vector<IBaseFilter *> filters);
IPin *PinOf(IBaseFilter *filter, int index);  // AddRef'd

}  // namespace testing_dshow
