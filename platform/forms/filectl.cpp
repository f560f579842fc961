/*
 * Provides a list box that draws its own rows and scroll bar, and on it a folder tree and a file
 * list, joined by a drop-down of starting folders. Choosing a place in TDriveComboBox calls
 * TDirectoryListBox::SetDirectory, which reads the folder, rebuilds the rows and then updates the
 * file list, the combo and OnChange; opening a row of the tree takes the same path. SetDirectory
 * reports failure by its result, which OpenSelected and the combo turn into an exception for the
 * window procedures to pass on. Both lists keep the real names or paths in a vector whose indexes
 * match the rows, since the rows hold just the ScreenText form.
 */
#include <dirent.h>
#include <fnmatch.h>
#include <forms/application.h>
#include <forms/filectl.h>
#include <platform/window.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace forms {

namespace {

const int kScrollWidth = 16;
const int kIndentStep = 10;
const int kGlyphWidth = 18;

void FillBox(HDC hdc, const RECT &r, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  HGDIOBJ old = SelectObject(hdc, brush);
  PatBlt(hdc, r.left, r.top, r.right - r.left, r.bottom - r.top, PATCOPY);
  // The brush must be out of the DC before it can be deleted.
  SelectObject(hdc, old);
  DeleteObject(brush);
}

// A raised button face with a small triangle pointing up or down.
void PaintArrowBox(HDC hdc, const RECT &r, bool up) {
  FillBox(hdc, r, GetSysColor(COLOR_BTNFACE));
  FillBox(hdc, RECT{r.left, r.top, r.right, r.top + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
  FillBox(hdc, RECT{r.left, r.top, r.left + 1, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
  FillBox(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
  FillBox(hdc, RECT{r.right - 1, r.top, r.right, r.bottom}, GetSysColor(COLOR_BTNSHADOW));
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  // Row i is 2i + 1 pixels wide, so the four rows measure 1, 3, 5 and 7. Going down from cy - 2
  // puts the tip at the top, going up from cy + 1 puts it at the bottom.
  for (int i = 0; i < 4; ++i) {
    int y = up ? cy - 2 + i : cy + 1 - i;
    FillBox(hdc, RECT{cx - i, y, cx + i + 1, y + 1}, GetSysColor(COLOR_BTNTEXT));
  }
}

// A folder: open ones (on the way to the current folder) have their lid up.
void PaintFolder(HDC hdc, int x, int y, bool open) {
  const COLORREF edge = RGB(128, 128, 0), body = RGB(255, 255, 0);
  FillBox(hdc, RECT{x, y, x + 6, y + 2}, edge);
  FillBox(hdc, RECT{x, y + 2, x + 14, y + 11}, edge);
  FillBox(hdc, RECT{x + 1, y + 3, x + 13, y + 10}, open ? RGB(255, 255, 255) : body);
  if (open) FillBox(hdc, RECT{x + 3, y + 5, x + 14, y + 10}, body);
}

std::string Join(const std::string &directory, const std::string &name) {
  // Keeps "/" and "usr" from becoming "//usr".
  return directory == "/" ? "/" + name : directory + "/" + name;
}

bool LessName(const std::string &a, const std::string &b) {
  // Names that differ only in case are equal to strcasecmp. Byte order then decides, which keeps
  // the sorting fixed: "README" comes before "readme".
  int c = strcasecmp(a.c_str(), b.c_str());
  return c ? c < 0 : a < b;
}

bool IsDirectory(const std::string &path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder, and a broken link as neither
  // folder nor file.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names in a folder (without "." and ".."); false when it cannot be read.
bool ReadFolder(const std::string &directory, std::vector<std::string> *names, int *error) {
  DIR *dir = opendir(directory.c_str());
  if (!dir) {
    *error = errno;
    return false;
  }
  while (struct dirent *e = readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    names->push_back(e->d_name);
  }
  closedir(dir);
  std::sort(names->begin(), names->end(), LessName);
  return true;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

}  // namespace

// ---- ListBox ----

ListBox::ListBox(Form *owner, const std::string &name)
    : WinControl(owner, name, "FormListBox", WS_TABSTOP, WS_EX_CLIENTEDGE, CS_DBLCLKS) {}

// At least 1, because VisibleItems and IndexAt divide by it.
void ListBox::SetItemHeight(int height) {
  itemHeight_ = std::max(1, height);
  Invalidate();
}

// The old selection and scroll position mean nothing for new rows, so both are reset. A caller
// that wants a row selected must set it afterwards, as SetDirectory does.
void ListBox::SetItems(std::vector<Entry> items) {
  items_ = std::move(items);
  itemIndex_ = -1;
  topIndex_ = 0;
  Invalidate();
}

// An index out of range clears the selection. Otherwise the list scrolls just far enough: with 10
// rows visible from row 0, choosing 12 calls ScrollTo(3), which shows 3 to 12. OnClick is not run;
// that is left to mouse and key input.
void ListBox::SetItemIndex(int index) {
  itemIndex_ = index >= 0 && index < Count() ? index : -1;
  if (itemIndex_ >= 0 && Handle()) {
    if (itemIndex_ < topIndex_) ScrollTo(itemIndex_);
    if (itemIndex_ >= topIndex_ + VisibleItems()) ScrollTo(itemIndex_ - VisibleItems() + 1);
  }
  Invalidate();
}

int ListBox::VisibleItems() const {
  int h = Handle() ? ClientHeight() : height_;
  // Counts whole rows, but at least 1 so that paging and the thumb size work. A height of 132 at
  // 13 a row gives 10, though Paint also draws the part row below them.
  return std::max(1, h / itemHeight_);
}

bool ListBox::HasScrollBar() const { return Count() > VisibleItems(); }

RECT ListBox::ItemRect(int i) const {
  int width = (Handle() ? ClientWidth() : width_) - (HasScrollBar() ? kScrollWidth : 0);
  int y = (i - topIndex_) * itemHeight_;
  return RECT{0, y, width, y + itemHeight_};
}

int ListBox::IndexAt(int y) const {
  // Needed because division rounds toward zero: -5 / 13 is 0 and would pick the top row.
  if (y < 0) return -1;
  int i = topIndex_ + y / itemHeight_;
  return i < Count() ? i : -1;
}

void ListBox::ScrollTo(int top) {
  // The outer max covers short lists, where Count() - VisibleItems() is negative.
  top = std::max(0, std::min(top, Count() - VisibleItems()));
  if (top == topIndex_) return;
  topIndex_ = top;
  Invalidate();
}

// Keys may ask for rows beyond the ends, which are pulled back inside: Up with nothing selected
// asks for -2 and gets row 0. Update paints the new selection before Click runs the handler.
void ListBox::SelectFromKey(int index) {
  if (!Count()) return;
  index = std::max(0, std::min(index, Count() - 1));
  SetItemIndex(index);
  Update();
  Click();
}

void ListBox::Click() {
  if (OnClick) OnClick();
}

void ListBox::DblClick() {
  if (OnDblClick) OnDblClick();
}

// The inverse of the thumb position in Paint. With a track of 100, 10 of 40 rows visible and a
// thumb of 25, row 15 puts the thumb 75 * 15 / 30 = 37 pixels down, and 37 gives (37 * 30 + 37) /
// 75 = 15 back. Adding half the divisor rounds to the nearest row.
void ListBox::TrackThumb(int y) {
  const int track = ClientHeight() - 2 * kScrollWidth;
  const int range = Count() - VisibleItems();
  const int thumb = std::max(8, track * VisibleItems() / std::max(1, Count()));
  // With no room to travel there is nothing to drag, and the division below needs track - thumb
  // above zero.
  if (track <= thumb || range <= 0) return;
  int top = y - thumbGrab_ - kScrollWidth;
  ScrollTo((top * range + (track - thumb) / 2) / (track - thumb));
  Update();
}

void ListBox::Paint(HDC hdc) {
  const int cw = ClientWidth(), ch = ClientHeight();
  const bool bar = HasScrollBar();
  FillBox(hdc, RECT{0, 0, cw - (bar ? kScrollWidth : 0), ch}, GetSysColor(COLOR_WINDOW));
  if (HFONT font = Font()) SelectObject(hdc, font);
  SetBkMode(hdc, TRANSPARENT);
  for (int i = topIndex_; i < Count(); ++i) {
    RECT r = ItemRect(i);
    if (r.top >= ch) break;
    const Entry &e = items_[size_t(i)];
    const bool selected = i == itemIndex_;
    if (selected) FillBox(hdc, r, GetSysColor(COLOR_HIGHLIGHT));
    // Two pixels of margin, then 10 for each level: a folder at level 2 has its picture at 22 and
    // its text at 40.
    int x = 2 + e.indent * kIndentStep;
    if (e.glyph) {
      PaintFolder(hdc, x, r.top + (itemHeight_ - 11) / 2, e.glyph == 1);
      x += kGlyphWidth;
    }
    SIZE size{0, 0};
    GetTextExtentPoint32A(hdc, e.text.data(), int(e.text.size()), &size);
    SetTextColor(hdc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    TextOutA(hdc, x, r.top + (itemHeight_ - size.cy) / 2, e.text.data(), int(e.text.size()));
  }
  if (!bar) return;
  const int x = cw - kScrollWidth;
  FillBox(hdc, RECT{x, 0, cw, ch}, RGB(224, 224, 224));
  PaintArrowBox(hdc, RECT{x, 0, cw, kScrollWidth}, true);
  PaintArrowBox(hdc, RECT{x, ch - kScrollWidth, cw, ch}, false);
  const int track = ch - 2 * kScrollWidth, range = Count() - VisibleItems();
  // A scroll bar means Count() is above VisibleItems(), hence at least 2, so the division cannot
  // be by zero. The WM_LBUTTONDOWN case and TrackThumb repeat this formula; change them together,
  // or clicks will miss the thumb as drawn.
  const int thumb = std::max(8, track * VisibleItems() / Count());
  if (track > thumb) {
    int top = kScrollWidth + (track - thumb) * topIndex_ / std::max(1, range);
    RECT t{x, top, cw, top + thumb};
    FillBox(hdc, t, GetSysColor(COLOR_BTNFACE));
    FillBox(hdc, RECT{t.left, t.top, t.right, t.top + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
    FillBox(hdc, RECT{t.left, t.bottom - 1, t.right, t.bottom}, GetSysColor(COLOR_BTNSHADOW));
    FillBox(hdc, RECT{t.right - 1, t.top, t.right, t.bottom}, GetSysColor(COLOR_BTNSHADOW));
  }
}

LRESULT ListBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(Handle(), &ps);
      if (hdc) Paint(hdc);
      EndPaint(Handle(), &ps);
      return 0;
    }
    // Paint fills the whole client area, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      WinControl::SetFocus();
      const int cw = ClientWidth(), ch = ClientHeight();
      if (HasScrollBar() && x >= cw - kScrollWidth) {
        const int track = ch - 2 * kScrollWidth, range = Count() - VisibleItems();
        const int thumb = std::max(8, track * VisibleItems() / Count());
        const int thumbTop = kScrollWidth + (track - thumb) * topIndex_ / std::max(1, range);
        if (y < kScrollWidth)
          ScrollTo(topIndex_ - 1);
        else if (y >= ch - kScrollWidth)
          ScrollTo(topIndex_ + 1);
        else if (y < thumbTop)
          ScrollTo(topIndex_ - VisibleItems());
        else if (y >= thumbTop + thumb)
          ScrollTo(topIndex_ + VisibleItems());
        else {
          // Where inside the thumb it was gripped. A value of 0 or more means a drag is on, and
          // TrackThumb subtracts it so that the thumb does not jump to the pointer. The capture
          // keeps the moves coming when the pointer leaves the window.
          thumbGrab_ = y - thumbTop;
          SetCapture(Handle());
        }
        Update();
        return 0;
      }
      int i = IndexAt(y);
      if (i < 0) return 0;
      SetItemIndex(i);
      Update();
      Click();
      return 0;
    }
    case WM_MOUSEMOVE:
      if (thumbGrab_ >= 0) TrackThumb(y);
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (thumbGrab_ >= 0) {
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back here; that nested call
        // then finds no drag to end.
        thumbGrab_ = -1;
        if (message == WM_LBUTTONUP && GetCapture() == Handle()) ReleaseCapture();
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      int i = IndexAt(y);
      // The row must still be the selected one: the first click may have run a handler that
      // refilled the list.
      if (i >= 0 && i == itemIndex_ && x < ClientWidth() - (HasScrollBar() ? kScrollWidth : 0)) DblClick();
      return 0;
    }
    case WM_MOUSEWHEEL:
      // One wheel notch is 120, so +120 moves three rows up and -120 three rows down; ScrollTo
      // stops at the ends.
      ScrollTo(topIndex_ - SHORT(HIWORD(wParam)) / WHEEL_DELTA * 3);
      Update();
      return 0;
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_UP: SelectFromKey(itemIndex_ - 1); return 0;
        case VK_DOWN: SelectFromKey(itemIndex_ + 1); return 0;
        // Paging keeps one row in common: with 10 visible, row 12 goes up to 3 and down to 21. The
        // max in the next case treats no selection as row 0.
        case VK_PRIOR: SelectFromKey(itemIndex_ - VisibleItems() + 1); return 0;
        case VK_NEXT: SelectFromKey(std::max(0, itemIndex_) + VisibleItems() - 1); return 0;
        case VK_HOME: SelectFromKey(0); return 0;
        case VK_END: SelectFromKey(Count() - 1); return 0;
      }
      break;
  }
  return WinControl::HandleMessage(message, wParam, lParam);
}

// ---- TFileListBox ----

TFileListBox::TFileListBox(Form *owner, const std::string &name) : ListBox(owner, name) {
  directory_ = CurrentDirectory();
}

void TFileListBox::SetMask(const std::string &mask) {
  mask_ = mask;
  Update();
}

void TFileListBox::SetDirectory(const std::string &directory) {
  directory_ = directory;
  Update();
}

// Rereads the folder and rebuilds the rows, which drops the selection. A folder that cannot be
// read gives an empty list and no error.
void TFileListBox::Update() {
  std::vector<std::string> all;
  int error = 0;
  names_.clear();
  if (ReadFolder(directory_, &all, &error))
    for (const std::string &name : all)
      // Hidden files (a leading dot) are not listed. The mask matches
      // names whatever their case, as the platform's file names compare.
      if (fnmatch(mask_.c_str(), name.c_str(), FNM_PERIOD | FNM_CASEFOLD) == 0 && IsRegularFile(Join(directory_, name)))
        names_.push_back(name);
  std::vector<Entry> entries;
  for (const std::string &name : names_) entries.push_back(Entry{ScreenText(name), 0, 0});
  SetItems(std::move(entries));
}

std::string TFileListBox::FileName() const {
  int i = ItemIndex();
  if (i < 0 || i >= int(names_.size())) return "";
  return Join(directory_, names_[size_t(i)]);
}

// ---- TDirectoryListBox ----

TDirectoryListBox::TDirectoryListBox(Form *owner, const std::string &name) : ListBox(owner, name) {
  SetItemHeight(16);
  // The root stands in when the current folder cannot be opened.
  if (!SetDirectory(CurrentDirectory())) SetDirectory("/");
}

void TDirectoryListBox::SetFileList(TFileListBox *list) {
  fileList_ = list;
  if (fileList_) fileList_->SetDirectory(directory_);
}

// On failure returns false with the cause in lastError_. Both checks come before any other field
// is changed, so the old folder stays shown.
bool TDirectoryListBox::SetDirectory(const std::string &directory) {
  char resolved[PATH_MAX];
  // realpath gives an absolute path without links, ".." or doubled slashes, which the splitting
  // below relies on.
  if (!realpath(directory.c_str(), resolved)) {
    lastError_ = errno;
    return false;
  }
  std::string path = resolved;
  std::vector<std::string> names;
  if (!ReadFolder(path, &names, &lastError_)) return false;

  std::vector<Entry> entries;
  paths_.clear();
  // The folders on the way, from the root, then the ones inside.
  entries.push_back(Entry{"/", 0, 1});
  paths_.push_back("/");
  int level = 0;
  // For "/usr/lib" this adds "usr" at level 1 with path "/usr", and "lib" at level 2 with
  // "/usr/lib"; the folders inside then get level 3. For "/" the loop does not run and current is
  // 0.
  for (size_t start = 1; start < path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    entries.push_back(Entry{ScreenText(path.substr(start, end - start)), ++level, 1});
    paths_.push_back(path.substr(0, end));
    start = end + 1;
  }
  const int current = int(entries.size()) - 1;
  for (const std::string &name : names) {
    if (name[0] == '.') continue;  // hidden folders
    std::string sub = Join(path, name);
    if (!IsDirectory(sub)) continue;
    entries.push_back(Entry{ScreenText(name), level + 1, 2});
    paths_.push_back(sub);
  }
  directory_ = path;
  SetItems(std::move(entries));
  SetItemIndex(current);
  // The linked controls follow once this list is complete. OnChange comes last, so its handler
  // finds the file list and the combo already on the new folder.
  if (fileList_) fileList_->SetDirectory(directory_);
  if (combo_) combo_->DirectoryChanged(directory_);
  if (OnChange) OnChange();
  return true;
}

void TDirectoryListBox::OpenSelected() {
  int i = ItemIndex();
  if (i < 0 || i >= int(paths_.size())) return;
  // A copy, because SetDirectory clears and refills paths_.
  const std::string target = paths_[size_t(i)];
  if (!SetDirectory(target))
    throw std::runtime_error("Cannot open the folder \"" + target + "\": " + std::strerror(lastError_));
}

// If opening fails, the exception skips OnDblClick; otherwise its handler already sees the rows of
// the new folder.
void TDirectoryListBox::DblClick() {
  OpenSelected();
  ListBox::DblClick();
}

LRESULT TDirectoryListBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    OpenSelected();
    return 0;
  }
  return ListBox::HandleMessage(message, wParam, lParam);
}

// ---- TDriveComboBox ----

namespace {
const char kDropDownClass[] = "FormDropDown";
const int kDropItemHeight = 16;
}  // namespace

TDriveComboBox::TDriveComboBox(Form *owner, const std::string &name)
    : WinControl(owner, name, "FormComboBox", WS_TABSTOP, WS_EX_CLIENTEDGE, 0) {
  drives_.push_back("/");
  const char *home = std::getenv("HOME");
  char resolved[PATH_MAX];
  // The home folder becomes a second place unless it is the root, which is listed already. It is
  // stored resolved because DirectoryChanged compares it with paths that come from realpath.
  if (home && *home && realpath(home, resolved) && IsDirectory(resolved) && std::string(resolved) != "/")
    drives_.push_back(resolved);
  DirectoryChanged(CurrentDirectory());
}

// The popup is made without a parent window that would take it along, and it holds a pointer to
// this object.
TDriveComboBox::~TDriveComboBox() { SetDroppedDown(false); }

// Links both ways: the combo calls SetDirectory on the list, and the list reports back through
// combo_. The old list is unlinked first, and null does no more than that.
void TDriveComboBox::SetDirList(TDirectoryListBox *list) {
  if (dirList_) dirList_->combo_ = nullptr;
  dirList_ = list;
  if (!dirList_) return;
  dirList_->combo_ = this;
  DirectoryChanged(dirList_->Directory());
}

void TDriveComboBox::SetItemIndex(int index) {
  if (index < 0 || index >= int(drives_.size())) return;
  itemIndex_ = index;
  Invalidate();
  // A successful SetDirectory calls DirectoryChanged, which picks the index again from the folder.
  // That call does not change the folder, so the two do not loop.
  if (dirList_ && !dirList_->SetDirectory(drives_[size_t(index)]))
    throw std::runtime_error("Cannot open the folder \"" + drives_[size_t(index)] +
                             "\": " + std::strerror(dirList_->lastError_));
}

void TDriveComboBox::DirectoryChanged(const std::string &directory) {
  // The longest place that holds the folder.
  int best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < drives_.size(); ++i) {
    const std::string &d = drives_[i];
    // The added slash keeps "/home/user2" out of "/home/user". "/home/user/docs" is held by both
    // "/" and "/home/user", and the longer one wins.
    bool holds = d == "/" || directory == d || directory.compare(0, d.size() + 1, d + "/") == 0;
    if (holds && (best < 0 || d.size() > bestLength)) {
      best = int(i);
      bestLength = d.size();
    }
  }
  itemIndex_ = best;
  Invalidate();
}

void TDriveComboBox::Paint(HDC hdc) {
  const int cw = ClientWidth(), ch = ClientHeight();
  FillBox(hdc, RECT{0, 0, cw - kScrollWidth, ch}, GetSysColor(COLOR_WINDOW));
  PaintArrowBox(hdc, RECT{cw - kScrollWidth, 0, cw, ch}, false);
  if (itemIndex_ < 0) return;
  if (HFONT font = Font()) SelectObject(hdc, font);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
  std::string text = ScreenText(drives_[size_t(itemIndex_)]);
  SIZE size{0, 0};
  GetTextExtentPoint32A(hdc, text.data(), int(text.size()), &size);
  TextOutA(hdc, 3, (ch - size.cy) / 2, text.data(), int(text.size()));
}

// In screen coordinates; all zero while the list is closed.
RECT TDriveComboBox::DropDownItemRect(int i) const {
  RECT r{0, 0, 0, 0};
  if (!dropDown_) return r;
  POINT origin{0, 0};
  ClientToScreen(dropDown_, &origin);
  RECT client;
  GetClientRect(dropDown_, &client);
  return RECT{origin.x, origin.y + i * kDropItemHeight, origin.x + client.right, origin.y + (i + 1) * kDropItemHeight};
}

LRESULT CALLBACK DropDownProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *combo = reinterpret_cast<TDriveComboBox *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    combo = static_cast<TDriveComboBox *>(reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(combo));
    if (combo) combo->dropDown_ = hwnd;
  }
  if (message == WM_NCDESTROY && combo && combo->dropDown_ == hwnd) combo->dropDown_ = nullptr;
  if (!combo || message == WM_NCDESTROY) return DefWindowProcA(hwnd, message, wParam, lParam);
  LRESULT result = 0;
  try {
    result = combo->DropDownMessage(message, wParam, lParam);
  } catch (const std::exception &e) {
    Application::Instance().ShowException(e);
  }
  return result;
}

