// Critical sections, events, waits and threads.
//
// Every waitable object lives under one process-wide lock and condition
// variable: a wait re-tests its objects whenever anything is signalled. That
// keeps WaitForMultipleObjects simple and exact; the number of waiters in
// this system is small. Handles are records that point at an object, so two
// handles opened on one named event close independently.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

// ---------------------------------------------------------------------------
// Critical sections

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A Windows critical section may be entered again by the thread that owns it, so the mutex must
  // be recursive; with a default one a nested enter could block for ever.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->owner = 0;
  cs->recursion = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) pthread_mutex_destroy(&cs->mutex);
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutex_lock(&cs->mutex);
  cs->owner = static_cast<unsigned long>(pthread_self());
  ++cs->recursion;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (pthread_mutex_trylock(&cs->mutex) != 0) return FALSE;
  cs->owner = static_cast<unsigned long>(pthread_self());
  ++cs->recursion;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // Must come before the unlock, since afterwards another thread may already be writing these
  // fields. The owner is cleared only by the outermost leave.
  if (--cs->recursion == 0) cs->owner = 0;
  pthread_mutex_unlock(&cs->mutex);
}

// ---------------------------------------------------------------------------
// Waitable objects

namespace {

enum class Kind { Event, Thread };

// The changing fields are guarded by Kernel::mu, while start, parameter and id are fixed before
// the thread is created and so can be read without it.
struct Object {
  Kind kind = Kind::Event;
  int refs = 1;  // handles plus, for a thread, the running thread itself
  // Event
  bool manual = false;
  bool signalled = false;
  int waiters = 0;  // threads blocked in a wait on it
  std::string name;
  // Thread
  bool started = false;
  bool finished = false;
  DWORD exit_code = STILL_ACTIVE;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;
};

struct HandleRecord {
  Object *object;
};

// The named map holds bare pointers that count no reference, so Unref must erase the entry before
// it deletes the object. The condition changed serves waits for a signalled object or a started
// thread, and blocked serves WaitUntilAwaited.
struct Kernel {
  std::mutex mu;
  std::condition_variable changed;
  std::condition_variable blocked;  // a thread began to wait
  std::set<HandleRecord *> handles;
  std::map<std::string, Object *> named;
};

// Never destroyed: threads may still end while the process exits.
Kernel &K() {
  static Kernel *k = new Kernel;
  return *k;
}

void Unref(Kernel &k, Object *o) {  // with k.mu held
  if (--o->refs > 0) return;
  if (!o->name.empty()) k.named.erase(o->name);
  delete o;
}

HANDLE NewHandle(Kernel &k, Object *o) {  // with k.mu held; takes one reference
  HandleRecord *h = new HandleRecord{o};
  k.handles.insert(h);
  return h;
}

// Searches by pointer value and follows only a record found in the set, so a null or unknown
// handle yields null without being dereferenced.
Object *Lookup(Kernel &k, HANDLE h) {  // with k.mu held
  auto it = k.handles.find(static_cast<HandleRecord *>(h));
  return it == k.handles.end() ? nullptr : (*it)->object;
}

bool IsSignalled(const Object *o) { return o->kind == Kind::Event ? o->signalled : o->finished; }

// Only an auto-reset event loses its signal to the wait it satisfies. A manual-reset event stays
// set until ResetEvent, and a finished thread stays signalled.
void Consume(Object *o) {
  if (o->kind == Kind::Event && !o->manual) o->signalled = false;
}

// Starts at 1 because 0 in t_thread_id means that no id has been given yet.
std::atomic<DWORD> g_next_thread_id{1};
thread_local DWORD t_thread_id = 0;

// Body of the threads made by CreateThread. It owns one of the object's references, so the object
// outlives a CloseHandle made while the routine runs.
void *ThreadMain(void *arg) {
  Object *o = static_cast<Object *>(arg);
  t_thread_id = o->id;
  Kernel &k = K();
  {
    std::unique_lock<std::mutex> lock(k.mu);
    // Holds back a thread created suspended until ResumeThread sets started. Taking the mutex also
    // makes a new thread wait until CreateThread has stored the id and registered the handle.
    k.changed.wait(lock, [o] { return o->started; });
  }
  DWORD code = o->start(o->parameter);
  std::lock_guard<std::mutex> lock(k.mu);
  // The exit code and finished are set under one hold of the lock, so whoever sees the thread
  // signalled also reads its final code.
  o->exit_code = code;
  o->finished = true;
  k.changed.notify_all();
  Unref(k, o);
  return nullptr;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  if (name && *name) {
    auto it = k.named.find(name);
    if (it != k.named.end()) {
      if (it->second->kind != Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      ++it->second->refs;
      // The caller still gets a valid handle; the last error is the only sign that the event
      // existed, and the manual_reset and initial_state arguments are ignored.
      SetLastError(ERROR_ALREADY_EXISTS);
      return NewHandle(k, it->second);
    }
  }
  Object *o = new Object;
  o->kind = Kind::Event;
  o->manual = manual_reset != FALSE;
  o->signalled = initial_state != FALSE;
  if (name && *name) {
    o->name = name;
    k.named[o->name] = o;
  }
  SetLastError(ERROR_SUCCESS);
  return NewHandle(k, o);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  auto it = k.named.find(name);
  if (it == k.named.end() || it->second->kind != Kind::Event) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  ++it->second->refs;
  return NewHandle(k, it->second);
}

static BOOL SetEventState(HANDLE event, bool state) {
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  Object *o = Lookup(k, event);
  if (!o || o->kind != Kind::Event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  o->signalled = state;
  // Setting wakes the waiters to re-test, though an auto-reset event then satisfies just one of
  // them. Clearing matters only to WaitUntilAwaited, whose condition needs an unsignalled event.
  if (state)
    k.changed.notify_all();
  else
    k.blocked.notify_all();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }
BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Kernel &k = K();
  std::unique_lock<std::mutex> lock(k.mu);
  Object *objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = Lookup(k, handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    ++objects[i]->refs;  // a handle closed during the wait must not free the object
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = IsSignalled(objects[i]);
      if (all) {
        // Nothing is consumed until all objects are signalled together, so a wait that times out
        // leaves each event as it was.
        for (DWORD i = 0; i < count; ++i) Consume(objects[i]);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      // The lowest signalled index wins. With only objects 1 and 2 signalled, the result is
      // WAIT_OBJECT_0 + 1 and object 2 keeps its signal for a later wait.
      DWORD i = 0;
      while (i < count && !IsSignalled(objects[i])) ++i;
      if (i < count) {
        Consume(objects[i]);
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
    if (milliseconds == 0) break;
    // Counted while the mutex is held and before the wait releases it, so WaitUntilAwaited cannot
    // see a waiter that has not yet committed to blocking.
    for (DWORD i = 0; i < count; ++i) ++objects[i]->waiters;
    k.blocked.notify_all();
    if (milliseconds == INFINITE) {
      k.changed.wait(lock);
    } else if (k.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: the object may have been signalled just at the deadline.
      milliseconds = 0;
    }
    for (DWORD i = 0; i < count; ++i) --objects[i]->waiters;
  }
  for (DWORD i = 0; i < count; ++i) Unref(k, objects[i]);
  return result;
}

bool platform::WaitUntilAwaited(HANDLE event, DWORD milliseconds) {
  Kernel &k = K();
  std::unique_lock<std::mutex> lock(k.mu);
  Object *o = Lookup(k, event);
  if (!o || o->kind != Kind::Event) return false;
  ++o->refs;
  // A waiter that has been signalled but has not run yet is still counted in waiters, so the test
  // for an unsignalled event keeps it from passing as blocked.
  const bool awaited = k.blocked.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                          [o] { return o->waiters > 0 && !o->signalled; });
  Unref(k, o);
  return awaited;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

// Drops one handle, not the object: a thread goes on running, and a named event lives while
// another handle or a wait still refers to it.
BOOL CloseHandle(HANDLE handle) {
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  auto it = k.handles.find(static_cast<HandleRecord *>(handle));
  if (it == k.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HandleRecord *h = *it;
  k.handles.erase(it);
  Unref(k, h->object);
  delete h;
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creation_flags, LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  Object *o = new Object;
  o->kind = Kind::Thread;
  o->start = start;
  o->parameter = parameter;
  o->started = (creation_flags & CREATE_SUSPENDED) == 0;
  o->refs = 2;  // the handle and the thread
  o->id = g_next_thread_id++;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size) pthread_attr_setstacksize(&attr, stack_size < 65536 ? 65536 : stack_size);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, ThreadMain, o);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread or handle exists yet, so the object is deleted directly, whatever its count of 2
    // says.
    delete o;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (thread_id) *thread_id = o->id;
  return NewHandle(k, o);
}

DWORD ResumeThread(HANDLE thread) {
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  Object *o = Lookup(k, thread);
  if (!o || o->kind != Kind::Thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  DWORD previous = o->started ? 0 : 1;
  o->started = true;
  k.changed.notify_all();
  return previous;
}

// A thread that is still running reports STILL_ACTIVE, the initial exit_code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  Kernel &k = K();
  std::lock_guard<std::mutex> lock(k.mu);
  Object *o = Lookup(k, thread);
  if (!o || o->kind != Kind::Thread || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = o->exit_code;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id++;
  return t_thread_id;
}
