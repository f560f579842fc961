// Windows, device contexts of windows and the screen, images from files, and
// the formatting of strings.
#pragma once

#include <cstdarg>

#include "windef.h"
#include "wingdi.h"

// Device contexts of a window's client area (or of the whole screen for a
// null window).
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC hdc);

BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, LPRECT rect);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL ClientToScreen(HWND window, LPPOINT point);
BOOL ScreenToClient(HWND window, LPPOINT point);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
int GetSystemMetrics(int index);

// Images.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x0000
#define LR_MONOCHROME 0x0001
#define LR_LOADFROMFILE 0x0010
#define LR_CREATEDIBSECTION 0x2000
HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height, UINT flags);
#define LoadImage LoadImageA

// printf-style formatting into a buffer of at most 1024 bytes: %c %d %i %u
// %x %X %s with the flags - 0 #, a width, a precision and the h and l size
// prefixes. No floating point. Returns the characters stored, without the
// terminator.
int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);
#define wvsprintf wvsprintfA
#define wsprintf wsprintfA
