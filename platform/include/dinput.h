// DirectInput 7: the input object, keyboard, mouse and joystick devices with
// immediate and buffered data, device properties and force-feedback
// effects. The devices read the virtual machine's input (platform/input.h).
#pragma once

#include <cstddef>

#include "unknwn.h"
#include "windef.h"
#include "winerror.h"

// Declares the input side as COM interfaces, their identifiers and the records that cross them.
// The input object enumerates devices and creates one by its instance identifier. A device is
// given a data format, which fixes the offset of every key, button and axis, then a cooperative
// level, and is then acquired. After that it can be read as a whole state record or as a queue of
// buffered events that name their source by the same offsets. Force-feedback effects are created
// from a device and started on their own.
#define DIRECTINPUT_VERSION 0x0700

// Interfaces, devices, object types and effects. The identifiers only need
// to be distinct within the platform.
DEFINE_GUID(IID_IDirectInput7A, 0x5C0B2D10, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x01);
DEFINE_GUID(IID_IDirectInputDeviceA, 0x5C0B2D11, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x01);
DEFINE_GUID(IID_IDirectInputDevice2A, 0x5C0B2D12, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x01);
DEFINE_GUID(IID_IDirectInputDevice7A, 0x5C0B2D17, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x01);
DEFINE_GUID(IID_IDirectInputEffect, 0x5C0B2D20, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x01);

// The last byte separates the families: 1 for interfaces, 2 for system devices, 3 for joysticks, 4
// for object types, 5 for effects and 6 for properties. Within a family only Data1 differs, so a
// new identifier needs a Data1 value its family has not used.
DEFINE_GUID(GUID_SysKeyboard, 0x5C0B2E01, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x02);
DEFINE_GUID(GUID_SysMouse, 0x5C0B2E02, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x02);
// The first attached joystick. Joystick n of the machine (from 0) has the
// instance identifier GUID_Joystick with n + 1 added to Data1.
DEFINE_GUID(GUID_Joystick, 0x5C0B2F00, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x03);

DEFINE_GUID(GUID_XAxis, 0x5C0B3001, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_YAxis, 0x5C0B3002, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_ZAxis, 0x5C0B3003, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_RxAxis, 0x5C0B3004, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_RyAxis, 0x5C0B3005, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_RzAxis, 0x5C0B3006, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_Slider, 0x5C0B3007, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_Button, 0x5C0B3008, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_Key, 0x5C0B3009, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);
DEFINE_GUID(GUID_POV, 0x5C0B300A, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x04);

DEFINE_GUID(GUID_ConstantForce, 0x5C0B3101, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x05);

// Device properties, passed by identifier.
DEFINE_GUID(DIPROP_BUFFERSIZE, 0x5C0B3201, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x06);
// Full GUID values rather than small integers cast to pointers, so a property is recognised by
// comparing contents and not addresses.
DEFINE_GUID(DIPROP_AXISMODE, 0x5C0B3202, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x06);
DEFINE_GUID(DIPROP_RANGE, 0x5C0B3204, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x06);
DEFINE_GUID(DIPROP_DEADZONE, 0x5C0B3205, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x06);
DEFINE_GUID(DIPROP_SATURATION, 0x5C0B3206, 0x7A41, 0x4E1F, 0x9B, 0x30, 0x01, 0x4D, 0x49, 0x07, 0x00, 0x06);

