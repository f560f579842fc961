// Locking helpers of the DirectShow base classes: CCritSec, CAutoLock and
// CAMEvent. Header-only over the kernel's critical sections and events.
#pragma once

#include "windows.h"

// A recursive lock.
class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec &) = delete;
  CCritSec &operator=(const CCritSec &) = delete;

  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

  // True when the calling thread holds the lock.
  bool HeldByCurrentThread() const {
    return m_CritSec.recursion > 0 && m_CritSec.owner == static_cast<unsigned long>(pthread_self());
  }

 private:
  CRITICAL_SECTION m_CritSec;
};

// Holds a lock for the life of a scope.
class CAutoLock {
 public:
  explicit CAutoLock(CCritSec *plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock &) = delete;
  CAutoLock &operator=(const CAutoLock &) = delete;

 protected:
  CCritSec *m_pLock;
};

// TRUE when the calling thread holds the lock (for assertions).
inline BOOL CritCheckIn(const CCritSec *pcCrit) { return pcCrit->HeldByCurrentThread() ? TRUE : FALSE; }
inline BOOL CritCheckOut(const CCritSec *pcCrit) { return pcCrit->HeldByCurrentThread() ? FALSE : TRUE; }

// An unnamed event: auto-reset unless fManualReset.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE) : m_hEvent(CreateEventA(nullptr, fManualReset, FALSE, nullptr)) {}
  ~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CAMEvent(const CAMEvent &) = delete;
  CAMEvent &operator=(const CAMEvent &) = delete;

  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// A manual-reset CAMEvent.
class CAMManualEvent : public CAMEvent {
 public:
  CAMManualEvent() : CAMEvent(TRUE) {}
};
