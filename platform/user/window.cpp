// Window classes and windows: creation and destruction, showing, the
// stack of top-level windows, activation and focus, capture, geometry,
// window data, device contexts of windows, and the default window
// procedure.
#include <platform/gdi.h>
#include <platform/screen.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>

#include "user_impl.h"

// The start of the program image, which the linker defines for programs only;
// inside a shared library it is absent and the library's own tag stands in.
extern "C" char __executable_start __attribute__((weak));

namespace platform {
namespace user {

namespace {

// `live` owns each Window, while the stack, `dcs`, `active`, `focus` and `capture` hold bare
// handles. A destroyed window must therefore be taken out of each of them by hand, which
// DestroyTree does.
struct Windows {
  std::map<HWND, std::unique_ptr<Window>> live;
  std::vector<HWND> stack;  // top-level windows, bottom first
  std::vector<std::shared_ptr<Class>> classes;
  std::map<HDC, HWND> dcs;  // device contexts handed out by GetDC
  uintptr_t nextHandle = 0x10000;
  // Atoms stay below 0x10000, so one can be passed in place of a class name and still be told from
  // a string pointer by IS_INTRESOURCE.
  ATOM nextAtom = 0xC000;
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  int defaultPlaces = 0;  // CW_USEDEFAULT windows placed so far
};

// Allocated once and never freed, so the tables are still there for code that runs during static
// destruction at exit.
Windows &All() {
  static Windows *w = new Windows;
  return *w;
}

// Class names compare without regard to case, and a null name matches nothing.
bool SameName(const std::string &a, LPCSTR b) { return b && strcasecmp(a.c_str(), b) == 0; }

// `name` is either a string or an atom carried in the pointer value. The first pass takes system
// classes and those of `instance`, and a null instance accepts any class; the result shares
// ownership, so a window keeps its class alive.
std::shared_ptr<Class> FindClass(LPCSTR name, HINSTANCE instance) {
  RegisterSystemClasses();
  for (auto &c : All().classes) {
    bool match = IS_INTRESOURCE(name) ? c->atom == WORD(reinterpret_cast<uintptr_t>(name)) : SameName(c->name, name);
    if (match && (c->system || !instance || c->instance == instance)) return c;
  }
  // A class of another module is found too when none of this one matches.
  for (auto &c : All().classes) {
    bool match = IS_INTRESOURCE(name) ? c->atom == WORD(reinterpret_cast<uintptr_t>(name)) : SameName(c->name, name);
    if (match) return c;
  }
  return nullptr;
}

// The counter moves before it is read, so the first handle is 0x10010 and the next 0x10020.
// Numbers are not handed out again, not even after ResetWindows, so a stale handle fails in Find
// instead of reaching a newer window.
HWND NewHandle() {
  All().nextHandle += 0x10;
  return reinterpret_cast<HWND>(All().nextHandle);
}

void RemoveFromStack(HWND hwnd) {
  auto &s = All().stack;
  s.erase(std::remove(s.begin(), s.end(), hwnd), s.end());
}

// Removing the handle first keeps it in the stack once, however often the window is raised.
void BringToTop(HWND hwnd) {
  RemoveFromStack(hwnd);
  All().stack.push_back(hwnd);
}

// A window counts as its own ancestor, which lets the callers ask "this window or anything inside
// it" with one test. The walk ends at a top-level window, whose parent is null.
bool IsAncestor(HWND ancestor, HWND hwnd) {
  for (Window *w = Find(hwnd); w; w = Find(w->parent))
    if (w->handle == ancestor) return true;
  return false;
}

// Skips a window that is already gone, as the handler of an earlier message may have destroyed it.
void SendTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Find(hwnd)) SendMessageA(hwnd, message, wParam, lParam);
}

void ReleaseDCsOf(HWND hwnd) {
  for (auto it = All().dcs.begin(); it != All().dcs.end();) {
    if (it->second == hwnd) {
      DestroyTargetDC(it->first);
      it = All().dcs.erase(it);
    } else {
      ++it;
    }
  }
}

// Handed to CreateTargetDC as a callback. It asks for the framebuffer at each call, so the target
// follows a change of display mode.
bool DesktopTarget(DrawTarget *t) {
  Framebuffer f = DesktopFramebuffer();
  t->bits = f.bits;
  t->width = f.width;
  t->height = f.height;
  t->pitch = f.pitch;
  t->layout = f.layout;
  return true;
}

// A fresh desktop (or one after a change of display mode) gets its
// background before the first window shows on it.
void PaintBackgroundOnce() {
  static unsigned painted = 0;
  if (painted == DesktopModeSerial()) return;
  painted = DesktopModeSerial();
  Framebuffer f = DesktopFramebuffer();
  RepaintArea(RECT{0, 0, f.width, f.height});
}

// The new focus is stored before any message goes out, so handlers that call GetFocus see it. If
// the WM_KILLFOCUS handler moves the focus elsewhere, the second test fails and `to` gets no
// WM_SETFOCUS for a focus it no longer has.
void ChangeFocus(HWND to) {
  HWND from = All().focus;
  if (from == to) return;
  All().focus = to;
  if (from) SendTo(from, WM_KILLFOCUS, WPARAM(to), 0);
  if (to && All().focus == to) SendTo(to, WM_SETFOCUS, WPARAM(from), 0);
}

// The desktop rectangle of a window created with these arguments.
RECT PlaceWindow(Window *parent, DWORD style, int x, int y, int width, int height) {
  if (parent && (style & WS_CHILD)) {
    // Child coordinates count from the parent's client area: with that at (100, 80), x 10, y 5,
    // width 50 and height 20 give {110, 85, 160, 105}. A default x or width also overrides y or
    // height.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
    return RECT{parent->client.left + x, parent->client.top + y, parent->client.left + x + std::max(0, width),
                parent->client.top + y + std::max(0, height)};
  }
  if (x == CW_USEDEFAULT) {
    // A fixed cascade of places, one step further for each such window.
    int step = All().defaultPlaces++ % 10;
    // The first default window lands at 16, the second at 40, the tenth at 232, and the eleventh
    // starts again at 16.
    x = y = 16 + 24 * step;
  }
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  return RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
}

// Tears down one window and its children: WM_DESTROY to the parent first, then the children, then
// WM_NCDESTROY to the parent. The `destroying` mark stops a handler from starting the same
// teardown again. The window is looked up again after each message, because a handler can have
// emptied the tables.
void DestroyTree(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w || w->destroying) return;
  w->destroying = true;
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  w = Find(hwnd);
  if (!w) return;
  // A copy, since each child erases itself from `children` while this loop runs.
  std::vector<HWND> children = w->children;
  for (HWND c : children) DestroyTree(c);
  SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
  w = Find(hwnd);
  if (!w) return;
  // The three roles are dropped silently here; DestroyWindow has moved activation and focus, with
  // their messages, before it calls this.
  if (All().capture == hwnd) All().capture = nullptr;
  if (All().focus == hwnd) All().focus = nullptr;
  if (All().active == hwnd) All().active = nullptr;
  if (w->menu && !(w->style & WS_CHILD)) DestroyMenuTree(w->menu);
  if (Window *p = Find(w->parent))
    p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
  RemoveFromStack(hwnd);
  ReleaseDCsOf(hwnd);
  DropMessagesFor(hwnd);
  // Frees the Window, so `w` is dead from here on and this step has to stay last.
  All().live.erase(hwnd);
}

}  // namespace

