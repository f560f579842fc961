// DirectInput over the virtual machine's input: the predefined formats,
// immediate and buffered data, properties, acquisition and its loss, joystick
// axes and effects, and the driven clock the devices stamp events with.
#include <dinput.h>
#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/directinput.h>
#include <platform/input.h>
#include <platform/window.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Drives DirectInput through a headless window system: tests inject keys, mouse motion and
// joystick states, then compare what the DirectInput calls return. The fixture resets windows and
// input, creates the DirectInput object and a window, and hands out devices that are configured
// but not acquired, because an acquired device refuses new settings. Devices collected in made_
// are released at teardown before the object count is checked. The comma expression here sets the
// backend during static initialization, ahead of the fixture's first window, and yields 0. The
// clock test at the end runs without the fixture.
const int kHeadless = (setenv("OV_SCREEN_BACKEND", "headless", 1), 0);

class DirectInputTest : public ::testing::Test {
 protected:
  // The resets come before the window and the DirectInput object are made, so input, windows or
  // queued failures from an earlier test cannot reach this one. If creation fails, gtest skips the
  // test body but still runs TearDown, which is why di_ is checked for null there.
  void SetUp() override {
    (void)kHeadless;
    platform::ResetWindowManager();
    platform::ResetInput();
    platform::ClearInputFaults();
    window_ = platform::CreateDesktopWindowAt(0, 0, 100, 100);
    ASSERT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput7A, reinterpret_cast<LPVOID *>(&di_),
                                  nullptr),
              DI_OK);
  }
  // Devices go first, then the DirectInput object, and the live count is taken after both, so a
  // nonzero total means a test kept a reference of its own. The real clock is restored here
  // because a test may have left it driven.
  void TearDown() override {
    for (IUnknown *o : made_) o->Release();
    if (di_) di_->Release();
    platform::ClearInputFaults();
    EXPECT_EQ(platform::LiveDirectInputObjects().total(), 0) << "DirectInput objects left alive";
    platform::ResetWindowManager();
    platform::ResetInput();
    platform::UseRealClock();
  }

  // Returns a configured device that the test still has to acquire. The fixture owns the reference
  // through made_, so the caller must not release it. With buffer left at 0 no buffer size is set,
  // and GetDeviceData then answers DIERR_NOTBUFFERED. The default level works in the background,
  // so these tests need not care which window is in front.
  IDirectInputDevice7A *Device(REFGUID guid, const DIDATAFORMAT *format, DWORD buffer = 0,
                               DWORD level = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND) {
    IDirectInputDevice7A *d = nullptr;
    EXPECT_EQ(di_->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<LPVOID *>(&d), nullptr), DI_OK);
    if (!d) return nullptr;
    made_.push_back(d);
    EXPECT_EQ(d->SetDataFormat(format), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(window_, level), DI_OK);
    if (buffer) {
      DIPROPDWORD p{};
      p.diph.dwSize = sizeof p;
      p.diph.dwHeaderSize = sizeof p.diph;
      // DIPH_DEVICE addresses the device as a whole and requires dwObj to be zero, which the
      // braces above provide. The buffer size in dwData counts events, not bytes.
      p.diph.dwHow = DIPH_DEVICE;
      p.dwData = buffer;
      EXPECT_EQ(d->SetProperty(DIPROP_BUFFERSIZE, &p.diph), DI_OK);
    }
    return d;
  }

  // Takes up to room events out of the device's buffer. The count goes in as capacity and comes
  // back as the number read. DI_BUFFEROVERFLOW is a success code, so events read along with it are
  // kept; a failure gives an empty vector, and a test that must tell failure from silence has to
  // pass result.
  std::vector<DIDEVICEOBJECTDATA> Events(IDirectInputDevice7A *d, DWORD room = 64, HRESULT *result = nullptr) {
    std::vector<DIDEVICEOBJECTDATA> out(room);
    DWORD n = room;
    HRESULT hr = d->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), out.data(), &n, 0);
    if (result) *result = hr;
    out.resize(SUCCEEDED(hr) ? n : 0);
    return out;
  }

  IDirectInput7A *di_ = nullptr;
  HWND window_ = nullptr;
  // Holds one reference per entry, dropped in TearDown. An object that a test releases itself must
  // not be added, or it would be released twice.
  std::vector<IUnknown *> made_;
};

