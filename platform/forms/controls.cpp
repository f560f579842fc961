/*
 * Binds control objects to native windows and routes window messages to them. The first call to
 * Form::Handle makes the form's window and menu, then the child windows of its controls; the
 * window procedures store the object pointer in the window at WM_NCCREATE and pass later messages
 * to HandleMessage. Controls without a window, such as TImage, are drawn by the form's own paint.
 * After program handlers run, the form repaints its windowed controls, because a handler may have
 * drawn over them.
 */
#include <forms/application.h>
#include <forms/controls.h>
#include <platform/window.h>

#include <algorithm>

namespace forms {

namespace {

const char kFormClass[] = "FormWindow";

void RegisterOnce(const char *name, WNDPROC proc, UINT style, HBRUSH background) {
  // Registration fails harmlessly when the class is there already (the
  // window manager forgets program classes when it is reset).
  WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.hInstance = platform::ProgramInstance();
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = background;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
}

template <typename Run>
void Guarded(Run &&run) {
  // An exception must not unwind through the system code that called the window procedure, so
  // errors derived from std::exception are handed to the application object here.
  try {
    run();
  } catch (const std::exception &e) {
    Application::Instance().ShowException(e);
  }
}

MouseButton ButtonOf(UINT message) {
  switch (message) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return MouseButton::Right;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return MouseButton::Middle;
  }
  return MouseButton::Left;
}

}  // namespace

// ---- Control ----

Control::Control(Form *owner, const std::string &name) : owner_(owner), name_(name) {}

Control::~Control() = default;

void Control::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  BoundsChanged();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  if (owner_) owner_->ControlChanged(this);
}

// ---- WinControl ----

LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_NCCREATE has stored the pointer. Messages that come earlier, or after
  // WM_NCDESTROY has cleared it, go to the default procedure.
  auto *control = reinterpret_cast<WinControl *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    control = static_cast<WinControl *>(reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    // Set here and not from the result of CreateWindowExA, so that messages sent during creation
    // already find handle_ filled in.
    if (control) control->handle_ = hwnd;
  }
  if (!control) return DefWindowProcA(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    control->handle_ = nullptr;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  Guarded([&] { result = control->HandleMessage(message, wParam, lParam); });
  // Clicks and keys may run the program's handlers, which may draw over
  // the form.
  bool handlers = message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_KEYDOWN;
  if (handlers && control->Owner() && IsWindow(hwnd)) control->Owner()->RepaintControls();
  return result;
}

WinControl::WinControl(Form *owner, const std::string &name, const char *className, DWORD style, DWORD exStyle,
                       UINT classStyle)
    : Control(owner, name), className_(className), style_(style), exStyle_(exStyle), classStyle_(classStyle) {}

WinControl::~WinControl() { DestroyOwnWindow(); }

void WinControl::CreateWindowOn(HWND parent) {
  if (handle_) return;
  RegisterOnce(className_, ControlProc, classStyle_, nullptr);
  // The last argument is what ControlProc reads at WM_NCCREATE to find this object and set
  // handle_, so the returned window is not needed.
  CreateWindowExA(exStyle_, className_, "", WS_CHILD | style_ | (visible_ ? WS_VISIBLE : 0), left_, top_, width_,
                  height_, parent, nullptr, platform::ProgramInstance(), this);
}

void WinControl::DestroyOwnWindow() {
  if (handle_) DestroyWindow(handle_);
  handle_ = nullptr;
}

// Before the window exists the stored bounds are enough, as CreateWindowOn reads them.
// HandleAllocated is asked first because Form::Handle would itself create a missing form window.
void WinControl::BoundsChanged() {
  // Windows are placed once, when made; a control moved later is made anew.
  if (!handle_ || !owner_ || !owner_->HandleAllocated()) return;
  DestroyOwnWindow();
  CreateWindowOn(owner_->Handle());
}

void WinControl::SetFocus() {
  if (handle_) ::SetFocus(handle_);
}

void WinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

void WinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

LRESULT WinControl::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(handle_, message, wParam, lParam);
}

int WinControl::ClientWidth() const {
  RECT r{0, 0, 0, 0};
  GetClientRect(handle_, &r);
  return r.right;
}

int WinControl::ClientHeight() const {
  RECT r{0, 0, 0, 0};
  GetClientRect(handle_, &r);
  return r.bottom;
}

HFONT WinControl::Font() const { return owner_ ? owner_->Font() : nullptr; }

// ---- Menus ----

namespace {
// Next menu command number. It counts up for each item made, whatever its menu, so that a
// WM_COMMAND can be traced back to one item.
UINT g_nextCommand = 100;
}

MenuItem::MenuItem(const std::string &name, const std::string &caption)
    : name_(name), caption_(caption), command_(g_nextCommand++) {}

MenuItem::~MenuItem() = default;

// Takes ownership. The returned pointer survives later additions: the vector may move its
// unique_ptrs, but the items stay where they are.
MenuItem *MenuItem::Add(std::unique_ptr<MenuItem> item) {
  items_.push_back(std::move(item));
  return items_.back().get();
}