// The pointer belongs to the table and lasts until the window is destroyed. Callers look it up
// again after sending a message instead of keeping it.
Window *Find(HWND hwnd) {
  auto it = All().live.find(hwnd);
  return it == All().live.end() ? nullptr : it->second.get();
}

// A reference to the live list, so a caller that sends messages while walking it needs a copy.
const std::vector<HWND> &Stack() { return All().stack; }

// Climbs while the window is a child with a living parent. An unknown or null handle gives null.
HWND TopLevelOf(HWND hwnd) {
  Window *w = Find(hwnd);
  while (w && (w->style & WS_CHILD) && Find(w->parent)) w = Find(w->parent);
  return w ? w->handle : nullptr;
}

// A child is shown only if each window up to its top-level one is visible too. A null pointer
// gives true, so callers test for it first.
bool Shown(const Window *w) {
  for (; w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
    if (!w->visible) return false;
  return true;
}

// Takes a child handle as its top-level window, and null as "no window active". The new state is
// stored before the messages, so handlers already see it. Focus is not set here for a window
// gaining activation: DefWindowProcA does that in its answer to WM_ACTIVATE.
void Activate(HWND hwnd) {
  hwnd = TopLevelOf(hwnd);
  HWND old = All().active;
  if (old == hwnd) return;
  All().active = hwnd;
  if (old) {
    SendTo(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), LPARAM(hwnd));
    PaintNonClient(Find(old));
  }
  if (!old && hwnd) {
    // The program becomes the active one.
    std::vector<HWND> tops = All().stack;
    for (HWND t : tops) SendTo(t, WM_ACTIVATEAPP, TRUE, 0);
  }
  if (hwnd) {
    if (Find(hwnd)) SendTo(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), LPARAM(old));
    PaintNonClient(Find(hwnd));
  } else if (old) {
    // No window takes over, so the top-level windows learn that the program is inactive and the
    // focus is cleared.
    std::vector<HWND> tops = All().stack;
    for (HWND t : tops) SendTo(t, WM_ACTIVATEAPP, FALSE, 0);
    ChangeFocus(nullptr);
  }
}

