#include <platform/gdi.h>
#include <platform/screen.h>
#include <platform/window.h>
#include <windows.h>

#include <map>
#include <memory>

namespace platform {

namespace {

struct Window {
  RECT client;  // desktop coordinates
};

struct Windows {
  std::map<HWND, std::unique_ptr<Window>> live;
  std::map<HDC, HWND> dcs;  // device contexts handed out by GetDC
};

Windows &All() {
  static Windows *w = new Windows;
  return *w;
}

Window *Find(HWND hwnd) {
  auto it = All().live.find(hwnd);
  return it == All().live.end() ? nullptr : it->second.get();
}

bool DesktopTarget(DrawTarget *t) {
  Framebuffer f = DesktopFramebuffer();
  t->bits = f.bits;
  t->width = f.width;
  t->height = f.height;
  t->pitch = f.pitch;
  t->layout = f.layout;
  return true;
}

}  // namespace

HWND CreateDesktopWindowAt(int x, int y, int clientWidth, int clientHeight) {
  if (clientWidth < 0 || clientHeight < 0) return nullptr;
  auto w = std::make_unique<Window>();
  w->client = RECT{x, y, x + clientWidth, y + clientHeight};
  HWND hwnd = reinterpret_cast<HWND>(w.get());
  All().live[hwnd] = std::move(w);
  return hwnd;
}

void DestroyDesktopWindow(HWND hwnd) {
  if (!Find(hwnd)) return;
  for (auto it = All().dcs.begin(); it != All().dcs.end();) {
    if (it->second == hwnd) {
      DestroyTargetDC(it->first);
      it = All().dcs.erase(it);
    } else {
      ++it;
    }
  }
  All().live.erase(hwnd);
}

bool MoveClientArea(HWND hwnd, int x, int y, int clientWidth, int clientHeight) {
  Window *w = Find(hwnd);
  if (!w || clientWidth < 0 || clientHeight < 0) return false;
  w->client = RECT{x, y, x + clientWidth, y + clientHeight};
  return true;
}

bool ClientRectOnDesktop(HWND hwnd, RECT *rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return false;
  *rect = w->client;
  return true;
}

int LiveWindowCount() { return int(All().live.size()); }

}  // namespace platform

using namespace platform;

HDC GetDC(HWND hwnd) {
  RECT view;
  if (hwnd) {
    Window *w = Find(hwnd);
    if (!w) return nullptr;
    view = w->client;
  } else {
    Framebuffer f = DesktopFramebuffer();
    view = RECT{0, 0, f.width, f.height};
  }
  HDC hdc = CreateTargetDC(DesktopTarget, view);
  All().dcs[hdc] = hwnd;
  return hdc;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  auto it = All().dcs.find(hdc);
  if (it == All().dcs.end() || it->second != hwnd) return 0;
  DestroyTargetDC(hdc);
  All().dcs.erase(it);
  return 1;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  Window *w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->client;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  Window *w = Find(hwnd);
  if (!w || !point) return FALSE;
  point->x += w->client.left;
  point->y += w->client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  Window *w = Find(hwnd);
  if (!w || !point) return FALSE;
  point->x -= w->client.left;
  point->y -= w->client.top;
  return TRUE;
}

int GetSystemMetrics(int index) {
  Framebuffer f = DesktopFramebuffer();
  switch (index) {
    case SM_CXSCREEN: return f.width;
    case SM_CYSCREEN: return f.height;
  }
  return 0;
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags) {
  (void)width;
  (void)height;
  // Only bitmap files are served: resources of a module are not.
  if (instance || !name || type != IMAGE_BITMAP || !(flags & LR_LOADFROMFILE)) return nullptr;
  return LoadBitmapFile(name, (flags & LR_CREATEDIBSECTION) != 0);
}
