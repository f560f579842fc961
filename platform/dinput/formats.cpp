// The library's predefined data formats: the keyboard's 256 key bytes, the
// mouse's DIMOUSESTATE and the joystick's DIJOYSTATE. Built at compile
// time, so they are ready before any program code runs.
#include <dinput.h>

#include <array>

namespace {

// Entry k pairs key instance k with byte offset k, so the state of key 30 lands in byte 30 of the
// 256-byte buffer. Every entry is optional, so a keyboard that lacks some of the keys can still
// take the format.
constexpr std::array<DIOBJECTDATAFORMAT, 256> Keyboard() {
  std::array<DIOBJECTDATAFORMAT, 256> a{};
  for (int k = 0; k < 256; ++k)
    a[size_t(k)] = DIOBJECTDATAFORMAT{&GUID_Key, DWORD(k), DIDFT_BUTTON | DIDFT_MAKEINSTANCE(k) | DIDFT_OPTIONAL, 0};
  return a;
}

// The loops fill 6 axes + 2 sliders + 4 POVs + 32 buttons = 44 entries, with n running across
// them. Change the array size here and at kJoystick whenever a loop bound changes.
constexpr std::array<DIOBJECTDATAFORMAT, 44> Joystick() {
  std::array<DIOBJECTDATAFORMAT, 44> a{};
  const GUID *axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
  size_t n = 0;
  // The six axes are consecutive LONGs at the front of DIJOYSTATE, so i = 5 gives offset 20 for
  // the Rz axis.
  for (int i = 0; i < 6; ++i)
    a[n++] = DIOBJECTDATAFORMAT{axes[i], DWORD(i * sizeof(LONG)), DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  for (int s = 0; s < 2; ++s)
    a[n++] =
        DIOBJECTDATAFORMAT{&GUID_Slider, DWORD(DIJOFS_SLIDER(s)), DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  for (int p = 0; p < 4; ++p)
    a[n++] = DIOBJECTDATAFORMAT{&GUID_POV, DWORD(DIJOFS_POV(p)), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  // A null GUID places no demand on the object's type GUID; the button flag alone selects the
  // match.
  for (int b = 0; b < 32; ++b)
    a[n++] = DIOBJECTDATAFORMAT{nullptr, DWORD(DIJOFS_BUTTON(b)), DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0};
  return a;
}

constexpr std::array<DIOBJECTDATAFORMAT, 256> kKeyboard = Keyboard();
constexpr std::array<DIOBJECTDATAFORMAT, 44> kJoystick = Joystick();
// X, Y and the first two buttons are required; the wheel and the other two buttons are optional,
// so a plain two-button mouse still fits.
constexpr DIOBJECTDATAFORMAT kMouse[] = {
    {&GUID_XAxis, DIMOFS_X, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, DIMOFS_Y, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, DIMOFS_Z, DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON0, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON1, DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, DIMOFS_BUTTON2, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, DIMOFS_BUTTON3, DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};

}  // namespace

const DIDATAFORMAT c_dfDIKeyboard = {
    sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, DWORD(kKeyboard.size()), kKeyboard.data()};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT),
                                  sizeof(DIOBJECTDATAFORMAT),
                                  DIDF_RELAXIS,
                                  sizeof(DIMOUSESTATE),
                                  DWORD(sizeof kMouse / sizeof kMouse[0]),
                                  kMouse};
// Axes report absolute positions here, whereas the mouse format asks for movement.
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS,
                                     sizeof(DIJOYSTATE),   DWORD(kJoystick.size()),    kJoystick.data()};