// Results.
#define DI_OK S_OK
// These four names are all S_FALSE, a success code. SUCCEEDED is true for them, and which one is
// meant follows only from the call that returned it.
#define DI_NOTATTACHED S_FALSE
#define DI_BUFFEROVERFLOW S_FALSE
#define DI_PROPNOEFFECT S_FALSE
#define DI_NOEFFECT S_FALSE
#define DIERR_OLDDIRECTINPUTVERSION ((HRESULT)0x8007047Eu)
#define DIERR_BETADIRECTINPUTVERSION ((HRESULT)0x80070481u)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_GENERIC E_FAIL
#define DIERR_HANDLEEXISTS E_ACCESSDENIED
// The same value as DIERR_HANDLEEXISTS, so the two cannot be told apart or both be labels of one
// switch.
#define DIERR_OTHERAPPHASPRIO E_ACCESSDENIED
#define DIERR_DEVICENOTREG ((HRESULT)0x80040154u)
#define DIERR_NOTINITIALIZED ((HRESULT)0x80070015u)
#define DIERR_OBJECTNOTFOUND ((HRESULT)0x80070002u)
#define DIERR_ACQUIRED ((HRESULT)0x800700AAu)
#define DIERR_NOTACQUIRED ((HRESULT)0x8007000Cu)
// Access was held and then taken away; the device must be acquired again before it can be read.
#define DIERR_INPUTLOST ((HRESULT)0x8007001Eu)
#define DIERR_NOTBUFFERED ((HRESULT)0x80040207u)
#define DIERR_NOTEXCLUSIVEACQUIRED ((HRESULT)0x80040205u)
#define DIERR_UNPLUGGED ((HRESULT)0x80040209u)

// Cooperative levels.
#define DISCL_EXCLUSIVE 0x00000001u
#define DISCL_NONEXCLUSIVE 0x00000002u
#define DISCL_FOREGROUND 0x00000004u
#define DISCL_BACKGROUND 0x00000008u

// Device types and enumeration.
#define DIDEVTYPE_DEVICE 1
#define DIDEVTYPE_MOUSE 2
#define DIDEVTYPE_KEYBOARD 3
#define DIDEVTYPE_JOYSTICK 4
// The type sits in the low byte with a subtype above it, so 0x0104 yields 4, a joystick. Comparing
// the whole word would miss it.
#define GET_DIDEVICE_TYPE(dwDevType) LOBYTE(dwDevType)
#define DIEDFL_ALLDEVICES 0x00000000u
#define DIEDFL_ATTACHEDONLY 0x00000001u
#define DIEDFL_FORCEFEEDBACK 0x00000100u
#define DIENUM_STOP 0
#define DIENUM_CONTINUE 1

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  // The identifier to hand to CreateDeviceEx. For the machine's joystick 1, the second one, Data1
  // is 0x5C0B2F00 + 2 = 0x5C0B2F02.
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  CHAR tszInstanceName[MAX_PATH];
  CHAR tszProductName[MAX_PATH];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};
typedef DIDEVICEINSTANCEA *LPDIDEVICEINSTANCEA;
typedef const DIDEVICEINSTANCEA *LPCDIDEVICEINSTANCEA;
typedef BOOL(CALLBACK *LPDIENUMDEVICESCALLBACKA)(LPCDIDEVICEINSTANCEA instance, LPVOID context);

// Data formats: where each object of the device lands in the state record.
#define DIDFT_RELAXIS 0x00000001u
#define DIDFT_ABSAXIS 0x00000002u
// The union of the relative and absolute bits, as DIDFT_BUTTON is of its two kinds. Test for a
// non-zero AND, since a single axis has only one of the bits.
#define DIDFT_AXIS 0x00000003u
#define DIDFT_PSHBUTTON 0x00000004u
#define DIDFT_TGLBUTTON 0x00000008u
#define DIDFT_BUTTON 0x0000000Cu
#define DIDFT_POV 0x00000010u
#define DIDFT_ANYINSTANCE 0x00FFFF00u
#define DIDFT_INSTANCEMASK DIDFT_ANYINSTANCE
// The instance number goes into bits 8 to 23, above the type bits: button 3 is 0x300 |
// DIDFT_PSHBUTTON = 0x304.
#define DIDFT_MAKEINSTANCE(n) ((DWORD)((WORD)(n)) << 8)
// Undoes the shift and drops the top byte, so DIDFT_OPTIONAL does not disturb the number:
// 0x80000304 still gives 3.
#define DIDFT_GETINSTANCE(n) LOWORD((n) >> 8)
#define DIDFT_GETTYPE(n) LOBYTE(n)
// Lets a format name an object the device may lack; without it, a missing object makes the whole
// format fail to match.
#define DIDFT_OPTIONAL 0x80000000u
#define DIDF_ABSAXIS 0x00000001u
#define DIDF_RELAXIS 0x00000002u

