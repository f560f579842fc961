// Input of the virtual machine turned into window messages: keys go to the
// focus window (or the active one), the mouse to the window under the
// cursor or to the one that captured it.
#include <dinput.h>

#include <cstdlib>
#include <deque>
#include <mutex>

#include "user_impl.h"

namespace platform {
namespace user {

namespace {

// Turns raw input events into window messages in two stages. Route, called for each event, stamps
// it with the time and the modifier and button state and appends it to a queue guarded by a mutex.
// NextInputMessage takes events off later and builds each message from the windows, focus and
// capture as they are at that moment, skipping events that yield none. StartRouting has to run
// first, since it registers Route. The click globals carry double click state from one press to
// the next, while VirtualKeyOf and CharOf translate keys without any state.
struct KeyName {
  BYTE scan;
  BYTE vk;
  bool extended;
};

// clang-format off
const KeyName kKeys[] = {
    {DIK_ESCAPE, VK_ESCAPE, false},   {DIK_MINUS, VK_OEM_MINUS, false},  {DIK_EQUALS, VK_OEM_PLUS, false},
    {DIK_BACK, VK_BACK, false},       {DIK_TAB, VK_TAB, false},          {DIK_LBRACKET, VK_OEM_4, false},
    {DIK_RBRACKET, VK_OEM_6, false},  {DIK_RETURN, VK_RETURN, false},    {DIK_LCONTROL, VK_CONTROL, false},
    {DIK_SEMICOLON, VK_OEM_1, false}, {DIK_APOSTROPHE, VK_OEM_7, false}, {DIK_GRAVE, VK_OEM_3, false},
    {DIK_LSHIFT, VK_SHIFT, false},    {DIK_BACKSLASH, VK_OEM_5, false},  {DIK_COMMA, VK_OEM_COMMA, false},
    {DIK_PERIOD, VK_OEM_PERIOD, false}, {DIK_SLASH, VK_OEM_2, false},    {DIK_RSHIFT, VK_SHIFT, false},
    {DIK_MULTIPLY, VK_MULTIPLY, false}, {DIK_LMENU, VK_MENU, false},     {DIK_SPACE, VK_SPACE, false},
    {DIK_CAPITAL, VK_CAPITAL, false}, {DIK_NUMLOCK, VK_NUMLOCK, true},   {DIK_SCROLL, VK_SCROLL, false},
    {DIK_NUMPAD7, VK_NUMPAD7, false}, {DIK_NUMPAD8, VK_NUMPAD8, false},  {DIK_NUMPAD9, VK_NUMPAD9, false},
    {DIK_SUBTRACT, VK_SUBTRACT, false}, {DIK_NUMPAD4, VK_NUMPAD4, false}, {DIK_NUMPAD5, VK_NUMPAD5, false},
    {DIK_NUMPAD6, VK_NUMPAD6, false}, {DIK_ADD, VK_ADD, false},          {DIK_NUMPAD1, VK_NUMPAD1, false},
    {DIK_NUMPAD2, VK_NUMPAD2, false}, {DIK_NUMPAD3, VK_NUMPAD3, false},  {DIK_NUMPAD0, VK_NUMPAD0, false},
    {DIK_DECIMAL, VK_DECIMAL, false}, {DIK_OEM_102, VK_OEM_102, false},  {DIK_F11, VK_F11, false},
    {DIK_F12, VK_F12, false},         {DIK_NUMPADENTER, VK_RETURN, true}, {DIK_RCONTROL, VK_CONTROL, true},
    {DIK_DIVIDE, VK_DIVIDE, true},    {DIK_SYSRQ, VK_SNAPSHOT, true},    {DIK_RMENU, VK_MENU, true},
    {DIK_PAUSE, VK_PAUSE, false},     {DIK_HOME, VK_HOME, true},         {DIK_UP, VK_UP, true},
    {DIK_PRIOR, VK_PRIOR, true},      {DIK_LEFT, VK_LEFT, true},         {DIK_RIGHT, VK_RIGHT, true},
    {DIK_END, VK_END, true},          {DIK_DOWN, VK_DOWN, true},         {DIK_NEXT, VK_NEXT, true},
    {DIK_INSERT, VK_INSERT, true},    {DIK_DELETE, VK_DELETE, true},     {DIK_LWIN, VK_LWIN, true},
    {DIK_RWIN, VK_RWIN, true},        {DIK_APPS, VK_APPS, true},
};
// clang-format on

const char kLetters[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";  // scan codes 0x10.. in keyboard order

bool g_started = false;
// These four describe the last client area press and are written together by MouseMessage. Button
// -1 matches none of the codes 0 to 2, so the first press can't become a double click.
DWORD g_lastClickTime = 0;
POINT g_lastClick{-100, -100};
int g_lastClickButton = -1;
HWND g_lastClickWindow = nullptr;

// The keyboard as it is now (input time), not as the messages read so far
// tell it.
bool ShiftNow() { return KeyIsDown(DIK_LSHIFT) || KeyIsDown(DIK_RSHIFT); }
bool ControlNow() { return KeyIsDown(DIK_LCONTROL) || KeyIsDown(DIK_RCONTROL); }

// Called from Route, so the flags show the buttons and modifiers when the event arrived, not when
// its message is read.
WPARAM KeyFlags() {
  WPARAM f = 0;
  if (MouseButtonIsDown(0)) f |= MK_LBUTTON;
  if (MouseButtonIsDown(1)) f |= MK_RBUTTON;
  if (MouseButtonIsDown(2)) f |= MK_MBUTTON;
  if (ShiftNow()) f |= MK_SHIFT;
  if (ControlNow()) f |= MK_CONTROL;
  return f;
}

// Right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, so windows side
// by side don't share a pixel.
bool Inside(const RECT &r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The deepest shown window under a desktop point.
HWND WindowAt(POINT pt) {
  // The stack runs from bottom to top, so walking it backwards meets the topmost window first.
  const auto &stack = Stack();
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    Window *w = Find(*it);
    if (!w || w->bare || !w->visible || !Inside(w->rect, pt)) continue;
    HWND found = *it;
    // Each pass goes one level down. Children are tried last to first, and the loop ends when no
    // visible child holds the point.
    for (bool descended = true; descended;) {
      descended = false;
      Window *cur = Find(found);
      // Children are reached only through the client area; a point on the border or caption stays
      // with the window itself.
      if (!Inside(cur->client, pt)) break;
      for (auto c = cur->children.rbegin(); c != cur->children.rend(); ++c) {
        Window *cw = Find(*c);
        if (cw && cw->visible && Inside(cw->rect, pt)) {
          found = *c;
          descended = true;
          break;
        }
      }
    }
    return found;
  }
  return nullptr;
}

// With the mouse captured the point can lie left of or above the client area: client.left 100 and
// pt.x 95 pack -5 as 16 bits, so readers need GET_X_LPARAM, which keeps the sign.
LPARAM ClientPoint(Window *w, POINT pt) { return MAKELPARAM(pt.x - w->client.left, pt.y - w->client.top); }

// An event of the virtual machine waiting to become a window message, with
// the keyboard as it was when it happened.
struct RawInput {
  InputEvent event;
  WPARAM keyFlags;
  bool alt, control;
  DWORD time;
};

struct RawQueue {
  std::mutex mu;
  std::deque<RawInput> events;
};

// Created on first use and never freed, so events arriving during shutdown still find a live mutex
// and queue.
RawQueue &Raw() {
  static RawQueue *q = new RawQueue;
  return *q;
}

// Time and position come from the event, so a message read late still tells when and where the
// input happened.
MSG Message(const RawInput &r, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = r.time;
  m.pt = POINT{r.event.x, r.event.y};
  return m;
}

// The message of a mouse event for the windows as they are now: the
// capture, or the window under the cursor, activated by a press.
bool MouseMessage(const RawInput &r, MSG *out) {
  const InputEvent &e = r.event;
  POINT pt{e.x, e.y};
  HWND capture = GetCapture();
  HWND target = capture ? capture : WindowAt(pt);
  Window *w = Find(target);
  if (!w) return false;
  // A captured mouse counts as in the client area wherever it is, so a drag keeps getting client
  // messages outside the window.
  int hit = capture ? HTCLIENT : HitTest(w, pt);
  if (e.kind == InputKind::MouseMove) {
    if (hit == HTCLIENT)
      *out = Message(r, target, WM_MOUSEMOVE, r.keyFlags, ClientPoint(w, pt));
    else
      *out = Message(r, target, WM_NCMOUSEMOVE, WPARAM(hit), MAKELPARAM(pt.x, pt.y));
    return true;
  }
  // kClient has rows for buttons 0 to 2 only; higher codes are dropped before it is indexed.
  if (e.code > 2) return false;
  // A press activates the top-level window before its own message is built. The target is looked
  // up again afterwards because activation may have changed the windows; the hit code from before
  // is kept.
  if (e.down && !capture) {
    HWND top = TopLevelOf(target);
    if (top && top != GetActiveWindow()) Activate(top);
    if (!(w = Find(target))) return false;
  }
  // Rows follow the button code; columns are press, release and double click.
  static const UINT kClient[3][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                     {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                     {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK}};
  if (hit != HTCLIENT) {
    // Outside the client area only the left and right buttons give messages, and those presses
    // leave the click globals alone.
    if (e.code == 2) return false;
    UINT m = e.code == 0 ? (e.down ? WM_NCLBUTTONDOWN : WM_NCLBUTTONUP) : (e.down ? WM_NCRBUTTONDOWN : WM_NCRBUTTONUP);
    *out = Message(r, target, m, WPARAM(hit), MAKELPARAM(pt.x, pt.y));
    return true;
  }
  UINT m = kClient[e.code][e.down ? 0 : 1];
  if (e.down) {
    // A second press soon after, close by, on the same window of a class
    // that asks for them, is a double click.
    bool dbl = w->cls && (w->cls->style & CS_DBLCLKS) && g_lastClickButton == e.code && g_lastClickWindow == target &&
               r.time - g_lastClickTime <= 500 && std::abs(pt.x - g_lastClick.x) <= 2 &&
               std::abs(pt.y - g_lastClick.y) <= 2;
    if (dbl) m = kClient[e.code][2];
    // The interval is an unsigned difference, so it survives the timer's wrap: 0xFFFFFFF0 followed
    // by 0x10 gives 32 ms.
    g_lastClickTime = r.time;
    g_lastClick = pt;
    // Forgetting the button after a double click makes a third quick press a plain one: presses at
    // 0, 200 and 400 ms give down, double click, down.
    g_lastClickButton = dbl ? -1 : e.code;
    g_lastClickWindow = target;
  }
  *out = Message(r, target, m, r.keyFlags, ClientPoint(w, pt));
  return true;
}

bool KeyMessage(const RawInput &r, MSG *out) {
  bool extended = false;
  int vk = VirtualKeyOf(r.event.code, &extended);
  if (!vk) return false;
  // Keys fall back to the active window when nothing has the focus.
  HWND target = GetFocus() ? GetFocus() : GetActiveWindow();
  if (!Find(target)) return false;
  // Alt makes a key a system key unless Ctrl is held too; F10 and Alt itself are system keys in
  // either case.
  bool sys = (r.alt && !r.control) || vk == VK_F10 || vk == VK_MENU;
  // Packs repeat count 1, the scan code from bit 16, the extended flag in bit 24 and Alt in bit
  // 29. DIK_RCONTROL is 0x9D, masked to 0x1D, which without Alt gives 0x011D0001.
  LPARAM lp = 1 | (LPARAM(r.event.code & 0x7F) << 16) | (extended ? 1 << 24 : 0) | (r.alt ? 1 << 29 : 0);
  // A release sets bits 30 and 31: the key was down before and is now going up.
  if (!r.event.down) lp |= LPARAM(3u) << 30;
  UINT m = sys ? (r.event.down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (r.event.down ? WM_KEYDOWN : WM_KEYUP);
  *out = Message(r, target, m, WPARAM(vk), lp);
  return true;
}

// The wheel goes to the focus window, not the one under the cursor, and its coordinates stay in
// desktop terms.
bool WheelMessage(const RawInput &r, MSG *out) {
  HWND target = GetFocus() ? GetFocus() : GetActiveWindow();
  if (!Find(target)) return false;
  *out = Message(r, target, WM_MOUSEWHEEL, MAKEWPARAM(r.keyFlags, r.event.dz), MAKELPARAM(r.event.x, r.event.y));
  return true;
}

// Every window a person sees is asked to close, as from its system menu.
void CloseEverything() {
  bool any = false;
  // Works on a copy, so the loop holds up even if the stack changes meanwhile.
  std::vector<HWND> stack = Stack();
  for (HWND h : stack) {
    Window *w = Find(h);
    if (!w || w->bare || !w->visible) continue;
    // Posted, not sent: each window handles its close when the program next reads messages.
    Post(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    any = true;
  }
  // With no visible window to ask, the quit message is posted directly.
  if (!any) PostQuitMessage(0);
}

void Route(const InputEvent &e) {
  if (e.kind == InputKind::Joystick) return;
  // State is sampled before the lock is taken, so the lock covers only the append.
  RawInput r{e, KeyFlags(), KeyIsDown(DIK_LMENU) || KeyIsDown(DIK_RMENU), ControlNow(), timeGetTime()};
  std::lock_guard<std::mutex> lock(Raw().mu);
  Raw().events.push_back(r);
}

}  // namespace

void StartRouting() {
  // Registering Route twice could queue each event twice.
  if (g_started) return;
  g_started = true;
  AddInputListener(Route);
}

bool NextInputMessage(MSG *msg) {
  // Events that make no message are skipped here, so false means the queue is empty, not that one
  // event was dropped.
  for (;;) {
    RawInput r;
    {
      // The lock ends with this block. Building a message can activate windows, and code run from
      // there that reaches for this queue on the same thread would deadlock on a held mutex.
      std::lock_guard<std::mutex> lock(Raw().mu);
      auto &q = Raw().events;
      if (q.empty()) return false;
      // A run of moves becomes one message, at the run's last position.
      while (q.size() > 1 && q[0].event.kind == InputKind::MouseMove && q[1].event.kind == InputKind::MouseMove)
        q.pop_front();
      // Only neighbouring moves merge: move, move, press, move comes out as move, press, move, so
      // a press keeps its place.
      r = q.front();
      q.pop_front();
    }
    bool made = false;
    switch (r.event.kind) {
      case InputKind::Key: made = KeyMessage(r, msg); break;
      case InputKind::MouseMove:
      case InputKind::MouseButton: made = MouseMessage(r, msg); break;
      case InputKind::MouseWheel: made = WheelMessage(r, msg); break;
      case InputKind::CloseRequest: CloseEverything(); break;  // in its turn among the input
      case InputKind::Joystick: break;
    }
    if (made) return true;
  }
}

void DropInput() {
  std::lock_guard<std::mutex> lock(Raw().mu);
  Raw().events.clear();
}

int VirtualKeyOf(int scan, bool *extended) {
  *extended = false;
  // Scan codes of 1 to 9 are consecutive, so DIK_3 gives '1' + 2, which is '3'. DIK_0 comes after
  // DIK_9 and needs its own line.
  if (scan >= DIK_1 && scan <= DIK_9) return '1' + (scan - DIK_1);
  if (scan == DIK_0) return '0';
  if (scan >= DIK_F1 && scan <= DIK_F10) return VK_F1 + (scan - DIK_F1);
  // Zeros in kLetters mark keys between the letter rows. DIK_A is 0x1E, index 14, and gives 'A';
  // DIK_RETURN is 0x1C, index 12, finds a zero and falls through to kKeys.
  if (scan >= DIK_Q && scan <= DIK_M && kLetters[scan - DIK_Q]) return kLetters[scan - DIK_Q];
  for (const KeyName &k : kKeys)
    if (k.scan == scan) {
      *extended = k.extended;
      return k.vk;
    }
  // Zero means an unknown key, and KeyMessage then drops the event.
  return 0;
}

int CharOf(int vk, bool shift, bool control) {
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives its control code whatever Shift is: Ctrl+A is 1, Ctrl+Z is 26.
    if (control) return vk - 'A' + 1;
    return shift ? vk : vk - 'A' + 'a';
  }
  // Past the letters, Ctrl suppresses the character, even for Enter and Space.
  if (control) return 0;
  // The string is indexed by digit and starts with the sign over 0, so Shift+2 gives '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return '\b';
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 0x1B;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_7: return shift ? '"' : '\'';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
  }
  return 0;
}

}  // namespace user
}  // namespace platform

using namespace platform;
using namespace platform::user;

SHORT GetKeyState(int vk) {
  bool held;
  // Mouse buttons are read live, while keys go through VirtualKeyHeld, which follows the key
  // messages read so far.
  switch (vk) {
    case VK_LBUTTON: held = MouseButtonIsDown(0); break;
    case VK_RBUTTON: held = MouseButtonIsDown(1); break;
    case VK_MBUTTON: held = MouseButtonIsDown(2); break;
    default: held = VirtualKeyHeld(vk);
  }
  // The high bit makes the result negative, so callers can test either that bit or for a value
  // below zero.
  return held ? SHORT(0x8000) : 0;
}
