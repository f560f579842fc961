// The input object: the cursor's moves, the buffered key, the keyboard
// state, the mouse's and the joystick's edge flags, the joystick's speed-up,
// device creation and release, and the effect.
#include <input.h>

#include <climits>
#include <vector>

#include "app_support.h"

namespace {

using apptest::Machine;

// Background access lets the devices be read without their window being in front, and nonexclusive
// access claims them from nobody. The force effect test asks for exclusive access instead.
const DWORD kLevel = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;

// Gives each test a window and a ready input object with no devices yet; the test creates the ones
// it needs. Input is injected through the platform, then a read call on the object picks it up and
// updates the cursor, key or button state that the test checks. Device failures are set up for the
// next matching call, so they must be requested right before the call meant to fail.
class InputObject : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    window_ = platform::CreateDesktopWindowAt(0, 0, 640, 480);
    input_ = std::make_unique<DInput>(nullptr, window_);
    ASSERT_TRUE(input_->IsReady());
  }
  void TearDown() override {
    // The input object goes first, so that its devices are released before the base teardown.
    input_.reset();
    Machine::TearDown();
  }
  // Reads with both buttons up until no press is recent, so that the
  // program-wide click tracking starts from rest.
  void SettleMouse() {
    platform::InjectMouseButton(0, false);
    platform::InjectMouseButton(1, false);
    // One read more than the double-click limit makes an earlier press too old to pair with the
    // test's first one.
    for (int i = 0; i < input_->doubleClickFrames + 1; ++i) input_->ReadMouseButtons();
  }

  HWND window_ = nullptr;
  std::unique_ptr<DInput> input_;
};

// Moves of more than a pixel go half as far again in every direction, so
// that the cursor does not drift to the bottom right.
TEST_F(InputObject, CursorMovesHalfAsMuchAgainEveryWayAndStaysInBounds) {
  // A move adds half of itself, cut toward zero: 10 becomes 15, 3 becomes 4, -7 becomes -10, and 1
  // stays 1. The result is then held within 0 to 639 and 0 to 479, so 630 + 13 ends at 639. The
  // INT_MIN and INT_MAX row checks that adding the half does not overflow and wrap to the wrong
  // edge.
  struct Case {
    int x, y, dx, dy, wantX, wantY;
  } cases[] = {
      {100, 100, 10, 0, 115, 100}, {100, 100, -10, 0, 85, 100},      {100, 100, 1, 1, 101, 101},
      {100, 100, -1, -1, 99, 99},  {100, 100, 2, 3, 103, 104},       {100, 100, -2, -3, 97, 96},
      {100, 100, 0, -7, 100, 90},  {639, 479, 20, 20, 639, 479},     {0, 0, -5, -5, 0, 0},
      {630, 10, 9, 0, 639, 10},    {5, 5, INT_MIN, INT_MAX, 0, 479},
  };
  for (const Case &c : cases) {
    input_->SetCursor(c.x, c.y);
    input_->MoveCursor(c.dx, c.dy);
    EXPECT_EQ(*input_->cursorXView, c.wantX) << c.x << "," << c.y << " by " << c.dx << "," << c.dy;
    EXPECT_EQ(*input_->cursorYView, c.wantY) << c.x << "," << c.y << " by " << c.dx << "," << c.dy;
  }
  input_->SetCursorBounds(10, 10, 20, 20);
  input_->SetCursor(100, 100);
  EXPECT_EQ(*input_->cursorXView, 100) << "new bounds apply at the next move";
  // Even a move of nothing applies the bounds, which include their upper edge: 100 becomes 20.
  input_->MoveCursor(0, 0);
  EXPECT_EQ(*input_->cursorXView, 20);
}