struct DIOBJECTDATAFORMAT {
  const GUID *pguid;  // null: any object of the type
  DWORD dwOfs;
  DWORD dwType;
  DWORD dwFlags;
};
typedef DIOBJECTDATAFORMAT *LPDIOBJECTDATAFORMAT;
typedef const DIOBJECTDATAFORMAT *LPCDIOBJECTDATAFORMAT;

// dwObjSize is the size of one DIOBJECTDATAFORMAT, which grows with the pointer in it, while
// dwDataSize is the size of the state record the caller reads into. rgodf points at dwNumObjs
// entries.
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  LPCDIOBJECTDATAFORMAT rgodf;
};
typedef DIDATAFORMAT *LPDIDATAFORMAT;
typedef const DIDATAFORMAT *LPCDIDATAFORMAT;

// The library's predefined formats.
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 bytes, one per scan code
extern const DIDATAFORMAT c_dfDIMouse;     // DIMOUSESTATE
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE

struct DIMOUSESTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  // A pressed button has its high bit set, so test with & 0x80. The four bytes fill offsets 12 to
  // 15 and bring the record to 16.
  BYTE rgbButtons[4];
};
static_assert(sizeof(DIMOUSESTATE) == 16, "DIMOUSESTATE layout");
// The same offsets arrive in dwOfs of buffered events when the device uses c_dfDIMouse, so one set
// of constants serves both ways of reading.
#define DIMOFS_X offsetof(DIMOUSESTATE, lX)
#define DIMOFS_Y offsetof(DIMOUSESTATE, lY)
#define DIMOFS_Z offsetof(DIMOUSESTATE, lZ)
#define DIMOFS_BUTTON0 (offsetof(DIMOUSESTATE, rgbButtons) + 0)
#define DIMOFS_BUTTON1 (offsetof(DIMOUSESTATE, rgbButtons) + 1)
#define DIMOFS_BUTTON2 (offsetof(DIMOUSESTATE, rgbButtons) + 2)
#define DIMOFS_BUTTON3 (offsetof(DIMOUSESTATE, rgbButtons) + 3)

struct DIJOYSTATE {
  LONG lX;
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  // Direction in hundredths of a degree clockwise from north, so 9000 is right; a centred hat
  // reads as 0xFFFFFFFF and must be checked before any arithmetic.
  DWORD rgdwPOV[4];
  BYTE rgbButtons[32];
};
static_assert(sizeof(DIJOYSTATE) == 80, "DIJOYSTATE layout");
#define DIJOFS_X offsetof(DIJOYSTATE, lX)
#define DIJOFS_Y offsetof(DIJOYSTATE, lY)
#define DIJOFS_Z offsetof(DIJOYSTATE, lZ)
#define DIJOFS_RX offsetof(DIJOYSTATE, lRx)
#define DIJOFS_RY offsetof(DIJOYSTATE, lRy)
#define DIJOFS_RZ offsetof(DIJOYSTATE, lRz)
// The array macros scale by element size: slider 1 is 24 + 4 = 28, hat 2 is 32 + 8 = 40, and
// button 5 is 48 + 5 = 53.
#define DIJOFS_SLIDER(n) (offsetof(DIJOYSTATE, rglSlider) + (n) * sizeof(LONG))
#define DIJOFS_POV(n) (offsetof(DIJOYSTATE, rgdwPOV) + (n) * sizeof(DWORD))
#define DIJOFS_BUTTON(n) (offsetof(DIJOYSTATE, rgbButtons) + (n))

