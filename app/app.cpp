/*
 * Runs the application's frame and turns window messages into virtual calls. AppWndProc forwards
 * messages to CurrentApp's HandleMessage, which picks the handler; RunFrame goes from Update
 * through the actors, Render and Flip to WaitFrame, whose PumpMessages brings the queued messages
 * in. A quit message makes PumpMessages return 0, and that 0 travels back through WaitFrame and
 * RunFrame to the caller. The main window has to be made first, because CreateDisplay and
 * CreateSound pass its handle on.
 */
#include "app.h"

#include <actor.h>
#include <display.h>
#include <options.h>
#include <sound_manager.h>
#include <spawn.h>

#include <cstring>
#include <new>

CApp *CurrentApp = nullptr;
DWORD FpsTimeBase = 0;
DWORD FpsFrames = 0;
// Frames per second times 1000, so that three decimals survive in an integer: 29850 is shown as
// 29.850.
DWORD FpsTimes1000 = 0;

namespace {

const BYTE kWhite[4] = {255, 255, 255, 0};
const char kKaiFace[] = "\xBC\xD0\xB7\xA2\xC5\xE9";  // 標楷體

}  // namespace

CApp::CApp(HINSTANCE inst, const char *appName) : instance(inst) {
  // The name becomes the window class and title: at most 127 characters.
  std::memset(name, 0, sizeof name);
  if (appName) std::strncpy(name, appName, sizeof name - 1);
  nextFrameTime = timeGetTime();
  POINT p{0, 0};
  GetCursorPos(&p);
  mouseX = p.x;
  mouseY = p.y;
  // Set before there is a window, since CreateWindowExA already sends messages such as WM_CREATE
  // through AppWndProc while it runs.
  CurrentApp = this;
}

CApp::~CApp() {
  // Messages of the window being destroyed must not reach this object.
  CurrentApp = nullptr;
  ReleaseManagers();
  // With CurrentApp null, the WM_DESTROY sent from here goes to DefWindowProcA, so OnDestroy does
  // not run and posts no quit message.
  if (hwnd) DestroyWindow(hwnd);
  hwnd = nullptr;
}

LRESULT CApp::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: OnCreate(); return 1;
    case WM_DESTROY: OnDestroy(); return 1;
    // Returning here keeps WM_CLOSE from DefWindowProcA, which would destroy the window; what
    // closing does is left to OnClose.
    case WM_CLOSE: OnClose(); return 1;
    case WM_ACTIVATEAPP:
      // Only a handled activation ends here; when the application loses activation, OnActivateApp
      // returns 0 and the default handling follows.
      if (OnActivateApp(LOWORD(wParam), lParam, HIWORD(wParam))) return 1;
      break;
    case WM_KEYDOWN: OnKeyDown(wParam, lParam, 0); return 1;
    case WM_MOUSEMOVE: {
      POINT p{LONG(LOWORD(lParam)), LONG(HIWORD(lParam))};
      OnMouseMove(wParam, &p);
      break;
    }
    case WM_LBUTTONDOWN: OnLButtonDown(wParam, lParam); break;
    case WM_LBUTTONUP: OnLButtonUp(wParam, lParam); break;
    case WM_RBUTTONDOWN: OnRButtonDown(wParam, lParam); break;
    case WM_RBUTTONUP: OnRButtonUp(wParam, lParam); break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int CApp::RunFrame() {
  if (!Update()) return 0;
  if (actorList) actorList->RunAll();
  if (!Render()) return 0;
  Flip();
  return WaitFrame();
}

int CApp::Update() { return 1; }
int CApp::Render() { return 1; }
void CApp::OnCreate() {}
// This only queues WM_QUIT; the loop goes on until PumpMessages takes it out.
void CApp::OnDestroy() { PostQuitMessage(0); }

void CApp::OnKeyDown(WPARAM key, LPARAM, int) {
  if (key == VK_ESCAPE) {
    Flip();
    PostQuitMessage(0);
  }
}

void CApp::OnMouseMove(WPARAM, const POINT *point) {
  mouseX = point->x;
  mouseY = point->y;
}

void CApp::OnLButtonDown(WPARAM, LPARAM) { leftButton = 1; }
void CApp::OnLButtonUp(WPARAM, LPARAM) { leftButton = 0; }
void CApp::OnRButtonDown(WPARAM, LPARAM) { rightButton = 1; }
void CApp::OnRButtonUp(WPARAM, LPARAM) { rightButton = 0; }
void CApp::OnClose() { Flip(); }

int CApp::OnActivateApp(int active, LPARAM, int) {
  if (!active) return 0;
  RestoreAndFlip();
  return 1;
}

