// Menus: menu resources of modules, menu objects, the menu bar of a window
// and the modal loop that runs while one of its popups is open.
#include <platform/screen.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "user_impl.h"

namespace platform {
namespace user {

namespace {

// Keeps live menus and menu templates in two tables, draws the menu bar and its popups, and runs
// the input loop while a menu is open. LoadMenuA builds live menus from a registered template,
// SetMenu ties one to a window, and TrackMenuBar lets the user choose an item, which reaches the
// window as a posted WM_COMMAND. Menus refer to their popups by handle, and FindMenu turns a
// handle into a pointer or null. Rectangles are not stored: painting and hit testing both work
// them out from the current items, so they agree even after a program changes a menu.
struct Menus {
  std::map<HMENU, std::unique_ptr<Menu>> live;
  uintptr_t nextHandle = 0x20000;
  std::map<std::pair<HINSTANCE, int>, std::vector<MenuItemTemplate>> resources;
};

// Built on first use and never deleted, so a MenuResource with static storage can register before
// main and unregister at exit, whatever the order of initialization.
Menus &M() {
  static Menus *m = new Menus;
  return *m;
}

HMENU NewMenu(bool popup) {
  // The counter only goes up, so the handle of a destroyed menu is not handed out again and a
  // stale handle finds nothing. The first handle is 0x20010.
  M().nextHandle += 0x10;
  HMENU h = reinterpret_cast<HMENU>(M().nextHandle);
  auto menu = std::make_unique<Menu>();
  menu->popup = popup;
  M().live[h] = std::move(menu);
  return h;
}

// Reads one level of a template: items up to the one marked MF_END.
void ReadLevel(HMENU into, const std::vector<MenuItemTemplate> &items, size_t *at) {
  // The template is a flat list in which a popup's items directly follow it. All levels share the
  // position, so the parent resumes where the child stopped. With File (popup), Open, Exit (end),
  // Help (end), the inner call takes Open and Exit, and the outer one goes on with Help.
  while (*at < items.size()) {
    const MenuItemTemplate &t = items[(*at)++];
    MenuItem item;
    // These two flags only describe the shape of the template. From here on, a set popup handle is
    // what marks an item as a popup.
    item.flags = t.flags & ~(MF_END | MF_POPUP);
    item.id = t.id;
    item.text = t.text ? t.text : "";
    if (t.flags & MF_POPUP) {
      item.popup = NewMenu(true);
      ReadLevel(item.popup, items, at);
    }
    FindMenu(into)->items.push_back(item);
    if (t.flags & MF_END) return;
  }
}

// By position, only the given menu is looked at. By command, popups are searched too, depth first,
// and the first match wins; separators and popup items themselves never match an id. The pointer
// refers into the menu's vector, so appending to that menu can invalidate it.
MenuItem *ItemOf(HMENU menu, UINT item, UINT flags) {
  Menu *m = FindMenu(menu);
  if (!m) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (MenuItem &i : m->items) {
    if (!i.popup && i.id == item && !(i.flags & MF_SEPARATOR)) return &i;
    if (i.popup)
      if (MenuItem *inner = ItemOf(i.popup, item, flags)) return inner;
  }
  return nullptr;
}

const int kBarHeight = 18;
const int kItemHeight = 18;
const int kSeparatorHeight = 8;
const int kPopupGutter = 20;

bool g_tracking = false;

// The 19 rows directly above the client area, the same height FrameOf sets aside for a menu. Items
// cover the upper 18, so the last row belongs to the bar but to no item.
RECT BarRect(Window *w) { return RECT{w->client.left, w->client.top - 19, w->client.right, w->client.top}; }

// Screen coordinates, with one entry in items for each item of the popup, in the same order.
// Without a popup the rectangle stays empty, and InRect then fails for every point.
struct PopupLayout {
  RECT rect{};
  std::vector<RECT> items;
};

PopupLayout LayoutPopup(Window *w, int barIndex) {
  PopupLayout l;
  RECT bar;
  Menu *m = FindMenu(w->menu);
  // BarItemRect also checks the range of barIndex, which the indexing below relies on.
  if (!m || !BarItemRect(w, barIndex, &bar)) return l;
  Menu *popup = FindMenu(m->items[size_t(barIndex)].popup);
  if (!popup) return l;
  // The widest text decides: 100 pixels of text give 4 + 20 + 100 + 20 = 144, and 80 is the
  // minimum. The height is 4 for the edges plus the rows, so three items and a separator take 4 +
  // 54 + 8 = 66.
  int width = 80;
  int height = 4;
  for (const MenuItem &i : popup->items) {
    if (!(i.flags & MF_SEPARATOR)) width = std::max(width, 4 + kPopupGutter + TextWidth(i.text) + kPopupGutter);
    height += (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
  }
  Framebuffer f = DesktopFramebuffer();
  // A popup that would pass the right edge of the screen slides left, but not beyond column 0. One
  // that does not fit below the bar goes above it, or starts at row 0 if there is too little room
  // there.
  LONG left = std::min<LONG>(bar.left, f.width - width);
  LONG top = bar.bottom;
  if (top + height > f.height) top = std::max<LONG>(0, bar.top - height);
  l.rect = RECT{std::max<LONG>(0, left), top, std::max<LONG>(0, left) + width, top + height};
  LONG y = l.rect.top + 2;
  for (const MenuItem &i : popup->items) {
    int h = (i.flags & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    l.items.push_back(RECT{l.rect.left + 2, y, l.rect.right - 2, y + h});
    y += h;
  }
  return l;
}

// An item that opens a further popup cannot be chosen, by mouse or by key.
bool Selectable(const MenuItem &i) { return !(i.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && !i.popup; }

// Draws the whole popup each time, which also wipes the previous highlight. The bar item must have
// a live popup; relight checks that through popupMenu before it calls. A highlight of -1 lights
// nothing.
void PaintPopup(Window *w, int barIndex, int highlight) {
  PopupLayout l = LayoutPopup(w, barIndex);
  Menu *popup = FindMenu(FindMenu(w->menu)->items[size_t(barIndex)].popup);
  Painter p(l.rect);
  p.Fill(l.rect, colors::kFace);
  p.Bevel(l.rect, true, true);
  for (size_t k = 0; k < popup->items.size(); ++k) {
    const MenuItem &i = popup->items[k];
    RECT r = l.items[k];
    if (i.flags & MF_SEPARATOR) {
      int y = (r.top + r.bottom) / 2 - 1;
      p.HLine(r.left + 1, r.right - 1, y, colors::kShadow);
      p.HLine(r.left + 1, r.right - 1, y + 1, colors::kHighlight);
      continue;
    }
    bool lit = int(k) == highlight;
    if (lit) p.Fill(r, colors::kSelection);
    bool grey = (i.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    // Greyed text looks engraved: a light copy one pixel down and right, then the grey text over
    // it. On a lit row the light copy is left out.
    if (grey && !lit)
      p.TextIn(RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1}, kPopupGutter, i.text, colors::kHighlight);
    p.TextIn(r, kPopupGutter, i.text, grey ? colors::kGrayText : lit ? colors::kSelectionText : colors::kText);
    if (i.flags & MF_CHECKED) p.TextIn(r, 6, "v", lit ? colors::kSelectionText : colors::kText);
  }
}

int PopupItemAt(const PopupLayout &l, POINT pt) {
  for (size_t k = 0; k < l.items.size(); ++k) {
    const RECT &r = l.items[k];
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return int(k);
  }
  return -1;
}

bool InRect(const RECT &r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

// The table owns the menu. The pointer stays good while other menus are added, because each menu
// is a separate allocation, and ends when this menu is erased.
Menu *FindMenu(HMENU menu) {
  auto it = M().live.find(menu);
  return it == M().live.end() ? nullptr : it->second.get();
}

void DestroyMenuTree(HMENU menu) {
  Menu *m = FindMenu(menu);
  if (!m) return;
  // The popup handles are copied first because erasing the menu frees its items. Erasing before
  // the recursion also makes it stop if a menu is reached a second time.
  std::vector<HMENU> popups;
  for (MenuItem &i : m->items)
    if (i.popup) popups.push_back(i.popup);
  M().live.erase(menu);
  for (HMENU p : popups) DestroyMenuTree(p);
}

bool BarItemRect(Window *w, int index, RECT *rect) {
  Menu *m = w ? FindMenu(w->menu) : nullptr;
  if (!m || index < 0 || index >= int(m->items.size())) return false;
  RECT bar = BarRect(w);
  LONG x = bar.left;
  for (int k = 0; k <= index; ++k) {
    // The 16 extra pixels are 8 on each side of the text, matching the inset in PaintMenuBar. With
    // texts 30 and 40 wide, item 1 starts 46 pixels into the bar and is 56 wide.
    LONG width = TextWidth(m->items[size_t(k)].text) + 16;
    if (k == index) {
      *rect = RECT{x, bar.top, x + width, bar.top + kBarHeight};
      return true;
    }
    x += width;
  }
  return false;
}

int MenuBarItemAt(Window *w, POINT pt) {
  Menu *m = w ? FindMenu(w->menu) : nullptr;
  if (!m) return -1;
  for (int k = 0; k < int(m->items.size()); ++k) {
    RECT r;
    if (BarItemRect(w, k, &r) && InRect(r, pt)) return k;
  }
  return -1;
}

void PaintMenuBar(Window *w) {
  Menu *m = FindMenu(w->menu);
  if (!m || !Shown(w)) return;
  RECT bar = BarRect(w);
  Painter p(bar);
  p.Fill(bar, colors::kFace);
  for (int k = 0; k < int(m->items.size()); ++k) {
    RECT r;
    if (!BarItemRect(w, k, &r)) break;
    const MenuItem &i = m->items[size_t(k)];
    bool grey = (i.flags & (MF_GRAYED | MF_DISABLED)) != 0;
    if (k == w->openBarItem) p.Bevel(r, false, false);
    p.TextIn(r, 8, i.text, grey ? colors::kGrayText : colors::kText);
  }
}

bool TrackingMenu() { return g_tracking; }

// Runs until an item is chosen, the menu is dismissed, the window is gone or no more input can
// come. The calls to the window procedure may destroy the window or change its menu, so the window
// is looked up again by handle after them. A call made while a menu is already being tracked
// returns at once.
void TrackMenuBar(HWND hwnd, int item) {
  Window *w = Find(hwnd);
  Menu *bar = w ? FindMenu(w->menu) : nullptr;
  if (!bar || item < 0 || item >= int(bar->items.size()) || g_tracking) return;
  g_tracking = true;
  SendMessageA(hwnd, WM_ENTERMENULOOP, FALSE, 0);
  SendMessageA(hwnd, WM_INITMENU, WPARAM(w->menu), 0);

  int open = -1, lit = -1;
  bool hovered = false;  // the open popup came with a move onto its bar item
  std::unique_ptr<SavedPixels> under;
  UINT chosen = 0;
  bool done = false;

  // Also works when the window no longer exists: the pixels under the popup are put back in any
  // case, and only the bar needs the window.
  auto close = [&]() {
    if (under) under->Restore();
    under.reset();
    if (Window *cw = Find(hwnd)) {
      cw->openBarItem = -1;
      PaintMenuBar(cw);
    }
    open = -1;
  };
  auto openAt = [&](int index, bool highlightFirst) {
    // The old popup must go first, or the new one would save the old one's image as its background
    // and later restore it.
    close();
    Window *cw = Find(hwnd);
    if (!cw || !FindMenu(cw->menu)) return;
    open = index;
    lit = -1;
    cw->openBarItem = index;
    PaintMenuBar(cw);
    HMENU popup = FindMenu(cw->menu)->items[size_t(index)].popup;
    if (!popup) return;
    // The program may change the popup's items in answer to this, so the layout is measured only
    // afterwards.
    SendMessageA(hwnd, WM_INITMENUPOPUP, WPARAM(popup), MAKELPARAM(index, FALSE));
    if (!(cw = Find(hwnd))) return;
    PopupLayout l = LayoutPopup(cw, index);
    under = std::make_unique<SavedPixels>(l.rect);
    if (highlightFirst) {
      Menu *pm = FindMenu(popup);
      for (size_t k = 0; k < pm->items.size(); ++k)
        if (Selectable(pm->items[k])) {
          lit = int(k);
          break;
        }
    }
    PaintPopup(cw, index, lit);
    PresentDesktop();
  };
  auto popupMenu = [&]() -> Menu * {
    Window *cw = Find(hwnd);
    Menu *m = cw ? FindMenu(cw->menu) : nullptr;
    return m && open >= 0 && open < int(m->items.size()) ? FindMenu(m->items[size_t(open)].popup) : nullptr;
  };
  auto relight = [&](int k) {
    // Mouse moves within one item end here without repainting.
    if (k == lit) return;
    lit = k;
    if (Window *cw = Find(hwnd); cw && popupMenu()) PaintPopup(cw, open, lit);
  };
  auto choose = [&](int k) {
    Menu *pm = popupMenu();
    // Clicking or pressing Return on a separator, a greyed item or nothing leaves the menu open.
    if (!pm || k < 0 || k >= int(pm->items.size()) || !Selectable(pm->items[size_t(k)])) return;
    chosen = pm->items[size_t(k)].id;
    done = true;
  };

  openAt(item, false);
  while (!done && Find(hwnd)) {
    MSG msg;
    // Only keyboard and mouse messages are taken; other posted messages stay queued for the
    // program's own loop.
    if (!TakeInput(&msg)) {
      if (!WaitForInput()) break;  // no one can ever answer the menu
      continue;
    }
    w = Find(hwnd);
    int count = w && FindMenu(w->menu) ? int(FindMenu(w->menu)->items.size()) : 0;
    PopupLayout l = w && open >= 0 ? LayoutPopup(w, open) : PopupLayout();
    POINT pt = msg.pt;
    switch (msg.message) {
      case WM_MOUSEMOVE:
      case WM_NCMOUSEMOVE: {
        if (InRect(l.rect, pt)) {
          relight(PopupItemAt(l, pt));
        } else {
          int over = MenuBarItemAt(w, pt);
          // Moving along the bar switches popups. Staying on the open item or leaving the menu
          // altogether changes nothing.
          if (over >= 0 && over != open) {
            openAt(over, false);
            hovered = true;
          }
        }
        break;
      }
      case WM_LBUTTONDOWN:
      case WM_NCLBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_NCRBUTTONDOWN: {
        if (InRect(l.rect, pt)) break;  // chosen when the button comes up
        // A click on the open item closes the menu, unless the pointer just
        // opened it on its way there; a click elsewhere closes it and is spent.
        int over = MenuBarItemAt(w, pt);
        // Say File is open and the pointer moves to Edit, which opens with hovered set. The first
        // click on Edit only clears hovered, and the second closes the menu. The test of open
        // matters because over and open are both -1 when nothing is open and the pointer is off
        // the bar.
        if (over == open && open >= 0)
          done = !hovered;
        else if (over >= 0)
          openAt(over, false);
        else
          done = true;
        hovered = false;
        break;
      }
      case WM_LBUTTONUP:
      case WM_NCLBUTTONUP:
      case WM_RBUTTONUP:
      case WM_NCRBUTTONUP:
        // Acting on release allows pressing on the bar, dragging to an item and letting go. A
        // release outside the popup is ignored, so a plain click on the bar leaves the popup open.
        if (InRect(l.rect, pt)) choose(PopupItemAt(l, pt));
        break;
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        Menu *pm = popupMenu();
        int n = pm ? int(pm->items.size()) : 0;
        switch (msg.wParam) {
          case VK_ESCAPE:
          case VK_F10:
          case VK_MENU: done = true; break;
          case VK_LEFT:
          case VK_RIGHT:
            // Wraps at both ends: with three items and item 0 open, Left gives (0 + 2) % 3 = 2.
            if (count > 0) openAt(((open < 0 ? 0 : open) + (msg.wParam == VK_LEFT ? count - 1 : 1)) % count, true);
            break;
          case VK_UP:
          case VK_DOWN:
            // Tries each item at most once and skips those that cannot be chosen. With four items
            // and none lit, Down starts at -1 + 1 = 0 and Up at 0 + 3 = 3. With item 1 lit, Up
            // gives (1 + 3) % 4 = 0.
            for (int step = 1; n > 0 && step <= n; ++step) {
              int k =
                  ((lit < 0 ? (msg.wParam == VK_DOWN ? -1 : 0) : lit) + (msg.wParam == VK_DOWN ? step : n - step)) % n;
              if (k < 0) k += n;
              if (Selectable(pm->items[size_t(k)])) {
                relight(k);
                break;
              }
            }
            break;
          case VK_RETURN: choose(lit); break;
        }
        break;
      }
    }
    PresentDesktop();
  }
  close();
  // Cleared before the message below, so that its handler can already open a menu again.
  g_tracking = false;
  if (Find(hwnd)) {
    SendMessageA(hwnd, WM_EXITMENULOOP, FALSE, 0);
    // Posted rather than sent, so the command runs from the program's message loop after tracking
    // has ended. An id of 0 counts as no choice.
    if (chosen) PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  }
}

}  // namespace user

MenuResource::MenuResource(HINSTANCE module, int id, const MenuItemTemplate *items, int count)
    : module_(module), id_(id) {
  if (!items || count <= 0) return;
  // The array is copied, but the texts remain pointers, so the strings must live as long as the
  // registration. A second resource with the same module and id replaces the first.
  user::M().resources[{module, id}] = std::vector<MenuItemTemplate>(items, items + count);
}

// Menus already loaded from this resource keep working, since ReadLevel gave them their own items
// and texts.
MenuResource::~MenuResource() { user::M().resources.erase({module_, id_}); }

bool MenuBarItemRect(HWND hwnd, int index, RECT *rect) {
  return rect && user::BarItemRect(user::Find(hwnd), index, rect);
}

// Gives the place an item has, in screen coordinates, when its popup is open; the popup need not
// be open now.
bool MenuPopupItemRect(HWND hwnd, int barIndex, int itemIndex, RECT *rect) {
  user::Window *w = user::Find(hwnd);
  if (!w || !rect) return false;
  user::PopupLayout l = user::LayoutPopup(w, barIndex);
  if (itemIndex < 0 || itemIndex >= int(l.items.size())) return false;
  *rect = l.items[size_t(itemIndex)];
  return true;
}

bool MenuIsOpen() { return user::TrackingMenu(); }

}  // namespace platform

using namespace platform;
using namespace platform::user;

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  // IS_INTRESOURCE accepts only values that fit in 16 bits, so the name is used as a number and
  // never read as a string.
  if (!name || !IS_INTRESOURCE(name)) return nullptr;  // menus are numbered resources
  int id = int(reinterpret_cast<uintptr_t>(name));
  auto it = M().resources.find({instance, id});
  if (it == M().resources.end()) return nullptr;
  HMENU menu = NewMenu(false);
  size_t at = 0;
  ReadLevel(menu, it->second, &at);
  return menu;
}

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
  Menu *m = FindMenu(menu);
  if (!m) return FALSE;
  MenuItem item;
  item.flags = flags & ~MF_POPUP;
  if (flags & MF_POPUP) {
    // The popup is linked by handle, not copied: later changes to it show up here, and destroying
    // this menu destroys it too.
    item.popup = reinterpret_cast<HMENU>(idOrPopup);
    if (!FindMenu(item.popup)) return FALSE;
  } else {
    item.id = UINT(idOrPopup);
  }
  if (!(flags & MF_SEPARATOR) && text) item.text = text;
  m->items.push_back(item);
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  if (!FindMenu(menu)) return FALSE;
  DestroyMenuTree(menu);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  Window *w = Find(hwnd);
  return w && !(w->style & WS_CHILD) ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  Window *w = Find(hwnd);
  // A null menu takes the bar away. The previous menu is not destroyed and remains the caller's to
  // free.
  if (!w || (w->style & WS_CHILD) || (menu && !FindMenu(menu))) return FALSE;
  w->menu = menu;
  // The bar takes 19 rows from the client area, so the layout has to be redone before anything is
  // painted.
  Relayout(w);
  PaintNonClient(w);
  Invalidate(w, true);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Menu *m = FindMenu(menu);
  if (!m || position < 0 || position >= int(m->items.size())) return nullptr;
  return m->items[size_t(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  Menu *m = FindMenu(menu);
  return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu *m = FindMenu(menu);
  if (!m || position < 0 || position >= int(m->items.size())) return UINT(-1);
  const MenuItem &i = m->items[size_t(position)];
  return i.popup ? UINT(-1) : i.id;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  MenuItem *i = ItemOf(menu, item, flags);
  if (!i) return 0;
  int n = int(i->text.size());
  if (!buffer || size <= 0) return n;
  // One byte is kept for the terminator: "Hello" with size 5 gives "Hell" and returns 4. Without a
  // buffer the full length is returned.
  n = std::min(n, size - 1);
  std::memcpy(buffer, i->text.data(), size_t(n));
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  MenuItem *i = ItemOf(menu, item, flags);
  if (!i) return UINT(-1);
  // MF_POPUP was stripped when the item was stored, so it is derived from the handle again.
  return i->flags | (i->popup ? MF_POPUP : 0);
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuItem *i = ItemOf(menu, item, flags);
  if (!i) return UINT(-1);
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  // Replaces just these two bits, so a check mark survives, and flags with neither bit enable the
  // item. Nothing is repainted here.
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}