void TDriveComboBox::SetDroppedDown(bool down) {
  if (down == DroppedDown()) return;
  if (!down) {
    HWND list = dropDown_;
    // Cleared first, because ReleaseCapture and DestroyWindow send messages back to
    // DropDownMessage, which must find the list already closed.
    dropDown_ = nullptr;
    if (GetCapture() == list) ReleaseCapture();
    DestroyWindow(list);
    return;
  }
  if (!Handle()) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DropDownProc;
  wc.hInstance = platform::ProgramInstance();
  wc.lpszClassName = kDropDownClass;
  RegisterClassA(&wc);
  RECT r;
  GetWindowRect(Handle(), &r);
  // Two more pixels for the top and bottom border: two places give 34, of which 32 are rows.
  const int height = int(drives_.size()) * kDropItemHeight + 2;
  hot_ = itemIndex_;
  CreateWindowExA(WS_EX_TOPMOST, kDropDownClass, "", WS_POPUP | WS_BORDER, r.left, r.bottom, r.right - r.left, height,
                  nullptr, nullptr, platform::ProgramInstance(), this);
  if (!dropDown_) return;
  // Shown without activation so that the focus stays on the combo, whose WM_KILLFOCUS would
  // otherwise close the list at once.
  ShowWindow(dropDown_, SW_SHOWNOACTIVATE);
  UpdateWindow(dropDown_);
  // With the capture, clicks outside the list arrive here too and can close it.
  SetCapture(dropDown_);
}

