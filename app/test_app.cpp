/*
 * Runs a bench that draws one sprite in a chosen blending mode and shows it in a tool window.
 * WinMain builds everything through CreateTestApp, then loops: RunFrame reads input in Update and
 * draws in Render, the tool window takes its step, and the loop waits out the rest of the frame.
 * The picture goes from layer 1 to CanvasImage and from there to the primary surface, at the tool
 * window's place on the desktop. The Bench and Foreground globals carry the settings between these
 * parts, so there can be only one bench at a time.
 */
#include "test_app.h"

#include <blend_tables.h>
#include <commctrl.h>
#include <dinput.h>
#include <display.h>
#include <draw_list.h>
#include <image.h>
#include <options.h>
#include <platform/window.h>
#include <sprite_set.h>

#include <cstring>
#include <new>

#include "input.h"
#include "tool_window.h"

CTestApp *BenchApp = nullptr;
CToolWindow *BenchToolWindow = nullptr;
HWND TrackbarR = nullptr, TrackbarG = nullptr, TrackbarB = nullptr, TrackbarA = nullptr;
DImage *PrimaryImage = nullptr;
DImage *CanvasImage = nullptr;
int BenchMode = 0;
int BenchRed = 0, BenchGreen = 0, BenchBlue = 0;
int BenchOpacity = 0;
int FrameRow = 0;
int FirstFrame = 0;
int AnimPhase = 0;
int FramesPerRow = 1;
int SpriteX = 0, SpriteY = 0;
CSpriteSet *ForegroundSet = nullptr;
char ForegroundPath[MAX_PATH] = "";
char PreviousForegroundPath[MAX_PATH] = "";
char ListPath[MAX_PATH] = "";
void (*BenchFrameHook)(int frame) = nullptr;
int BenchFrameLimit = 0;