TEST_F(InputObject, ReadKeyGivesTheFirstBufferedPress) {
  ASSERT_TRUE(input_->CreateKeyboard(kLevel));
  EXPECT_EQ(input_->ReadKey(), 0) << "the first read acquires the keyboard";
  // Each entry of reads is the result of one ReadKey call. The 0 after a press shows that a read
  // empties the buffer, so later events in it are not kept for the next call.
  struct Case {
    std::vector<std::pair<int, bool>> events;
    std::vector<int> reads;
  } cases[] = {
      {{{DIK_2, true}}, {DIK_2, 0}},
      {{{DIK_A, true}, {DIK_B, true}}, {DIK_A, 0}},  // only the first of a read counts
      {{{DIK_C, false}, {DIK_D, true}}, {0, 0}},     // a release first: the press is lost with it
      {{}, {0}},
  };
  for (const Case &c : cases) {
    for (auto &e : c.events) platform::InjectKey(e.first, e.second);
    for (size_t i = 0; i < c.reads.size(); ++i) EXPECT_EQ(input_->ReadKey(), c.reads[i]) << "read " << i;
    // Lets go of the keys that the case left down.
    for (int k = 1; k < 256; ++k)
      if (platform::KeyIsDown(k)) platform::InjectKey(k, false);
    // Takes the releases just injected out of the buffer; left there, they would come before the
    // next case's press and make it read as 0.
    input_->ReadKey();
  }
  EXPECT_FALSE(input_->CreateKeyboard(kLevel)) << "a second keyboard";
  // The refused second creation leaves the first keyboard in place.
  EXPECT_NE(input_->keyboard, nullptr);
}

TEST_F(InputObject, KeyStateSurvivesAFailedReacquire) {
  ASSERT_TRUE(input_->CreateKeyboard(kLevel));
  platform::InjectKey(DIK_SPACE, true);
  input_->ReadKeyboard();
  // DirectInput marks a held key with the high bit, 0x80.
  EXPECT_EQ(input_->keyStateView[DIK_SPACE], 0x80);
  platform::InjectKey(DIK_SPACE, false);
  // The device is lost after Space was released, and the next attempt to acquire it fails. The
  // read therefore cannot see the release and keeps the old 0x80.
  platform::LoseInputDevices();
  platform::FailNextInputCall(platform::DICall::Acquire, DIERR_OTHERAPPHASPRIO);
  input_->ReadKeyboard();
  EXPECT_EQ(input_->keyStateView[DIK_SPACE], 0x80) << "the previous read stays";
  // The failure was for one call only, so this read gets the device back and sees the key up.
  input_->ReadKeyboard();
  EXPECT_EQ(input_->keyStateView[DIK_SPACE], 0) << "acquired again";
  EXPECT_EQ(input_->ReadKey(), 0);
}

TEST_F(InputObject, MouseButtonsGiveEdgeFlags) {
  ASSERT_TRUE(input_->CreateMouse(kLevel));
  input_->SetDoubleClickFrames(10);
  SettleMouse();
  // The flags add up: 1 for a press, 2 for the left button, 4 for the right, 8 for a double press
  // and 16 for a release. A quick second left press gives 1 + 2 + 8 = 11, both buttons together
  // give 7, and the right button pressed again soon after gives a plain 5.
  struct Step {
    int left, right;  // -1 leave, 0 up, 1 down
    int reads;        // reads with nothing new before this one
    int flags;
  } steps[] = {
      {1, -1, 0, 3},  {-1, -1, 0, 0}, {0, -1, 0, 16}, {-1, -1, 0, 0},
      {1, -1, 3, 11},                  // pressed again 5 reads after the last press
      {0, -1, 0, 16}, {1, -1, 10, 3},  // 11 reads later: not a double press
      {0, -1, 0, 16}, {1, 1, 12, 7},  {0, 0, 0, 16},  {-1, 1, 0, 5},
  };
  int n = 0;
  for (const Step &s : steps) {
    // Holding or leaving a button gives 0, because the flags report changes and not the current
    // state.
    for (int i = 0; i < s.reads; ++i) EXPECT_EQ(input_->ReadMouseButtons(), 0);
    if (s.left >= 0) platform::InjectMouseButton(0, s.left != 0);
    if (s.right >= 0) platform::InjectMouseButton(1, s.right != 0);
    EXPECT_EQ(input_->ReadMouseButtons(), s.flags) << "step " << n++;
  }
  input_->SetCursor(100, 100);
  platform::InjectMouseMotion(10, -10);
  // Reading the buttons also moves the cursor by the mouse's motion, with the same extra half: 10
  // becomes 15 each way.
  input_->ReadMouseButtons();
  EXPECT_EQ(*input_->cursorXView, 115);
  EXPECT_EQ(*input_->cursorYView, 85);
  input_->ReleaseMouse();
  // Releasing the mouse puts the cursor back to 0.
  EXPECT_EQ(*input_->cursorXView, 0);
  EXPECT_EQ(input_->ReadMouseButtons(), 0) << "no mouse";
}