// One buffered event: the object's offset in the data format, its new
// value (buttons: 0x80 down, 0 up; relative axes: the motion), when, and a
// sequence number shared by all devices.
struct DIDEVICEOBJECTDATA {
  DWORD dwOfs;
  // Unsigned, although motion has a sign: a move of -3 arrives as 0xFFFFFFFD and must be cast to
  // LONG before it is added up.
  DWORD dwData;
  DWORD dwTimeStamp;
  DWORD dwSequence;
};
typedef DIDEVICEOBJECTDATA *LPDIDEVICEOBJECTDATA;
static_assert(sizeof(DIDEVICEOBJECTDATA) == 16, "DIDEVICEOBJECTDATA layout");
// Reads the events but leaves them queued, so the next read returns them again.
#define DIGDD_PEEK 0x00000001u

// Properties.
#define DIPH_DEVICE 0
// dwHow tells how to read dwObj: zero for the whole device, an offset in the data format, or a
// type and instance pair as built by DIDFT_MAKEINSTANCE.
#define DIPH_BYOFFSET 1
#define DIPH_BYID 2
struct DIPROPHEADER {
  DWORD dwSize;
  // Always the 16 bytes of this header, while dwSize covers the complete record: 20 for
  // DIPROPDWORD and 24 for DIPROPRANGE. Callers pass the address of diph, and dwSize shows how
  // much follows it.
  DWORD dwHeaderSize;
  DWORD dwObj;
  DWORD dwHow;
};
typedef DIPROPHEADER *LPDIPROPHEADER;
typedef const DIPROPHEADER *LPCDIPROPHEADER;
struct DIPROPDWORD {
  DIPROPHEADER diph;
  DWORD dwData;
};
struct DIPROPRANGE {
  DIPROPHEADER diph;
  LONG lMin;
  LONG lMax;
};
#define DIPROPAXISMODE_ABS 0
#define DIPROPAXISMODE_REL 1
#define DIPROPRANGE_NOMIN ((LONG)0x80000000)
#define DIPROPRANGE_NOMAX ((LONG)0x7FFFFFFF)

// Effects.
#ifndef INFINITE
#define INFINITE 0xFFFFFFFFu
#endif
#define DI_FFNOMINALMAX 10000
// Effect times are in microseconds, so half a second is DI_SECONDS / 2 = 500000.
#define DI_SECONDS 1000000
#define DIEFF_OBJECTIDS 0x00000001u
#define DIEFF_OBJECTOFFSETS 0x00000002u
#define DIEFF_CARTESIAN 0x00000010u
#define DIEFF_POLAR 0x00000020u
#define DIEFF_SPHERICAL 0x00000040u
#define DIEB_NOTRIGGER 0xFFFFFFFFu
#define DIES_SOLO 0x00000001u
#define DIES_NODOWNLOAD 0x80000000u

struct DIENVELOPE {
  DWORD dwSize;
  DWORD dwAttackLevel;
  DWORD dwAttackTime;
  DWORD dwFadeLevel;
  DWORD dwFadeTime;
};
typedef DIENVELOPE *LPDIENVELOPE;

struct DICONSTANTFORCE {
  // Signed, from -DI_FFNOMINALMAX to DI_FFNOMINALMAX; a negative value pushes against the effect's
  // direction.
  LONG lMagnitude;
};

struct DIEFFECT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwDuration;
  DWORD dwSamplePeriod;
  DWORD dwGain;
  DWORD dwTriggerButton;
  DWORD dwTriggerRepeatInterval;
  DWORD cAxes;
  // This array and rglDirection each need cAxes entries. dwFlags says whether the axes are offsets
  // or object identifiers, and in which coordinates the direction is given.
  LPDWORD rgdwAxes;
  LPLONG rglDirection;
  LPDIENVELOPE lpEnvelope;
  // Byte size of the block behind the next pointer; for a constant force that is
  // sizeof(DICONSTANTFORCE), 4 bytes.
  DWORD cbTypeSpecificParams;
  LPVOID lpvTypeSpecificParams;
  DWORD dwStartDelay;
};
typedef DIEFFECT *LPDIEFFECT;
typedef const DIEFFECT *LPCDIEFFECT;