namespace {

// The program's menu: "檔案" with "背景" (the sheet-table export) and "前景"
// (the foreground sheet).
const platform::MenuItemTemplate kMenu101[] = {
    {MF_POPUP | MF_END, 0, "\xC0\xC9\xAE\xD7"},
    {0, kCommandExport, "\xADI\xB4\xBA"},
    {MF_END, kCommandForeground,
     "\xAB"
     "e\xB4\xBA"},
};
// The id 101 is the one CreateTestApp passes to the tool window, and 3 counts the entries
// including the popup. Some literals here and below are split because a hexadecimal escape takes
// in every hex digit that follows, so a letter such as b or e would be read as part of it.
const platform::MenuResource g_menu101(platform::ProgramInstance(), 101, kMenu101, 3);

const BYTE kWhite[4] = {255, 255, 255, 0};
const RECT kLayerClip{0, 0, 639, 479};
// Background access keeps input coming while the main window, to which the devices are bound, is
// hidden and not in front.
const DWORD kBackground = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;

// The captions of modes 0 to 8.
const char *const kModeNames[9] = {
    "\xB6K\xB9\xCF",  // 貼圖
    "\xA5"
    "b\xB3z\xA9\xFA"
    "50\xA2H\xB6K\xB9\xCF",  // 半透明50％貼圖
    "\xA5"
    "b\xB3z\xA9\xFA\xB6K\xB9\xCF",  // 半透明貼圖
    "\xA5"
    "b\xB3z\xA9\xFA"
    "50\xA2H\xB6K\xB9\xCF\xA5[\xABG",  // 半透明50％貼圖加亮
    "\xA5"
    "b\xB3z\xA9\xFA\xB6K\xB9\xCF\xA5[\xABG",  // 半透明貼圖加亮
    "\xA5"
    "b\xB3z\xA9\xFA\xA5h\xA6\xC7\xB6\xA5\xB6K\xB9\xCF\xA5[\xABG",  // 半透明去灰階貼圖加亮
    "\xA5"
    "b\xB3z\xA9\xFA\xA5h\xAC\xF5\xB6\xA5\xB6K\xB9\xCF\xA5[\xABG",  // 半透明去紅階貼圖加亮
    "\xA5"
    "b\xB3z\xA9\xFA\xA5h\xBA\xF1\xB6\xA5\xB6K\xB9\xCF\xA5[\xABG",  // 半透明去綠階貼圖加亮
    "\xA5"
    "b\xB3z\xA9\xFA\xA5h\xC2\xC5\xB6\xA5\xB6K\xB9\xCF\xA5[\xABG",  // 半透明去藍階貼圖加亮
};

// DirectInput sets the high bit of a key's state byte while the key is down.
bool Held(const BYTE *keys, int scan) { return (keys[scan] & 0x80) != 0; }

// The colour bytes run blue, green, red, 0. Opacity is a percentage from 0 to 100 and reaches only
// modes 2 and 4 to 8; note that mode 4 takes it before the colour and modes 5 to 8 after it.
void DrawMode(CSpriteSet *set, IDirectDrawSurface4 *layer, int frame, int x, int y) {
  const BYTE colour[4] = {BYTE(BenchBlue), BYTE(BenchGreen), BYTE(BenchRed), 0};
  const RECT *clip = &kLayerClip;
  switch (BenchMode) {
    case 0: set->DrawCopy(layer, frame, x, y, clip); break;
    case 1: set->DrawHalf(layer, frame, x, y, clip); break;
    case 2: set->DrawAlpha(layer, frame, x, y, clip, BYTE(BenchOpacity)); break;
    case 3: set->DrawHalfBright(layer, frame, x, y, clip, colour); break;
    case 4: set->DrawAlphaBright(layer, frame, x, y, clip, BenchOpacity, colour); break;
    case 5: set->DrawGreyBright(layer, frame, x, y, clip, colour, BenchOpacity); break;
    case 6: set->DrawRedBright(layer, frame, x, y, clip, colour, BenchOpacity); break;
    case 7: set->DrawGreenBright(layer, frame, x, y, clip, colour, BenchOpacity); break;
    case 8: set->DrawBlueBright(layer, frame, x, y, clip, colour, BenchOpacity); break;
  }
}

HWND MakeTrackbar(HINSTANCE instance, HWND parent, const char *text, int x, int y) {
  return CreateWindowExA(0, TRACKBAR_CLASSA, text, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | TBS_AUTOTICKS, x, y,
                         200, 25, parent, nullptr, instance, nullptr);
}

}  // namespace

CTestApp::CTestApp(HINSTANCE instance, const char *appName) : CApp(instance, appName) {}

// The order matters. The two images were made from the display's DirectDraw object, so they go
// before ReleaseManagers deletes the display, and the input object goes before the window it was
// bound to. ~CApp runs after this and finds only null pointers, so nothing is freed twice.
CTestApp::~CTestApp() {
  CurrentApp = nullptr;
  delete CanvasImage;
  CanvasImage = nullptr;
  delete PrimaryImage;
  PrimaryImage = nullptr;
  delete input;
  input = nullptr;
  ReleaseManagers();
  if (hwnd) DestroyWindow(hwnd);
  hwnd = nullptr;
  for (CDrawList *&list : drawLists) {
    delete list;
    list = nullptr;
  }
  delete spriteLibrary;
  spriteLibrary = nullptr;
  // The library took the foreground set with it.
  ForegroundSet = nullptr;
}

// Replaces the base frame altogether: no actors, no Flip and no WaitFrame, because Render puts the
// picture on the primary surface itself and WinMain does the timing.
int CTestApp::RunFrame() {
  if (!Update()) return 0;
  Render();
  return 1;
}

