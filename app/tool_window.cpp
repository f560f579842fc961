#include "tool_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <pkx_image.h>
#include <sprite_set.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "input.h"
#include "test_app.h"

namespace {

const char kListFilter[] = "TXT\0*.TXT\0";
const char kSheetFilter[] = "PKX\xAA\xED\xAE\xE6\0*.PKX\0";  // PKX表格

// Keys pressed while a modal loop (a file dialog, the menu) had the
// keyboard were meant for it: the background keyboard buffered them too, and
// the bench must not act on them (Escape closing the dialog would end it).
void DiscardModalKeys() {
  if (BenchApp && BenchApp->input) BenchApp->input->DiscardKeys();
}

int ChooseFile(HWND owner, const char *filter, char *path, DWORD flags, bool save) {
  path[0] = 0;
  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = flags;
  const int chosen = save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  DiscardModalKeys();
  return chosen;
}

}  // namespace

CToolWindow::CToolWindow(HINSTANCE inst) : instance(inst), windowView(&window) {}

bool CToolWindow::Create(const char *className, const char *menuName) {
  WNDCLASSA wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ToolWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszMenuName = menuName;
  wc.lpszClassName = className;
  RegisterClassA(&wc);
  window = CreateWindowExA(0, className, className, WS_OVERLAPPEDWINDOW, 0, 0, 647, 507, nullptr, nullptr, instance,
                           nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  accelerators = LoadAcceleratorsA(instance, menuName);
  return true;
}

bool CToolWindow::Step() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return true;
  if (!GetMessageA(&msg, nullptr, 0, 0)) return false;
  if (!TranslateAcceleratorA(msg.hwnd, accelerators, &msg)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

LRESULT CALLBACK ToolWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY: PostQuitMessage(0); return 0;
    case WM_EXITMENULOOP: DiscardModalKeys(); return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kCommandExport: ExportSheetTable(); return 0;
        case kCommandForeground: PickForegroundSheet(); return 0;
      }
      break;
    case WM_HSCROLL: {
      HWND from = reinterpret_cast<HWND>(lParam);
      int *value = from == nullptr     ? nullptr
                   : from == TrackbarR ? &BenchRed
                   : from == TrackbarG ? &BenchGreen
                   : from == TrackbarB ? &BenchBlue
                   : from == TrackbarA ? &BenchOpacity
                                       : nullptr;
      if (value) *value = int(SendMessageA(from, TBM_GETPOS, 0, 0));
      return 0;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int ChooseOpenFile(HWND owner, const char *filter, char *path) {
  return ChooseFile(owner, filter, path, OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                    false);
}

int ChooseSaveFile(HWND owner, const char *filter, char *path) {
  return ChooseFile(owner, filter, path, OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST,
                    true);
}

void ExportSheetTable() {
  // The dialog writes into a buffer of its own, so that a cancel leaves
  // the path of the last export as it was.
  char picked[MAX_PATH];
  HWND owner = BenchToolWindow ? *BenchToolWindow->windowView : nullptr;
  if (!ChooseOpenFile(owner, kListFilter, picked) || !BenchApp) return;
  std::strcpy(ListPath, picked);
  FILE *list = std::fopen(ListPath, "r");
  if (!list) {
    std::fprintf(stderr, "blitbench: cannot read the list %s: %s\n", ListPath, std::strerror(errno));
    return;
  }
  // A list that an editor saved as UTF-8 may start with the byte-order
  // mark, which is no part of the first name.
  unsigned char mark[3];
  if (std::fread(mark, 1, 3, list) != 3 || std::memcmp(mark, "\xEF\xBB\xBF", 3) != 0) std::rewind(list);
  FILE *out = std::fopen("Out.txt", "w");
  if (!out) {
    std::fprintf(stderr, "blitbench: cannot write Out.txt: %s\n", std::strerror(errno));
    std::fclose(list);
    return;
  }
  char name[1024];
  for (;;) {
    int a, b, c, d;
    // An entry is a name and four numbers; a field that is not a number
    // ends the entry there, and its text is the next entry's name.
    if (std::fscanf(list, "%1023s", name) != 1) break;
    bool tooLong = false;
    int next = std::fgetc(list);
    if (next != EOF && !std::strchr(" \t\n\r\v\f", next)) {
      tooLong = true;  // the rest of the word goes with it
      while (next != EOF && !std::strchr(" \t\n\r\v\f", next)) next = std::fgetc(list);
    }
    if (next != EOF) std::ungetc(next, list);
    if (std::fscanf(list, "%d", &a) == 1 && std::fscanf(list, "%d", &b) == 1 && std::fscanf(list, "%d", &c) == 1)
      std::fscanf(list, "%d", &d);
    if (tooLong) {
      std::fprintf(stderr, "blitbench: a sheet name in %s is longer than 1023 characters; skipped\n", ListPath);
      continue;
    }
    CSpriteSet *set = BenchApp->LoadSprite(name);
    if (!set) continue;
    CPkxImage *frame = set->GetFrame(0);
    const PkxFrameRecord *r = frame ? frame->GetFrameRecord() : nullptr;
    if (r) std::fprintf(out, "%s\t%d\t%d\t%d\t%d", name, int(r->width), int(r->height), int(r->hotX), int(r->hotY));
    // The foreground sheet stays loaded: the bench still draws it.
    if (set != ForegroundSet) BenchApp->UnloadSprite(name);
  }
  std::fclose(out);
  std::fclose(list);
}

void PickForegroundSheet() {
  // A cancelled dialog leaves the shown path alone.
  char picked[MAX_PATH];
  HWND owner = BenchToolWindow ? *BenchToolWindow->windowView : nullptr;
  if (!ChooseOpenFile(owner, kSheetFilter, picked) || !BenchApp) return;
  std::strcpy(ForegroundPath, picked);
  FirstFrame = 0;
  FramesPerRow = 8;
  if (ForegroundSet) BenchApp->UnloadSprite(PreviousForegroundPath);
  ForegroundSet = BenchApp->LoadSprite(ForegroundPath);
  std::strcpy(PreviousForegroundPath, ForegroundPath);
}
