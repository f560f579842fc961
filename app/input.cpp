/*
 * Polls DirectInput devices and turns their raw states into cursor moves, key codes and button
 * edges. The Create methods do not acquire a device; the Read methods do so when a read reports
 * that it is not acquired or was lost, and then read once more. ReadMouse, ReadMouseButtons and
 * ReadJoystickCommands feed MoveCursor, and the latter two pass their buttons through Advance and
 * then Edges, which compares them with the previous read. That click state and JoystickDivisor are
 * file-level, so DInput objects share them.
 */
#include "input.h"

#include <cstring>

int JoystickDivisor = 200;

namespace {

// Click tracking shared by every input object: one set for the mouse, one
// for the joystick.
struct ClickState {
  bool started = false;
  int counter = 0;  // reads since the last press of the first button
  int firstHeld = 0;
  int releasePending = 0;
  int secondHeld = 0;
};
ClickState MouseClicks;
ClickState JoystickClicks;

bool NeedsAcquire(HRESULT hr) { return hr == DIERR_INPUTLOST || hr == DIERR_NOTACQUIRED; }

// Counts one read. The first read starts the counter at doubleClickFrames and then raises it, so
// the very first press cannot pass for a double one. The same restart at the largest int keeps the
// increment from overflowing after a long time without a press.
void Advance(ClickState &c, int doubleClickFrames) {
  if (!c.started || c.counter == 0x7FFFFFFF) {
    c.started = true;
    c.counter = doubleClickFrames;
  }
  ++c.counter;
}

// Compares the buttons with the held flags of the last call, so a button kept down reports its
// press once. With doubleClickFrames 20, a second press 9 reads after the first finds the counter
// at 9 and adds kDoublePressed. Two presses need a read with the button up between them, so the
// counter is at least 2 at the second, and limits of 1 or 2 give no double press.
int Edges(ClickState &c, bool first, bool second, int doubleClickFrames) {
  int flags = 0;
  if (first) {
    if (!c.firstHeld) {
      flags |= kButtonPressed | kFirstPressed;
      c.firstHeld = 1;
      c.releasePending = 1;
      if (c.counter < doubleClickFrames) flags |= kDoublePressed;
      // Restarts after a double press too, so a quick third press counts as double again.
      c.counter = 0;
    }
  } else {
    c.firstHeld = 0;
    if (c.releasePending) {
      c.releasePending = 0;
      flags |= kFirstReleased;
    }
  }
  if (second) {
    if (!c.secondHeld) {
      flags |= kButtonPressed | kSecondPressed;
      c.secondHeld = 1;
    }
  } else {
    // The second button has no release flag; its state is only made ready for the next press.
    c.secondHeld = 0;
  }
  return flags;
}

// DIPH_DEVICE addresses the whole device and requires dwObj to be 0, which the zeroed structure
// provides.
void SetDword(IDirectInputDevice7A *device, REFGUID property, DWORD value, HRESULT *hr) {
  DIPROPDWORD p{};
  p.diph.dwSize = sizeof p;
  p.diph.dwHeaderSize = sizeof p.diph;
  p.diph.dwHow = DIPH_DEVICE;
  p.dwData = value;
  *hr = device->SetProperty(property, &p.diph);
}

struct FindContext {
  DInput *input;
};

// EnumDevices calls this for the attached joysticks in turn. A device is counted before it is
// probed, and the first one that opens ends the enumeration. The probe is released at once, since
// only whether it opens matters here.
BOOL CALLBACK CountJoystick(LPCDIDEVICEINSTANCEA instance, LPVOID context) {
  DInput *input = static_cast<FindContext *>(context)->input;
  ++input->joystickCount;
  IDirectInputDevice2A *probe = nullptr;
  if (FAILED(input->directInput->CreateDeviceEx(instance->guidInstance, IID_IDirectInputDevice2A,
                                                reinterpret_cast<LPVOID *>(&probe), nullptr)))
    return DIENUM_CONTINUE;
  probe->Release();
  return DIENUM_STOP;
}

}  // namespace

// The views point into this very object, so they follow its members without being updated; a
// copied object would see the wrong one, hence no copying. If DirectInput cannot be created,
// directInput stays null and the Create methods return false.
DInput::DInput(HINSTANCE instance, HWND w)
    : window(w),
      cursorXView(&cursorX),
      cursorYView(&cursorY),
      rightButtonView(&mouseState.rgbButtons[1]),
      leftButtonView(&mouseState.rgbButtons[0]),
      joystickXView(&joystickX),
      joystickYView(&joystickY),
      joystickButtonsView(joystickButtons),
      keyStateView(keyState) {
  if (FAILED(DirectInputCreateEx(instance, DIRECTINPUT_VERSION, IID_IDirectInput7A,
                                 reinterpret_cast<LPVOID *>(&directInput), nullptr)))
    directInput = nullptr;
}

DInput::~DInput() { ReleaseAll(); }