void MenuItem::SetShortCut(int virtualKey, bool control, bool shift, bool alt) {
  key_ = virtualKey;
  control_ = control;
  shift_ = shift;
  alt_ = alt;
}

void MenuItem::Click() {
  if (OnClick) OnClick();
}

MenuItem *MenuItem::FindCommand(UINT command) {
  if (command == command_) return this;
  for (auto &i : items_)
    if (MenuItem *found = i->FindCommand(command)) return found;
  return nullptr;
}

MenuItem *MenuItem::FindShortCut(int virtualKey, bool control, bool shift, bool alt) {
  // Only items without children answer to a key, and the modifiers must match exactly: Ctrl+S is
  // not found while Shift is held too. A key_ of 0 means no shortcut.
  if (key_ && key_ == virtualKey && control_ == control && shift_ == shift && alt_ == alt && items_.empty())
    return this;
  for (auto &i : items_)
    if (MenuItem *found = i->FindShortCut(virtualKey, control, shift, alt)) return found;
  return nullptr;
}

std::string MenuItem::ShortCutText() const {
  if (!key_) return "";
  std::string text;
  if (control_) text += "Ctrl+";
  if (shift_) text += "Shift+";
  if (alt_) text += "Alt+";
  // Virtual key codes of letters and digits equal their ASCII codes, so key_ can be appended as a
  // character. Function keys count from VK_F1: VK_F5 gives 4 + 1, hence "F5".
  if ((key_ >= 'A' && key_ <= 'Z') || (key_ >= '0' && key_ <= '9'))
    text += char(key_);
  else if (key_ >= VK_F1 && key_ <= VK_F12)
    text += "F" + std::to_string(key_ - VK_F1 + 1);
  return text;
}

// root_ just holds the top-level items; Build shows its children and not root_ itself. The bar is
// part of the window frame, so the control counts as hidden.
TMainMenu::TMainMenu(Form *owner, const std::string &name) : Control(owner, name), root_(name, "") { visible_ = false; }

TMainMenu::~TMainMenu() = default;

// A top item without children becomes a command in the bar, one with children a popup. Popups
// belong to the bar once appended, and the caller owns the bar until a window takes it.
HMENU TMainMenu::Build() {
  HMENU bar = CreateMenu();
  for (int i = 0; i < root_.Count(); ++i) {
    MenuItem *top = root_.Item(i);
    if (!top->Count()) {
      AppendMenuA(bar, MF_STRING, top->Command(), top->Caption().c_str());
      continue;
    }
    HMENU popup = CreatePopupMenu();
    for (int k = 0; k < top->Count(); ++k)
      AppendMenuA(popup, MF_STRING, top->Item(k)->Command(), top->Item(k)->Caption().c_str());
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), top->Caption().c_str());
  }
  return bar;
}

// ---- TImage ----

TImage::TImage(Form *owner, const std::string &name) : Control(owner, name) {}

void TImage::SetAutoSize(bool on) {
  autoSize_ = on;
  PictureChanged();
}

// With auto size on, a new picture sets the control's size, while an empty one leaves the old
// size. ControlChanged then repaints the form, since an image has no window of its own.
void TImage::PictureChanged() {
  if (autoSize_ && !picture_.Empty()) SetBounds(left_, top_, picture_.Width(), picture_.Height());
  if (owner_) owner_->ControlChanged(this);
}

void TImage::PaintOnForm(HDC hdc) {
  if (!visible_ || picture_.Empty()) return;
  // Taking the smaller size clips the picture and does not stretch it: a picture 100 wide in a
  // control 60 wide shows its left 60 pixels.
  BitBlt(hdc, left_, top_, std::min(width_, picture_.Width()), std::min(height_, picture_.Height()),
         picture_.GetCanvas()->Handle(), 0, 0, SRCCOPY);
}

// ---- Form ----

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *form = reinterpret_cast<Form *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    form = static_cast<Form *>(reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    if (form) form->handle_ = hwnd;
  }
  if (!form) return DefWindowProcA(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    form->handle_ = nullptr;
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  Guarded([&] { result = form->HandleMessage(message, wParam, lParam); });
  return result;
}

Form::Form() = default;

Form::~Form() {
  destroyed_ = true;  // the derived form is gone: its OnDestroy must not run now
  OnDestroy = nullptr;
  // Child windows go with the form's window, and ControlProc clears their handle_ as they do, so
  // the controls can then be deleted without touching a dead window. The font goes last because
  // controls draw with it.
  if (handle_) DestroyWindow(handle_);
  controls_.clear();
  if (font_) DeleteObject(font_);
}

void Form::SetClientSize(int width, int height) {
  clientWidth_ = std::max(0, width);
  clientHeight_ = std::max(0, height);
}

void Form::SetFont(const std::string &face, int height) {
  if (font_) DeleteObject(font_);
  font_ = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}

