// The test bench: the program's entry and main loop, and the application
// that draws a foreground sprite sheet in the drawing mode, colour and
// opacity set on the keyboard and on the tool window's trackbars.
#pragma once

#include <ddraw.h>
#include <windows.h>

#include "app.h"

class CDrawList;
class CSpriteLibrary;
class CSpriteSet;
class CToolWindow;
class DImage;
class DInput;

class CTestApp : public CApp {
 public:
  CTestApp(HINSTANCE instance, const char *name);
  ~CTestApp() override;

  // Update then render; no actors, no flip, no wait. 0 ends the program.
  int RunFrame() override;
  // Reads the keys and the mouse; 0 when Escape was pressed.
  int Update() override;
  int Render() override;
  // Does nothing: Escape ends the bench through DirectInput instead.
  void OnKeyDown(WPARAM key, LPARAM keyData, int unused) override;

  // The sheet loaded from path (loading it now when it is new), or null.
  CSpriteSet *LoadSprite(const char *path);
  // Deletes the sheet loaded from path; 0 when there is none.
  int UnloadSprite(const char *path);
  void DrawList(CDrawList *list, IDirectDrawSurface4 *surface);
  // Composes the draw lists onto the display's layers (not used by the bench).
  void DrawLayers();
  int CopyLayerToBackBuffer();

  CDrawList *drawLists[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  CSpriteLibrary *spriteLibrary = nullptr;
  RECT mergeRect{0, 0, 0, 0};
  DInput *input = nullptr;
};

CTestApp *CreateTestApp(HINSTANCE instance, const char *title, int width, int height, int depth, int framesPerSecond);
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// Gives the surface a clipper bound to the window, or removes its clipper.
void AttachClipper(HWND window, IDirectDraw4 *directDraw, IDirectDrawSurface4 *surface);
void DetachClipper(IDirectDrawSurface4 *surface);

// The bench's state.
extern CTestApp *BenchApp;
extern CToolWindow *BenchToolWindow;
extern HWND TrackbarR, TrackbarG, TrackbarB, TrackbarA;
extern DImage *PrimaryImage;
extern DImage *CanvasImage;
extern int BenchMode;                        // 0..9, the drawing mode of the number keys 1..9, 0
extern int BenchRed, BenchGreen, BenchBlue;  // 0..255
extern int BenchOpacity;                     // 0..100
extern int FrameRow;                         // 0..32
extern int FirstFrame;                       // FrameRow * 8
extern int AnimPhase;                        // 0..FramesPerRow - 1
extern int FramesPerRow;                     // 1 until a foreground sheet is picked, then 8
extern int SpriteX, SpriteY;
extern CSpriteSet *ForegroundSet;
extern char ForegroundPath[MAX_PATH];
extern char PreviousForegroundPath[MAX_PATH];
extern char ListPath[MAX_PATH];

// For tests and runs without a person: called after every frame of the
// main loop with the frame's number (from 1); after `BenchFrameLimit`
// frames (when nonzero) the tool window is asked to close, as a person
// would close it.
extern void (*BenchFrameHook)(int frame);
extern int BenchFrameLimit;
// Puts the bench's state back to that of program start.
void ResetBenchState();
