// Keyboard, mouse and joystick input through DirectInput: one object holds
// the DirectInput object and up to three devices and a constant-force
// effect on the joystick, reads them on request, and keeps an input cursor
// that the mouse or the joystick moves inside bounds. Button states become
// edge flags (press, release, double press within a number of reads) and
// the keyboard's buffered events one key code per read.
#pragma once

#include <dinput.h>
#include <windows.h>

// Edge flags of ReadMouseButtons and ReadJoystickCommands.
enum : int {
  kButtonPressed = 1,   // a button went down in this read
  kFirstPressed = 2,    // the first button (mouse left, joystick button 0)
  kSecondPressed = 4,   // the second button (mouse right, joystick button 1)
  kDoublePressed = 8,   // the first button again within doubleClickFrames reads
  kFirstReleased = 16,  // the first button came up
};

class DInput {
 public:
  DInput(HINSTANCE instance, HWND window);
  virtual ~DInput();
  DInput(const DInput &) = delete;
  DInput &operator=(const DInput &) = delete;

  // Moves the cursor: motion to the right or down of more than one unit
  // counts half as much again; the cursor stays inside the bounds.
  virtual void MoveCursor(int dx, int dy);

  bool IsReady() const { return directInput != nullptr; }
  // Devices, buffered for 32 events, at a DISCL_ cooperative level; false
  // at the first call that fails (or when the device exists already).
  bool CreateKeyboard(DWORD level);
  bool CreateMouse(DWORD level);
  bool CreateJoystick(DWORD level);
  void FindJoysticks();
  bool CreateEffect();
  bool StartEffect();
  bool StopEffect();

  // The scan code of the first buffered keyboard event when it is a press,
  // else 0; the other events of the read are dropped.
  int ReadKey();
  // Drops the buffered keyboard events unread: keys that went to something
  // else, such as a modal dialog, while the application was not reading.
  void DiscardKeys();
  void ReadKeyboard();
  void ReadMouse();
  void ReadJoystick();
  int ReadMouseButtons();
  int ReadJoystickCommands();

  void SetCursorBounds(int left, int top, int right, int bottom);
  void SetCursor(int x, int y);
  void SetDoubleClickFrames(int reads) { doubleClickFrames = reads; }

  void ReleaseKeyboard();
  void ReleaseMouse();
  // Releases the joystick together with its effect.
  void ReleaseJoystick();
  void ReleaseAll();

  IDirectInputDevice7A *keyboard = nullptr;
  IDirectInputDevice7A *mouse = nullptr;
  IDirectInputDevice7A *joystick = nullptr;
  IDirectInputEffect *effect = nullptr;
  int bounds[4] = {0, 0, 639, 479};  // left, top, right, bottom, inclusive
  int cursorX = 0;
  int cursorY = 0;
  int joystickX = 0;
  int joystickY = 0;
  int joystickButtons[32] = {};
  BYTE keyState[256] = {};
  HWND window;
  DIMOUSESTATE mouseState{};
  int doubleClickFrames = 1;
  int joystickCount = 0;
  IDirectInput7A *directInput = nullptr;

  // Read-only views for the application.
  const int *const cursorXView;
  const int *const cursorYView;
  const BYTE *const rightButtonView;
  const BYTE *const leftButtonView;
  const int *const joystickXView;
  const int *const joystickYView;
  const int *const joystickButtonsView;
  const BYTE *const keyStateView;

 private:
  bool CreateDevice(IDirectInputDevice7A **device, REFGUID guid, const DIDATAFORMAT *format, DWORD level);
  // A joystick state read with the re-acquire rule; false when the device
  // cannot be re-acquired.
  bool PollJoystick(DIJOYSTATE *state);
};

// Scales the joystick's axes to cursor moves: 200 at rest, falling by 5 a
// read to 60 while the stick is held off centre.
extern int JoystickDivisor;