TEST_F(DirectInputTest, KeyboardBuffersPressesAndReleasesFromItsAcquisition) {
  // A step of 0 keeps readings from moving the clock, so time stamps are exact: 5000 for the first
  // press and 5007 after the advance by 7.
  platform::DriveClock(5000, 0);
  IDirectInputDevice7A *kb = Device(GUID_SysKeyboard, &c_dfDIKeyboard, 4);
  platform::InjectKeyTap(DIK_Q);  // before the acquisition: not seen
  DWORD n = 1;
  DIDEVICEOBJECTDATA one;
  EXPECT_EQ(kb->GetDeviceData(sizeof one, &one, &n, 0), DIERR_NOTACQUIRED);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  // S_FALSE is still a success code: acquiring again changes nothing and is no error.
  EXPECT_EQ(kb->Acquire(), S_FALSE);
  platform::InjectKey(DIK_ESCAPE, true);
  platform::AdvanceClock(7);
  platform::InjectKey(DIK_2, true);
  platform::InjectKey(DIK_ESCAPE, false);
  BYTE keys[256];
  // Reading the immediate state leaves the buffered events in place; the three read below were all
  // queued before this call.
  ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_2], 0x80);
  EXPECT_EQ(keys[DIK_ESCAPE], 0);
  EXPECT_EQ(keys[DIK_Q], 0);
  std::vector<DIDEVICEOBJECTDATA> e = Events(kb);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].dwOfs, DWORD(DIK_ESCAPE));
  EXPECT_EQ(e[0].dwData, 0x80u);
  EXPECT_EQ(e[0].dwTimeStamp, 5000u);
  EXPECT_EQ(e[1].dwOfs, DWORD(DIK_2));
  EXPECT_EQ(e[1].dwTimeStamp, 5007u);
  EXPECT_EQ(e[2].dwData, 0u);
  // The sequence number gives the order of arrival. Time stamps alone could not, since the second
  // and third events here share the same clock reading.
  EXPECT_LT(e[0].dwSequence, e[1].dwSequence);
  EXPECT_TRUE(Events(kb).empty()) << "a read takes the events";
}

TEST_F(DirectInputTest, FullBufferKeepsTheOldestAndSaysSo) {
  IDirectInputDevice7A *kb = Device(GUID_SysKeyboard, &c_dfDIKeyboard, 2);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  // Three presses meet a buffer of two, so A and S are kept and D is dropped.
  for (int k : {DIK_A, DIK_S, DIK_D}) platform::InjectKey(k, true);
  DWORD n = INFINITE;
  DIDEVICEOBJECTDATA peek[4];
  n = 4;
  // A peek copies events without removing them and does not use up the overflow report, so the
  // read that follows still finds A first and still gets DI_BUFFEROVERFLOW.
  EXPECT_EQ(kb->GetDeviceData(sizeof peek[0], peek, &n, DIGDD_PEEK), DI_BUFFEROVERFLOW);
  EXPECT_EQ(n, 2u);
  HRESULT hr;
  std::vector<DIDEVICEOBJECTDATA> e = Events(kb, 1, &hr);
  EXPECT_EQ(hr, DI_BUFFEROVERFLOW);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].dwOfs, DWORD(DIK_A));
  e = Events(kb, 8, &hr);
  EXPECT_EQ(hr, DI_OK) << "the overflow was reported once";
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].dwOfs, DWORD(DIK_S));
  // Unbuffered devices have no data to give.
  IDirectInputDevice7A *plain = Device(GUID_SysKeyboard, &c_dfDIKeyboard);
  // Acquired first, so that the error below comes from the missing buffer and not from a missing
  // acquisition.
  plain->Acquire();
  Events(plain, 4, &hr);
  EXPECT_EQ(hr, DIERR_NOTBUFFERED);
}

