// The filter graph: holds filters, connects their pins, changes their state
// and collects their events.
//
// State changes go to the filters downstream first (a renderer is ready
// before its source pushes, and a sink's decommitted allocator releases an
// upstream GetBuffer when stopping). Every event a filter sends is kept in
// order for GetEvent; WaitForCompletion returns when every renderer (a
// connected filter without output pins) has sent EC_COMPLETE, or when an
// abort event arrives.
#pragma once

#include "streams.h"

#include <deque>
#include <set>
#include <vector>

class CFilterGraph : public CUnknown,
                     public IFilterGraph,
                     public IMediaControl,
                     public IMediaEvent,
                     public IMediaEventSink,
                     public IFilterEventSink {
 public:
  // A new graph with one reference.
  static HRESULT Create(IFilterGraph **ppGraph);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  DECLARE_NO_DISPATCH

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter *pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter *pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters **ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter **ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin *ppinOut, IPin *ppinIn, const AM_MEDIA_TYPE *pmt) override;
  STDMETHODIMP Reconnect(IPin *ppin) override;
  STDMETHODIMP Disconnect(IPin *ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;

  // IMediaControl
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState *pfs) override;

  // IMediaEvent
  STDMETHODIMP GetEventHandle(OAEVENT *hEvent) override;
  STDMETHODIMP GetEvent(LONG *lEventCode, LONG_PTR *lParam1, LONG_PTR *lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG *pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP RestoreDefaultHandling(LONG) override { return S_OK; }
  STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

  // IMediaEventSink and IFilterEventSink (any thread)
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;
  STDMETHODIMP NotifyFrom(IBaseFilter *pSender, LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // GetEvent, also giving the filter that sent the event (null when unknown;
  // not AddRef'd, for comparing only).
  HRESULT GetEventFrom(LONG *lEventCode, LONG_PTR *lParam1, LONG_PTR *lParam2, IBaseFilter **pSender, LONG msTimeout);

  // Disconnects every pin and lets go of the filters (also done at the end).
  void Clear();

 private:
  CFilterGraph();
  ~CFilterGraph() override;
  std::vector<IBaseFilter *> DownstreamFirst();
  std::set<IBaseFilter *> Renderers();
  HRESULT ChangeState(FILTER_STATE target, REFERENCE_TIME tStart);

  std::recursive_mutex m_stateLock;      // state changes and the filter list
  std::vector<IBaseFilter *> m_filters;  // AddRef'd
  FILTER_STATE m_state;
  IReferenceClock *m_pClock;

  std::mutex m_eventLock;
  std::condition_variable m_eventArrived;
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
    IBaseFilter *sender;
  };
  std::deque<Event> m_events;
  std::set<IBaseFilter *> m_renderers;  // expected to complete
  std::set<IBaseFilter *> m_completed;
  LONG m_abortCode;  // 0 or the abort event
  HANDLE m_hEvent;   // signalled while m_events is not empty
};

// A reference clock on the monotonic system clock.
HRESULT CreateSystemClock(IReferenceClock **ppClock);
