/*
 * Runs the message loop of a forms program and shows errors in a box it draws itself. Run,
 * ProcessMessages and WaitForErrorBox each take messages from the queue and pass them to Handle,
 * which guards an open error box, tries the forms' shortcuts and then dispatches. ShowError lays
 * the box out in g_box, from which ErrorBoxProc paints and tests clicks; closing the box clears
 * errorBox_, which ends WaitForErrorBox. Text passes through ScreenText first, so wrapping and
 * drawing work on Big5 bytes.
 */
#include <forms/application.h>
#include <iconv.h>
#include <platform/window.h>

#include <algorithm>
#include <cstdio>

namespace forms {

namespace {

const char kErrorBoxClass[] = "FormErrorBox";
const int kBoxWidth = 400;
const int kTextWidth = kBoxWidth - 32;
const int kLineHeight = 16;
const int kButtonWidth = 75, kButtonHeight = 23;

bool IsInput(UINT m) {
  return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) ||
         (m >= WM_NCMOUSEMOVE && m <= WM_NCRBUTTONUP);
}

HWND TopLevel(HWND hwnd) {
  while (HWND parent = GetParent(hwnd)) hwnd = parent;
  return hwnd;
}

// Bytes of the Big5 character that starts at text[i].
size_t CharBytes(const std::string &text, size_t i) { return BYTE(text[i]) >= 0x81 && i + 1 < text.size() ? 2 : 1; }

int TextWidthOf(HDC hdc, const std::string &text) {
  SIZE size{0, 0};
  GetTextExtentPoint32A(hdc, text.data(), int(text.size()), &size);
  return size.cx;
}

// Lines of at most `width` pixels: broken at blanks, or inside a word too
// long for one line.
std::vector<std::string> Wrap(HDC hdc, const std::string &text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') end += CharBytes(text, end);
    // A blank right after a blank gives an empty word, and joining it keeps the extra space: "a",
    // two blanks and "b" come out unchanged.
    std::string word = text.substr(i, end - i);
    std::string joined = line.empty() ? word : line + " " + word;
    if (TextWidthOf(hdc, joined) <= width) {
      line = joined;
    } else {
      // The word starts a new line and is added character by character, so a two-byte one is not
      // split. Its tail stays in line, where the next word can join it.
      if (!line.empty()) lines.push_back(line);
      line.clear();
      for (size_t k = 0; k < word.size();) {
        size_t n = CharBytes(word, k);
        // An empty line takes even a character wider than the limit; otherwise an empty line would
        // be stored before it.
        if (!line.empty() && TextWidthOf(hdc, line + word.substr(k, n)) > width) {
          lines.push_back(line);
          line.clear();
        }
        line += word.substr(k, n);
        k += n;
      }
    }
    i = end < text.size() && text[end] == ' ' ? end + 1 : end;
  }
  // Empty text still gives one empty line, while a newline at the very end adds none.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

struct ErrorBoxState {
  std::vector<std::string> lines;
  RECT button{0, 0, 0, 0};  // client coordinates
};
// Filled by ShowError. One set is enough, because ShowError closes the old box before it opens
// another.
ErrorBoxState g_box;

void PaintErrorBox(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (hdc) {
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(hdc, &client, reinterpret_cast<HBRUSH>(uintptr_t(COLOR_BTNFACE + 1)));
    SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    for (size_t i = 0; i < g_box.lines.size(); ++i)
      TextOutA(hdc, 16, 12 + int(i) * kLineHeight, g_box.lines[i].data(), int(g_box.lines[i].size()));
    const RECT &b = g_box.button;
    // Three filled rectangles, each one pixel smaller on every side, leave a black and a white
    // edge round the grey face.
    HGDIOBJ old = SelectObject(hdc, GetStockObject(BLACK_BRUSH));
    PatBlt(hdc, b.left, b.top, b.right - b.left, b.bottom - b.top, PATCOPY);
    SelectObject(hdc, GetStockObject(WHITE_BRUSH));
    PatBlt(hdc, b.left + 1, b.top + 1, b.right - b.left - 2, b.bottom - b.top - 2, PATCOPY);
    SelectObject(hdc, GetStockObject(LTGRAY_BRUSH));
    PatBlt(hdc, b.left + 2, b.top + 2, b.right - b.left - 4, b.bottom - b.top - 4, PATCOPY);
    SelectObject(hdc, old);
    const char ok[] = "OK";
    SIZE size{0, 0};
    GetTextExtentPoint32A(hdc, ok, 2, &size);
    TextOutA(hdc, (b.left + b.right - size.cx) / 2, (b.top + b.bottom - size.cy) / 2, ok, 2);
  }
  EndPaint(hwnd, &ps);
}

}  // namespace