// The mode follows single key presses from the buffer, while colour, opacity and row follow the
// held state and so move one step in each frame the key is down. The limits tested here keep the
// colours within a byte and the opacity within 0 to 100.
int CTestApp::Update() {
  int code = 0;
  if (input) {
    code = input->ReadKey();
    input->ReadKeyboard();
    // Called for the cursor motion it brings; its button flags are not used.
    input->ReadMouseButtons();
  }
  if (code == DIK_ESCAPE) return 0;
  // The DIK_ codes of 1 to 9 and 0 are consecutive, so key 1 gives mode 0, key 9 mode 8 and key 0
  // mode 9. Mode 9 has no caption and no drawing call, and Render draws no sprite for it.
  if (code >= DIK_1 && code <= DIK_0) BenchMode = code - DIK_1;
  const BYTE *keys = input ? input->keyStateView : nullptr;
  if (!keys) return 1;
  if (Held(keys, DIK_NUMPAD7) && BenchRed > 0) --BenchRed;
  if (Held(keys, DIK_NUMPAD9) && BenchRed < 255) ++BenchRed;
  if (Held(keys, DIK_NUMPAD4) && BenchGreen > 0) --BenchGreen;
  if (Held(keys, DIK_NUMPAD6) && BenchGreen < 255) ++BenchGreen;
  if (Held(keys, DIK_NUMPAD1) && BenchBlue > 0) --BenchBlue;
  if (Held(keys, DIK_NUMPAD3) && BenchBlue < 255) ++BenchBlue;
  if (Held(keys, DIK_NUMPAD8) && BenchOpacity < 100) ++BenchOpacity;
  if (Held(keys, DIK_NUMPAD2) && BenchOpacity > 0) --BenchOpacity;
  if (Held(keys, DIK_Z)) {
    // Rows run from 0 to 32 and wrap at both ends. A row holds 8 frames, so row 32 starts at frame
    // 256.
    if (--FrameRow < 0) FrameRow = 32;
    FirstFrame = FrameRow * 8;
  }
  if (Held(keys, DIK_X)) {
    if (++FrameRow > 32) FrameRow = 0;
    FirstFrame = FrameRow * 8;
  }
  return 1;
}

int CTestApp::Render() {
  if (!display) return 1;
  IDirectDrawSurface4 *layer1 = display->layer1;
  DImage layer(display->directDraw, layer1);
  layer.Clear(0);
  // The sprite moves only while Space is held; on release it stays at the last cursor position.
  if (input && Held(input->keyStateView, DIK_SPACE)) {
    SpriteX = *input->cursorXView;
    SpriteY = *input->cursorYView;
  }
  // The mode test also guards kModeNames, which has nine entries.
  if (ForegroundSet && BenchMode <= 8 && layer1) {
    display->DrawText(layer1, 0, 0, kWhite, kModeNames[BenchMode]);
    DrawMode(ForegroundSet, layer1, FirstFrame + AnimPhase, SpriteX, SpriteY);
  }
  if (CanvasImage && CanvasImage->surface && layer1) CanvasImage->surface->Blt(nullptr, layer1, nullptr, 0, nullptr);
  // These readouts go on after the layer has been copied, as the copy covers the whole canvas and
  // would wipe them out.
  if (CanvasImage && CanvasImage->surface) {
    display->DrawText(CanvasImage->surface, 0, 16, kWhite, "R:%d G:%d B:%d A:%d", BenchRed, BenchGreen, BenchBlue,
                      BenchOpacity);
    // The path goes through %s so that a percent sign in it is not taken for a format.
    display->DrawText(CanvasImage->surface, 0, 32, kWhite, "%s", ForegroundPath);
  }
  if (BenchToolWindow && CanvasImage && PrimaryImage) {
    RECT client{0, 0, 0, 0};
    // The primary surface covers the whole desktop, so the client corner is turned into screen
    // coordinates first.
    GetClientRect(*BenchToolWindow->windowView, &client);
    POINT corner{client.left, client.top};
    ClientToScreen(*BenchToolWindow->windowView, &corner);
    // The 50 pixels leave room for the two rows of trackbars, at 0 and 25 and each 25 high.
    CanvasImage->BltTo(PrimaryImage, corner.x, corner.y + 50, 0);
  }
  // With 8 frames per row the phase runs from 0 to 7 and starts again. The test avoids a remainder
  // by zero.
  AnimPhase = FramesPerRow > 0 ? (AnimPhase + 1) % FramesPerRow : 0;
  return 1;
}

