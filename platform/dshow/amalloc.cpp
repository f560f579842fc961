// Media samples, the base allocator and the memory allocator.
#include <streams.h>

#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------
// CMediaSample

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator *pAllocator, HRESULT *, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0),
      m_pBuffer(pBuffer),
      m_lActual(length),
      m_cbBuffer(length),
      m_pAllocator(pAllocator),
      m_pNext(nullptr),
      m_Start(0),
      m_End(0),
      m_MediaStart(0),
      m_MediaEnd(0),
      m_pMediaType(nullptr),
      m_cRef(0) {}

// Only the media type copy is owned here. The sample data belongs to whoever supplied the pointer,
// so it is not freed.
CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IMediaSample) return E_NOINTERFACE;
  *ppv = static_cast<IMediaSample *>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(++m_cRef); }

// Reaching zero recycles the sample instead of deleting it: per-use state is dropped and the
// allocator puts it back on its free list.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG r = --m_cRef;
  if (r == 0) {
    m_dwFlags = 0;
    if (m_pMediaType) {
      DeleteMediaType(m_pMediaType);
      m_pMediaType = nullptr;
    }
    // This has to be the last use of the members: once back on the list the sample can be handed
    // to another thread, or be deleted along with its allocator. That is why the count returned
    // below comes from the local r.
    m_pAllocator->ReleaseBuffer(this);
  }
  return ULONG(r);
}

// Points the sample at memory it does not own; the previous pointer is simply dropped. The valid
// length is reset to the full new size, and a negative size leaves everything unchanged.
HRESULT CMediaSample::SetPointer(BYTE *ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE **ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

// Without a stop time the end is reported as start + 1, so a start of 500 yields 501, along with a
// success code that tells the caller the end is made up.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  if (m_dwFlags & Sample_StopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

// A stop time is never kept without a start: a null start clears both flags. A start alone also
// clears the stop flag, so an old end can't be paired with the new start.
STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(DWORD(Sample_TimeValid) | Sample_StopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= Sample_TimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_StopValid;
  } else {
    m_dwFlags &= ~DWORD(Sample_StopValid);
  }
  return S_OK;
}

// The three yes/no properties are bits in m_dwFlags. S_FALSE is also a success code, so callers
// must compare with S_OK rather than use SUCCEEDED.
STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~DWORD(Sample_SyncPoint));
  return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~DWORD(Sample_Preroll));
  return S_OK;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~DWORD(Sample_Discontinuity));
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

// S_FALSE with a null pointer means that no type change is attached. Otherwise the caller receives
// its own copy and must release it with DeleteMediaType.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE **ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  *ppMediaType = nullptr;
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) return S_FALSE;
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

// The old type goes first, so if the copy fails the sample is left with no type and the flag
// cleared, never with a flag that has nothing behind it.
STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE *pMediaType) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!pMediaType) {
    m_dwFlags &= ~DWORD(Sample_TypeChanged);
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  if (!m_pMediaType) {
    m_dwFlags &= ~DWORD(Sample_TypeChanged);
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaStart + m_MediaEnd;
  return S_OK;
}

// m_MediaEnd holds the length of the span, not its end: 1000 to 1480 is stored as 1000 and 480,
// and GetMediaTime adds them up again. Unlike SetTime, a start without an end is refused.
STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~DWORD(Sample_MediaTimeValid);
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = LONG(*pTimeEnd - *pTimeStart);
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---------------------------------------------------------------------------
// CBaseAllocator

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, BOOL, BOOL)
    : CUnknown(pName, pUnk, phr),
      m_pFree(nullptr),
      m_lFree(0),
      m_lAllocated(0),
      m_lCount(0),
      m_lSize(0),
      m_lAlignment(0),
      m_lPrefix(0),
      m_bChanged(FALSE),
      m_bCommitted(FALSE),
      m_bDecommitInProgress(FALSE),
      m_lWaiting(0) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator *>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Only records the request; memory is obtained at Commit. It is refused while committed or while a
// sample is out, since the existing samples still depend on the old layout. m_bChanged tells the
// next Alloc to rebuild the set.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cbAlign < 0)
    return E_INVALIDARG;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  *pActual = *pRequest;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

// Checks only that usable properties were set. Derived allocators call this first and then create
// their samples.
HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0) return VFW_E_SIZENOTSET;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return S_OK;
  // Cancels a pending decommit, so that a late sample coming back does not trigger Free on an
  // allocator that is in use again.
  m_bDecommitInProgress = FALSE;
  // Samples still out from before a decommit stay until they come back;
  // Alloc only replaces the set when the properties changed.
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bCommitted = TRUE;
  return S_OK;
}

// Frees at once if every sample is home; otherwise the ReleaseBuffer call that brings back the
// last one does it.
STDMETHODIMP CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = FALSE;
  if (m_lFree == m_lAllocated)
    Free();
  else
    m_bDecommitInProgress = TRUE;
  m_freed.notify_all();  // waiting GetBuffer calls return VFW_E_NOT_COMMITTED
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                                       DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample *sample = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The conditions are tested again after each wait, because the wake-up may come from Decommit,
    // or another thread may already have taken the returned sample.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (m_pFree) break;
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      // Changed under the mutex, so ReleaseBuffer can rely on it to skip the notification when
      // nobody waits.
      ++m_lWaiting;
      m_freed.wait(lock);
      --m_lWaiting;
    }
    sample = m_pFree;
    m_pFree = sample->m_pNext;
    sample->m_pNext = nullptr;
    --m_lFree;
  }
  AddRef();  // the allocator lives while a sample is out
  // Set directly rather than through AddRef: a sample on the free list has a count of zero, and
  // this first reference passes to the caller.
  sample->m_cRef = 1;
  sample->m_lActual = sample->m_cbBuffer;
  // Flags must be cleared before SetTime, which sets the time bits again if a start time was
  // given.
  sample->m_dwFlags = 0;
  sample->SetTime(pStartTime, pEndTime);
  *ppBuffer = sample;
  return S_OK;
}

