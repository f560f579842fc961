// Dialogs as property pages use them: dialog templates and string tables
// that a module registers as its resources, dialogs made from them with
// radio buttons and check boxes, and the calls that drive them. The dialog
// state is process-wide (a dialog made in a filter library can be driven
// from the program that loaded it); dialogs belong to one thread.
#pragma once

#include "../windef.h"

#include <string>

#ifndef WM_DESTROY
#define WM_DESTROY 0x0002
#endif
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111
#endif
#ifndef BN_CLICKED
#define BN_CLICKED 0
#endif
#ifndef BST_UNCHECKED
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#endif
#ifndef WS_VISIBLE
#define WS_VISIBLE 0x10000000u
#define WS_CHILD 0x40000000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#endif
#ifndef MAKEWPARAM
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#endif

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Buttons of a dialog made from a template.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
// A string of a module's string table (the bytes as they stand).
int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax);

namespace platform {

enum class ControlType { GroupBox, RadioButton, CheckBox, PushButton, Text };

struct DialogItem {
  ControlType type;
  int id;  // -1 for none
  const char *text;
  int x, y, cx, cy;  // dialog units
  DWORD style;       // WS_VISIBLE, WS_GROUP (starts a group of radio buttons)
};

struct DialogResource {
  int id;
  int cx, cy;  // dialog units
  const char *font;
  int pointSize;
  const DialogItem *items;
  int count;
};

struct StringResource {
  UINT id;
  const char *text;
};

struct ModuleResources {
  const DialogResource *dialogs;
  int dialogCount;
  const StringResource *strings;
  int stringCount;
};

// A module announces its resources with a static object of this type; they
// are found under the module's handle until the module goes.
class ResourceRegistration {
 public:
  explicit ResourceRegistration(const ModuleResources *resources);
  ~ResourceRegistration();
  ResourceRegistration(const ResourceRegistration &) = delete;
  ResourceRegistration &operator=(const ResourceRegistration &) = delete;

 private:
  const ModuleResources *resources_;
};

const DialogResource *FindDialogResource(HMODULE module, int id);
const char *FindStringResource(HMODULE module, UINT id);

// Makes a dialog from a template and sends it WM_INITDIALOG (lParam = param);
// null when the module has no such dialog.
HWND CreateDialogFromResource(HMODULE module, int id, HWND parent, DLGPROC proc, LPARAM param);
// Sends WM_DESTROY and frees the dialog.
BOOL DestroyDialog(HWND dialog);
LONG_PTR DialogUserData(HWND dialog);
void SetDialogUserData(HWND dialog, LONG_PTR data);
LRESULT SendDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// What a user does and sees: a click on a visible button (an automatic
// radio button checks itself and clears the rest of its group, a check box
// toggles) followed by WM_COMMAND with BN_CLICKED; false when the button is
// missing or hidden.
bool ClickDialogButton(HWND dialog, int id);
HWND LastDialog();  // the newest dialog still open, or null
bool DialogItemVisible(HWND dialog, int id);
std::string DialogItemText(HWND dialog, int id);

}  // namespace platform