// Makes the window on first use, from the size, caption, menu and controls set until then. After
// Destroy it returns handle_ as it stands, which stops a late call from bringing the window back.
HWND Form::Handle() {
  if (handle_ || destroyed_) return handle_;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  HMENU bar = menu_ ? menu_->Build() : nullptr;
  RECT outer{0, 0, clientWidth_, clientHeight_};
  // Grows the client size by the caption, the borders and the menu bar if there is one. The left
  // and top edges can become negative, hence the subtractions below.
  AdjustWindowRectEx(&outer, style, bar != nullptr, 0);
  RegisterOnce(kFormClass, FormProc, 0, reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)));
  if (!CreateWindowExA(0, kFormClass, caption_.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, outer.right - outer.left,
                       outer.bottom - outer.top, nullptr, bar, platform::ProgramInstance(), this)) {
    // A window destroys its own menu; when none was made, that is left to this code.
    if (bar) DestroyMenu(bar);
    return nullptr;
  }
  for (auto &c : controls_) c->CreateWindowOn(handle_);
  return handle_;
}

void Form::SetCaption(const std::string &caption) {
  caption_ = caption;
  if (handle_) SetWindowTextA(handle_, caption_.c_str());
}

void Form::Show() {
  if (HWND h = Handle()) {
    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h);
  }
}

void Form::Close() {
  if (handle_) SendMessageA(handle_, WM_CLOSE, 0, 0);
}

void Form::Destroy() {
  if (!destroyed_) {
    // Set before the handler runs, so that a nested Destroy, or the WM_DESTROY sent below, does
    // not run OnDestroy again. A form that had no window still gets its OnDestroy here.
    destroyed_ = true;
    if (OnDestroy) Guarded(OnDestroy);
  }
  if (handle_) DestroyWindow(handle_);
}

MenuItem *Form::ShortCutFor(int virtualKey) {
  if (!menu_) return nullptr;
  bool control = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0, alt = GetKeyState(VK_MENU) < 0;
  return menu_->Items()->FindShortCut(virtualKey, control, shift, alt);
}

bool Form::RunShortCut(int virtualKey) {
  MenuItem *item = ShortCutFor(virtualKey);
  if (!item) return false;
  Guarded([&] { item->Click(); });
  RepaintControls();
  return true;
}

// A windowed control is shown or hidden by itself, without activating it. Other controls are
// painted by the form, so its whole client area is erased and redrawn, which also removes what a
// hidden one drew before.
void Form::ControlChanged(Control *control) {
  if (!handle_) return;
  if (auto *w = dynamic_cast<WinControl *>(control)) {
    if (w->Handle()) ShowWindow(w->Handle(), control->Visible() ? SW_SHOWNA : SW_HIDE);
    return;
  }
  InvalidateRect(handle_, nullptr, TRUE);
}

void Form::PaintClient() {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(handle_, &ps);
  if (hdc) {
    for (auto &c : controls_) c->PaintOnForm(hdc);
  }
  if (OnPaint) OnPaint();
  EndPaint(handle_, &ps);
}

void Form::RepaintControls() {
  for (auto &c : controls_) {
    auto *w = dynamic_cast<WinControl *>(c.get());
    if (!w || !w->Handle() || !w->Visible()) continue;
    // Invalidate marks the window and Update paints it at once, not when the message queue is next
    // empty.
    w->Invalidate();
    w->Update();
  }
}

LRESULT Form::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_PAINT: PaintClient(); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      // The form keeps the mouse while a button is held, so that a drag
      // that leaves the client area still ends here.
      if (GetCapture() != handle_) SetCapture(handle_);
      if (OnMouseDown) OnMouseDown(ButtonOf(message), x, y);
      RepaintControls();
      return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      // wParam tells which buttons are still down. With two held, the first release keeps the
      // capture and the second ends it.
      if (!(wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == handle_) ReleaseCapture();
      if (OnMouseUp) OnMouseUp(ButtonOf(message), x, y);
      RepaintControls();
      return 0;
    case WM_MOUSEMOVE:
      if (OnMouseMove) {
        OnMouseMove(x, y);
        RepaintControls();
      }
      return 0;
    case WM_COMMAND:
      // lParam is 0 for menu commands and a window handle for those sent by controls.
      if (lParam == 0 && menu_)
        if (MenuItem *item = menu_->Items()->FindCommand(LOWORD(wParam))) {
          item->Click();
          RepaintControls();
          return 0;
        }
      break;
    // The window is hidden or the application told to end, but nothing is destroyed here:
    // returning 0 keeps DefWindowProcA from doing it.
    case WM_CLOSE:
      if (Application::Instance().MainForm() == this)
        Application::Instance().Terminate();
      else
        ShowWindow(handle_, SW_HIDE);
      return 0;
    case WM_DESTROY:
      // Still unset when the window is destroyed by something other than Destroy or the
      // destructor, which both set it first.
      if (!destroyed_) {
        destroyed_ = true;
        if (OnDestroy) OnDestroy();
      }
      return 0;
  }
  return DefWindowProcA(handle_, message, wParam, lParam);
}

}  // namespace forms