void CTestApp::OnKeyDown(WPARAM, LPARAM, int) {}

// The library is made on the first load and keeps ownership of the sets, so callers must not
// delete what they get.
CSpriteSet *CTestApp::LoadSprite(const char *path) {
  if (!spriteLibrary) {
    spriteLibrary = new (std::nothrow) CSpriteLibrary;
    if (!spriteLibrary) return nullptr;
  }
  return spriteLibrary->GetOrLoad(display, path, nullptr);
}

int CTestApp::UnloadSprite(const char *path) {
  if (!spriteLibrary) return 0;
  int index = spriteLibrary->Find(path);
  // Returns 0 when the path is not loaded, otherwise what RemoveAt returns.
  return index < 0 ? 0 : spriteLibrary->RemoveAt(index);
}

void CTestApp::DrawList(CDrawList *list, IDirectDrawSurface4 *surface) {
  if (list) list->DrawAll(surface);
}

// Lists 0, 1 and 2 build up layer 1, while list 4 draws on layer 2 apart. The merge then lays the
// part of layer 2 inside mergeRect over them, and list 3 comes last, on top of it all.
void CTestApp::DrawLayers() {
  if (!display) return;
  DrawList(drawLists[0], display->layer1);
  DrawList(drawLists[1], display->layer1);
  DrawList(drawLists[4], display->layer2);
  DrawList(drawLists[2], display->layer1);
  if (mergeRect.right - mergeRect.left > 0 && mergeRect.bottom - mergeRect.top > 0 && display->layer1 &&
      display->layer2) {
    RECT source = mergeRect;
    display->layer1->BltFast(DWORD(mergeRect.left), DWORD(mergeRect.top), display->layer2, &source,
                             DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT);
    // Clears layer 2 to the key colour after the merge, so this frame's pictures do not show again
    // in the next one.
    display->FillSurface16(display->layer2, TransparentColor);
  }
  DrawList(drawLists[3], display->layer1);
}

int CTestApp::CopyLayerToBackBuffer() {
  return display ? display->CopySurface(display->backBuffer, display->layer1) : 0;
}

// Ties the surface to the window, so that blits to it reach only the window's visible part.
void AttachClipper(HWND window, IDirectDraw4 *directDraw, IDirectDrawSurface4 *surface) {
  if (!directDraw || !surface) return;
  IDirectDrawClipper *clipper = nullptr;
  if (FAILED(directDraw->CreateClipper(0, &clipper, nullptr)) || !clipper) return;
  surface->SetClipper(nullptr);
  // On failure the program's reference goes too, so the clipper is not lost.
  if (FAILED(clipper->SetHWnd(0, window)) || FAILED(surface->SetClipper(clipper))) {
    clipper->Release();
    return;
  }
  // SetClipper took a reference of its own, so the surface now keeps the clipper alive alone and
  // frees it when detached.
  clipper->Release();
}

void DetachClipper(IDirectDrawSurface4 *surface) {
  if (surface) surface->SetClipper(nullptr);
}

