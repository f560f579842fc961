// The tool window "TEST": the test bench's only visible window, with the
// four colour and opacity trackbars, the canvas under them, and the menu
// whose two commands export a table of sheet sizes and pick the
// foreground sheet. Its Step is the bench's message pump: one message per
// frame.
#pragma once

#include <windows.h>

class CToolWindow {
 public:
  explicit CToolWindow(HINSTANCE instance);

  // Registers the class (with the menu as its class menu) and creates and
  // shows the window at the desktop's top-left; always true.
  bool Create(const char *className, const char *menuName);
  // Takes at most one message of the thread and dispatches it; false when
  // it was the quit message.
  bool Step();

  HWND window = nullptr;
  HINSTANCE instance;
  HACCEL accelerators = nullptr;
  const HWND *const windowView;
};

LRESULT CALLBACK ToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The file dialogs of the menu commands: nonzero when the user picked a
// file, which is then in `path` (260 characters with the terminator).
int ChooseOpenFile(HWND owner, const char *filter, char *path);
int ChooseSaveFile(HWND owner, const char *filter, char *path);

// The menu commands.
enum : WORD { kCommandExport = 100, kCommandForeground = 200 };
void ExportSheetTable();
void PickForegroundSheet();
