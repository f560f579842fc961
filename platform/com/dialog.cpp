// Module resources and the dialog model.
#include <objbase.h>
#include <platform/dialog.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace platform {
namespace {

// Keeps a process-wide table of registered module resources and live dialogs, and lets callers
// drive those dialogs through messages and item state. A module's resources are registered first;
// creating a dialog then copies its items into a heap object whose address serves as the HWND.
// Later calls look that handle up under the one mutex in S() and work on the copied controls.
// Dialog procedures run with the mutex released, since one that calls back into these functions
// would otherwise deadlock.
struct Control {
  DialogItem item;
  bool checked = false;
  size_t group = 0;  // index of the item that starts its group
};

struct Dialog {
  int id;
  HWND parent;
  DLGPROC proc;
  LONG_PTR user = 0;
  std::vector<Control> controls;
};

// The set tells whether a handle is live and the vector keeps the order for LastDialog, so adding
// or removing a dialog must update both under mu.
struct State {
  std::mutex mu;
  std::map<HMODULE, const ModuleResources *> modules;
  std::set<Dialog *> dialogs;
  std::vector<Dialog *> order;  // creation order
};

// The object is allocated once and never deleted, so a registration destroyed during process exit
// can still lock and search it.
State &S() {
  static State *s = new State;
  return *s;
}

// dladdr finds the loaded binary that holds the address, and its load base becomes the HMODULE
// key. Resource tables must therefore sit in the module's own static data, not on the heap.
HMODULE ModuleOf(const void *address) {
  Dl_info info;
  if (!dladdr(address, &info)) return nullptr;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}

// The handle is only compared with live pointers, not dereferenced, so a null or unknown one gives
// nullptr.
Dialog *Find(HWND h) {  // with S().mu held
  auto it = S().dialogs.find(reinterpret_cast<Dialog *>(h));
  return it == S().dialogs.end() ? nullptr : *it;
}

Control *ControlOf(Dialog *d, int id) {
  for (Control &c : d->controls)
    if (c.item.id == id) return &c;
  return nullptr;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const ModuleResources *resources) : resources_(resources) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().modules[ModuleOf(resources)] = resources;
}

ResourceRegistration::~ResourceRegistration() {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().modules.find(ModuleOf(resources_));
  // A later registration for the same module replaces the earlier one, so the entry is removed
  // only if it is still this object's.
  if (it != S().modules.end() && it->second == resources_) S().modules.erase(it);
}

const DialogResource *FindDialogResource(HMODULE module, int id) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().modules.find(module);
  if (it == S().modules.end()) return nullptr;
  for (int i = 0; i < it->second->dialogCount; ++i)
    if (it->second->dialogs[i].id == id) return &it->second->dialogs[i];
  return nullptr;
}

const char *FindStringResource(HMODULE module, UINT id) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().modules.find(module);
  if (it == S().modules.end()) return nullptr;
  for (int i = 0; i < it->second->stringCount; ++i)
    if (it->second->strings[i].id == id) return it->second->strings[i].text;
  return nullptr;
}

HWND CreateDialogFromResource(HMODULE module, int id, HWND parent, DLGPROC proc, LPARAM param) {
  const DialogResource *r = FindDialogResource(module, id);
  if (!r || !proc) return nullptr;
  Dialog *d = new Dialog{id, parent, proc, 0, {}};
  size_t group = 0;
  for (int i = 0; i < r->count; ++i) {
    Control c;
    c.item = r->items[i];
    // The first item opens a group even without WS_GROUP. With the style on items 0 and 3 of five,
    // the groups come out as 0, 0, 0, 3, 3.
    if (i == 0 || (c.item.style & WS_GROUP)) group = size_t(i);
    c.group = group;
    d->controls.push_back(c);
  }
  {
    // The dialog is registered before WM_INITDIALOG so that its procedure can already use the
    // handle, for example to store user data.
    std::lock_guard<std::mutex> lock(S().mu);
    S().dialogs.insert(d);
    S().order.push_back(d);
  }
  HWND h = reinterpret_cast<HWND>(d);
  proc(h, WM_INITDIALOG, 0, param);
  return h;
}

