// The common file dialogs: a queued answer when there is one, else a
// dialog box on the desktop that a person works (the sdl screen), else a
// cancel (the headless screen, where no one can answer).
#include <commdlg.h>
#include <dinput.h>
#include <platform/clock.h>
#include <platform/screen.h>

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <strings.h>

#include "user_impl.h"

namespace platform {

namespace {

// One queued outcome. When cancel is set the path is ignored; otherwise a relative path is
// resolved only when a dialog consumes the answer, not when it is queued.
struct Answer {
  bool cancel = false;
  std::string path;
};

// Process-wide state behind the free functions at the end. The fields last and shown change only
// for requests that pass the structure and buffer checks, and shown also counts requests met by a
// queued answer or refused on the headless screen.
struct DialogState {
  std::deque<Answer> answers;
  FileDialogRequest last;
  int shown = 0;
  // Cleared at the start of each dialog and read by CommDlgExtendedError, so zero after a FALSE
  // result means a cancel or a refusal that has no code of its own.
  DWORD error = 0;
  bool interactive = false;  // the dialog box even on the headless screen
};

// The state is made on first use and never destroyed, so it stays usable while other static
// objects are torn down at exit.
DialogState &D() {
  static DialogState *d = new DialogState;
  return *d;
}

struct Filter {
  std::string description;
  std::vector<std::string> patterns;
};

// The description and pattern pairs, each zero-terminated, ending with an
// empty string. At most 64 pairs of at most 1024 bytes each are read.
std::vector<Filter> ParseFilter(LPCSTR text) {
  std::vector<Filter> out;
  if (!text) return out;
  auto next = [&](std::string *s) {
    size_t n = strnlen(text, 1024);
    // An empty string ends the list. 1024 means no terminator was found within the limit, so
    // reading stops there rather than stepping past it.
    if (n == 0 || n == 1024) return false;
    s->assign(text, n);
    text += n + 1;
    return true;
  };
  for (int k = 0; k < 64; ++k) {
    Filter f;
    std::string patterns;
    // A description without a pattern string after it drops the whole pair.
    if (!next(&f.description) || !next(&patterns)) break;
    size_t start = 0;
    while (start <= patterns.size()) {
      size_t end = patterns.find(';', start);
      if (end == std::string::npos) end = patterns.size();
      std::string p = patterns.substr(start, end - start);
      // fnmatch would demand a real dot for "*.*", so names such as "Makefile" would be hidden;
      // "*" lets every name match. Empty pieces, as in "*.c;;*.h", are skipped.
      if (!p.empty()) f.patterns.push_back(p == "*.*" ? "*" : p);
      start = end + 1;
    }
    out.push_back(f);
  }
  return out;
}

// Flattens the parsed filters for the recorded request: Text with *.txt and *.log, then All with
// *.*, gives "Text|*.txt;*.log|All|*", because ParseFilter has already rewritten the last pattern.
std::string JoinFilter(const std::vector<Filter> &filters) {
  std::string s;
  for (const Filter &f : filters) {
    if (!s.empty()) s += '|';
    s += f.description;
    s += '|';
    for (size_t k = 0; k < f.patterns.size(); ++k) s += (k ? ";" : "") + f.patterns[k];
  }
  return s;
}

std::string CurrentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// Works on text only: "./a.txt" in "/home" gives "/home/a.txt", and a path that starts with a
// slash comes back unchanged. The root is handled apart so that the result does not begin with two
// slashes. Parts such as ".." inside the path are left for the file system to resolve.
std::string Absolute(const std::string &path, const std::string &dir) {
  if (!path.empty() && path[0] == '/') return path;
  std::string p = path;
  while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
  return dir == "/" ? "/" + p : dir + "/" + p;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string Parent(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder is a Folder and a dangling link is Missing.
// Whatever exists and is not a folder counts as File.
enum class Kind { Missing, File, Folder };
Kind KindOf(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Kind::Missing;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
}

// Names typed into the dialog are found whatever their case, as the
// platform's file names are: a missing name takes the spelling of the one
// entry of its folder that differs from it only by case.
std::string WithCaseOfDisk(const std::string &path) {
  // An exact match wins, so the folder is searched only when the name as typed does not exist.
  // Only the last part of the path is corrected; the folders before it must already be spelled as
  // on disk.
  if (KindOf(path) != Kind::Missing) return path;
  std::string dir = Parent(path), name = path.substr(path.find_last_of('/') + 1), found;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      if (strcasecmp(e->d_name, name.c_str()) != 0) continue;
      if (!found.empty()) {
        found.clear();  // two spellings: neither is taken
        break;
      }
      found = e->d_name;
    }
    closedir(d);
  }
  return found.empty() ? path : Absolute(found, dir);
}

// Checks a chosen path as the dialog does and hands it to the caller.
// Returns an empty string when it was taken, else why not.
std::string Deliver(LPOPENFILENAMEA ofn, bool save, const std::string &path) {
  Kind kind = KindOf(path);
  if (kind == Kind::Folder) return "is a folder";
  // A new file may be named, but with this flag its folder must already exist.
  if ((ofn->Flags & OFN_PATHMUSTEXIST) && KindOf(Parent(path)) != Kind::Folder) return "the folder does not exist";
  if (!save && (ofn->Flags & OFN_FILEMUSTEXIST) && kind != Kind::File) return "no such file";
  // The extra one is the terminating zero: a buffer of 260 bytes takes a path of at most 259. All
  // checks come before the copy, so a refused path leaves the caller's buffer as it was.
  if (path.size() + 1 > ofn->nMaxFile) {
    D().error = FNERR_BUFFERTOOSMALL;
    return "the name is too long for the program's buffer";
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of('/');
  size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  // Offsets count bytes from the start of the path and are capped to fit a WORD. For
  // "/home/a/notes.txt" the name starts at 8 and the extension, just after the dot, at 14.
  ofn->nFileOffset = WORD(std::min<size_t>(nameAt, 0xFFFF));
  // A dot in a folder name, or one that begins the file name as in ".profile", does not start an
  // extension, so the offset is 0.
  ofn->nFileExtension = WORD(dot != std::string::npos && dot > nameAt ? std::min<size_t>(dot + 1, 0xFFFF) : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::string title = path.substr(nameAt);
    // Unlike the full path, a title that is too long is cut to fit, with one byte kept for the
    // zero.
    size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = 0;
  }
  // Without this flag the process moves to the chosen file's folder, which also changes where
  // later relative paths, queued answers among them, are resolved.
  if (!(ofn->Flags & OFN_NOCHANGEDIR)) {
    if (chdir(Parent(path).c_str()) != 0) {
      // The folder was just found; losing it now changes nothing for the caller.
    }
  }
  return std::string();
}

// The dialog box a person works with the mouse and the keyboard.
class FileDialogBox {
 public:
  FileDialogBox(LPOPENFILENAMEA ofn, bool save, std::vector<Filter> filters)
      : ofn_(ofn), save_(save), filters_(std::move(filters)) {
    // An initial folder that does not exist is ignored. A relative one is made absolute, since
    // going up a level works by cutting the text of dir_.
    dir_ = ofn->lpstrInitialDir && KindOf(ofn->lpstrInitialDir) == Kind::Folder
               ? Absolute(ofn->lpstrInitialDir, CurrentDirectory())
               : CurrentDirectory();
    // The caller's buffer supplies the first file name; the length is bounded by nMaxFile in case
    // it holds no terminator.
    if (ofn->lpstrFile && ofn->lpstrFile[0]) edit_.assign(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    // nFilterIndex counts from 1 while filter_ counts from 0; zero or an index beyond the list
    // selects the first filter.
    filter_ = ofn->nFilterIndex > 0 && ofn->nFilterIndex <= filters_.size() ? int(ofn->nFilterIndex) - 1 : 0;
    Framebuffer f = DesktopFramebuffer();
    RECT around{0, 0, f.width, f.height};
    if (ofn->hwndOwner) GetWindowRect(ofn->hwndOwner, &around);
    // Centres the box on the owner, or on the desktop when there is none, then keeps it on the
    // screen. On a desktop 1024 wide without an owner x is (1024 - 440) / 2 = 292. The inner max
    // keeps the upper bound from falling below 0 on a desktop smaller than the box.
    LONG x = std::clamp<LONG>((around.left + around.right - kWidth) / 2, 0, std::max(0, f.width - kWidth));
    LONG y = std::clamp<LONG>((around.top + around.bottom - kHeight) / 2, 0, std::max(0, f.height - kHeight));
    box_ = RECT{x, y, x + kWidth, y + kHeight};
    Load();
  }

  // True with the path taken, false when cancelled.
  bool Run() {
    // The pixels must be saved before the first Paint, or Restore would put back the dialog
    // itself.
    user::SavedPixels under(box_);
    Paint();
    bool taken = false;
    // A nested loop: control does not return to the caller until the dialog ends. Each message
    // goes straight to Handle, and the box is redrawn after every one that does not end it.
    for (bool done = false; !done;) {
      PresentDesktop();
      MSG msg;
      if (!user::TakeInput(&msg)) {
        // When waiting fails there is no more input to come, so the loop ends with taken still
        // false, as a cancel.
        if (!user::WaitForInput()) break;
        continue;
      }
      done = Handle(msg, &taken);
      if (!done) Paint();
    }
    under.Restore();
    PresentDesktop();
    return taken;
  }

 private:
  static const int kWidth = 440;
  static const int kHeight = 364;
  static const int kRows = 12;
  static const int kRow = 18;

  struct Entry {
    std::string name;
    bool folder;
  };

  // The area inside the 3 pixel border and below the 19 pixel caption strip. The other rectangles,
  // apart from the close button, derive from it, and both Paint and Handle use them, so drawing
  // and clicking stay in step.
  RECT Inner() const { return RECT{box_.left + 3, box_.top + 3 + 19, box_.right - 3, box_.bottom - 3}; }
  RECT ListRect() const {
    RECT in = Inner();
    // Twelve rows of 18 pixels plus 2 pixels of edge above and below make a list 220 high.
    return RECT{in.left + 8, in.top + 28, in.right - 8, in.top + 28 + kRows * kRow + 4};
  }
  // The 26 pixels under the list leave room for the status line that Paint draws there.
  LONG LowerTop() const { return ListRect().bottom + 26; }
  RECT EditRect() const {
    RECT in = Inner();
    return RECT{in.left + 96, LowerTop(), in.right - 120, LowerTop() + 22};
  }
  RECT TypeRect() const {
    RECT e = EditRect();
    return RECT{e.left, e.top + 28, e.right, e.bottom + 28};
  }
  RECT OkRect() const {
    RECT in = Inner();
    return RECT{in.right - 108, LowerTop(), in.right - 8, LowerTop() + 22};
  }
  RECT CancelRect() const {
    RECT ok = OkRect();
    return RECT{ok.left, ok.top + 28, ok.right, ok.bottom + 28};
  }
  RECT CloseRect() const {
    return RECT{box_.right - 3 - 2 - 16, box_.top + 3 + 2, box_.right - 3 - 2, box_.top + 3 + 19 - 3};
  }

  // Without filters every file shows. With them a name needs to match just one pattern of the
  // current filter, whatever its case.
  bool Matches(const std::string &name) const {
    if (filters_.empty()) return true;
    for (const std::string &p : filters_[size_t(filter_)].patterns)
      if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
    return false;
  }

  // Rebuilds the list for dir_ and the current filter: the parent entry except at the root, then
  // folders, then files, each group sorted without regard to case. Folders are not filtered, so a
  // person can still move through them.
  void Load() {
    entries_.clear();
    if (dir_ != "/") entries_.push_back(Entry{"..", true});
    std::vector<Entry> folders, files;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        // Skips "." and ".." along with hidden names; the parent entry was added above.
        if (name.empty() || name[0] == '.') continue;
        Kind k = KindOf(Absolute(name, dir_));
        if (k == Kind::Folder)
          folders.push_back(Entry{name, true});
        else if (k == Kind::File && Matches(name))
          files.push_back(Entry{name, false});
      }
      closedir(d);
    }
    auto byName = [](const Entry &a, const Entry &b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    entries_.insert(entries_.end(), folders.begin(), folders.end());
    entries_.insert(entries_.end(), files.begin(), files.end());
    // Old row numbers mean nothing in the new list, so scroll and selection start over.
    top_ = 0;
    selected_ = -1;
  }

  void Paint() const {
    using namespace user;
    Painter p(box_);
    p.Fill(box_, colors::kFace);
    p.Bevel(box_, true, true);
    RECT cap{box_.left + 3, box_.top + 3, box_.right - 3, box_.top + 3 + 18};
    p.Fill(cap, colors::kActiveCaption);
    std::string title = ofn_->lpstrTitle ? ofn_->lpstrTitle : save_ ? "Save As" : "Open";
    p.TextIn(cap, 4, title, colors::kCaptionText);
    RECT close = CloseRect();
    p.Fill(close, colors::kFace);
    p.Bevel(close, true, true);
    p.TextIn(close, 4, "x", colors::kText);
    RECT in = Inner();
    p.TextIn(RECT{in.left + 8, in.top + 4, in.right - 8, in.top + 24}, 0, "Look in:  " + dir_, colors::kText);

    RECT list = ListRect();
    p.Fill(list, colors::kWindow);
    p.Bevel(list, false, true);
    Painter rows(RECT{list.left + 2, list.top + 2, list.right - 2, list.bottom - 2});
    // Draws only the rows in view; top_ is the index of the entry in the first row.
    for (int k = 0; k < kRows && top_ + k < int(entries_.size()); ++k) {
      const Entry &e = entries_[size_t(top_ + k)];
      RECT r{list.left + 2, list.top + 2 + k * kRow, list.right - 2, list.top + 2 + (k + 1) * kRow};
      bool lit = top_ + k == selected_;
      if (lit) rows.Fill(r, colors::kSelection);
      rows.TextIn(r, 4, e.folder ? "[" + e.name + "]" : e.name, lit ? colors::kSelectionText : colors::kText);
    }
    if (!status_.empty())
      p.TextIn(RECT{in.left + 8, list.bottom + 3, in.right - 8, list.bottom + 21}, 0, status_, colors::kError);

    RECT edit = EditRect();
    p.TextIn(RECT{in.left + 8, edit.top, edit.left, edit.bottom}, 0, "File name:", colors::kText);
    p.Fill(edit, colors::kWindow);
    p.Bevel(edit, false, true);
    // The underscore stands in for a caret and is not part of the name.
    p.TextIn(edit, 4, edit_ + "_", colors::kText);
    RECT type = TypeRect();
    p.TextIn(RECT{in.left + 8, type.top, type.left, type.bottom}, 0, "Files of type:", colors::kText);
    p.Fill(type, colors::kWindow);
    p.Bevel(type, false, true);
    if (!filters_.empty()) p.TextIn(type, 4, filters_[size_t(filter_)].description, colors::kText);
    for (const RECT &b : {OkRect(), CancelRect()}) {
      p.Fill(b, colors::kFace);
      p.Bevel(b, true, true);
    }
    p.TextIn(OkRect(), 30, save_ ? "Save" : "Open", colors::kText);
    p.TextIn(CancelRect(), 26, "Cancel", colors::kText);
  }

  // Moves the selection to the nearest valid entry and scrolls just enough to show it: with top_
  // at 0, selecting 15 sets top_ to 4, so rows 4 to 15 show. A file's name is copied to the edit
  // line; a folder leaves that line alone.
  void Select(int k) {
    if (entries_.empty()) return;
    selected_ = std::clamp(k, 0, int(entries_.size()) - 1);
    if (selected_ < top_) top_ = selected_;
    if (selected_ >= top_ + kRows) top_ = selected_ - kRows + 1;
    if (!entries_[size_t(selected_)].folder) edit_ = entries_[size_t(selected_)].name;
  }

  // Takes "..", a name in the current folder or an absolute path, which Absolute passes through
  // unchanged.
  void Enter(const std::string &folder) {
    dir_ = folder == ".." ? Parent(dir_) : Absolute(folder, dir_);
    edit_.clear();
    status_.clear();
    Load();
  }

  // Takes the name typed (or the selected entry); true when the dialog ends.
  bool Accept(bool *taken) {
    if (edit_.empty()) {
      // A selected folder counts only while the edit line is empty; otherwise the typed name wins.
      if (selected_ >= 0 && entries_[size_t(selected_)].folder) Enter(entries_[size_t(selected_)].name);
      return false;
    }
    std::string path = edit_ == ".." ? Parent(dir_) : WithCaseOfDisk(Absolute(edit_, dir_));
    // Typing a folder's name opens that folder instead of returning it.
    if (KindOf(path) == Kind::Folder) {
      Enter(path);
      return false;
    }
    // The first attempt only records the path and asks; a second attempt with the same path goes
    // through. Comparing whole paths means agreement for one file does not carry over to another.
    if (save_ && (ofn_->Flags & OFN_OVERWRITEPROMPT) && KindOf(path) == Kind::File && confirm_ != path) {
      confirm_ = path;
      status_ = edit_ + " exists. Press Enter again to replace it.";
      return false;
    }
    std::string why = Deliver(ofn_, save_, path);
    if (!why.empty()) {
      status_ = edit_ + ": " + why;
      // Deliver may have set an error code, but the dialog is still open; a later cancel must not
      // report it.
      D().error = 0;
      return false;
    }
    *taken = true;
    return true;
  }

  bool Handle(const MSG &msg, bool *taken) {
    POINT pt = msg.pt;
    switch (msg.message) {
      case WM_LBUTTONDOWN:
      case WM_NCLBUTTONDOWN:
      case WM_LBUTTONDBLCLK: {
        if (PtInRect(&box_, pt) == FALSE) return false;  // the dialog is modal
        RECT list = ListRect();
        if (PtInRect(&list, pt)) {
          // The row is counted from inside the list's 2 pixel edge: with top_ at 5, a click 40
          // pixels below the list's top gives 5 + 38 / 18 = 7.
          int row = top_ + int(pt.y - list.top - 2) / kRow;
          if (row >= int(entries_.size())) return false;
          uint64_t now = RealMilliseconds();
          // A second press on the same row within 500 milliseconds opens it, whichever button
          // message brought it.
          bool again = row == lastRow_ && now - lastClick_ <= 500;
          lastRow_ = row;
          lastClick_ = now;
          Select(row);
          if (again) {
            // Forgets the row, so a third quick click does not act on whatever now sits there
            // after a folder change.
            lastRow_ = -1;
            if (entries_[size_t(row)].folder) {
              Enter(entries_[size_t(row)].name);
              return false;
            }
            return Accept(taken);
          }
          return false;
        }
        RECT ok = OkRect(), cancel = CancelRect(), type = TypeRect(), close = CloseRect();
        if (PtInRect(&ok, pt)) return Accept(taken);
        // Ends the dialog with taken still false, which Run reports as a cancel.
        if (PtInRect(&cancel, pt) || PtInRect(&close, pt)) return true;
        if (PtInRect(&type, pt) && !filters_.empty()) {
          // The type field has no drop-down list: each click moves to the next filter and wraps
          // after the last.
          filter_ = (filter_ + 1) % int(filters_.size());
          Load();
        }
        return false;
      }
      case WM_MOUSEWHEEL:
        // One notch of 120 scrolls three rows, and a positive delta moves towards the top. The
        // selection stays where it is and may scroll out of view.
        top_ =
            std::clamp(top_ - GET_Y_LPARAM(msg.wParam) / WHEEL_DELTA * 3, 0, std::max(0, int(entries_.size()) - kRows));
        return false;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        switch (msg.wParam) {
          case VK_ESCAPE: return true;
          case VK_RETURN: return Accept(taken);
          // With nothing selected yet, Up starts at the first entry, and Down gets there too,
          // since -1 + 1 is 0.
          case VK_UP: Select(selected_ < 0 ? 0 : selected_ - 1); return false;
          case VK_DOWN: Select(selected_ + 1); return false;
          case VK_PRIOR: Select(selected_ - kRows); return false;
          case VK_NEXT: Select(selected_ + kRows); return false;
          case VK_BACK:
            if (!edit_.empty()) edit_.pop_back();
            // Editing the name withdraws a pending overwrite confirmation, so the question is
            // asked again.
            confirm_.clear();
            return false;
          case VK_F4:
            // Bit 29 of lParam is set while Alt is held, so Alt+F4 closes the dialog and plain F4
            // does nothing.
            if (msg.lParam & (1 << 29)) return true;
            return false;
        }
        // Keys without a case above arrive here as text. Codes below 0x20 are control characters
        // and are dropped, and the name stops growing at 1023 bytes.
        if (int c = user::CharOf(int(msg.wParam), user::ShiftHeld(), user::ControlHeld());
            c >= 0x20 && edit_.size() < 1023) {
          edit_ += char(c);
          confirm_.clear();
        }
        return false;
    }
    return false;
  }

  // Borrowed from the caller, and written to only through Deliver.
  LPOPENFILENAMEA ofn_;
  bool save_;
  std::vector<Filter> filters_;
  int filter_ = 0;
  std::string dir_;
  std::vector<Entry> entries_;
  int top_ = 0, selected_ = -1;
  // confirm_ holds the full path for which the overwrite question was last asked.
  std::string edit_, status_, confirm_;
  int lastRow_ = -1;
  uint64_t lastClick_ = 0;
  RECT box_{};
};

// Both entry points come here. Requests are checked first, then recorded, then answered from the
// queue, by the dialog box or with a cancel. A request that fails the checks uses up no queued
// answer.
BOOL RunFileDialog(LPOPENFILENAMEA ofn, bool save) {
  D().error = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
    D().error = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    D().error = CDERR_INITIALIZATION;
    return FALSE;
  }
  std::vector<Filter> filters = ParseFilter(ofn->lpstrFilter);
  FileDialogRequest &r = D().last;
  r.save = save;
  r.owner = ofn->hwndOwner;
  r.structSize = ofn->lStructSize;
  r.flags = ofn->Flags;
  r.filter = JoinFilter(filters);
  r.maxFile = ofn->nMaxFile;
  ++D().shown;

  if (!D().answers.empty()) {
    Answer a = D().answers.front();
    // The answer is removed before it is checked, so one that Deliver refuses is spent as well.
    // Queued paths skip the case matching and the overwrite question of the dialog box.
    D().answers.pop_front();
    if (a.cancel) return FALSE;
    std::string path = Absolute(a.path, CurrentDirectory());
    std::string why = Deliver(ofn, save, path);
    if (why.empty()) return TRUE;
    std::fprintf(stderr, "file dialog: %s: %s\n", path.c_str(), why.c_str());
    return FALSE;
  }
  if (!D().interactive && std::strcmp(ScreenBackendName(), "sdl") != 0) return FALSE;  // no one to ask
  FileDialogBox box(ofn, save, filters);
  return box.Run() ? TRUE : FALSE;
}

}  // namespace

void QueueFileDialogAnswer(const std::string &path) { D().answers.push_back(Answer{false, path}); }
void QueueFileDialogCancel() { D().answers.push_back(Answer{true, std::string()}); }
int PendingFileDialogAnswers() { return int(D().answers.size()); }
void ClearFileDialogAnswers() { D().answers.clear(); }
// Returns a copy, which later dialogs do not alter.
FileDialogRequest LastFileDialog() { return D().last; }
int FileDialogsShown() { return D().shown; }
void UseInteractiveFileDialogs(bool on) { D().interactive = on; }

}  // namespace platform

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return platform::RunFileDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return platform::RunFileDialog(ofn, true); }
// Reading the code does not clear it; the next dialog does.
DWORD CommDlgExtendedError() { return platform::D().error; }