TEST_F(DirectInputTest, MouseReportsMotionSinceTheLastReadAndButtonEvents) {
  IDirectInputDevice7A *mouse = Device(GUID_SysMouse, &c_dfDIMouse, 16);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  // The state adds the motions up, 10 + 5 = 15 for X, while the buffer keeps them apart as 10 and
  // 5. The zero Y of the second motion makes no event.
  platform::InjectMouseMotion(10, -4);
  platform::InjectMouseMotion(5, 0);
  platform::InjectMouseButton(1, true);
  platform::InjectMouseWheel(-120);
  DIMOUSESTATE s;
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 15);
  EXPECT_EQ(s.lY, -4);
  EXPECT_EQ(s.lZ, -120);
  EXPECT_EQ(s.rgbButtons[0], 0);
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  ASSERT_EQ(mouse->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 0) << "relative axes start again from each read";
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  std::vector<DIDEVICEOBJECTDATA> e = Events(mouse);
  std::vector<std::pair<DWORD, LONG>> got;
  // dwData is unsigned, so the cast is what turns a motion such as -4 back into a negative number.
  for (auto &d : e) got.push_back({d.dwOfs, LONG(d.dwData)});
  std::vector<std::pair<DWORD, LONG>> want = {
      {DIMOFS_X, 10}, {DIMOFS_Y, -4}, {DIMOFS_X, 5}, {DIMOFS_BUTTON1, 0x80}, {DIMOFS_Z, -120}};
  EXPECT_EQ(got, want);
  // The format fixes the size at sizeof(DIMOUSESTATE), 16 bytes, and a smaller buffer is refused
  // rather than partly filled.
  EXPECT_EQ(mouse->GetDeviceState(12, &s), DIERR_INVALIDPARAM) << "the size of the format";
}

