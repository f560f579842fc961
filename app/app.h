// The application base: the main window and its messages turned into calls
// of virtual handlers, a fixed-rate frame (update, actors, render, flip,
// wait) with message pumping, the frame-rate and memory readouts, and the
// display, sound manager and actor list, which the application owns.
//
// Exactly one application is live at a time: its constructor makes it
// CurrentApp, through which the main window's procedure finds it.
#pragma once

#include <windows.h>

class CActor;
class CActorList;
class DDisplay;
class DSoundChannel;
class DSoundManager;

class CApp {
 public:
  CApp(HINSTANCE instance, const char *name);
  virtual ~CApp();
  CApp(const CApp &) = delete;
  CApp &operator=(const CApp &) = delete;

  // Dispatches the main window's messages to the handlers below.
  virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // One engine frame: update, actors, render, flip, wait. 0 ends the loop.
  virtual int RunFrame();
  virtual int Update();
  virtual int Render();
  virtual void OnCreate();
  virtual void OnDestroy();
  virtual void OnKeyDown(WPARAM key, LPARAM keyData, int unused);
  virtual void OnMouseMove(WPARAM keys, const POINT *point);
  virtual void OnLButtonDown(WPARAM keys, LPARAM lParam);
  virtual void OnLButtonUp(WPARAM keys, LPARAM lParam);
  virtual void OnRButtonDown(WPARAM keys, LPARAM lParam);
  virtual void OnRButtonUp(WPARAM keys, LPARAM lParam);
  virtual void OnClose();
  virtual int OnActivateApp(int active, LPARAM lParam, int highWord);

  HWND GetHwnd() const { return hwnd; }
  int CreateMainWindow();
  // A new display on the main window (replacing one there was); sets the
  // frame period. fullScreen 0 opens it in a window on the desktop.
  int CreateDisplay(int width, int height, int depth, int fullScreen, int framesPerSecond);
  int CreateSound();
  int CreateSound(DWORD cooperativeLevel);
  int CreateActorList();
  // Deletes the actor list, the display and the sound manager, in that order.
  void ReleaseManagers();
  // Handles every waiting message; 0 when the quit message was taken.
  int PumpMessages();
  // Waits out the frame period, pumping messages; 0 on the quit message.
  int WaitFrame();
  void Flip();
  void RestoreAndFlip();

  // Readouts: the frame rate (white, or in the given colour, four bytes blue,
  // green, red, 0) and the memory status, on the display's back buffer.
  void DrawFps();
  void DrawFps(const BYTE *color);
  void DrawMemoryStatus();

  // Sound shortcuts: play an effect or music on the sound manager, stop the
  // music, cross-fade to other music or fade it out.
  DSoundChannel *PlayEffect(const char *path);
  DSoundChannel *PlayMusic(const char *path, int loop);
  void StopMusic();
  CActor *FadeToMusic(const char *path, int ticks);
  CActor *FadeOutMusic(int ticks);

  HINSTANCE instance;
  char name[128];
  DWORD msPerFrame = 0;
  BYTE depth = 8;
  HWND hwnd = nullptr;
  DWORD nextFrameTime = 0;
  DDisplay *display = nullptr;
  DSoundManager *soundManager = nullptr;
  CActorList *actorList = nullptr;
  DWORD frameCount = 0;
  int mouseX = 0;
  int mouseY = 0;
  int leftButton = 0;
  int rightButton = 0;
};

// The live application, null when there is none.
extern CApp *CurrentApp;

// The window procedure of the main window's class.
LRESULT CALLBACK AppWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The frame-rate readout's counters.
extern DWORD FpsTimeBase;
extern DWORD FpsFrames;
extern DWORD FpsTimes1000;