struct IDirectInputEffect : public IUnknown {
  STDMETHOD(GetEffectGuid)(LPGUID guid) PURE;
  STDMETHOD(Start)(DWORD iterations, DWORD flags) PURE;
  STDMETHOD(Stop)() PURE;
};
typedef IDirectInputEffect *LPDIRECTINPUTEFFECT;

struct IDirectInputDeviceA : public IUnknown {
  STDMETHOD(GetProperty)(REFGUID property, LPDIPROPHEADER header) PURE;
  STDMETHOD(SetProperty)(REFGUID property, LPCDIPROPHEADER header) PURE;
  STDMETHOD(Acquire)() PURE;
  STDMETHOD(Unacquire)() PURE;
  // The size must equal dwDataSize of the format set earlier, for instance 256 for the keyboard or
  // 80 for DIJOYSTATE.
  STDMETHOD(GetDeviceState)(DWORD size, LPVOID data) PURE;
  // On entry inOut holds the room in data, counted in records and not bytes; on return, the number
  // of events delivered. Buffering must first be turned on through DIPROP_BUFFERSIZE.
  STDMETHOD(GetDeviceData)(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) PURE;
  STDMETHOD(SetDataFormat)(LPCDIDATAFORMAT format) PURE;
  STDMETHOD(SetCooperativeLevel)(HWND window, DWORD flags) PURE;
  STDMETHOD(GetDeviceInfo)(LPDIDEVICEINSTANCEA instance) PURE;
};
struct IDirectInputDevice2A : public IDirectInputDeviceA {
  STDMETHOD(CreateEffect)(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT *out, LPUNKNOWN outer) PURE;
  STDMETHOD(Poll)() PURE;
};
// Adds no methods, yet it is a separate type with its own identifier, so a Device2A pointer does
// not convert to it implicitly.
struct IDirectInputDevice7A : public IDirectInputDevice2A {};
typedef IDirectInputDeviceA *LPDIRECTINPUTDEVICEA;
typedef IDirectInputDevice2A *LPDIRECTINPUTDEVICE2A;
typedef IDirectInputDevice7A *LPDIRECTINPUTDEVICE7A;
typedef IDirectInputDevice7A IDirectInputDevice7;
typedef LPDIRECTINPUTDEVICE7A LPDIRECTINPUTDEVICE7;

struct IDirectInput7A : public IUnknown {
  STDMETHOD(EnumDevices)(DWORD deviceType, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) PURE;
  STDMETHOD(GetDeviceStatus)(REFGUID instance) PURE;
  STDMETHOD(CreateDeviceEx)(REFGUID instance, REFIID iid, LPVOID *out, LPUNKNOWN outer) PURE;
};
typedef IDirectInput7A *LPDIRECTINPUT7A;
typedef IDirectInput7A IDirectInput7;
typedef LPDIRECTINPUT7A LPDIRECTINPUT7;

HRESULT WINAPI DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, LPVOID *out, LPUNKNOWN outer);