TEST_F(InputObject, JoystickSpeedsTheCursorUpWhileHeld) {
  EXPECT_FALSE(input_->CreateJoystick(kLevel)) << "no joystick attached";
  int stick = platform::AttachJoystick("Pad", true);
  ASSERT_TRUE(input_->CreateJoystick(kLevel));
  // The divisor is global, so the test sets its starting value itself.
  JoystickDivisor = 200;
  // 30 reads at up to 24 pixels could pass the usual right edge of 639; the wide bounds keep
  // clamping out of the measured steps.
  input_->SetCursorBounds(-100000, -100000, 100000, 100000);
  input_->SetCursor(0, 0);
  platform::JoystickState s;
  s.axes[0] = 32767;  // full right: past the saturation
  s.buttons[0] = 1;
  platform::SetJoystickState(stick, s);
  std::vector<int> divisors;
  int flags = 0;
  for (int i = 0; i < 30; ++i) {
    // The press is reported in one read only, so the flags are gathered over the whole run.
    flags |= input_->ReadJoystickCommands();
    divisors.push_back(JoystickDivisor);
  }
  EXPECT_EQ(flags, 3) << "button 0 as the first button";
  // Each read with the stick held takes 5 off the divisor: 200 - 5 = 195 after the first, 200 - 28
  // * 5 = 60 after the 28th, where it stops.
  EXPECT_EQ(divisors.front(), 195);
  EXPECT_EQ(divisors[27], 60) << "down from 200 to 60 in 28 reads";
  EXPECT_EQ(divisors.back(), 60);
  int x = *input_->cursorXView;
  input_->ReadJoystickCommands();
  // A full deflection reads as 1000, and 1000 / 60 is 16 in whole numbers; the cursor's extra half
  // adds 8, so it moves 24 pixels.
  EXPECT_EQ(*input_->cursorXView - x, 1000 / 60 + (1000 / 60) / 2);
  // Inside the dead zone (30 %) the stick is centred and the speed resets.
  s.axes[0] = 8000;
  s.buttons[0] = 0;
  platform::SetJoystickState(stick, s);
  // 8000 of 32767 is about 24 %, inside the dead zone, so the letting go of the button is the one
  // thing reported.
  EXPECT_EQ(input_->ReadJoystickCommands(), 16);
  EXPECT_EQ(JoystickDivisor, 200);
  input_->ReadJoystick();
  EXPECT_EQ(*input_->joystickXView, 0);
  s.axes[1] = -32768;
  s.buttons[5] = 1;
  platform::SetJoystickState(stick, s);
  input_->ReadJoystick();
  EXPECT_EQ(*input_->joystickYView, -1000);
  EXPECT_EQ(input_->joystickButtonsView[5], 0x80);
  platform::DetachJoystick(stick);
  input_->ReadJoystick();
  EXPECT_EQ(*input_->joystickYView, 0) << "a joystick that cannot be re-acquired reads as cleared";
  EXPECT_EQ(input_->ReadJoystickCommands(), 0);
}

