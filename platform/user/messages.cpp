// Message queues (one per thread), sending, posting, dispatch, key
// translation and accelerators.
#include <platform/clock.h>
#include <platform/screen.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "user_impl.h"

namespace platform {
namespace user {

namespace {

// Files posted messages in a queue for the thread that owns the window, hands them out through
// PeekMessageA and GetMessageA, and passes them to window procedures. Sending skips the queues and
// calls the procedure directly. Quit and paint messages are not stored; they are made from flags
// once no queued message fits. Key state is updated as key messages are removed, so it matches
// what the thread has read rather than the keyboard at this moment. One mutex guards all queues,
// and it is released before any window procedure or input reader runs, since those may post.
struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int quitCode = 0;
};

struct Queues {
  std::mutex mu;
  std::map<std::thread::id, Queue> byThread;
};

Queues &Q() {
  static Queues *q = new Queues;
  return *q;
}

// A range of 0 to 0 means no filter, as callers of GetMessageA expect.
bool InRange(UINT message, UINT min, UINT max) { return (min == 0 && max == 0) || (message >= min && message <= max); }

bool Matches(const MSG &m, HWND filter, UINT min, UINT max) {
  // A filter of -1 selects messages that belong to no window, and a null filter accepts
  // everything.
  if (filter == reinterpret_cast<HWND>(-1)) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter) {
    return false;
  }
  return InRange(m.message, min, max);
}

bool IsInput(UINT m) {
  return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP);
}

MSG Make(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = timeGetTime();
  m.pt = CursorPosition();
  return m;
}

// The next window of the thread that waits to be painted, parents first.
HWND PaintCandidate(HWND hwnd, HWND filter) {
  Window *w = Find(hwnd);
  // A hidden window also holds back its children. A window that merely fails the filter does not,
  // so a child can be found through its parent.
  if (!w || w->bare || !w->visible || w->thread != std::this_thread::get_id()) return nullptr;
  if (w->needsPaint && (!filter || filter == hwnd)) return hwnd;
  for (HWND c : w->children)
    if (HWND found = PaintCandidate(c, filter)) return found;
  return nullptr;
}

}  // namespace

namespace {
// Each thread has its own key state, built from the messages that thread has removed.
thread_local bool t_keys[256];
}

void NoteKeyMessage(const MSG &m) {
  bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
  if ((down || up) && m.wParam < 256) t_keys[m.wParam] = down;
}

bool VirtualKeyHeld(int vk) { return vk >= 0 && vk < 256 && t_keys[vk]; }
bool ShiftHeld() { return t_keys[VK_SHIFT]; }
bool ControlHeld() { return t_keys[VK_CONTROL]; }

void PostToThread(std::thread::id thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The time and pointer position are taken at the moment of posting, not when the message is
  // read.
  MSG m = Make(hwnd, message, wParam, lParam);
  std::lock_guard<std::mutex> lock(Q().mu);
  Q().byThread[thread].posted.push_back(m);
}

void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = Find(hwnd);
  // With no such window, the message goes to the calling thread's own queue.
  PostToThread(w ? w->thread : std::this_thread::get_id(), hwnd, message, wParam, lParam);
}

void DropMessagesFor(HWND hwnd) {
  // All queues are searched, not just that of the calling thread. Erasing returns the next
  // element, so the loop steps forward only when it keeps a message.
  std::lock_guard<std::mutex> lock(Q().mu);
  for (auto &entry : Q().byThread) {
    auto &q = entry.second.posted;
    for (auto it = q.begin(); it != q.end();) it = it->hwnd == hwnd ? q.erase(it) : it + 1;
  }
}

bool TakeInput(MSG *msg) {
  PollScreenEvents();
  {
    std::lock_guard<std::mutex> lock(Q().mu);
    auto &q = Q().byThread[std::this_thread::get_id()].posted;
    // Input may already sit in the queue, put there by PeekMessageA, and is older than anything
    // still unread, so it goes first. Messages of other kinds keep their place.
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (!IsInput(it->message)) continue;
      *msg = *it;
      q.erase(it);
      NoteKeyMessage(*msg);
      return true;
    }
  }
  // Called after the lock is released: reading input can post messages, and the mutex must not be
  // locked twice by one thread.
  if (!NextInputMessage(msg)) return false;
  NoteKeyMessage(*msg);
  return true;
}

bool WaitForInput() { return WaitScreenEvents(20); }