// Picks the topmost visible window other than `leaving`. With A, B, C from bottom to top, C
// leaving and B hidden, A is activated. Bare windows and those being destroyed are passed over.
void ActivateNext(HWND leaving) {
  const auto &s = All().stack;
  for (auto it = s.rbegin(); it != s.rend(); ++it) {
    Window *w = Find(*it);
    if (*it != leaving && w && w->visible && !w->bare && !w->destroying) {
      // Returning at once matters: the handlers may have changed the stack, and the iterator with
      // it.
      Activate(*it);
      return;
    }
  }
  Activate(nullptr);
}

// Destroys windows from the top down with their usual messages, then clears what is left without
// any. System classes stay registered, the others go, and the cascade of default places starts
// over.
void ResetWindows() {
  std::vector<HWND> tops = All().stack;
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) DestroyWindow(*it);
  All().live.clear();
  All().stack.clear();
  auto &c = All().classes;
  c.erase(std::remove_if(c.begin(), c.end(), [](const std::shared_ptr<Class> &k) { return !k->system; }), c.end());
  All().active = All().focus = All().capture = nullptr;
  All().defaultPlaces = 0;
}

// System classes carry no instance; the `system` flag makes FindClass accept them for any module
// and keeps them out of UnregisterClassA.
void AddSystemClass(const WNDCLASSA &wc) {
  auto c = std::make_shared<Class>();
  c->name = wc.lpszClassName;
  c->atom = All().nextAtom++;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->background = wc.hbrBackground;
  c->system = true;
  All().classes.push_back(c);
}

}  // namespace user

// Makes a bare window: no class, no frame, so `rect` and `client` are equal. It is visible at
// once, gets no creation messages and is never chosen by ActivateNext. A size of zero is allowed,
// a negative one gives null.
HWND CreateDesktopWindowAt(int x, int y, int clientWidth, int clientHeight) {
  using namespace user;
  if (clientWidth < 0 || clientHeight < 0) return nullptr;
  auto w = std::make_unique<Window>();
  w->handle = NewHandle();
  w->bare = true;
  w->visible = true;
  w->style = WS_POPUP | WS_VISIBLE;
  w->proc = DefWindowProcA;
  w->thread = std::this_thread::get_id();
  w->rect = w->client = RECT{x, y, x + clientWidth, y + clientHeight};
  HWND hwnd = w->handle;
  All().live[hwnd] = std::move(w);
  All().stack.push_back(hwnd);
  return hwnd;
}