bool DInput::CreateDevice(IDirectInputDevice7A **device, REFGUID guid, const DIDATAFORMAT *format, DWORD level) {
  if (!directInput || *device) return false;
  if (FAILED(
          directInput->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<LPVOID *>(device), nullptr))) {
    *device = nullptr;
    return false;
  }
  // From here on a failure leaves the device in its member: another Create call is refused until
  // the matching Release method has run.
  if (FAILED((*device)->SetDataFormat(format))) return false;
  if (FAILED((*device)->SetCooperativeLevel(window, level))) return false;
  return true;
}

bool DInput::CreateKeyboard(DWORD level) {
  if (!CreateDevice(&keyboard, GUID_SysKeyboard, &c_dfDIKeyboard, level)) return false;
  HRESULT hr;
  // The device holds no buffered events until it is given a buffer size, and ReadKey depends on
  // them. The size has to be set before the device is acquired.
  SetDword(keyboard, DIPROP_BUFFERSIZE, 32, &hr);
  return hr == DI_OK;
}

bool DInput::CreateMouse(DWORD level) {
  if (!CreateDevice(&mouse, GUID_SysMouse, &c_dfDIMouse, level)) return false;
  HRESULT hr;
  SetDword(mouse, DIPROP_BUFFERSIZE, 32, &hr);
  return hr == DI_OK;
}

bool DInput::CreateJoystick(DWORD level) {
  if (!CreateDevice(&joystick, GUID_Joystick, &c_dfDIJoystick, level)) return false;
  DIPROPRANGE range{};
  range.diph.dwSize = sizeof range;
  range.diph.dwHeaderSize = sizeof range.diph;
  range.diph.dwHow = DIPH_DEVICE;
  range.lMin = -1000;
  range.lMax = 1000;
  if (FAILED(joystick->SetProperty(DIPROP_RANGE, &range.diph))) return false;
  HRESULT hr;
  // Inside the dead zone an axis reports exactly 0, the value ReadJoystickCommands tests for to
  // see the stick at rest.
  SetDword(joystick, DIPROP_DEADZONE, 3000, &hr);
  if (FAILED(hr)) return false;
  SetDword(joystick, DIPROP_SATURATION, 2000, &hr);
  return SUCCEEDED(hr);
}

void DInput::FindJoysticks() {
  if (!directInput) return;
  FindContext context{this};
  directInput->EnumDevices(DIDEVTYPE_JOYSTICK, CountJoystick, &context, DIEDFL_ATTACHEDONLY);
}

bool DInput::CreateEffect() {
  if (!directInput || !joystick) return false;
  // A second effect replaces the first, which would otherwise be lost.
  if (effect) {
    effect->Release();
    effect = nullptr;
  }
  DWORD axes[2] = {DWORD(DIJOFS_X), DWORD(DIJOFS_Y)};
  LONG direction[2] = {0, 0};
  DICONSTANTFORCE force{DI_FFNOMINALMAX};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  // With object offsets, the axes are named by their place in the joystick data format, so
  // DIJOFS_X and DIJOFS_Y fit the c_dfDIJoystick set in CreateJoystick.
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  e.dwDuration = INFINITE;
  e.dwSamplePeriod = 0;
  e.dwGain = DI_FFNOMINALMAX;
  e.dwTriggerButton = DIEB_NOTRIGGER;
  e.dwTriggerRepeatInterval = 0;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.lpEnvelope = nullptr;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  e.dwStartDelay = 0;
  // When the device refuses the effect, the pointer stays null, and StartEffect and StopEffect
  // then return false.
  if (FAILED(joystick->CreateEffect(GUID_ConstantForce, &e, &effect, nullptr))) effect = nullptr;
  return true;
}

bool DInput::StartEffect() {
  if (!joystick || !effect) return false;
  effect->Start(1, 0);
  return true;
}

bool DInput::StopEffect() {
  if (!joystick || !effect) return false;
  effect->Stop();
  return true;
}

int DInput::ReadKey() {
  if (!keyboard) return 0;
  DIDEVICEOBJECTDATA events[32];
  DWORD count = 32;
  HRESULT hr = keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0);
  if (NeedsAcquire(hr)) {
    if (keyboard->Acquire() != DI_OK) return 0;
    // The failed call may have changed count, which carries the array's capacity in and the number
    // of events out.
    count = 32;
    hr = keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), events, &count, 0);
  }
  // A read that failed otherwise brought nothing back.
  if (FAILED(hr) || count == 0) return 0;
  // The high bit of dwData marks a press, and dwOfs is the key's DIK_ code.
  return (events[0].dwData & 0x80) ? int(events[0].dwOfs) : 0;
}

void DInput::DiscardKeys() {
  if (!keyboard) return;
  DWORD count = INFINITE;  // with no buffer: empty the device's buffer
  keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0);
}

void DInput::ReadKeyboard() {
  if (!keyboard) return;
  HRESULT hr = keyboard->GetDeviceState(sizeof keyState, keyState);
  if (NeedsAcquire(hr) && keyboard->Acquire() == DI_OK) keyboard->GetDeviceState(sizeof keyState, keyState);
}

