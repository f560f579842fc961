// The window manager of the stand-in as other layers and tests see it:
// windows with a client area at a fixed place on the virtual desktop, menu
// resources, answers for file dialogs and the places a person would click.
#pragma once

#include <string>

#include "../windef.h"

namespace platform {

// A bare top-level window whose client area lies at (x, y) on the desktop
// with the given size: no class, no frame, never painted by the window
// manager. Tests and back ends use it as a target for device contexts and
// clippers.
HWND CreateDesktopWindowAt(int x, int y, int clientWidth, int clientHeight);
void DestroyDesktopWindow(HWND window);
// Moves a window's client area on the desktop (bare windows only).
bool MoveClientArea(HWND window, int x, int y, int clientWidth, int clientHeight);

// The client area in desktop coordinates; false for no such window.
bool ClientRectOnDesktop(HWND window, RECT *rect);

int LiveWindowCount();

// The instance handle of the program itself (its module's base address).
HINSTANCE ProgramInstance();

// Menu resources. A module describes each menu as a flat list of items:
// an item with MF_POPUP opens a popup whose items follow it; an item with
// MF_END is the last of its level. The registration lives as long as the
// object (usually a static one).
struct MenuItemTemplate {
  unsigned flags;  // MF_POPUP, MF_END, MF_GRAYED, MF_SEPARATOR
  unsigned id;     // command id of a plain item
  const char *text;
};
class MenuResource {
 public:
  MenuResource(HINSTANCE module, int id, const MenuItemTemplate *items, int count);
  ~MenuResource();
  MenuResource(const MenuResource &) = delete;
  MenuResource &operator=(const MenuResource &) = delete;

 private:
  HINSTANCE module_;
  int id_;
};

// File dialogs take queued answers first, one per dialog, whatever the back
// end: a path (a relative one is taken from the current directory) or a
// cancel. The answer is checked as the dialog checks typed names.
void QueueFileDialogAnswer(const std::string &path);
void QueueFileDialogCancel();
int PendingFileDialogAnswers();
void ClearFileDialogAnswers();
// What the last file dialog was asked for.
struct FileDialogRequest {
  bool save = false;
  HWND owner = nullptr;
  DWORD structSize = 0;
  DWORD flags = 0;
  std::string filter;  // the pairs joined with '|'
  DWORD maxFile = 0;
};
FileDialogRequest LastFileDialog();
int FileDialogsShown();
// Without an answer the sdl screen shows a dialog box; this shows it on the
// headless screen too, for tests that work it with injected input (it
// cancels once the input runs out).
void UseInteractiveFileDialogs(bool on);

// Where to click, in desktop coordinates: a menu bar item (by position),
// an item of its popup as it shows once opened, the centre of a trackbar's
// thumb when it sits at `position`, and the close box of a caption.
bool MenuBarItemRect(HWND window, int index, RECT *rect);
bool MenuPopupItemRect(HWND window, int barIndex, int itemIndex, RECT *rect);
bool TrackbarPointFor(HWND trackbar, int position, POINT *point);
bool CloseBoxRect(HWND window, RECT *rect);
// True while a menu of the thread is open (inside its modal loop).
bool MenuIsOpen();

// Destroys every window (sending the usual messages), forgets the
// program's classes, empties the message queue and clears the quit flag,
// the focus, the capture and the queued file-dialog answers. For tests.
void ResetWindowManager();

}  // namespace platform