void DestroyDesktopWindow(HWND hwnd) {
  user::Window *w = user::Find(hwnd);
  if (w && w->bare) DestroyWindow(hwnd);
}

// Works on bare windows alone, keeps both rectangles equal, and neither sends a message nor
// repaints.
bool MoveClientArea(HWND hwnd, int x, int y, int clientWidth, int clientHeight) {
  user::Window *w = user::Find(hwnd);
  if (!w || !w->bare || clientWidth < 0 || clientHeight < 0) return false;
  w->rect = w->client = RECT{x, y, x + clientWidth, y + clientHeight};
  return true;
}

bool ClientRectOnDesktop(HWND hwnd, RECT *rect) {
  user::Window *w = user::Find(hwnd);
  if (!w || !rect) return false;
  *rect = w->client;
  return true;
}

// Counts children and bare windows as well as ordinary top-level ones.
int LiveWindowCount() { return int(user::All().live.size()); }

HINSTANCE ProgramInstance() {
  static char module_tag;
  // A weak symbol that nobody defines has a null address, which is what the next line tests.
  char *start = &__executable_start;
  return reinterpret_cast<HINSTANCE>(start ? start : &module_tag);
}

bool CloseBoxRect(HWND hwnd, RECT *rect) {
  user::Window *w = user::Find(hwnd);
  // WS_CAPTION consists of two bits, one of them shared with WS_BORDER, so the whole mask is
  // compared; a plain border must not pass as a caption.
  if (!w || !rect || !(w->style & WS_SYSMENU) || (w->style & WS_CAPTION) != WS_CAPTION) return false;
  user::Frame f = user::FrameOf(w->style, w->exStyle, (w->style & WS_CHILD) != 0, w->menu != nullptr);
  // With a window top of 100, a right edge of 400, a border of 4 and a caption of 19, the box is
  // {378, 106, 394, 120}: 16 by 14, the sizes GetSystemMetrics reports for SM_CXSIZE and
  // SM_CYSIZE.
  LONG top = w->rect.top + f.border + 2, right = w->rect.right - f.border - 2;
  *rect = RECT{right - 16, top, right, top + f.caption - 5};
  return true;
}

void ResetWindowManager() {
  // Windows go before the queues, since their handlers can still post messages while they are
  // being destroyed.
  user::ResetWindows();
  user::ResetQueues();
  ClearFileDialogAnswers();
}

}  // namespace platform

using namespace platform;
using namespace platform::user;

// Returns the new atom, or 0 with the last error set. A name is refused as a duplicate only within
// the same instance, so two modules may each register it.
ATOM RegisterClassA(const WNDCLASSA *wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  RegisterSystemClasses();
  for (auto &c : All().classes)
    if (!c->system && c->instance == wc->hInstance && SameName(c->name, wc->lpszClassName)) {
      SetLastError(1410);  // the class already exists
      return 0;
    }
  auto c = std::make_shared<Class>();
  c->name = wc->lpszClassName;
  c->atom = All().nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  if (wc->lpszMenuName) {
    // A value that fits in 16 bits is a resource id and must not be read as a string.
    if (IS_INTRESOURCE(wc->lpszMenuName)) {
      c->menuById = true;
      c->menuId = WORD(reinterpret_cast<uintptr_t>(wc->lpszMenuName));
    } else {
      c->menuName = wc->lpszMenuName;
    }
  }
  All().classes.push_back(c);
  return c->atom;
}