void DInput::ReadMouse() {
  if (!mouse) return;
  std::memset(&mouseState, 0, sizeof mouseState);
  HRESULT hr = mouse->GetDeviceState(sizeof mouseState, &mouseState);
  if (NeedsAcquire(hr)) {
    if (mouse->Acquire() != DI_OK) return;
    mouse->GetDeviceState(sizeof mouseState, &mouseState);
  }
  // The mouse format reports motion since the previous read, so lX and lY are steps to add and not
  // positions.
  MoveCursor(mouseState.lX, mouseState.lY);
}

int DInput::ReadMouseButtons() {
  if (!mouse) return 0;
  Advance(MouseClicks, doubleClickFrames);
  HRESULT hr = mouse->GetDeviceState(sizeof mouseState, &mouseState);
  if (NeedsAcquire(hr)) {
    // Without the device no edges are worked out, and the held flags wait unchanged for the next
    // good read.
    if (mouse->Acquire() != DI_OK) return 0;
    mouse->GetDeviceState(sizeof mouseState, &mouseState);
  }
  MoveCursor(mouseState.lX, mouseState.lY);
  return Edges(MouseClicks, (mouseState.rgbButtons[0] & 0x80) != 0, (mouseState.rgbButtons[1] & 0x80) != 0,
               doubleClickFrames);
}

// Callers check joystick for null first. Poll comes before each state read because some joysticks
// deliver new data only when polled.
bool DInput::PollJoystick(DIJOYSTATE *state) {
  joystick->Poll();
  HRESULT hr = joystick->GetDeviceState(sizeof *state, state);
  if (NeedsAcquire(hr)) {
    if (joystick->Acquire() != DI_OK) return false;
    joystick->Poll();
    joystick->GetDeviceState(sizeof *state, state);
  }
  return true;
}

void DInput::ReadJoystick() {
  if (!joystick) return;
  DIJOYSTATE state;
  std::memset(&state, 0, sizeof state);
  std::memset(joystickButtons, 0, sizeof joystickButtons);
  joystickX = joystickY = 0;
  if (!PollJoystick(&state)) return;
  joystickX = state.lX;
  joystickY = state.lY;
  for (int b = 0; b < 32; ++b) joystickButtons[b] = state.rgbButtons[b];
}

int DInput::ReadJoystickCommands() {
  if (!joystick) return 0;
  Advance(JoystickClicks, doubleClickFrames);
  DIJOYSTATE state;
  std::memset(&state, 0, sizeof state);
  if (!PollJoystick(&state)) return 0;
  // A smaller divisor makes a held stick move the cursor faster. At full deflection, 1000 / 200
  // gives 5, which MoveCursor raises to 7; once the divisor has fallen to 60, 1000 / 60 gives 16,
  // raised to 24.
  MoveCursor(state.lX / JoystickDivisor, state.lY / JoystickDivisor);
  if (state.lX == 0 && state.lY == 0)
    JoystickDivisor = 200;
  else if (JoystickDivisor > 60)
    JoystickDivisor -= 5;
  return Edges(JoystickClicks, (state.rgbButtons[0] & 0x80) != 0, (state.rgbButtons[1] & 0x80) != 0, doubleClickFrames);
}

namespace {
// A move of more than one pixel goes half as far again, whichever way it
// goes (half the move, rounded toward zero), so the cursor does not drift
// to one side; then the bounds hold it. In 64 bits, so that no move wraps.
int Moved(int at, int d, int low, int high) {
  long long v = (long long)at + d;
  // A move of 5 becomes 5 + 2 = 7 and one of -5 becomes -7, while single steps stay exact for fine
  // aiming.
  if (d > 1 || d < -1) v += d / 2;
  if (v > high) v = high;
  if (v < low) v = low;
  return int(v);
}
}  // namespace

void DInput::MoveCursor(int dx, int dy) {
  cursorX = Moved(cursorX, dx, bounds[0], bounds[2]);
  cursorY = Moved(cursorY, dy, bounds[1], bounds[3]);
}

void DInput::SetCursorBounds(int left, int top, int right, int bottom) {
  bounds[0] = left;
  bounds[1] = top;
  bounds[2] = right;
  bounds[3] = bottom;
}

// Takes the position as given; the bounds apply again at the next MoveCursor.
void DInput::SetCursor(int x, int y) {
  cursorX = x;
  cursorY = y;
}

void DInput::ReleaseKeyboard() {
  if (keyboard) keyboard->Release();
  keyboard = nullptr;
}

void DInput::ReleaseMouse() {
  if (mouse) mouse->Release();
  mouse = nullptr;
  cursorX = cursorY = 0;
}

void DInput::ReleaseJoystick() {
  // The effect belongs to the joystick device, so it is stopped and released while that device
  // still exists.
  if (effect) {
    effect->Stop();
    effect->Release();
  }
  effect = nullptr;
  if (joystick) joystick->Release();
  joystick = nullptr;
}

// Devices exist only if directInput does, so the null test covers them and a second call releases
// nothing twice. Bounds and cursor return to their starting values either way.
void DInput::ReleaseAll() {
  if (directInput) {
    ReleaseKeyboard();
    ReleaseMouse();
    ReleaseJoystick();
    directInput->Release();
    directInput = nullptr;
  }
  SetCursorBounds(0, 0, 639, 479);
  cursorX = cursorY = 0;
}
