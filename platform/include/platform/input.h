// Input of the virtual machine: one keyboard (keys named by their scan
// codes, the DIK_ values of DirectInput), one mouse (it moves the desktop's
// cursor) and any number of joysticks.
//
// The screen back ends feed it from real devices and tests feed it directly
// with the Inject calls; both run on the program's main thread. Every event
// is passed on at once to the listeners: the DirectInput devices (buffered
// data) and the window manager (window messages, posted to the queue of the
// thread that owns the window).
#pragma once

#include <functional>
#include <string>

#include "../windef.h"

namespace platform {

enum class InputKind {
  Key,          // code = scan code, down
  MouseMove,    // dx, dy (motion of the device), x, y (cursor after it)
  MouseButton,  // code = 0 left, 1 right, 2 middle, 3 fourth; down
  MouseWheel,   // dz (120 per notch, positive away from the user)
  Joystick,     // code = joystick index; its state changed
  CloseRequest  // the person closed the back end's window
};

struct InputEvent {
  InputKind kind;
  int code = 0;
  bool down = false;
  int dx = 0, dy = 0, dz = 0;
  int x = 0, y = 0;
};

// Keyboard. Scan codes 1..255; extended keys have bit 7 set (DIK_ values).
void InjectKey(int scanCode, bool down);
void InjectKeyTap(int scanCode);  // down, then up
bool KeyIsDown(int scanCode);

// Mouse. Motion moves the cursor, which stays on the desktop; the device
// reports the motion itself, also past the desktop's edge.
void InjectMouseMotion(int dx, int dy);
// Moves the cursor to a desktop position (the device sees the difference).
void InjectMouseMoveTo(int x, int y);
// Motion with the cursor's new position given apart (a real pointer).
void InjectMouseMotionAt(int dx, int dy, int x, int y);
void InjectMouseButton(int button, bool down);
void InjectMouseWheel(int delta);
// Moves to (x, y), presses and releases the left button there.
void InjectClick(int x, int y);
POINT CursorPosition();
bool MouseButtonIsDown(int button);

// Joysticks: axes from -32768 to 32767 (centre 0), buttons pressed while
// nonzero, the point-of-view hat in hundredths of a degree or 0xFFFFFFFF
// when centred.
struct JoystickState {
  LONG axes[6] = {0, 0, 0, 0, 0, 0};  // x, y, z, rx, ry, rz
  LONG sliders[2] = {0, 0};
  DWORD pov = 0xFFFFFFFFu;
  BYTE buttons[32] = {};
};
// Plugs a joystick in; returns its index (indices are not reused).
int AttachJoystick(const std::string &name, bool forceFeedback);
void DetachJoystick(int index);
bool JoystickAttached(int index);
int JoystickSlots();  // indices handed out so far
std::string JoystickName(int index);
bool JoystickHasForceFeedback(int index);
void SetJoystickState(int index, const JoystickState &state);
JoystickState GetJoystickState(int index);
// The force the joystick's motors put out now (set by DirectInput effects).
struct JoystickForce {
  bool playing = false;
  LONG magnitude = 0;  // 0..10000
};
void SetJoystickForce(int index, const JoystickForce &force);
JoystickForce GetJoystickForce(int index);

// The person closed the back end's window.
void InjectCloseRequest();

// All keys and buttons up, the cursor at the desktop's centre, every
// joystick unplugged. Listeners stay.
void ResetInput();

// Listeners see every event after the input state has taken it.
typedef std::function<void(const InputEvent &)> InputListener;
int AddInputListener(InputListener listener);
void RemoveInputListener(int id);

}  // namespace platform