BOOL DestroyDialog(HWND dialog) {
  DLGPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Dialog *d = Find(dialog);
    if (!d) return FALSE;
    proc = d->proc;
  }
  proc(dialog, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(S().mu);
  // The procedure ran unlocked and may itself have destroyed the dialog, so the handle is looked
  // up again before the delete.
  Dialog *d = Find(dialog);
  if (!d) return FALSE;
  S().dialogs.erase(d);
  S().order.erase(std::remove(S().order.begin(), S().order.end(), d), S().order.end());
  delete d;
  return TRUE;
}

LONG_PTR DialogUserData(HWND dialog) {
  std::lock_guard<std::mutex> lock(S().mu);
  Dialog *d = Find(dialog);
  return d ? d->user : 0;
}

void SetDialogUserData(HWND dialog, LONG_PTR data) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (Dialog *d = Find(dialog)) d->user = data;
}

LRESULT SendDialogMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC proc;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Dialog *d = Find(dialog);
    if (!d) return 0;
    proc = d->proc;
  }
  return proc(dialog, message, wParam, lParam);
}

bool ClickDialogButton(HWND dialog, int id) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Dialog *d = Find(dialog);
    Control *c = d ? ControlOf(d, id) : nullptr;
    if (!c || !(c->item.style & WS_VISIBLE)) return false;
    if (c->item.type == ControlType::RadioButton) {
      for (Control &o : d->controls)
        if (o.group == c->group && o.item.type == ControlType::RadioButton) o.checked = &o == c;
    } else if (c->item.type == ControlType::CheckBox) {
      c->checked = !c->checked;
    } else if (c->item.type != ControlType::PushButton) {
      return false;
    }
  }
  // The new state is stored first, so a WM_COMMAND handler that calls IsDlgButtonChecked sees the
  // result of the click.
  SendDialogMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  return true;
}

HWND LastDialog() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().order.empty() ? nullptr : reinterpret_cast<HWND>(S().order.back());
}

bool DialogItemVisible(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(S().mu);
  Dialog *d = Find(dialog);
  Control *c = d ? ControlOf(d, id) : nullptr;
  return c && (c->item.style & WS_VISIBLE);
}

std::string DialogItemText(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(S().mu);
  Dialog *d = Find(dialog);
  Control *c = d ? ControlOf(d, id) : nullptr;
  return c && c->item.text ? c->item.text : "";
}

}  // namespace platform

// Works by id range and ignores groups. With radio buttons 10 to 12 and check 11, 10 and 12 are
// cleared and 11 is set; a check outside the range clears all three.
BOOL CheckRadioButton(HWND hDlg, int first, int last, int check) {
  std::lock_guard<std::mutex> lock(platform::S().mu);
  platform::Dialog *d = platform::Find(hDlg);
  if (!d) return FALSE;
  for (platform::Control &c : d->controls)
    if (c.item.id >= first && c.item.id <= last && c.item.type == platform::ControlType::RadioButton)
      c.checked = c.item.id == check;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND hDlg, int id) {
  std::lock_guard<std::mutex> lock(platform::S().mu);
  platform::Dialog *d = platform::Find(hDlg);
  platform::Control *c = d ? platform::ControlOf(d, id) : nullptr;
  return c && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

BOOL CheckDlgButton(HWND hDlg, int id, UINT check) {
  std::lock_guard<std::mutex> lock(platform::S().mu);
  platform::Dialog *d = platform::Find(hDlg);
  platform::Control *c = d ? platform::ControlOf(d, id) : nullptr;
  if (!c) return FALSE;
  // Any value but BST_CHECKED clears the control. Other buttons of its group stay as they are, and
  // no message is sent.
  c->checked = check == BST_CHECKED;
  return TRUE;
}

int LoadStringA(HINSTANCE hInstance, UINT id, LPSTR buffer, int max) {
  const char *s = platform::FindStringResource(reinterpret_cast<HMODULE>(hInstance), id);
  if (!s || !buffer || max <= 0) return 0;
  int n = int(std::strlen(s));
  // One byte is kept for the terminator: with max 4, "Hello" is stored as "Hel" and 3 is returned.
  if (n > max - 1) n = max - 1;
  std::memcpy(buffer, s, size_t(n));
  buffer[n] = 0;
  return n;
}
