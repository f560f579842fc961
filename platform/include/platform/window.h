// Windows of the stand-in as the display layers see them: a handle with a
// client area at a fixed place on the virtual desktop.
#pragma once

#include "../windef.h"

namespace platform {

// A top-level window whose client area lies at (x, y) on the desktop with
// the given size. Tests and back ends create windows through it until the
// full window manager exists.
HWND CreateDesktopWindowAt(int x, int y, int clientWidth, int clientHeight);
void DestroyDesktopWindow(HWND window);
// Moves a window's client area on the desktop.
bool MoveClientArea(HWND window, int x, int y, int clientWidth, int clientHeight);

// The client area in desktop coordinates; false for no such window.
bool ClientRectOnDesktop(HWND window, RECT *rect);

int LiveWindowCount();

}  // namespace platform