TEST_F(DirectInputTest, LostDevicesReportItOnceAndComeBackByAcquire) {
  IDirectInputDevice7A *kb = Device(GUID_SysKeyboard, &c_dfDIKeyboard, 8);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  platform::InjectKey(DIK_W, true);
  platform::LoseInputDevices();
  platform::InjectKey(DIK_E, true);  // while lost: not buffered
  BYTE keys[256];
  // The loss also ends the acquisition. The first call reports it, and from then on the device
  // answers like one that is simply not acquired, until Acquire is called.
  EXPECT_EQ(kb->GetDeviceState(sizeof keys, keys), DIERR_INPUTLOST);
  EXPECT_EQ(kb->GetDeviceState(sizeof keys, keys), DIERR_NOTACQUIRED);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  // W was buffered before the loss and E went down during it; neither press shows up after the new
  // acquisition.
  EXPECT_TRUE(Events(kb).empty()) << "a new acquisition starts with an empty buffer";
  ASSERT_EQ(kb->GetDeviceState(sizeof keys, keys), DI_OK);
  EXPECT_EQ(keys[DIK_E], 0x80) << "the state is the keyboard's now";
  // Settings that need an unacquired device.
  EXPECT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
  EXPECT_EQ(kb->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DIERR_ACQUIRED);
  EXPECT_EQ(kb->Unacquire(), DI_OK);
  EXPECT_EQ(kb->Unacquire(), DI_NOEFFECT);
  // The device is unacquired and would otherwise be acquired normally, so the error can come only
  // from the queued failure.
  platform::FailNextInputCall(platform::DICall::Acquire, DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
}

TEST_F(DirectInputTest, ForegroundDevicesNeedTheirWindowInFront) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "Front";
  RegisterClassA(&wc);
  HWND a = CreateWindowExA(0, "Front", "a", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  // The window created last comes to the front, so b covers the foreground role and a starts out
  // behind it.
  HWND b = CreateWindowExA(0, "Front", "b", WS_POPUP | WS_VISIBLE, 60, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(GetForegroundWindow(), b);
  // Made by hand because Device() would tie the cooperative level to window_, while this test
  // needs it tied to a.
  IDirectInputDevice7A *kb = nullptr;
  di_->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A, reinterpret_cast<LPVOID *>(&kb), nullptr);
  made_.push_back(kb);
  kb->SetDataFormat(&c_dfDIKeyboard);
  ASSERT_EQ(kb->SetCooperativeLevel(a, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
  // Moving the focus also brings the window to the front, which is the condition that the Acquire
  // below depends on.
  SetFocus(a);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  SetFocus(b);
  BYTE keys[256];
  EXPECT_EQ(kb->GetDeviceState(sizeof keys, keys), DIERR_INPUTLOST) << "lost when its window went behind";
  // The loss just reported left the device unacquired, so these calls reach the checks of their
  // own arguments instead of stopping at DIERR_ACQUIRED.
  EXPECT_EQ(kb->SetCooperativeLevel(a, DISCL_EXCLUSIVE | DISCL_BACKGROUND), DIERR_UNSUPPORTED);
  EXPECT_EQ(kb->SetCooperativeLevel(a, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DIERR_INVALIDPARAM);
  EXPECT_EQ(kb->SetCooperativeLevel(reinterpret_cast<HWND>(uintptr_t(0xBAD0)), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
            E_HANDLE);
}

TEST_F(DirectInputTest, DataFormatsAreChecked) {
  IDirectInputDevice7A *mouse = nullptr;
  di_->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice7A, reinterpret_cast<LPVOID *>(&mouse), nullptr);
  made_.push_back(mouse);
  EXPECT_EQ(mouse->Acquire(), DIERR_INVALIDPARAM) << "no format yet";
  // The second entry asks for a hat, which a mouse lacks. It stays out of play until dwNumObjs is
  // raised from 1 to 2.
  DIOBJECTDATAFORMAT objects[2] = {{&GUID_XAxis, 0, DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
                                   {&GUID_POV, 4, DIDFT_POV | DIDFT_ANYINSTANCE, 0}};
  DIDATAFORMAT f{sizeof f, sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 8, 1, objects};
  EXPECT_EQ(mouse->SetDataFormat(&f), DI_OK);
  f.dwNumObjs = 2;
  EXPECT_EQ(mouse->SetDataFormat(&f), DIERR_INVALIDPARAM) << "a mouse has no hat";
  // An optional object that the device lacks is passed over, so the same two entries are now
  // accepted.
  objects[1].dwType |= DIDFT_OPTIONAL;
  EXPECT_EQ(mouse->SetDataFormat(&f), DI_OK);
  // An axis takes four bytes, so one at offset 6 would end at 10, beyond the data size of 8.
  objects[0].dwOfs = 6;
  EXPECT_EQ(mouse->SetDataFormat(&f), DIERR_INVALIDPARAM) << "past the end of the data";
  // Offset 2 in 12 bytes of data fits, ending at 6, so the alignment to four bytes is what remains
  // to be refused.
  objects[0].dwOfs = 2;
  f.dwDataSize = 12;
  EXPECT_EQ(mouse->SetDataFormat(&f), DIERR_INVALIDPARAM) << "an axis on an odd offset";
  f.dwSize = 8;
  EXPECT_EQ(mouse->SetDataFormat(&f), DIERR_INVALIDPARAM);
  EXPECT_EQ(mouse->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
  EXPECT_EQ(c_dfDIKeyboard.dwNumObjs, 256u);
  EXPECT_EQ(c_dfDIMouse.dwDataSize, sizeof(DIMOUSESTATE));
  EXPECT_EQ(c_dfDIJoystick.dwDataSize, sizeof(DIJOYSTATE));
}

TEST_F(DirectInputTest, JoystickAxesThroughRangeDeadZoneAndSaturation) {
  int stick = platform::AttachJoystick("Pad", true);
  IDirectInputDevice7A *joy = Device(GUID_Joystick, &c_dfDIJoystick, 8);
  ASSERT_NE(joy, nullptr);
  auto setDword = [&](REFGUID prop, DWORD v) {
    DIPROPDWORD p{};
    p.diph.dwSize = sizeof p;
    p.diph.dwHeaderSize = sizeof p.diph;
    p.diph.dwHow = DIPH_DEVICE;
    p.dwData = v;
    return joy->SetProperty(prop, &p.diph);
  };
  DIPROPRANGE range{};
  range.diph.dwSize = sizeof range;
  range.diph.dwHeaderSize = sizeof range.diph;
  range.diph.dwHow = DIPH_DEVICE;
  range.lMin = -1000;
  range.lMax = 1000;
  ASSERT_EQ(joy->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  ASSERT_EQ(setDword(DIPROP_DEADZONE, 2000), DI_OK);
  ASSERT_EQ(setDword(DIPROP_SATURATION, 8000), DI_OK);
  // Dead zone and saturation are given in hundredths of a percent, so 10000 is the upper limit.
  // The refused value leaves the earlier 8000 in force, as the cases below rely on it.
  EXPECT_EQ(setDword(DIPROP_SATURATION, 10001), DIERR_INVALIDPARAM);
  range.lMin = 5;
  range.lMax = 5;
  // A range whose ends are equal is refused, and the device goes on using -1000 to 1000.
  EXPECT_EQ(joy->SetProperty(DIPROP_RANGE, &range.diph), DIERR_INVALIDPARAM);
  ASSERT_EQ(joy->Acquire(), DI_OK);
  // Raw values are measured against 32768. For 16384 that is 50 %, and (50 - 20) / (80 - 20) gives
  // one half of the way to the end of the range, so 500. 6553 is just under 20 % and reads as the
  // centre.
  struct Case {
    LONG raw;
    LONG want;
  } cases[] = {
      {0, 0},        {6553, 0},                        // inside the dead zone (20 %)
      {16384, 500},  {-16384, -500},                   // half way between the dead zone and saturation
      {26214, 1000}, {32767, 1000},  {-32768, -1000},  // saturated from 80 %
  };
  for (const Case &c : cases) {
    platform::JoystickState s;
    s.axes[0] = c.raw;
    // Y gets the mirrored value, so each state checks both directions from the centre.
    s.axes[1] = -c.raw;
    s.buttons[3] = 1;
    s.pov = 9000;
    platform::SetJoystickState(stick, s);
    DIJOYSTATE js;
    ASSERT_EQ(joy->Poll(), DI_NOEFFECT);
    ASSERT_EQ(joy->GetDeviceState(sizeof js, &js), DI_OK);
    // The tolerance covers rounding at the edges: 26214 is slightly less than 80 % of 32768, so a
    // truncated result would be 999.
    EXPECT_NEAR(js.lX, c.want, 1) << c.raw;
    EXPECT_NEAR(js.lY, -c.want, 1) << c.raw;
    EXPECT_EQ(js.rgbButtons[3], 0x80);
    EXPECT_EQ(js.rgdwPOV[0], 9000u);
  }
  std::vector<DIDEVICEOBJECTDATA> e = Events(joy);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e.back().dwOfs, DWORD(DIJOFS_Y)) << "events name the format's offsets";
  // For an acquired device, unplugging looks like any other loss at first, but Acquire cannot
  // bring it back and says DIERR_UNPLUGGED instead.
  platform::DetachJoystick(stick);
  DIJOYSTATE js;
  EXPECT_EQ(joy->GetDeviceState(sizeof js, &js), DIERR_INPUTLOST);
  EXPECT_EQ(joy->Acquire(), DIERR_UNPLUGGED);
}

TEST_F(DirectInputTest, JoysticksAreEnumeratedAndMadeByInstance) {
  IDirectInputDevice7A *none = nullptr;
  EXPECT_EQ(di_->CreateDeviceEx(GUID_Joystick, IID_IDirectInputDevice7A, reinterpret_cast<LPVOID *>(&none), nullptr),
            DIERR_DEVICENOTREG);
  int a = platform::AttachJoystick("First", false);
  int b = platform::AttachJoystick("Second", true);
  platform::DetachJoystick(a);
  std::vector<std::string> names;
  // The lambda captures nothing, so it converts to the plain callback pointer; the list travels
  // through the context argument.
  auto collect = [](LPCDIDEVICEINSTANCEA i, LPVOID ctx) -> BOOL {
    static_cast<std::vector<std::string> *>(ctx)->push_back(i->tszInstanceName);
    return DIENUM_CONTINUE;
  };
  ASSERT_EQ(di_->EnumDevices(DIDEVTYPE_JOYSTICK, collect, &names, DIEDFL_ATTACHEDONLY), DI_OK);
  EXPECT_EQ(names, std::vector<std::string>{"Second"});
  names.clear();
  // Type 0 asks for devices of all types, and the comparison also fixes the order: the system
  // devices, then the joystick.
  di_->EnumDevices(0, collect, &names, DIEDFL_ATTACHEDONLY);
  EXPECT_EQ(names, (std::vector<std::string>{"Keyboard", "Mouse", "Second"}));
  IDirectInputDevice2A *probe = nullptr;
  ASSERT_EQ(di_->CreateDeviceEx(platform::JoystickInstanceGuid(b), IID_IDirectInputDevice2A,
                                reinterpret_cast<LPVOID *>(&probe), nullptr),
            DI_OK);
  // Released here and kept out of made_, since only the success of the creation matters.
  probe->Release();
  EXPECT_EQ(di_->CreateDeviceEx(platform::JoystickInstanceGuid(a), IID_IDirectInputDevice2A,
                                reinterpret_cast<LPVOID *>(&probe), nullptr),
            DIERR_DEVICENOTREG)
      << "unplugged";
  EXPECT_EQ(di_->CreateDeviceEx(GUID_SysMouse, IID_IDirectInput7A, reinterpret_cast<LPVOID *>(&probe), nullptr),
            DIERR_NOINTERFACE);
}

TEST_F(DirectInputTest, ConstantForceEffectDrivesTheMotors) {
  // The second argument decides on force support: CreateEffect is refused on the first stick and
  // works on the second.
  int plain = platform::AttachJoystick("Plain", false);
  int rumble = platform::AttachJoystick("Rumble", true);
  DICONSTANTFORCE force{7000};
  DWORD axes[2] = {DWORD(DIJOFS_X), DWORD(DIJOFS_Y)};
  LONG dir[2] = {0, 0};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  // DIEFF_OBJECTOFFSETS names the axes by their offsets in the data format, so the format must be
  // set before the effect is created, which Device() has done.
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  e.dwDuration = INFINITE;
  // Gain runs to 10000, so 5000 halves the force: 7000 * 5000 / 10000 = 3500.
  e.dwGain = 5000;
  e.dwTriggerButton = DIEB_NOTRIGGER;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = dir;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  IDirectInputDevice7A *first = Device(platform::JoystickInstanceGuid(plain), &c_dfDIJoystick);
  IDirectInputEffect *effect = nullptr;
  EXPECT_EQ(first->CreateEffect(GUID_ConstantForce, &e, &effect, nullptr), DIERR_UNSUPPORTED);
  IDirectInputDevice7A *joy = Device(platform::JoystickInstanceGuid(rumble), &c_dfDIJoystick);
  ASSERT_EQ(joy->CreateEffect(GUID_ConstantForce, &e, &effect, nullptr), DI_OK);
  // An effect can be created on an unacquired device, but starting it needs the acquisition.
  EXPECT_EQ(effect->Start(1, 0), DIERR_NOTACQUIRED);
  joy->Acquire();
  ASSERT_EQ(effect->Start(1, 0), DI_OK);
  EXPECT_TRUE(platform::GetJoystickForce(rumble).playing);
  EXPECT_EQ(platform::GetJoystickForce(rumble).magnitude, 3500) << "magnitude times gain";
  effect->Stop();
  EXPECT_FALSE(platform::GetJoystickForce(rumble).playing);
  // Started again so that the release happens while the force is playing; otherwise the check
  // after it would pass without proving anything.
  effect->Start(1, 0);
  EXPECT_EQ(effect->Release(), 0u);
  EXPECT_FALSE(platform::GetJoystickForce(rumble).playing) << "released effects stop";
  e.dwSize = 40;
  EXPECT_EQ(joy->CreateEffect(GUID_ConstantForce, &e, &effect, nullptr), DIERR_INVALIDPARAM);
}

TEST_F(DirectInputTest, CreationIsChecked) {
  IDirectInput7A *other = nullptr;
  EXPECT_EQ(DirectInputCreateEx(nullptr, 0x0800, IID_IDirectInput7A, reinterpret_cast<LPVOID *>(&other), nullptr),
            DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInputDevice7A,
                                reinterpret_cast<LPVOID *>(&other), nullptr),
            DIERR_NOINTERFACE);
  // The arguments of the next call are valid, so its error comes from the queued failure.
  platform::FailNextInputCall(platform::DICall::DirectInputCreate, DIERR_OUTOFMEMORY);
  EXPECT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput7A, reinterpret_cast<LPVOID *>(&other),
                                nullptr),
            DIERR_OUTOFMEMORY);
  EXPECT_EQ(other, nullptr);
}

TEST(Clock, DrivenByTheTest) {
  // The second number is added after each reading: 1000, then 1002, which leaves the clock at
  // 1004. Advancing by 100 gives the 1104 that GetTickCount reads, so both functions share one
  // clock.
  platform::DriveClock(1000, 2);
  EXPECT_EQ(timeGetTime(), 1000u);
  EXPECT_EQ(timeGetTime(), 1002u) << "each reading steps the clock";
  platform::AdvanceClock(100);
  EXPECT_EQ(GetTickCount(), 1104u);
  platform::DriveClock(0xFFFFFFFFu, 1);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFFFu);
  EXPECT_EQ(timeGetTime(), 0u) << "wraps like the real one";
  platform::UseRealClock();
  EXPECT_FALSE(platform::ClockIsDriven());
  DWORD a = timeGetTime();
  // The unsigned difference stays correct even if the tick count wraps between the two readings.
  EXPECT_LE(DWORD(timeGetTime() - a), 1000u);
}

}  // namespace