LRESULT CALLBACK ErrorBoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Application &app = Application::Instance();
  switch (message) {
    case WM_PAINT: PaintErrorBox(hwnd); return 0;
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (PtInRect(&g_box.button, pt)) app.CloseErrorBox();
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE || wParam == VK_SPACE) app.CloseErrorBox();
      return 0;
    case WM_CLOSE: app.CloseErrorBox(); return 0;
    case WM_DESTROY:
      // CloseErrorBox has already cleared errorBox_, so this serves a window destroyed in another
      // way. The comparison keeps a newer box from being forgotten.
      if (app.errorBox_ == hwnd) app.errorBox_ = nullptr;
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

Application &Application::Instance() {
  static Application *app = new Application;
  return *app;
}

void Application::Initialize(const std::string &title) {
  title_ = title;
  terminated_ = false;
}

void Application::Run() {
  if (mainForm_) mainForm_->Show();
  while (!terminated_) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 a failure; both end the loop.
    if (got == 0 || got == -1) break;
    Handle(msg);
  }
  terminated_ = true;
  DestroyForms();
}

bool Application::ProcessMessages() {
  MSG msg;
  // Painting stays due until it is done, so a window that never paints
  // must not hold the loop: it ends after a generous number of messages.
  for (int n = 0; n < 100000 && !terminated_ && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
    // PeekMessageA has taken WM_QUIT off the queue, so Run would not see it; terminated_ passes
    // the request on.
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      break;
    }
    Handle(msg);
  }
  return !terminated_;
}

void Application::Terminate() {
  // The message wakes a loop blocked in GetMessageA, which the flag alone would not do. It is
  // posted only on the first call.
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

void Application::DestroyForms() {
  // Moved out first, so code that runs during Destroy finds no forms and no main form. Destroy is
  // called on all of them, last first, before the first object is freed, so the other forms still
  // exist meanwhile.
  std::vector<std::unique_ptr<Form>> forms = std::move(forms_);
  forms_.clear();
  mainForm_ = nullptr;
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) (*it)->Destroy();
  while (!forms.empty()) forms.pop_back();
}

bool Application::ShortCut(const MSG &msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  // The key may be aimed at a control, so the search is for the form that holds it.
  HWND top = TopLevel(msg.hwnd);
  for (auto &form : forms_)
    if (form->HandleAllocated() && form->Handle() == top) return form->RunShortCut(int(msg.wParam));
  return false;
}

