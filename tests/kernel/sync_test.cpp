/*
 * Checks critical sections, events and thread handles with real threads and waits bounded in
 * milliseconds. The thread procedures get a pointer to a variable on the test's stack, so that
 * variable has to outlive the thread, and the tests wait on thread handles before reading what the
 * threads left behind. Plain counters and exit codes carry results back. Zero-timeout waits serve
 * as probes of an event's state, and on an auto-reset event a successful probe also uses up the
 * signal.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <wxutil.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

struct Shared {
  CRITICAL_SECTION cs;
  LONG counter = 0;          // guarded by cs
  LONG volatile atomic = 0;  // interlocked only
};

// Enters the section twice per round to show that the owner is not blocked by its own lock. Both
// leaves are needed: after only one, this thread would still own the section and the other threads
// would wait on it.
DWORD WINAPI Hammer(LPVOID p) {
  Shared *s = static_cast<Shared *>(p);
  for (int i = 0; i < 20000; ++i) {
    EnterCriticalSection(&s->cs);
    EnterCriticalSection(&s->cs);  // recursive
    ++s->counter;
    LeaveCriticalSection(&s->cs);
    LeaveCriticalSection(&s->cs);
    InterlockedIncrement(&s->atomic);
  }
  return 7;
}

TEST(Threads, CriticalSectionAndInterlockedAcrossThreads) {
  Shared s;
  InitializeCriticalSection(&s.cs);
  HANDLE threads[4];
  for (HANDLE &t : threads) {
    t = CreateThread(nullptr, 0, Hammer, &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
  }
  // The 20000 here is a timeout in milliseconds, unrelated to the equal loop count in Hammer.
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, 20000), WAIT_OBJECT_0);
  for (HANDLE t : threads) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(t));
  }
  // Four threads times 20000 rounds give 80000. The plain increment can lose updates if two
  // threads are ever in the section together, so an exact total is the evidence of exclusion.
  EXPECT_EQ(s.counter, 80000);
  EXPECT_EQ(s.atomic, 80000);
  DeleteCriticalSection(&s.cs);
}

TEST(Threads, CCritSecKnowsItsHolder) {
  CCritSec lock;
  EXPECT_FALSE(CritCheckIn(&lock));
  {
    CAutoLock a(&lock);
    CAutoLock b(&lock);
    EXPECT_TRUE(CritCheckIn(&lock));
  }
  EXPECT_TRUE(CritCheckOut(&lock));
}

struct Gate {
  HANDLE go;
  HANDLE done;
  std::atomic<int> passed{0};
};

// The count goes up before done is set, so a test woken by done already sees it. A timed-out wait
// sets done as well but leaves the count alone.
DWORD WINAPI PassGate(LPVOID p) {
  Gate *g = static_cast<Gate *>(p);
  if (WaitForSingleObject(g->go, 10000) == WAIT_OBJECT_0) ++g->passed;
  SetEvent(g->done);
  return 0;
}

TEST(Events, AutoResetReleasesOneWaiterPerSignal) {
  Gate g;
  g.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t1 = CreateThread(nullptr, 0, PassGate, &g, 0, nullptr);
  HANDLE t2 = CreateThread(nullptr, 0, PassGate, &g, 0, nullptr);
  SetEvent(g.go);
  // No delay is needed after SetEvent: if neither thread waits yet, the event stays signalled
  // until the first wait takes it.
  ASSERT_EQ(WaitForSingleObject(g.done, 10000), WAIT_OBJECT_0);
  // The second waiter is still blocked: the signal was consumed.
  EXPECT_EQ(WaitForSingleObject(g.done, 50), WAIT_TIMEOUT);
  EXPECT_EQ(g.passed.load(), 1);
  SetEvent(g.go);
  HANDLE both[2] = {t1, t2};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g.passed.load(), 2);
  EXPECT_EQ(WaitForSingleObject(g.go, 0), WAIT_TIMEOUT);
  for (HANDLE h : {t1, t2, g.go, g.done}) CloseHandle(h);
}

TEST(Events, ATestCanWaitUntilAThreadWaitsOnAnEvent) {
  Gate g;
  g.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  g.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(platform::WaitUntilAwaited(g.go, 10));  // nobody waits yet
  HANDLE t = CreateThread(nullptr, 0, PassGate, &g, 0, nullptr);
  // Succeeds once the new thread is blocked on go, which makes the zero count below a statement
  // about a waiting thread and not about one that has yet to start.
  ASSERT_TRUE(platform::WaitUntilAwaited(g.go, 10000));
  EXPECT_EQ(g.passed.load(), 0);
  SetEvent(g.go);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g.passed.load(), 1);
  EXPECT_FALSE(platform::WaitUntilAwaited(g.go, 10));  // it has gone
  EXPECT_FALSE(platform::WaitUntilAwaited(nullptr, 10));
  for (HANDLE h : {t, g.go, g.done}) CloseHandle(h);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(e));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 40), WAIT_TIMEOUT);
  // One millisecond less than the timeout, to tolerate rounding between the wait and the clock.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(39));
  CloseHandle(e);
}

TEST(Events, WaitAnyGivesLowestSignalledAndWaitAllConsumesTogether) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE c = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE set[3] = {a, b, c};
  // Index 0 is not signalled, so the lowest signalled one is b at index 1. That resets b, and the
  // next call therefore gets to c at index 2.
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 1);  // b consumed
  EXPECT_EQ(WaitForMultipleObjects(3, set, FALSE, 0), WAIT_OBJECT_0 + 2);  // c is manual
  // Wait-all with a not signalled: nothing is consumed.
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_TIMEOUT);
  // Still signalled, which proves that the failed wait-all left b as it was. This probe then
  // resets it, hence the second SetEvent(b).
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, set, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
  for (HANDLE h : set) CloseHandle(h);
}

TEST(Events, NamedEventIsSharedAndLivesWhileAHandleIsOpen) {
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, TRUE, "OVTestStep"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  HANDLE created = CreateEventA(nullptr, FALSE, FALSE, "OVTestStep");
  ASSERT_NE(created, nullptr);
  HANDLE again = CreateEventA(nullptr, TRUE, TRUE, "OVTestStep");
  // Creating an existing name still returns a handle, so the last error is what tells the two
  // cases apart. It has to be read before another call changes it.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, TRUE, "OVTestStep");
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(opened, created);
  // One object: the second create's arguments were ignored (still auto-reset, not signalled).
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
  SetEvent(created);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  // The wait through opened used up the signal set through created, and the third handle sees the
  // same state.
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT);
  CloseHandle(created);
  CloseHandle(again);
  // With the other two handles closed, this one alone keeps the event and its name alive.
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  CloseHandle(opened);
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, TRUE, "OVTestStep"), nullptr);
}

TEST(Events, BadHandlesFailCleanly) {
  // The address of a local variable stands for a handle that no create call returned.
  int not_a_handle = 0;
  EXPECT_EQ(WaitForSingleObject(&not_a_handle, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(nullptr));
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
}

DWORD WINAPI ReturnId(LPVOID p) {
  *static_cast<DWORD *>(p) = GetCurrentThreadId();
  return 3;
}

TEST(Threads, SuspendedThreadRunsAfterResumeAndKeepsItsId) {
  DWORD seen = 0, id = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnId, &seen, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  DWORD code = 0;
  // A suspended thread never reaches its procedure, so the wait has to time out and the exit code
  // is still STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // ResumeThread returns the suspend count from before the call: 1 for a thread created suspended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(seen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(t);
}

DWORD WINAPI CloseOwnWaitTarget(LPVOID p) {
  // Gives the test time to enter its 100 ms wait, so that the close usually falls inside it.
  Sleep(20);
  CloseHandle(*static_cast<HANDLE *>(p));
  return 0;
}

TEST(Threads, HandleClosedDuringAWaitDoesNotFreeTheObject) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, CloseOwnWaitTarget, &e, 0, nullptr);
  DWORD r = WaitForSingleObject(e, 100);  // the close may also win the race
  EXPECT_TRUE(r == WAIT_TIMEOUT || r == WAIT_FAILED) << r;
  // The thread reads e through a pointer to this stack frame, so the test may not return before it
  // ends.
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
}

}  // namespace