LRESULT TDriveComboBox::DropDownMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = dropDown_;
  const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  RECT client{0, 0, 0, 0};
  if (hwnd) GetClientRect(hwnd, &client);
  const bool inside = x >= 0 && y >= 0 && x < client.right && y < client.bottom;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      if (hdc) {
        FillBox(hdc, client, GetSysColor(COLOR_WINDOW));
        if (HFONT font = Font()) SelectObject(hdc, font);
        SetBkMode(hdc, TRANSPARENT);
        for (size_t i = 0; i < drives_.size(); ++i) {
          RECT r{0, int(i) * kDropItemHeight, client.right, int(i + 1) * kDropItemHeight};
          bool hot = int(i) == hot_;
          if (hot) FillBox(hdc, r, GetSysColor(COLOR_HIGHLIGHT));
          SetTextColor(hdc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          std::string text = ScreenText(drives_[i]);
          TextOutA(hdc, 3, r.top + 1, text.data(), int(text.size()));
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (inside && y / kDropItemHeight != hot_) {
        hot_ = y / kDropItemHeight;
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      // A click outside gives -1 and just closes the list.
      int chosen = inside ? y / kDropItemHeight : -1;
      // Closed before the choice is applied, as SetItemIndex can throw; DropDownProc then reports
      // the error with the list and its capture already gone.
      SetDroppedDown(false);
      if (chosen >= 0 && chosen < int(drives_.size())) {
        SetItemIndex(chosen);
        // ControlProc does this after clicks on a control, but the popup has a window procedure of
        // its own.
        if (owner_) owner_->RepaintControls();
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) SetDroppedDown(false);
      return 0;
    case WM_CAPTURECHANGED:
      // Another window took the mouse, so the list would no longer see clicks outside it and
      // closes.
      if (HWND(lParam) != hwnd && dropDown_ == hwnd) SetDroppedDown(false);
      return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT TDriveComboBox::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(Handle(), &ps);
      if (hdc) Paint(hdc);
      EndPaint(Handle(), &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
      WinControl::SetFocus();
      SetDroppedDown(!DroppedDown());
      return 0;
    case WM_KEYDOWN:
      // The bounds tests make the arrow keys stop at the first and last place. Each step opens the
      // chosen folder through SetItemIndex.
      if (wParam == VK_UP && itemIndex_ > 0) SetItemIndex(itemIndex_ - 1);
      if (wParam == VK_DOWN && itemIndex_ + 1 < int(drives_.size())) SetItemIndex(itemIndex_ + 1);
      if (wParam == VK_ESCAPE) SetDroppedDown(false);
      return 0;
    case WM_KILLFOCUS: SetDroppedDown(false); return 0;
  }
  return WinControl::HandleMessage(message, wParam, lParam);
}

}  // namespace forms