// The tool window comes first, as the trackbars are its children and the primary surface's clipper
// needs its handle. The failure paths delete the application, whose destructor also frees whatever
// images and input already exist.
CTestApp *CreateTestApp(HINSTANCE instance, const char *title, int width, int height, int depth, int framesPerSecond) {
  CTestApp *app = new (std::nothrow) CTestApp(instance, title);

  BenchToolWindow = new (std::nothrow) CToolWindow(instance);
  if (BenchToolWindow) BenchToolWindow->Create("TEST", MAKEINTRESOURCEA(101));
  HWND tool = BenchToolWindow ? *BenchToolWindow->windowView : nullptr;

  // The trackbar class comes with the common controls.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  TrackbarR = MakeTrackbar(instance, tool, "R", 0, 0);
  SendMessageA(TrackbarR, TBM_SETRANGE, TRUE, MAKELONG(0, 255));
  TrackbarG = MakeTrackbar(instance, tool, "G", 210, 0);
  SendMessageA(TrackbarG, TBM_SETRANGE, TRUE, MAKELONG(0, 255));
  TrackbarB = MakeTrackbar(instance, tool, "B", 420, 0);
  SendMessageA(TrackbarB, TBM_SETRANGE, TRUE, MAKELONG(0, 255));
  // No range is sent here, so the control keeps its default of 0 to 100, the same span as
  // BenchOpacity.
  TrackbarA = MakeTrackbar(instance, tool, "A", 0, 25);

  // The allocation is tested only here; nothing above uses app.
  if (!app) return nullptr;
  UseMmx = DetectMmx();
  if (!app->CreateMainWindow()) {
    delete app;
    return nullptr;
  }
  SetBackBufferCount(2);
  if (!app->CreateDisplay(width, height, depth, 0, framesPerSecond)) {
    delete app;
    return nullptr;
  }
  DDisplay *display = app->display;
  AttachClipper(tool, display->directDraw, display->primarySurface);
  PrimaryImage = new (std::nothrow) DImage(display->directDraw, display->primarySurface);
  CanvasImage = new (std::nothrow) DImage(display->directDraw);
  if (CanvasImage) CanvasImage->Create(640, 480, 0);
  app->input = new (std::nothrow) DInput(instance, app->GetHwnd());
  if (app->input) {
    app->input->CreateKeyboard(kBackground);
    app->input->CreateMouse(kBackground);
  }
  BuildBlendTables(display);
  display->CreateLayer1(0);
  display->CreateLayer2(0);
  display->CreateLayer3(0);
  if (!app->CreateActorList()) {
    delete app;
    return nullptr;
  }
  EnableFpsOverlay();
  return app;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  BenchApp = CreateTestApp(instance, "Tarnveil", 640, 480, 16, 30);
  if (!BenchApp) return 0;
  // The main window serves only as owner of the display and input; what the user sees is the tool
  // window.
  ShowWindow(BenchApp->GetHwnd(), SW_HIDE);
  UpdateWindow(BenchApp->GetHwnd());
  int frames = 0;
  for (;;) {
    DWORD start = timeGetTime();
    if (!BenchApp->RunFrame()) break;
    if (BenchToolWindow && !BenchToolWindow->Step()) break;
    ++frames;
    // Runs before the close message below is posted, so at the last frame the hook still finds the
    // window open and drawn.
    if (BenchFrameHook) BenchFrameHook(frames);
    // Testing for equality posts the close message once. The loop itself ends only when the tool
    // window's Step or RunFrame returns 0.
    if (BenchFrameLimit > 0 && frames == BenchFrameLimit && BenchToolWindow)
      PostMessageA(*BenchToolWindow->windowView, WM_CLOSE, 0, 0);
    // Holds each frame for at least 51 ms, so under 20 frames a second, whatever rate
    // CreateDisplay was given. The unsigned difference stays right when the clock wraps: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    while (DWORD(timeGetTime() - start) <= 50) {
    }
  }
  // The application goes first, because its primary surface's clipper refers to the tool window.
  delete BenchApp;
  BenchApp = nullptr;
  delete BenchToolWindow;
  BenchToolWindow = nullptr;
  // Here 1 means a normal end and 0 that the bench could not start, the reverse of a process exit
  // code.
  return 1;
}

// Only forgets handles and pointers and destroys nothing, so it belongs after a finished run, when
// the windows and the sprite library are gone.
void ResetBenchState() {
  TrackbarR = TrackbarG = TrackbarB = TrackbarA = nullptr;
  BenchMode = 0;
  BenchRed = BenchGreen = BenchBlue = 0;
  BenchOpacity = 0;
  FrameRow = FirstFrame = AnimPhase = 0;
  FramesPerRow = 1;
  SpriteX = SpriteY = 0;
  ForegroundSet = nullptr;
  ForegroundPath[0] = PreviousForegroundPath[0] = ListPath[0] = 0;
  BenchFrameHook = nullptr;
  BenchFrameLimit = 0;
}