void Application::Handle(MSG &msg) {
  // An open error box takes the keyboard and the mouse for itself.
  if (errorBox_ && IsInput(msg.message) && msg.hwnd != errorBox_) {
    // A key press meant for another window is sent on, so Enter closes the box wherever the focus
    // is; other input is dropped.
    if (msg.message == WM_KEYDOWN && IsWindow(errorBox_)) SendMessageA(errorBox_, WM_KEYDOWN, msg.wParam, msg.lParam);
    return;
  }
  if (!ShortCut(msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  // Windows paint without regard to what lies above them: whatever was
  // painted may have covered the box, which is therefore painted again.
  if (errorBox_ && msg.hwnd != errorBox_ && IsWindow(errorBox_)) {
    SetWindowTextA(errorBox_, ScreenText(title_).c_str());  // the frame and caption
    InvalidateRect(errorBox_, nullptr, TRUE);
    UpdateWindow(errorBox_);
  }
}

void Application::ShowException(const std::exception &error) { ShowError(error.what()); }

void Application::ShowError(const std::string &message) {
  // Recorded and printed before any window work, so the message is kept even when no box can be
  // made.
  errors_.push_back(message);
  std::fprintf(stderr, "%s%s%s\n", title_.c_str(), title_.empty() ? "" : ": ", message.c_str());
  std::string text = ScreenText(message);
  HDC measure = CreateCompatibleDC(nullptr);
  // The same font PaintErrorBox draws with, so the measured lines fit.
  SelectObject(measure, GetStockObject(DEFAULT_GUI_FONT));
  g_box.lines = Wrap(measure, text, kTextWidth);
  DeleteDC(measure);
  // Margin, lines, gap, button, margin: two lines give 12 + 32 + 16 + 23 + 12 = 95, with the
  // button from 60 to 83.
  const int clientHeight = 12 + int(g_box.lines.size()) * kLineHeight + 16 + kButtonHeight + 12;
  g_box.button = RECT{(kBoxWidth - kButtonWidth) / 2, clientHeight - 12 - kButtonHeight, (kBoxWidth + kButtonWidth) / 2,
                      clientHeight - 12};
  CloseErrorBox();

  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT outer{0, 0, kBoxWidth, clientHeight};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  // Centred on the main form, or on the desktop.
  RECT over{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (mainForm_ && mainForm_->HandleAllocated()) GetWindowRect(mainForm_->Handle(), &over);
  // Held at 0 or more, so the box does not start left of or above the screen.
  int x = std::max(0, int(over.left + over.right - w) / 2), y = std::max(0, int(over.top + over.bottom - h) / 2);

  WNDCLASSA wc{};
  wc.lpfnWndProc = ErrorBoxProc;
  wc.hInstance = platform::ProgramInstance();
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = kErrorBoxClass;
  // From the second error on the class exists and this call fails; the first registration still
  // serves, so the result is not needed.
  RegisterClassA(&wc);
  errorBox_ = CreateWindowExA(WS_EX_TOPMOST, kErrorBoxClass, ScreenText(title_).c_str(), style, x, y, w, h, nullptr,
                              nullptr, platform::ProgramInstance(), nullptr);
  if (!errorBox_) return;
  ShowWindow(errorBox_, SW_SHOWNORMAL);
  SetFocus(errorBox_);
  UpdateWindow(errorBox_);
}

void Application::CloseErrorBox() {
  if (!errorBox_) return;
  HWND box = errorBox_;
  // Cleared before DestroyWindow, which sends WM_DESTROY to ErrorBoxProc while it runs.
  errorBox_ = nullptr;
  if (IsWindow(box)) DestroyWindow(box);
}

void Application::WaitForErrorBox() {
  // Other windows go on painting through Handle while this waits, and input stays with the box.
  while (errorBox_) {
    MSG msg;
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    Handle(msg);
  }
}

void Application::Reset() {
  CloseErrorBox();
  DestroyForms();
  errors_.clear();
  // Run leaves this set, and a further Run would end at once.
  terminated_ = false;
  title_.clear();
}

// ---- Text for the screen ----

namespace {

// Length of the UTF-8 sequence starting at p (at most n bytes), 0 when it
// is not one.
size_t Utf8Length(const unsigned char *p, size_t n) {
  size_t len = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  // Also refuses a sequence cut off by the end of the text, and 0xC0 and 0xC1, which could only
  // start an overlong form.
  if (!len || len > n || (len == 2 && p[0] < 0xC2)) return 0;
  for (size_t i = 1; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string ScreenText(const std::string &text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  bool ascii = true;
  // One bad sequence settles it for the whole text: the bytes A4 A4 fail at once, because A4
  // cannot start a UTF-8 character.
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(p + i, text.size() - i);
    if (!n) return text;  // not UTF-8: taken as Big5
    ascii = ascii && n == 1;
    i += n;
  }
  if (ascii) return text;
  iconv_t cd = iconv_open("CP950", "UTF-8");
  if (cd == iconv_t(-1)) return text;
  std::string out;
  // Converted one character at a time, so one that the code page lacks costs a single '?' and the
  // rest still goes through.
  for (size_t i = 0; i < text.size();) {
    size_t n = Utf8Length(p + i, text.size() - i);
    char in[4], converted[8];
    std::copy(text.begin() + long(i), text.begin() + long(i + n), in);
    char *from = in, *to = converted;
    size_t left = n, room = sizeof converted;
    if (iconv(cd, &from, &left, &to, &room) == size_t(-1))
      out += '?';
    else
      out.append(converted, size_t(to - converted));
    i += n;
  }
  iconv_close(cd);
  return out;
}

}  // namespace forms
