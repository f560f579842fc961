// The input state of the virtual machine and its listeners.
#include <platform/input.h>
#include <platform/screen.h>

#include <algorithm>
#include <map>
#include <vector>

namespace platform {

namespace {

// A slot is never removed, only marked detached, so an index handed out by AttachJoystick keeps
// its meaning.
struct Joystick {
  std::string name;
  bool forceFeedback = false;
  bool attached = true;
  JoystickState state;
  JoystickForce force;
};

struct InputState {
  bool keys[256] = {};
  bool buttons[4] = {};
  POINT cursor{-1, -1};  // placed at the desktop's centre on first use
  std::vector<Joystick> joysticks;
  std::map<int, InputListener> listeners;
  int nextListener = 1;
};

InputState &S() {
  static InputState *s = new InputState;
  return *s;
}

POINT &Cursor() {
  InputState &s = S();
  // A negative x marks a cursor not yet placed. On a 640 by 480 desktop it starts at (320, 240);
  // after that the clamping in InjectMouseMotionAt keeps it from going negative.
  if (s.cursor.x < 0) {
    Framebuffer f = DesktopFramebuffer();
    s.cursor = POINT{f.width / 2, f.height / 2};
  }
  return s.cursor;
}

void Notify(const InputEvent &e) {
  // A listener may add or remove listeners; walk a copy of the ids.
  std::vector<int> ids;
  for (auto &entry : S().listeners) ids.push_back(entry.first);
  for (int id : ids) {
    // Looked up again because an earlier listener may have removed this one. A listener added
    // during the walk first hears the next event.
    auto it = S().listeners.find(id);
    if (it != S().listeners.end()) it->second(e);
  }
}

Joystick *Find(int index) {
  if (index < 0 || index >= int(S().joysticks.size())) return nullptr;
  return &S().joysticks[size_t(index)];
}

}  // namespace

void InjectKey(int scanCode, bool down) {
  if (scanCode <= 0 || scanCode > 255) return;
  // State changes before listeners are told, so KeyIsDown called from a listener already gives the
  // new value.
  S().keys[scanCode] = down;
  InputEvent e{InputKind::Key};
  e.code = scanCode;
  e.down = down;
  Notify(e);
}

void InjectKeyTap(int scanCode) {
  InjectKey(scanCode, true);
  InjectKey(scanCode, false);
}

bool KeyIsDown(int scanCode) { return scanCode > 0 && scanCode <= 255 && S().keys[scanCode]; }

void InjectMouseMotionAt(int dx, int dy, int x, int y) {
  Framebuffer f = DesktopFramebuffer();
  POINT &c = Cursor();
  // Only the position is clamped; dx and dy go out as given. Moving by 10 at x 639 of a 640-wide
  // desktop reports x 639 with dx 10, so relative motion continues at the edge.
  c.x = std::clamp(x, 0, f.width - 1);
  c.y = std::clamp(y, 0, f.height - 1);
  InputEvent e{InputKind::MouseMove};
  e.dx = dx;
  e.dy = dy;
  e.x = c.x;
  e.y = c.y;
  Notify(e);
}

void InjectMouseMotion(int dx, int dy) {
  POINT c = Cursor();
  InjectMouseMotionAt(dx, dy, c.x + dx, c.y + dy);
}

void InjectMouseMoveTo(int x, int y) {
  POINT c = Cursor();
  InjectMouseMotionAt(x - c.x, y - c.y, x, y);
}

void InjectMouseButton(int button, bool down) {
  if (button < 0 || button > 3) return;
  S().buttons[button] = down;
  POINT c = Cursor();
  InputEvent e{InputKind::MouseButton};
  e.code = button;
  e.down = down;
  e.x = c.x;
  e.y = c.y;
  Notify(e);
}

void InjectMouseWheel(int delta) {
  POINT c = Cursor();
  InputEvent e{InputKind::MouseWheel};
  e.dz = delta;
  e.x = c.x;
  e.y = c.y;
  Notify(e);
}

void InjectClick(int x, int y) {
  // The move comes first because button events take their position from the cursor.
  InjectMouseMoveTo(x, y);
  InjectMouseButton(0, true);
  InjectMouseButton(0, false);
}

POINT CursorPosition() { return Cursor(); }

bool MouseButtonIsDown(int button) { return button >= 0 && button <= 3 && S().buttons[button]; }

int AttachJoystick(const std::string &name, bool forceFeedback) {
  Joystick j;
  j.name = name;
  j.forceFeedback = forceFeedback;
  S().joysticks.push_back(j);
  return int(S().joysticks.size()) - 1;
}

void DetachJoystick(int index) {
  if (Joystick *j = Find(index)) {
    // State and force are reset so that nothing stays pressed or running on the missing device.
    // The name remains readable, and no event is sent.
    j->attached = false;
    j->state = JoystickState();
    j->force = JoystickForce();
  }
}

bool JoystickAttached(int index) {
  Joystick *j = Find(index);
  return j && j->attached;
}

int JoystickSlots() { return int(S().joysticks.size()); }

std::string JoystickName(int index) {
  Joystick *j = Find(index);
  return j ? j->name : std::string();
}

bool JoystickHasForceFeedback(int index) {
  Joystick *j = Find(index);
  return j && j->attached && j->forceFeedback;
}

void SetJoystickState(int index, const JoystickState &state) {
  Joystick *j = Find(index);
  if (!j || !j->attached) return;
  j->state = state;
  // The event carries only the index; a listener fetches the state with GetJoystickState, which is
  // why it is stored first.
  InputEvent e{InputKind::Joystick};
  e.code = index;
  Notify(e);
}

JoystickState GetJoystickState(int index) {
  Joystick *j = Find(index);
  return j && j->attached ? j->state : JoystickState();
}

void SetJoystickForce(int index, const JoystickForce &force) {
  Joystick *j = Find(index);
  if (j && j->attached) j->force = force;
}

JoystickForce GetJoystickForce(int index) {
  Joystick *j = Find(index);
  return j ? j->force : JoystickForce();
}

void InjectCloseRequest() { Notify(InputEvent{InputKind::CloseRequest}); }

void ResetInput() {
  // Clears silently: listeners stay registered and receive no release events. The cursor returns
  // to the centre on its next use, and the joystick slots stay, detached.
  InputState &s = S();
  std::fill(std::begin(s.keys), std::end(s.keys), false);
  std::fill(std::begin(s.buttons), std::end(s.buttons), false);
  s.cursor = POINT{-1, -1};
  for (Joystick &j : s.joysticks) {
    j.attached = false;
    j.state = JoystickState();
    j.force = JoystickForce();
  }
}

int AddInputListener(InputListener listener) {
  // Ids start at 1 and are not reused, so removing an old id cannot hit a newer listener.
  int id = S().nextListener++;
  S().listeners[id] = std::move(listener);
  return id;
}

void RemoveInputListener(int id) { S().listeners.erase(id); }

}  // namespace platform