void ResetQueues() {
  DropInput();
  std::lock_guard<std::mutex> lock(Q().mu);
  Q().byThread.clear();
  // Clears the key state of the calling thread only.
  std::fill(std::begin(t_keys), std::end(t_keys), false);
}

}  // namespace user
}  // namespace platform

using namespace platform;
using namespace platform::user;

// Runs the procedure at once on the calling thread, whichever thread owns the window. An unknown
// window gives 0.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = Find(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, message, wParam, lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd && !Find(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Post(hwnd, message, wParam, lParam);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(Q().mu);
  Queue &q = Q().byThread[std::this_thread::get_id()];
  // Only a flag is set, so messages already posted are still delivered before WM_QUIT.
  q.quit = true;
  q.quitCode = exitCode;
}

namespace {

// The first posted message that passes the filter.
bool TakePosted(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  std::lock_guard<std::mutex> lock(Q().mu);
  Queue &q = Q().byThread[std::this_thread::get_id()];
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, hwnd, min, max)) continue;
    *msg = *it;
    // A message that is only looked at stays queued and leaves the key state alone; it is noted
    // when it is really removed.
    if (remove & PM_REMOVE) {
      q.posted.erase(it);
      NoteKeyMessage(*msg);
    }
    return true;
  }
  return false;
}

}  // namespace

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  if (!msg) return FALSE;
  StartRouting();
  PollScreenEvents();
  // Posted messages first, then input (which becomes a message of the
  // queue as it is read), then the quit message, then painting.
  if (TakePosted(msg, hwnd, min, max, remove)) return TRUE;
  MSG input;
  if (NextInputMessage(&input)) {
    std::lock_guard<std::mutex> lock(Q().mu);
    // New input joins the end of the queue, so it meets the same filter as posted messages. Input
    // that does not fit waits there for a later call.
    Q().byThread[std::this_thread::get_id()].posted.push_back(input);
  }
  // Reading the input may have posted messages too (a close request).
  if (TakePosted(msg, hwnd, min, max, remove)) return TRUE;
  {
    std::lock_guard<std::mutex> lock(Q().mu);
    Queue &q = Q().byThread[std::this_thread::get_id()];
    // A call that filters by window never sees the quit message, and the flag stays set for one
    // that does not.
    if (q.quit && !hwnd && InRange(WM_QUIT, min, max)) {
      *msg = Make(nullptr, WM_QUIT, WPARAM(q.quitCode), 0);
      if (remove & PM_REMOVE) q.quit = false;
      return TRUE;
    }
  }
  // Painting stays due until the window is validated.
  if (InRange(WM_PAINT, min, max)) {
    for (HWND top : Stack()) {
      if (HWND target = PaintCandidate(top, hwnd == reinterpret_cast<HWND>(-1) ? nullptr : hwnd)) {
        *msg = Make(target, WM_PAINT, 0, 0);
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) return -1;
  for (;;) {
    if (PeekMessageA(msg, hwnd, min, max, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // The second look catches a message that came in after the first. It is left in the queue, and
    // the next turn of the loop removes it.
    if (!WaitScreenEvents(50) && !PeekMessageA(msg, hwnd, min, max, PM_NOREMOVE)) {
      // Nothing is queued and nothing can ever arrive: the program is told
      // to end, as it would be by a quit message.
      *msg = MSG{};
      msg->message = WM_QUIT;
      return FALSE;
    }
  }
}

BOOL TranslateMessage(const MSG *msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  int c = CharOf(int(msg->wParam), ShiftHeld(), ControlHeld());
  if (!c) return FALSE;
  UINT charMessage = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
  // The character is the next message the thread reads.
  MSG m = *msg;
  // The rest of the key message, including its time and position, is kept. The character goes to
  // the front of the queue so that it comes before messages posted earlier.
  m.message = charMessage;
  m.wParam = WPARAM(BYTE(c));
  Window *w = Find(msg->hwnd);
  std::lock_guard<std::mutex> lock(Q().mu);
  Q().byThread[w ? w->thread : std::this_thread::get_id()].posted.push_front(m);
  return TRUE;
}

LRESULT DispatchMessageA(const MSG *msg) {
  // Messages posted to a thread carry no window and end here, so a program has to handle them in
  // its own loop.
  if (!msg || !msg->hwnd) return 0;
  Window *w = Find(msg->hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HACCEL LoadAcceleratorsA(HINSTANCE, LPCSTR) { return nullptr; }

int TranslateAcceleratorA(HWND, HACCEL, LPMSG) { return 0; }