// The instance must match exactly; null is no wildcard here, unlike in FindClass. A class that any
// living window still uses stays registered.
BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance) {
  auto &cs = All().classes;
  for (auto it = cs.begin(); it != cs.end(); ++it) {
    bool match =
        IS_INTRESOURCE(name) ? (*it)->atom == WORD(reinterpret_cast<uintptr_t>(name)) : SameName((*it)->name, name);
    if (!match || (*it)->system || (*it)->instance != instance) continue;
    for (auto &w : All().live)
      if (w.second->cls == *it) return FALSE;  // still in use
    cs.erase(it);
    return TRUE;
  }
  return FALSE;
}

// Builds the window hidden, enters it in the tables, then sends WM_NCCREATE, WM_CREATE, WM_SIZE
// and WM_MOVE before showing it. Any handler may destroy the window, so it is looked up again
// between the steps and null is returned once it is gone.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  StartRouting();
  std::shared_ptr<Class> cls = FindClass(className, instance);
  if (!cls) {
    SetLastError(1407);  // no such class
    return nullptr;
  }
  Window *parentWindow = Find(parent);
  if ((style & WS_CHILD) && !parentWindow) {
    SetLastError(1406);  // a child needs a parent
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window *w = owned.get();
  w->handle = NewHandle();
  w->cls = cls;
  w->proc = cls->proc;
  // WS_VISIBLE is held back until creation has succeeded, so handlers meet a hidden window.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  // A top-level window forgets the parent it was given; it lives in the stack and not among
  // anyone's children.
  w->parent = (style & WS_CHILD) ? parent : nullptr;
  w->instance = instance;
  w->thread = std::this_thread::get_id();
  w->rect = PlaceWindow(parentWindow, style, x, y, width, height);
  if (style & WS_CHILD) {
    // For a child the menu argument carries its control id, which GetDlgItem searches for.
    w->id = int(reinterpret_cast<intptr_t>(menu));
  } else if (menu) {
    w->menu = menu;
  } else if (cls->menuById || !cls->menuName.empty()) {
    // The menu of the class is used only when the caller passed none.
    w->menu = LoadMenuA(cls->instance, cls->menuById ? MAKEINTRESOURCEA(cls->menuId) : cls->menuName.c_str());
  }
  Relayout(w);
  HWND hwnd = w->handle;
  // Must come before the first message, because DefWindowProcA finds the window by its handle.
  All().live[hwnd] = std::move(owned);
  if (w->parent)
    parentWindow->children.push_back(hwnd);
  else
    All().stack.push_back(hwnd);

  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = int(w->rect.right - w->rect.left);
  cs.cy = int(w->rect.bottom - w->rect.top);
  cs.x = x;
  cs.y = y;
  cs.style = LONG(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // Zero refuses the window. A procedure that handles this message itself has to pass it to
  // DefWindowProcA or return nonzero; the default also stores the title.
  if (!SendMessageA(hwnd, WM_NCCREATE, 0, LPARAM(&cs))) {
    DestroyTree(hwnd);
    return nullptr;
  }
  if (!Find(hwnd)) return nullptr;
  // Only -1 cancels here; 0, the usual answer, accepts.
  if (SendMessageA(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  w = Find(hwnd);
  if (!w) return nullptr;
  LONG cw = w->client.right - w->client.left, ch = w->client.bottom - w->client.top;
  // Width goes in the low word and height in the high one: 640 by 480 gives 0x01E00280.
  SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  if ((w = Find(hwnd)) == nullptr) return nullptr;
  SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(w->client.left, w->client.top));
  if ((w = Find(hwnd)) == nullptr) return nullptr;
  if (style & WS_VISIBLE) {
    w->style |= WS_VISIBLE;
    ShowWindow(hwnd, SW_SHOW);
  }
  return Find(hwnd) ? hwnd : nullptr;
}

// Hides the window, hands activation and focus on, then destroys the tree. A window already being
// destroyed gives FALSE, so a call from its own WM_DESTROY handler changes nothing.
BOOL DestroyWindow(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w || w->destroying) return FALSE;
  bool top = !(w->style & WS_CHILD);
  if (w->visible && !w->bare) {
    w->visible = false;
    if (top) {
      RepaintArea(w->rect);
    } else if (Window *p = Find(w->parent)) {
      Invalidate(p, true);
    }
  }
  bool wasActive = All().active == hwnd || (All().active && IsAncestor(hwnd, All().active));
  bool hadFocus = All().focus && IsAncestor(hwnd, All().focus);
  // The focus was inside a child that is going away, so it moves to the active window.
  if (hadFocus && !wasActive) ChangeFocus(All().active);
  if (wasActive) {
    w->destroying = true;  // not a candidate for activation
    ActivateNext(hwnd);
    if ((w = Find(hwnd)) == nullptr) return TRUE;
    // Cleared again, or DestroyTree would take the window for one already in progress and return
    // at once.
    w->destroying = false;
  }
  DestroyTree(hwnd);
  return TRUE;
}

// SW_HIDE hides, and any other command shows. The result is the earlier visibility, not success.
// Hiding a hidden window sends nothing, while showing a visible one may still activate it.
BOOL ShowWindow(HWND hwnd, int command) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  bool was = w->visible;
  bool top = !(w->style & WS_CHILD);
  if (command == SW_HIDE) {
    if (!was) return FALSE;
    SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
    if ((w = Find(hwnd)) == nullptr) return TRUE;
    w->visible = false;
    w->style &= ~WS_VISIBLE;
    if (w->bare) return TRUE;
    if (top) {
      RepaintArea(w->rect);
      if (All().active == hwnd) ActivateNext(hwnd);
    } else if (Window *p = Find(w->parent)) {
      Invalidate(p, true);
    }
    // The focus must not stay in a hidden window: a hidden child passes it to the active window, a
    // top-level one clears it if activation has not already moved it.
    if (All().focus && IsAncestor(hwnd, All().focus)) ChangeFocus(top ? nullptr : All().active);
    return TRUE;
  }
  if (!was) {
    SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if ((w = Find(hwnd)) == nullptr) return FALSE;
    w->visible = true;
    w->style |= WS_VISIBLE;
    if (top) {
      // The background comes before the frame, which it would otherwise paint over.
      PaintBackgroundOnce();
      BringToTop(hwnd);
      PaintNonClient(w);
    }
    Invalidate(w, true);
  }
  bool activate = command != SW_SHOWNOACTIVATE && command != SW_SHOWNA;
  if (top && activate && !w->bare) {
    Activate(hwnd);
    // Covers a window procedure that keeps WM_ACTIVATE to itself, so that the default handling
    // never set the focus. Focus already inside the window is left where it is.
    if (Find(hwnd) && All().active == hwnd && !(All().focus && IsAncestor(hwnd, All().focus))) ChangeFocus(hwnd);
  }
  return was ? TRUE : FALSE;
}