TEST_F(InputObject, FindJoysticksCountsUpToTheFirstThatOpens) {
  platform::AttachJoystick("A", false);
  platform::AttachJoystick("B", false);
  platform::AttachJoystick("C", false);
  platform::FailNextInputCall(platform::DICall::CreateDevice, DIERR_GENERIC);  // the first probe fails
  input_->FindJoysticks();
  // Three are attached, but the count is the position of the first that opens: the first probe
  // fails, the second succeeds and the third is not tried.
  EXPECT_EQ(input_->joystickCount, 2);
}

TEST_F(InputObject, CreationStopsAtTheFirstFailureAndKeepsTheDevice) {
  // The cooperative level is set after the device exists, so this failure leaves a mouse pointer
  // behind.
  platform::FailNextInputCall(platform::DICall::SetCooperativeLevel, DIERR_INVALIDPARAM);
  EXPECT_FALSE(input_->CreateMouse(kLevel));
  EXPECT_NE(input_->mouse, nullptr);
  // No failure is set up here; the mouse kept from the first attempt is what makes the second one
  // refuse.
  EXPECT_FALSE(input_->CreateMouse(kLevel));
  platform::FailNextInputCall(platform::DICall::CreateDevice, DIERR_GENERIC);
  EXPECT_FALSE(input_->CreateKeyboard(kLevel));
  EXPECT_EQ(input_->keyboard, nullptr);
  // A failed CreateDevice leaves no keyboard behind, so creation can simply be tried again.
  EXPECT_TRUE(input_->CreateKeyboard(kLevel));
  platform::FailNextInputCall(platform::DICall::DirectInputCreate, DIERR_OUTOFMEMORY);
  DInput broken(nullptr, window_);
  // A constructor has no result to return, so a failed start shows in IsReady, and the later calls
  // must answer false or 0 without a DirectInput object.
  EXPECT_FALSE(broken.IsReady());
  EXPECT_FALSE(broken.CreateKeyboard(kLevel));
  EXPECT_EQ(broken.ReadKey(), 0);
}

TEST_F(InputObject, EffectAndReleases) {
  EXPECT_FALSE(input_->CreateEffect()) << "no joystick";
  int stick = platform::AttachJoystick("Wheel", true);
  // DirectInput plays force feedback only on a device held with exclusive access, so kLevel would
  // not do here.
  ASSERT_TRUE(input_->CreateJoystick(DISCL_EXCLUSIVE | DISCL_BACKGROUND));
  EXPECT_FALSE(input_->StartEffect());
  ASSERT_TRUE(input_->CreateEffect());
  ASSERT_NE(input_->effect, nullptr);
  input_->ReadJoystick();  // acquires
  ASSERT_TRUE(input_->StartEffect());
  EXPECT_TRUE(platform::GetJoystickForce(stick).playing);
  EXPECT_EQ(platform::GetJoystickForce(stick).magnitude, 10000);
  ASSERT_TRUE(input_->StopEffect());
  EXPECT_FALSE(platform::GetJoystickForce(stick).playing);
  ASSERT_TRUE(input_->CreateEffect()) << "a second effect replaces the first";
  // A count of 1 shows that the first effect was released and not merely forgotten.
  EXPECT_EQ(platform::LiveDirectInputObjects().effects, 1);
  input_->SetCursor(5, 5);
  input_->ReleaseAll();
  EXPECT_EQ(platform::LiveDirectInputObjects().total(), 0) << "the effect goes with the joystick";
  EXPECT_EQ(input_->effect, nullptr);
  // Moves the cursor off 0 again so that the second release has something visible to reset.
  input_->SetCursor(7, 7);
  input_->ReleaseAll();
  EXPECT_EQ(*input_->cursorXView, 0) << "a second release resets only the cursor and bounds";
  // ReleaseAll drops the DirectInput object as well as the devices, so the object no longer counts
  // as ready.
  EXPECT_FALSE(input_->IsReady());
}

}  // namespace
