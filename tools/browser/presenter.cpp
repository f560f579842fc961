/*
 * Shows a back buffer in a window through DirectDraw 7. Init creates the DirectDraw object, the
 * primary surface with a clipper for the window, and a back buffer as large as the screen; Present
 * then copies the part that fits the client area to the window's place on the screen. Release
 * undoes this and also runs from the destructor.
 */
#include "presenter.h"

#include <cstring>

namespace {

DDSURFACEDESC2 Desc() {
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  // DirectDraw checks dwSize to tell which version of the structure it was given, so it must be
  // filled in before each call.
  desc.dwSize = sizeof desc;
  return desc;
}

// Brings a lost surface back; false when it stays lost.
bool Restored(IDirectDrawSurface7 *surface) {
  return surface->IsLost() != DDERR_SURFACELOST || SUCCEEDED(surface->Restore());
}

}  // namespace

DirectDraw::DirectDraw(HWND window) : window_(window) {}

DirectDraw::~DirectDraw() { Release(); }

// Returns 0 on success, otherwise the number of the step that failed. Objects made before a
// failure stay in the members until Release, and ready_ turns true only at the end.
int DirectDraw::Init() {
  if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void **>(&directDraw_), IID_IDirectDraw7, nullptr))) {
    directDraw_ = nullptr;
    return 1;
  }
  if (FAILED(directDraw_->SetCooperativeLevel(window_, DDSCL_NORMAL))) return 2;
  DDSURFACEDESC2 desc = Desc();
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
  if (FAILED(directDraw_->CreateSurface(&desc, &primary_, nullptr))) {
    primary_ = nullptr;
    return 3;
  }
  IDirectDrawClipper *clipper = nullptr;
  if (FAILED(directDraw_->CreateClipper(0, &clipper, nullptr))) return 4;
  if (FAILED(clipper->SetHWnd(0, window_))) {
    clipper->Release();
    return 5;
  }
  HRESULT attached = primary_->SetClipper(clipper);
  clipper->Release();  // the primary holds it from here on
  if (FAILED(attached)) return 6;
  // Must come before the back buffer, which takes its size from the fields filled here.
  if (!GetDisplayMode()) return 7;
  if (!CreateSurface(screenWidth_, screenHeight_, &backBuffer_)) return 8;
  ready_ = true;
  return 0;
}

bool DirectDraw::GetDisplayMode() {
  if (!directDraw_) return false;
  DDSURFACEDESC2 desc = Desc();
  if (FAILED(directDraw_->GetDisplayMode(&desc))) return false;
  screenWidth_ = int(desc.dwWidth);
  screenHeight_ = int(desc.dwHeight);
  screenBits_ = int(desc.ddpfPixelFormat.dwRGBBitCount);
  return true;
}

bool DirectDraw::CreateSurface(int width, int height, IDirectDrawSurface7 **surface, DWORD caps) {
  if (!surface) return false;
  // The old surface is released before the size is checked, so a failed call leaves *surface null.
  // The pointer must therefore be null or own a surface on entry.
  if (*surface) {
    (*surface)->Release();
    *surface = nullptr;
  }
  if (!directDraw_ || width <= 0 || height <= 0) return false;
  DDSURFACEDESC2 desc = Desc();
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  desc.dwWidth = DWORD(width);
  desc.dwHeight = DWORD(height);
  // Without caps, video memory is tried first and system memory second; with caps given, only that
  // one request is made.
  const DWORD tries[2] = {caps ? caps | DDSCAPS_OFFSCREENPLAIN : DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY,
                          DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY};
  for (int i = 0; i < (caps ? 1 : 2); ++i) {
    desc.ddsCaps.dwCaps = tries[i];
    if (SUCCEEDED(directDraw_->CreateSurface(&desc, surface, nullptr)) && *surface) return true;
    *surface = nullptr;
  }
  return false;
}

bool DirectDraw::Present() {
  if (!primary_ || !backBuffer_) return false;
  if (!Restored(primary_) || !Restored(backBuffer_)) return false;
  RECT client;
  if (!GetClientRect(window_, &client)) return false;
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  RECT source{0, 0, client.right, client.bottom};
  RECT target{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  // Never read beyond the back buffer, even for a client area larger than the screen.
  if (source.right > screenWidth_) target.right -= source.right - screenWidth_, source.right = screenWidth_;
  // Source and target shrink by the same amount, so the copy is not scaled: a client height of
  // 1300 on a 1200 line screen takes 100 off both.
  if (source.bottom > screenHeight_) target.bottom -= source.bottom - screenHeight_, source.bottom = screenHeight_;
  if (source.right <= 0 || source.bottom <= 0) return true;
  primary_->Blt(&target, backBuffer_, &source, DDBLT_WAIT, nullptr);
  return true;
}

// Surfaces go before the DirectDraw object that created them. Each pointer is nulled, so a second
// call does nothing and Present returns false afterwards.
void DirectDraw::Release() {
  if (backBuffer_) backBuffer_->Release();
  backBuffer_ = nullptr;
  if (primary_) {
    primary_->SetClipper(nullptr);
    primary_->Release();
  }
  primary_ = nullptr;
  if (directDraw_) directDraw_->Release();
  directDraw_ = nullptr;
  ready_ = false;
  window_ = nullptr;
}