// Keyboard scan codes.
#define DIK_ESCAPE 0x01
#define DIK_1 0x02
#define DIK_2 0x03
#define DIK_3 0x04
#define DIK_4 0x05
#define DIK_5 0x06
#define DIK_6 0x07
#define DIK_7 0x08
#define DIK_8 0x09
#define DIK_9 0x0A
// Zero follows nine as on the keyboard's top row, so digits 1 to 9 have the code digit + 1, but 0
// is 0x0B and needs its own case.
#define DIK_0 0x0B
#define DIK_MINUS 0x0C
#define DIK_EQUALS 0x0D
#define DIK_BACK 0x0E
#define DIK_TAB 0x0F
#define DIK_Q 0x10
#define DIK_W 0x11
#define DIK_E 0x12
#define DIK_R 0x13
#define DIK_T 0x14
#define DIK_Y 0x15
#define DIK_U 0x16
#define DIK_I 0x17
#define DIK_O 0x18
#define DIK_P 0x19
#define DIK_LBRACKET 0x1A
#define DIK_RBRACKET 0x1B
#define DIK_RETURN 0x1C
#define DIK_LCONTROL 0x1D
#define DIK_A 0x1E
#define DIK_S 0x1F
#define DIK_D 0x20
#define DIK_F 0x21
#define DIK_G 0x22
#define DIK_H 0x23
#define DIK_J 0x24
#define DIK_K 0x25
#define DIK_L 0x26
#define DIK_SEMICOLON 0x27
#define DIK_APOSTROPHE 0x28
#define DIK_GRAVE 0x29
#define DIK_LSHIFT 0x2A
#define DIK_BACKSLASH 0x2B
#define DIK_Z 0x2C
#define DIK_X 0x2D
#define DIK_C 0x2E
#define DIK_V 0x2F
#define DIK_B 0x30
#define DIK_N 0x31
#define DIK_M 0x32
#define DIK_COMMA 0x33
#define DIK_PERIOD 0x34
#define DIK_SLASH 0x35
#define DIK_RSHIFT 0x36
#define DIK_MULTIPLY 0x37
#define DIK_LMENU 0x38
#define DIK_SPACE 0x39
#define DIK_CAPITAL 0x3A
#define DIK_F1 0x3B
#define DIK_F2 0x3C
#define DIK_F3 0x3D
#define DIK_F4 0x3E
#define DIK_F5 0x3F
#define DIK_F6 0x40
#define DIK_F7 0x41
#define DIK_F8 0x42
#define DIK_F9 0x43
#define DIK_F10 0x44
#define DIK_NUMLOCK 0x45
#define DIK_SCROLL 0x46
// The keypad is numbered row by row from the top, with minus and plus closing the rows, so codes
// rise with the digit only inside a row of three.
#define DIK_NUMPAD7 0x47
#define DIK_NUMPAD8 0x48
#define DIK_NUMPAD9 0x49
#define DIK_SUBTRACT 0x4A
#define DIK_NUMPAD4 0x4B
#define DIK_NUMPAD5 0x4C
#define DIK_NUMPAD6 0x4D
#define DIK_ADD 0x4E
#define DIK_NUMPAD1 0x4F
#define DIK_NUMPAD2 0x50
#define DIK_NUMPAD3 0x51
#define DIK_NUMPAD0 0x52
#define DIK_DECIMAL 0x53
#define DIK_OEM_102 0x56
#define DIK_F11 0x57
#define DIK_F12 0x58
// Extended keys are the base scan code plus 0x80: Enter 0x1C becomes 0x9C here, and left Control
// 0x1D becomes right Control 0x9D. Each code still fits the 256-byte keyboard state as an index.
#define DIK_NUMPADENTER 0x9C
#define DIK_RCONTROL 0x9D
#define DIK_DIVIDE 0xB5
#define DIK_SYSRQ 0xB7
#define DIK_RMENU 0xB8
#define DIK_PAUSE 0xC5
#define DIK_HOME 0xC7
#define DIK_UP 0xC8
#define DIK_PRIOR 0xC9
#define DIK_LEFT 0xCB
#define DIK_RIGHT 0xCD
#define DIK_END 0xCF
#define DIK_DOWN 0xD0
#define DIK_NEXT 0xD1
#define DIK_INSERT 0xD2
#define DIK_DELETE 0xD3
#define DIK_LWIN 0xDB
#define DIK_RWIN 0xDC
#define DIK_APPS 0xDD