// Paints a parent before its children, so that they end up on top, and skips hidden branches. The
// child list is copied because WM_PAINT handlers may change it.
static void PaintNow(HWND hwnd) {
  Window *w = Find(hwnd);
  if (!w || !Shown(w)) return;
  if (w->needsPaint) SendMessageA(hwnd, WM_PAINT, 0, 0);
  if ((w = Find(hwnd)) == nullptr) return;
  std::vector<HWND> children = w->children;
  for (HWND c : children) PaintNow(c);
}

BOOL UpdateWindow(HWND hwnd) {
  if (!Find(hwnd)) return FALSE;
  PaintNow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

BOOL IsWindowVisible(HWND hwnd) {
  Window *w = Find(hwnd);
  return w && Shown(w) ? TRUE : FALSE;
}

// Activates the top-level window first, since that can put the focus on it; the wanted window then
// gets it. Null clears the focus without changing the active window.
HWND SetFocus(HWND hwnd) {
  HWND old = All().focus;
  if (hwnd && !Find(hwnd)) return nullptr;
  if (hwnd && TopLevelOf(hwnd) != All().active) Activate(hwnd);
  ChangeFocus(hwnd);
  return old;
}

HWND GetFocus() { return All().focus; }
HWND GetActiveWindow() { return All().active; }
HWND GetForegroundWindow() { return All().active; }

HWND GetParent(HWND hwnd) {
  Window *w = Find(hwnd);
  return w ? w->parent : nullptr;
}

// Searches direct children in creation order and returns the first match.
HWND GetDlgItem(HWND dialog, int id) {
  Window *w = Find(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (Window *cw = Find(c); cw && cw->id == id) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  Window *w = Find(hwnd);
  return w && (w->style & WS_CHILD) ? w->id : 0;
}

// Stores the text without sending WM_SETTEXT, so the window procedure does not see the change.
// Null empties the text.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  Window *w = Find(hwnd);
  if (!w) return FALSE;
  w->text = text ? text : "";
  if (!(w->style & WS_CHILD)) PaintNonClient(w);
  return TRUE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  Window *w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  // One byte is kept for the terminator: "Window" into a buffer of 5 gives "Wind" and returns 4.
  int n = std::min(int(w->text.size()), size - 1);
  std::memcpy(buffer, w->text.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

int GetWindowTextLengthA(HWND hwnd) {
  Window *w = Find(hwnd);
  return w ? int(w->text.size()) : 0;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
  Window *w = Find(hwnd);
  // Bare windows have no class and give 0.
  if (!w || !w->cls || !buffer || size <= 0) return 0;
  int n = std::min(int(w->cls->name.size()), size - 1);
  std::memcpy(buffer, w->cls->name.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG_PTR(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE: return LONG_PTR(w->exStyle);
    case GWLP_USERDATA: return w->userData;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  LONG_PTR old = GetWindowLongPtrA(hwnd, index);
  switch (index) {
    // The old procedure is returned, so a replacement can pass messages on to it through
    // CallWindowProcA.
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_ID: w->id = int(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    default: return 0;  // styles and the instance stay as created
  }
  return old;
}

LONG GetWindowLongA(HWND hwnd, int index) { return LONG(GetWindowLongPtrA(hwnd, index)); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) { return LONG(SetWindowLongPtrA(hwnd, index, value)); }

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  Window *w = Find(hwnd);
  if (!w || !point) return FALSE;
  point->x += w->client.left;
  point->y += w->client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  Window *w = Find(hwnd);
  if (!w || !point) return FALSE;
  point->x -= w->client.left;
  point->y -= w->client.top;
  return TRUE;
}

// Grows a client rectangle to the window rectangle around it. With a border of 4 and caption and
// menu of 19 each, {0, 0, 200, 100} becomes {-4, -42, 204, 104}.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  Frame f = FrameOf(style, exStyle, (style & WS_CHILD) != 0, menu != FALSE);
  rect->left -= f.border;
  rect->right += f.border;
  rect->top -= f.border + f.caption + f.menu;
  rect->bottom += f.border;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// An unknown or null handle releases the capture. The former holder is told afterwards and
// receives the new holder's handle.
HWND SetCapture(HWND hwnd) {
  HWND old = All().capture;
  All().capture = Find(hwnd) ? hwnd : nullptr;
  if (old && old != All().capture) SendTo(old, WM_CAPTURECHANGED, 0, LPARAM(All().capture));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = All().capture;
  // Cleared before the message, so a handler that calls ReleaseCapture again finds nothing to
  // release and the calls do not recurse.
  All().capture = nullptr;
  if (old) SendTo(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return All().capture; }

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  *point = CursorPosition();
  return TRUE;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  // Only the system's standard icons: no module carries icon resources.
  if (instance || !IS_INTRESOURCE(name)) return nullptr;
  WORD id = WORD(reinterpret_cast<uintptr_t>(name));
  // The handle is just the id added to a base, with nothing allocated: 32512 gives 0x7F007F00.
  return id >= 32512 && id <= 32517 ? reinterpret_cast<HICON>(uintptr_t(0x7F000000u + id)) : nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) return nullptr;
  WORD id = WORD(reinterpret_cast<uintptr_t>(name));
  // A base different from that of the icons keeps the two kinds of handle apart for the same id.
  return id >= 32512 && id <= 32515 ? reinterpret_cast<HCURSOR>(uintptr_t(0x7F100000u + id)) : nullptr;
}

// A null window means the whole desktop. The context is recorded with its window, so ReleaseDC can
// check the pair and DestroyTree can free what was never released.
HDC GetDC(HWND hwnd) {
  RECT view;
  if (hwnd) {
    Window *w = Find(hwnd);
    if (!w) return nullptr;
    view = w->client;
  } else {
    Framebuffer f = DesktopFramebuffer();
    view = RECT{0, 0, f.width, f.height};
  }
  HDC hdc = CreateTargetDC(DesktopTarget, view);
  if (hdc) All().dcs[hdc] = hwnd;
  return hdc;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  auto it = All().dcs.find(hdc);
  // A context given back with the wrong window stays alive and recorded.
  if (it == All().dcs.end() || it->second != hwnd) return 0;
  DestroyTargetDC(hdc);
  All().dcs.erase(it);
  return 1;
}

int GetSystemMetrics(int index) {
  Framebuffer f = DesktopFramebuffer();
  switch (index) {
    case SM_CXSCREEN: return f.width;
    case SM_CYSCREEN: return f.height;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CYMENU: return 19;
    case SM_CXSIZE: return 16;
    case SM_CYSIZE: return 14;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
  }
  return 0;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
  (void)width;
  (void)height;
  // Only bitmap files are served: resources of a module are not.
  if (instance || !name || type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE)) return nullptr;
  return LoadBitmapFile(name, (flags & LR_CREATEDIBSECTION) != 0);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Closing runs through here in steps: the close box or Alt+F4 posts SC_CLOSE, that sends WM_CLOSE,
// and that destroys the window. A program can step in at any of them.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window *w = Find(hwnd);
  if (!w) return 0;
  switch (message) {
    case WM_NCCREATE: {
      auto *cs = reinterpret_cast<const CREATESTRUCTA *>(lParam);
      if (cs && cs->lpszName) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // Even with nothing to draw, the pair is needed to mark the window as painted, or WM_PAINT
      // would keep coming.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      // 0 tells the sender that the background was not erased.
      if (!w->cls || !w->cls->background) return 0;
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wParam), &r, w->cls->background);
      return 1;
    }
    case WM_NCHITTEST: return HitTest(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && !(All().focus && IsAncestor(hwnd, All().focus))) ChangeFocus(hwnd);
      return 0;
    case WM_NCLBUTTONDOWN:
      switch (int(wParam)) {
        case HTMENU: {
          int item = MenuBarItemAt(w, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
          if (item >= 0) TrackMenuBar(hwnd, item);
          return 0;
        }
        // Posted, not sent, so the mouse message is finished before the window starts to close.
        case HTCLOSE: PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam); return 0;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 of lParam is set while Alt is held.
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      if (wParam == VK_F10 && !(w->style & WS_CHILD) && w->menu) PostMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system, so they are masked off
      // before the comparison.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_KEYMENU:
          if (w->menu && GetMenuItemCount(w->menu) > 0) TrackMenuBar(hwnd, 0);
          return 0;
      }
      return 0;
    case WM_SETTEXT:
      w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
      if (!(w->style & WS_CHILD)) PaintNonClient(w);
      return TRUE;
    case WM_GETTEXT: return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), int(wParam));
    case WM_GETTEXTLENGTH: return LRESULT(w->text.size());
  }
  return 0;
}
