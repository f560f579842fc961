// The window manager's objects, shared by the files of the user layer.
//
// Windows, classes and menus belong to the program's main thread: procs are
// called on it and nothing here is locked, except the message queues, which
// any thread may post to.
#pragma once

#include <platform/input.h>
#include <platform/pixels.h>
#include <platform/window.h>
#include <windows.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace user {

struct Class {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool menuById = false;
  WORD menuId = 0;
  std::string menuName;
  bool system = false;  // registered by the platform for every module
};

// State of a control class kept with its window.
struct ControlState {
  virtual ~ControlState() = default;
};

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<Class> cls;  // null for a bare window
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  HWND parent = nullptr;
  HMENU menu = nullptr;  // the menu bar of a top-level window
  int id = 0;            // the control id of a child
  HINSTANCE instance = nullptr;
  std::string text;
  RECT rect{};    // outer rectangle, desktop coordinates
  RECT client{};  // client area, desktop coordinates
  bool visible = false;
  bool bare = false;
  bool needsPaint = false;
  bool needsErase = false;
  bool destroying = false;
  LONG_PTR userData = 0;
  std::vector<HWND> children;
  std::unique_ptr<ControlState> control;
  std::thread::id thread;
  int openBarItem = -1;  // the menu bar item whose popup is open
};

Window *Find(HWND hwnd);
// Top-level windows from the bottom of the stack to the top.
const std::vector<HWND> &Stack();
HWND TopLevelOf(HWND hwnd);
// Visible, and every parent visible too.
bool Shown(const Window *w);

// Frame parts of a window with this style.
struct Frame {
  int border = 0;   // on each side
  int caption = 0;  // caption bar with its separator line
  int menu = 0;     // menu bar with its separator line
};
Frame FrameOf(DWORD style, DWORD exStyle, bool child, bool hasMenu);
void Relayout(Window *w);  // client from rect

// Marks the window (and its children) for painting.
void Invalidate(Window *w, bool erase);
// Paints the desktop's background and the frames of the visible windows
// over `area`, and marks the windows there for painting.
void RepaintArea(const RECT &area);
void PaintNonClient(Window *w);
int HitTest(Window *w, POINT screen);

// Activation and focus.
void Activate(HWND hwnd);
void ActivateNext(HWND leaving);

// The queue of a thread.
void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void PostToThread(std::thread::id thread, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void DropMessagesFor(HWND hwnd);
// Takes the first input message (keyboard, mouse, non-client mouse) of the
// calling thread's queue; false when there is none.
bool TakeInput(MSG *msg);
// Waits for input in a modal loop: false when none can ever come.
bool WaitForInput();
void ResetQueues();

// Input from the virtual machine waits in the order it came and becomes a
// window message when the thread reads it, for the windows, the capture
// and the focus as they are then.
void StartRouting();
// The message of the next input event (events that reach no window are
// dropped); false when no input waits.
bool NextInputMessage(MSG *msg);
void DropInput();
int VirtualKeyOf(int scanCode, bool *extended);
// The character a key gives with the given shift state, 0 for none.
int CharOf(int virtualKey, bool shift, bool control);
// The keys as the thread's messages have told them so far (the state of
// the keyboard when the last key message was read, as GetKeyState gives).
void NoteKeyMessage(const MSG &msg);
bool VirtualKeyHeld(int virtualKey);
bool ShiftHeld();
bool ControlHeld();

// Menus.
struct MenuItem {
  UINT flags = 0;
  UINT id = 0;
  std::string text;
  HMENU popup = nullptr;
};
struct Menu {
  bool popup = false;
  std::vector<MenuItem> items;
};
Menu *FindMenu(HMENU menu);
void DestroyMenuTree(HMENU menu);
// The bar item under a desktop point, or -1.
int MenuBarItemAt(Window *w, POINT screen);
bool BarItemRect(Window *w, int index, RECT *rect);
void PaintMenuBar(Window *w);
// The modal loop of an open menu bar, starting with the given item open.
void TrackMenuBar(HWND hwnd, int item);
bool TrackingMenu();

// Controls of the platform: classes every module can use.
void RegisterSystemClasses();
void AddSystemClass(const WNDCLASSA &wc);
LRESULT CALLBACK TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool TrackbarPoint(Window *w, int position, POINT *point);

// Drawing straight into the desktop's framebuffer, clipped to a desktop
// rectangle.
namespace colors {
const Rgb kFace{192, 192, 192};
const Rgb kHighlight{255, 255, 255};
const Rgb kShadow{128, 128, 128};
const Rgb kDark{0, 0, 0};
const Rgb kDesktop{0, 128, 128};
const Rgb kActiveCaption{0, 0, 128};
const Rgb kInactiveCaption{128, 128, 128};
const Rgb kCaptionText{255, 255, 255};
const Rgb kInactiveCaptionText{192, 192, 192};
const Rgb kSelection{0, 0, 128};
const Rgb kSelectionText{255, 255, 255};
const Rgb kWindow{255, 255, 255};
const Rgb kText{0, 0, 0};
const Rgb kGrayText{128, 128, 128};
const Rgb kError{192, 0, 0};
}  // namespace colors

class Painter {
 public:
  explicit Painter(const RECT &clip);
  void Fill(RECT r, Rgb c);
  void HLine(int x0, int x1, int y, Rgb c);  // x0..x1 - 1
  void VLine(int x, int y0, int y1, Rgb c);
  // A 3D edge: raised (light top-left) or sunken; `deep` draws two lines.
  void Bevel(RECT r, bool raised, bool deep);
  void Text(int x, int y, const std::string &text, Rgb c);
  // Text centred vertically in r, starting `inset` pixels in.
  void TextIn(RECT r, int inset, const std::string &text, Rgb c);
  const RECT &clip() const { return clip_; }

 private:
  RECT clip_;
};
int TextWidth(const std::string &text);
const int kTextHeight = 16;

// A copy of the framebuffer under a rectangle, put back later (popups).
class SavedPixels {
 public:
  explicit SavedPixels(const RECT &r);
  void Restore() const;

 private:
  RECT r_;
  std::vector<BYTE> bytes_;
  LONG pitch_ = 0;
  unsigned serial_;
};

}  // namespace user
}  // namespace platform