// Reached from CMediaSample::Release when the count hits zero. The cast is unchecked, so the
// argument must be a CMediaSample from this allocator.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample *pBuffer) {
  if (!pBuffer) return E_POINTER;
  CMediaSample *sample = static_cast<CMediaSample *>(pBuffer);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sample->m_pNext = m_pFree;
    m_pFree = sample;
    ++m_lFree;
    if (m_lWaiting) m_freed.notify_all();
    if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
    }
  }
  // Balances the AddRef in GetBuffer. It runs after the lock's scope has closed, because deleting
  // the allocator would destroy a mutex that is still held.
  Release();  // may delete the allocator
  return S_OK;
}

// ---------------------------------------------------------------------------
// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr)
    : CBaseAllocator(pName, pUnk, phr), m_pBuffer(nullptr) {}

// Free is empty in this class, so the memory is released here explicitly. Decommit takes the mutex
// itself and must therefore run before the lock. Each sample that is out holds a reference on the
// allocator, so by now they are all back on the list.
CMemAllocator::~CMemAllocator() {
  Decommit();
  std::lock_guard<std::mutex> lock(m_mutex);
  ReallyFree();
}

CUnknown *WINAPI CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
  CUnknown *p = new (std::nothrow) CMemAllocator("memory allocator", pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  LONG align = pRequest->cbAlign;
  // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, 24 & 23 is 16
  // and is rejected.
  if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  ALLOCATOR_PROPERTIES adjusted = *pRequest;
  // Worked in 64 bits so the rounding can't overflow. With size 1000, prefix 4 and alignment 16,
  // whole becomes 1008 and the buffer grows to 1004. Each prefix then starts on a boundary, with
  // the data right after it.
  int64_t size = pRequest->cbBuffer;
  // The prefix plus the buffer is a whole number of alignment units.
  int64_t whole = (size + pRequest->cbPrefix + align - 1) / align * align;
  if (whole - pRequest->cbPrefix > 0x7FFFFFFF) return E_OUTOFMEMORY;
  adjusted.cbBuffer = LONG(whole - pRequest->cbPrefix);
  return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {  // with m_mutex held
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (m_pBuffer && !m_bChanged) return S_OK;  // the set from before still stands
  // Rebuilding frees the block that outstanding samples still point into, so all of them must be
  // home first.
  if (m_lFree != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  ReallyFree();
  int64_t unit = int64_t(m_lSize) + m_lPrefix;
  int64_t total = unit * m_lCount;
  if (total > (int64_t(1) << 31)) return E_OUTOFMEMORY;  // no stream needs more than 2 GiB of buffers
  // aligned_alloc wants a size that is a whole number of alignments.
  const int64_t align = m_lAlignment < 16 ? 16 : m_lAlignment;
  // The total is rounded up to the alignment, which is at least 16: three units of 100 bytes make
  // 300, and 304 are requested.
  m_pBuffer = static_cast<BYTE *>(std::aligned_alloc(size_t(align), size_t((total + align - 1) / align * align)));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  // Carves the block into units: with a size of 1004 and a prefix of 4, sample 2 has its data at 2
  // * 1008 + 4 = 2020. Each sample is pushed at the head, so the last one made is handed out
  // first.
  for (LONG i = 0; i < m_lCount; ++i) {
    CMediaSample *s =
        new (std::nothrow) CMediaSample("memory sample", this, nullptr, m_pBuffer + unit * i + m_lPrefix, m_lSize);
    if (!s) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    s->m_pNext = m_pFree;
    m_pFree = s;
    ++m_lFree;
    ++m_lAllocated;
  }
  // Cleared only once the whole set exists, so a failed attempt is rebuilt from scratch at the
  // next Commit.
  m_bChanged = FALSE;
  return S_OK;
}

void CMemAllocator::Free() {
  // Keep the samples for the next Commit; they are freed with the allocator
  // or when the properties change.
}

// Walks only the free list, so a sample still out would be missed and left pointing at freed
// memory. Calling it with nothing allocated is harmless.
void CMemAllocator::ReallyFree() {  // with m_mutex held and every sample free
  while (m_pFree) {
    CMediaSample *s = m_pFree;
    m_pFree = s->m_pNext;
    delete s;
  }
  m_lFree = 0;
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

HRESULT CreateMemoryAllocator(IMemAllocator **ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  *ppAllocator = nullptr;
  HRESULT hr = S_OK;
  CMemAllocator *a = new (std::nothrow) CMemAllocator("memory allocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  // A temporary reference keeps the object alive during the query. After the release below, the
  // caller's interface holds the remaining reference, or the object goes away if the query failed.
  a->NonDelegatingAddRef();
  hr = a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(ppAllocator));
  a->NonDelegatingRelease();
  return hr;
}