int CApp::CreateMainWindow() {
  WNDCLASSA wc{};
  wc.style = 0;
  wc.lpfnWndProc = AppWndProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  // WM_CREATE arrives before this call returns, so hwnd is still null while OnCreate runs.
  hwnd = CreateWindowExA(0, name, name, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                         GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 0;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  SetFocus(hwnd);
  return 1;
}

// The old display is gone before the new one is tried, so a return of 0 leaves none. The period is
// whole milliseconds, rounded down: 30 frames a second give 33 ms, 60 give 16, and a rate above
// 1000 gives 0, which means no wait.
int CApp::CreateDisplay(int width, int height, int bpp, int fullScreen, int framesPerSecond) {
  delete display;
  display = new (std::nothrow) DDisplay(hwnd, width, height, bpp, fullScreen);
  if (!display) return 0;
  depth = BYTE(bpp);
  display->CreateFonts(0, 10, 1, 0, 0, kKaiFace);
  // A rate below 1 would divide by zero: it counts as 1 frame a second.
  msPerFrame = 1000u / DWORD(framesPerSecond < 1 ? 1 : framesPerSecond);
  POINT p{0, 0};
  GetCursorPos(&p);
  mouseX = p.x;
  mouseY = p.y;
  return 1;
}

int CApp::CreateSound() {
  delete soundManager;
  soundManager = new (std::nothrow) DSoundManager(hwnd);
  return soundManager ? 1 : 0;
}

int CApp::CreateSound(DWORD level) {
  delete soundManager;
  soundManager = new (std::nothrow) DSoundManager(hwnd, level);
  return soundManager ? 1 : 0;
}

int CApp::CreateActorList() {
  delete actorList;
  // The :: picks the free function; the bare name would call this method again without end.
  actorList = ::CreateActorList();
  return actorList ? 1 : 0;
}

// Nulling each pointer makes a second call harmless, which is needed when a derived destructor
// calls this before ~CApp does.
void CApp::ReleaseManagers() {
  delete actorList;
  actorList = nullptr;
  delete display;
  display = nullptr;
  delete soundManager;
  soundManager = nullptr;
}

int CApp::PumpMessages() {
  MSG msg;
  // The null window handle takes messages for all windows of this thread, not just hwnd.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) return 0;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 1;
}

// The deadline is the end of the last wait plus the period, and it restarts from the current time,
// so a late frame is not made up for. With a period of 33 and a last end at 1000, the deadline is
// 1033; if the work lasts until 1050, messages are pumped once and the next deadline is 1083.
// Messages are pumped at least once even when the frame is late.
int CApp::WaitFrame() {
  nextFrameTime += msPerFrame;
  for (;;) {
    if (!PumpMessages()) return 0;
    if (timeGetTime() >= nextFrameTime) break;
  }
  ++frameCount;
  nextFrameTime = timeGetTime();
  return 1;
}

void CApp::Flip() {
  if (display) display->Flip();
}

void CApp::RestoreAndFlip() {
  if (display) display->RestoreSurfaces();
}

LRESULT CALLBACK AppWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (CurrentApp) return CurrentApp->HandleMessage(window, message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

void CApp::DrawFps() { DrawFps(kWhite); }

void CApp::DrawFps(const BYTE *color) {
  if (!ShowFps) return;
  ++FpsFrames;
  DWORD elapsed = timeGetTime() - FpsTimeBase;
  if (elapsed > 1000) {
    // For example, 30 frames in 1005 ms give 30000000 / 1005 = 29850. The value then stays on show
    // until more than another second has passed.
    FpsTimes1000 = FpsFrames * 1000000u / elapsed;
    FpsTimeBase = timeGetTime();
    FpsFrames = 0;
  }
  if (display)
    display->DrawText(display->backBuffer, 0, 0, color, "%3d.%03d FPS", int(FpsTimes1000 / 1000),
                      int(FpsTimes1000 % 1000));
}

void CApp::DrawMemoryStatus() {
  if (!ShowFps || !ShowMemory) return;
  MEMORYSTATUS status;
  GetMemoryStatus(&status);
  if (!display) return;
  struct Line {
    WORD y;
    const char *format;
    SIZE_T value;
  };
  const Line lines[] = {
      {384, "\xC1`\xB0O\xBE\xD0\xC5\xE9\xA1@\xA1@\xA1@\xA1G%4d MB", status.dwTotalPhys},     // 總記憶體　　　：
      {400, "\xA5i\xA5\xCE\xB0O\xBE\xD0\xC5\xE9\xA1@\xA1@\xA1G%4d MB", status.dwAvailPhys},  // 可用記憶體　　：
      {416, "\xA4\xC0\xAD\xB6\xB0O\xBE\xD0\xC5\xE9\xA1@\xA1@\xA1G%4d MB", status.dwTotalPageFile},  // 分頁記憶體　　：
      {432, "\xA5i\xA5\xCE\xA4\xC0\xAD\xB6\xB0O\xBE\xD0\xC5\xE9\xA1G%4d MB",
       status.dwAvailPageFile},  // 可用分頁記憶體：
      {448, "\xB5\xEA\xC0\xC0\xB0O\xBE\xD0\xC5\xE9\xA1@\xA1@\xA1G%4d MB", status.dwTotalVirtual},  // 虛擬記憶體　　：
      {464, "\xA5i\xA5\xCE\xB5\xEA\xC0\xC0\xB0O\xBE\xD0\xC5\xE9\xA1G%4d MB",
       status.dwAvailVirtual},  // 可用虛擬記憶體：
  };
  // Shifting by 20 turns bytes into megabytes: 536870912 becomes 512. The cast to int matches %4d,
  // as variable arguments are not converted to fit the format.
  for (const Line &l : lines) display->DrawText(display->backBuffer, 0, l.y, kWhite, l.format, int(l.value >> 20));
}

DSoundChannel *CApp::PlayEffect(const char *path) {
  DSoundChannel *channel = ::PlayEffect(soundManager, path);
  if (channel) channel->Play(0, 0);
  return channel;
}

DSoundChannel *CApp::PlayMusic(const char *path, int loop) {
  DSoundChannel *channel = ::PlayMusic(soundManager, path);
  if (channel) channel->Play(0, loop);
  return channel;
}

void CApp::StopMusic() {
  if (!soundManager) return;
  if (DSoundChannel *music = soundManager->FindPlayingMusic()) music->Stop();
}

CActor *CApp::FadeToMusic(const char *path, int ticks) { return StartMusicFade(soundManager, actorList, path, ticks); }

// The null path asks for a fade with no music to follow.
CActor *CApp::FadeOutMusic(int ticks) { return StartMusicFade(soundManager, actorList, nullptr, ticks); }
