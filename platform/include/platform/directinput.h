// Controls of the DirectInput stand-in for tests: fault injection, lost
// devices and live-object counts. The input itself comes from
// platform/input.h.
#pragma once

#include "../dinput.h"

namespace platform {

enum class DICall {
  DirectInputCreate,
  CreateDevice,
  SetDataFormat,
  SetCooperativeLevel,
  SetProperty,
  Acquire,
  GetDeviceState,
  GetDeviceData,
  CreateEffect,
};
// The call made after `skip` more calls of that kind fails with `result`.
void FailNextInputCall(DICall call, HRESULT result = DIERR_GENERIC, int skip = 0);
void ClearInputFaults();

// Every acquired device loses its acquisition, as when another program
// takes the device: its next read reports DIERR_INPUTLOST.
void LoseInputDevices();

struct DILiveObjects {
  int objects = 0;  // IDirectInput7A
  int devices = 0;
  int effects = 0;
  int total() const { return objects + devices + effects; }
};
DILiveObjects LiveDirectInputObjects();

// The instance identifier of joystick n.
GUID JoystickInstanceGuid(int index);

}  // namespace platform
