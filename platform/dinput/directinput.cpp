// The DirectInput object, its devices and their effects, over the virtual
// machine's input state.
#include <platform/directinput.h>
#include <platform/input.h>
#include <platform/screen.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace platform {

namespace {

// A planned failure: `skip` calls pass first, then one call returns `result`.
struct Fault {
  int skip;
  HRESULT result;
};

// State shared by every object here: planned faults, live counts, the set of existing devices that
// Acquire searches for exclusive rivals, and the event sequence number, which runs across devices
// so that their events can be put in order.
struct Registry {
  std::map<DICall, std::deque<Fault>> faults;
  int objects = 0, effects = 0;
  std::set<class Device *> devices;
  DWORD sequence = 0;
};

// Allocated on first use and not deleted, so objects destroyed during program exit still find it.
Registry &R() {
  static Registry *r = new Registry;
  return *r;
}

// Looks at the front of the queue alone. With skip 2, two calls pass and the third fails; a fault
// queued behind it starts counting after that.
HRESULT Injected(DICall call) {
  auto it = R().faults.find(call);
  if (it == R().faults.end() || it->second.empty()) return DI_OK;
  Fault &f = it->second.front();
  if (f.skip > 0) {
    --f.skip;
    return DI_OK;
  }
  // Copied out first because pop_front destroys the fault that f refers to.
  HRESULT hr = f.result;
  it->second.pop_front();
  return hr;
}

enum class Kind { Keyboard, Mouse, Joystick };
enum class Source { Key, MouseAxis, MouseButton, JoyAxis, JoyPov, JoyButton };

// An object of a device: what it reads and how data formats name it.
struct Object {
  Source source;
  int index;         // key scan code, axis, button or hat number
  DWORD type;        // DIDFT_RELAXIS, DIDFT_ABSAXIS, DIDFT_PSHBUTTON or DIDFT_POV
  DWORD instance;    // numbered per type
  const GUID *guid;  // its object type
};

// Lists a device's objects in the order SetDataFormat searches them, so an item that accepts any
// instance gets the lowest free one. The `index` stored here is what input events and state reads
// are matched against.
std::vector<Object> ObjectsOf(Kind kind) {
  std::vector<Object> o;
  switch (kind) {
    case Kind::Keyboard:
      for (int k = 0; k < 256; ++k) o.push_back(Object{Source::Key, k, DIDFT_PSHBUTTON, DWORD(k), &GUID_Key});
      break;
    case Kind::Mouse: {
      const GUID *axes[3] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis};
      for (int a = 0; a < 3; ++a) o.push_back(Object{Source::MouseAxis, a, DIDFT_RELAXIS, DWORD(a), axes[a]});
      for (int b = 0; b < 4; ++b) o.push_back(Object{Source::MouseButton, b, DIDFT_PSHBUTTON, DWORD(b), &GUID_Button});
      break;
    }
    case Kind::Joystick: {
      // Indices 0 to 5 are the plain axes and 6 and 7 the two sliders; Axis depends on this split.
      const GUID *axes[8] = {&GUID_XAxis,  &GUID_YAxis,  &GUID_ZAxis,  &GUID_RxAxis,
                             &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider, &GUID_Slider};
      for (int a = 0; a < 8; ++a) o.push_back(Object{Source::JoyAxis, a, DIDFT_ABSAXIS, DWORD(a), axes[a]});
      o.push_back(Object{Source::JoyPov, 0, DIDFT_POV, 0, &GUID_POV});
      for (int b = 0; b < 32; ++b) o.push_back(Object{Source::JoyButton, b, DIDFT_PSHBUTTON, DWORD(b), &GUID_Button});
      break;
    }
  }
  return o;
}

// Dead zone and saturation are in ten-thousandths of the travel from the centre to either end.
struct AxisProps {
  LONG min = 0, max = 65535;
  DWORD deadZone = 0, saturation = 10000;
};

// A joystick axis (-32768..32767) through its range, dead zone and saturation.
LONG MapAxis(LONG raw, const AxisProps &p) {
  // The two halves have different lengths, so each is divided by its own limit and both ends reach
  // exactly -1 or 1.
  double n = raw >= 0 ? raw / 32767.0 : raw / 32768.0;
  n = std::clamp(n, -1.0, 1.0);
  double travel = std::fabs(n) * 10000.0;
  double f;
  // With a dead zone of 1000 and saturation of 9000, a travel of 5000 gives (5000 - 1000) / 8000 =
  // 0.5. The middle case also catches a saturation at or below the dead zone, which would
  // otherwise divide by zero or less.
  if (travel <= p.deadZone)
    f = 0;
  else if (travel >= p.saturation || p.saturation <= p.deadZone)
    f = 1;
  else
    f = (travel - p.deadZone) / (double(p.saturation) - p.deadZone);
  // Computed in double so that a wide range cannot overflow LONG. With the default range the
  // centre is 32767.5, so a resting axis reads 32768 after rounding.
  double centre = (double(p.min) + p.max) / 2, half = (double(p.max) - p.min) / 2;
  double v = centre + (n < 0 ? -f : f) * half;
  return LONG(std::clamp<double>(std::lround(v), p.min, p.max));
}

class Device;

// A constant force on one joystick. It holds a reference to its device, so the device outlives it,
// and it sends its force through the device's joystick number.
class Effect final : public IDirectInputEffect {
 public:
  Effect(Device *device, LONG magnitude, DWORD gain);
  ~Effect();
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetEffectGuid(LPGUID guid) override {
    if (!guid) return DIERR_INVALIDPARAM;
    *guid = GUID_ConstantForce;
    return DI_OK;
  }
  STDMETHODIMP Start(DWORD iterations, DWORD flags) override;
  STDMETHODIMP Stop() override;

 private:
  ULONG m_refs = 1;
  Device *m_device;
  LONG m_magnitude;
  DWORD m_gain;
  // Lets Stop skip the joystick when this effect has not been started.
  bool m_playing = false;
};

// One keyboard, mouse or joystick as a program sees it. SetDataFormat binds objects to offsets,
// Acquire starts listening, OnInput collects events and motion, and GetDeviceState and
// GetDeviceData hand them out. Formats, cooperative level and buffer size can change only while it
// is not acquired.
class Device final : public IDirectInputDevice7A {
 public:
  // Keyboards and mice are created with joystick -1. There are eight axis entries whatever the
  // kind, so axis numbers index them directly.
  Device(Kind kind, int joystick) : m_kind(kind), m_joystick(joystick), m_objects(ObjectsOf(kind)), m_axes(8) {
    R().devices.insert(this);
  }
  ~Device() {
    // The listener holds a pointer to this device and must be removed before the device goes.
    StopListening();
    R().devices.erase(this);
  }

  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectInputDeviceA) &&
        !IsEqualGUID(iid, IID_IDirectInputDevice2A) && !IsEqualGUID(iid, IID_IDirectInputDevice7A))
      return E_NOINTERFACE;
    *out = static_cast<IDirectInputDevice7A *>(this);
    ++m_refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetProperty(REFGUID property, LPDIPROPHEADER header) override;
  STDMETHODIMP SetProperty(REFGUID property, LPCDIPROPHEADER header) override;
  STDMETHODIMP Acquire() override;
  STDMETHODIMP Unacquire() override {
    // Unacquiring a device that is not acquired is harmless and reported as DI_NOEFFECT.
    if (!m_acquired) return DI_NOEFFECT;
    m_acquired = false;
    StopListening();
    return DI_OK;
  }
  STDMETHODIMP GetDeviceState(DWORD size, LPVOID data) override;
  STDMETHODIMP GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) override;
  STDMETHODIMP SetDataFormat(LPCDIDATAFORMAT format) override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override;
  STDMETHODIMP GetDeviceInfo(LPDIDEVICEINSTANCEA instance) override;
  STDMETHODIMP CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT *out, LPUNKNOWN outer) override;
  STDMETHODIMP Poll() override {
    // Pending events are handled first, since they can change whether the device is still
    // readable.
    PollScreenEvents();
    HRESULT hr = Readable();
    return FAILED(hr) ? hr : DI_NOEFFECT;
  }

  // Takes the device away from the program. Unlike Unacquire it sets m_lost, so the next read
  // reports the loss.
  void Lose() {
    if (!m_acquired) return;
    m_acquired = false;
    m_lost = true;
    StopListening();
  }
  bool acquired() const { return m_acquired; }
  bool exclusive() const { return (m_level & DISCL_EXCLUSIVE) != 0; }
  Kind kind() const { return m_kind; }
  int joystick() const { return m_joystick; }

 private:
  // Ties a byte offset in the caller's data to an index in m_objects.
  struct Binding {
    DWORD offset;
    size_t object;
  };

  // Whether the device can be read now; loses it first when its window
  // is no longer in front (foreground level) or the joystick is gone.
  HRESULT Readable() {
    if (m_acquired) {
      bool gone = m_kind == Kind::Joystick && !JoystickAttached(m_joystick);
      bool behind = (m_level & DISCL_FOREGROUND) && TopOf(m_window) != GetForegroundWindow();
      if (gone || behind) Lose();
    }
    // A loss is reported once as DIERR_INPUTLOST; later reads get DIERR_NOTACQUIRED until Acquire
    // succeeds.
    if (m_lost) {
      m_lost = false;
      return DIERR_INPUTLOST;
    }
    return m_acquired ? DI_OK : DIERR_NOTACQUIRED;
  }

  // Climbs to the outermost window, because that is what GetForegroundWindow is compared with.
  static HWND TopOf(HWND w) {
    for (HWND p = GetParent(w); p; p = GetParent(w)) w = p;
    return w;
  }

  // Zero means no listener, so calling this twice does no harm.
  void StopListening() {
    if (m_listener) RemoveInputListener(m_listener);
    m_listener = 0;
  }

  const Binding *BindingOf(Source source, int index) const {
    for (const Binding &b : m_bindings)
      if (m_objects[b.object].source == source && m_objects[b.object].index == index) return &b;
    return nullptr;
  }

  // Drops events for objects the data format does not bind, and all events while the buffer size
  // is zero. The sequence number advances only for events that are stored.
  void Push(Source source, int index, DWORD data) {
    const Binding *b = BindingOf(source, index);
    if (!b || m_bufferSize == 0) return;
    if (m_events.size() >= m_bufferSize) {
      m_overflow = true;  // the newest events are the ones lost
      return;
    }
    m_events.push_back(DIDEVICEOBJECTDATA{b->offset, data, timeGetTime(), ++R().sequence});
  }

  void OnInput(const InputEvent &e) {
    switch (m_kind) {
      case Kind::Keyboard:
        if (e.kind == InputKind::Key) Push(Source::Key, e.code, e.down ? 0x80 : 0);
        break;
      case Kind::Mouse:
        if (e.kind == InputKind::MouseMove) {
          // Motion adds up here for GetDeviceState even when the axis is not bound or buffering is
          // off; the pushed events carry the single steps.
          m_motion[0] += e.dx;
          m_motion[1] += e.dy;
          if (e.dx) Push(Source::MouseAxis, 0, DWORD(e.dx));
          if (e.dy) Push(Source::MouseAxis, 1, DWORD(e.dy));
        } else if (e.kind == InputKind::MouseWheel) {
          m_motion[2] += e.dz;
          Push(Source::MouseAxis, 2, DWORD(e.dz));
        } else if (e.kind == InputKind::MouseButton) {
          Push(Source::MouseButton, e.code, e.down ? 0x80 : 0);
        }
        break;
      case Kind::Joystick: {
        if (e.kind != InputKind::Joystick || e.code != m_joystick) break;
        // The event only says that the joystick changed, so its new state is compared with the
        // last one seen to find out what did.
        JoystickState now = GetJoystickState(m_joystick);
        for (int a = 0; a < 8; ++a) {
          // Mapped values are compared, not raw ones, so movement within the dead zone produces no
          // event.
          LONG before = Axis(m_last, a), after = Axis(now, a);
          if (before != after) Push(Source::JoyAxis, a, DWORD(after));
        }
        if (now.pov != m_last.pov) Push(Source::JoyPov, 0, now.pov);
        for (int b = 0; b < 32; ++b)
          if (bool(now.buttons[b]) != bool(m_last.buttons[b])) Push(Source::JoyButton, b, now.buttons[b] ? 0x80 : 0);
        m_last = now;
        break;
      }
    }
  }

  LONG Axis(const JoystickState &s, int a) const {
    // Axes 0 to 5 come from the axes array, 6 and 7 from the sliders.
    return MapAxis(a < 6 ? s.axes[a] : s.sliders[a - 6], m_axes[size_t(a)]);
  }

  // The properties of the axes a header names (all of them, or one by offset).
  HRESULT AxesOf(LPCDIPROPHEADER h, std::vector<size_t> *out) const {
    if (h->dwHow == DIPH_DEVICE) {
      if (h->dwObj != 0) return DIERR_INVALIDPARAM;
      for (size_t a = 0; a < 8; ++a) out->push_back(a);
      return DI_OK;
    }
    // An offset has meaning only through the current bindings, so addressing a single axis
    // requires a data format that includes it. On success the list holds at least one axis, which
    // GetProperty relies on.
    if (h->dwHow != DIPH_BYOFFSET) return DIERR_UNSUPPORTED;
    for (const Binding &b : m_bindings)
      if (b.offset == h->dwObj && m_objects[b.object].source == Source::JoyAxis) {
        out->push_back(size_t(m_objects[b.object].index));
        return DI_OK;
      }
    return DIERR_OBJECTNOTFOUND;
  }

  ULONG m_refs = 1;
  Kind m_kind;
  int m_joystick;
  std::vector<Object> m_objects;
  std::vector<Binding> m_bindings;
  DWORD m_dataSize = 0;
  bool m_hasFormat = false;
  HWND m_window = nullptr;
  DWORD m_level = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool m_acquired = false, m_lost = false;
  DWORD m_bufferSize = 0;
  std::deque<DIDEVICEOBJECTDATA> m_events;
  bool m_overflow = false;
  int m_listener = 0;
  LONG m_motion[3] = {0, 0, 0};
  // The state that the next joystick event is compared with.
  JoystickState m_last;
  std::vector<AxisProps> m_axes;
};

// Matches each item of the caller's format to the first free object that fits its type, GUID and
// instance. The new bindings replace the old ones only after every item has passed, so a failure
// leaves the previous format in force.
HRESULT Device::SetDataFormat(LPCDIDATAFORMAT f) {
  if (HRESULT hr = Injected(DICall::SetDataFormat); FAILED(hr)) return hr;
  if (m_acquired) return DIERR_ACQUIRED;
  if (!f || f->dwSize != sizeof(DIDATAFORMAT) || f->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || f->dwDataSize % 4 ||
      f->dwDataSize > 4096 || (f->dwNumObjs && !f->rgodf) || f->dwNumObjs > 1024)
    return DIERR_INVALIDPARAM;
  std::vector<Binding> bound;
  std::vector<bool> used(m_objects.size(), false);
  for (DWORD i = 0; i < f->dwNumObjs; ++i) {
    const DIOBJECTDATAFORMAT &item = f->rgodf[i];
    DWORD wantType = DIDFT_GETTYPE(item.dwType);
    bool anyInstance = (item.dwType & DIDFT_ANYINSTANCE) == DIDFT_ANYINSTANCE;
    DWORD instance = DIDFT_GETINSTANCE(item.dwType);
    size_t found = m_objects.size();
    for (size_t k = 0; k < m_objects.size() && found == m_objects.size(); ++k) {
      const Object &o = m_objects[k];
      // An object is used once at most, so two items asking for any mouse button get buttons 0 and
      // 1.
      if (used[k] || !(o.type & wantType)) continue;
      if (item.pguid && !IsEqualGUID(*item.pguid, *o.guid)) continue;
      if (!anyInstance && o.instance != instance) continue;
      found = k;
    }
    if (found == m_objects.size()) {
      // An optional item with no match is skipped, and its bytes read as zero in GetDeviceState.
      if (item.dwType & DIDFT_OPTIONAL) continue;
      return DIERR_INVALIDPARAM;
    }
    // Buttons and keys take one byte, axes and hats four.
    DWORD width = (m_objects[found].type & DIDFT_BUTTON) ? 1 : 4;
    // Keeps the later writes of GetDeviceState inside the caller's buffer and four-byte values
    // aligned. The sum is 64-bit so that an offset near the top of DWORD cannot wrap past the
    // test.
    if (uint64_t(item.dwOfs) + width > f->dwDataSize || (width == 4 && item.dwOfs % 4)) return DIERR_INVALIDPARAM;
    used[found] = true;
    bound.push_back(Binding{item.dwOfs, found});
  }
  m_bindings = bound;
  m_dataSize = f->dwDataSize;
  m_hasFormat = true;
  return DI_OK;
}

HRESULT Device::SetCooperativeLevel(HWND window, DWORD flags) {
  if (HRESULT hr = Injected(DICall::SetCooperativeLevel); FAILED(hr)) return hr;
  if (m_acquired) return DIERR_ACQUIRED;
  bool ex = flags & DISCL_EXCLUSIVE, nonex = flags & DISCL_NONEXCLUSIVE;
  bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
  // Exactly one flag of each pair is required, and bits beyond those four are refused.
  if (ex == nonex || fg == bg || (flags & ~DWORD(0xF))) return DIERR_INVALIDPARAM;
  // Only a window without a parent will do.
  if (!IsWindow(window) || GetParent(window)) return E_HANDLE;
  // A keyboard cannot be exclusive while in the background.
  if (m_kind == Kind::Keyboard && ex && bg) return DIERR_UNSUPPORTED;
  m_window = window;
  m_level = flags;
  return DI_OK;
}

HRESULT Device::SetProperty(REFGUID property, LPCDIPROPHEADER h) {
  if (HRESULT hr = Injected(DICall::SetProperty); FAILED(hr)) return hr;
  if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  if (IsEqualGUID(property, DIPROP_BUFFERSIZE)) {
    if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE || h->dwObj != 0) return DIERR_INVALIDPARAM;
    if (m_acquired) return DIERR_ACQUIRED;
    DWORD n = reinterpret_cast<const DIPROPDWORD *>(h)->dwData;
    // Larger requests are quietly cut to 65536 events, and GetProperty then reports the reduced
    // size.
    m_bufferSize = std::min<DWORD>(n, 1u << 16);
    m_events.clear();
    return DI_OK;
  }
  bool range = IsEqualGUID(property, DIPROP_RANGE);
  bool dead = IsEqualGUID(property, DIPROP_DEADZONE), sat = IsEqualGUID(property, DIPROP_SATURATION);
  if (!range && !dead && !sat) return DIERR_UNSUPPORTED;
  if (m_kind != Kind::Joystick) return DIERR_UNSUPPORTED;  // only absolute axes have them
  if (h->dwSize != (range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
  std::vector<size_t> axes;
  if (HRESULT hr = AxesOf(h, &axes); FAILED(hr)) return hr;
  if (range) {
    auto *r = reinterpret_cast<const DIPROPRANGE *>(h);
    if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
    // The range is accepted only when min is below max, so MapAxis can clamp between them.
    for (size_t a : axes) m_axes[a].min = r->lMin, m_axes[a].max = r->lMax;
  } else {
    DWORD v = reinterpret_cast<const DIPROPDWORD *>(h)->dwData;
    if (v > 10000) return DIERR_INVALIDPARAM;
    // One loop serves both properties: `dead` selects which field receives the value.
    for (size_t a : axes) (dead ? m_axes[a].deadZone : m_axes[a].saturation) = v;
  }
  return DI_OK;
}

HRESULT Device::GetProperty(REFGUID property, LPDIPROPHEADER h) {
  if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  if (IsEqualGUID(property, DIPROP_BUFFERSIZE)) {
    if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
    reinterpret_cast<DIPROPDWORD *>(h)->dwData = m_bufferSize;
    return DI_OK;
  }
  bool range = IsEqualGUID(property, DIPROP_RANGE);
  bool dead = IsEqualGUID(property, DIPROP_DEADZONE), sat = IsEqualGUID(property, DIPROP_SATURATION);
  if ((!range && !dead && !sat) || m_kind != Kind::Joystick) return DIERR_UNSUPPORTED;
  if (h->dwSize != (range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
  std::vector<size_t> axes;
  if (HRESULT hr = AxesOf(h, &axes); FAILED(hr)) return hr;
  // For a header that names the whole device this is axis 0; for one naming an offset it is that
  // axis.
  const AxisProps &p = m_axes[axes.front()];
  if (range) {
    auto *r = reinterpret_cast<DIPROPRANGE *>(h);
    r->lMin = p.min;
    r->lMax = p.max;
  } else {
    reinterpret_cast<DIPROPDWORD *>(h)->dwData = dead ? p.deadZone : p.saturation;
  }
  return DI_OK;
}

// Needs a data format first. Each success starts from a clean slate: events, overflow and motion
// from an earlier acquisition are dropped, so reads cover only what happens from now on.
HRESULT Device::Acquire() {
  if (HRESULT hr = Injected(DICall::Acquire); FAILED(hr)) return hr;
  if (!m_hasFormat) return DIERR_INVALIDPARAM;
  if (m_acquired) return S_FALSE;
  if (m_kind == Kind::Joystick && !JoystickAttached(m_joystick)) return DIERR_UNPLUGGED;
  if ((m_level & DISCL_FOREGROUND) && TopOf(m_window) != GetForegroundWindow()) return DIERR_OTHERAPPHASPRIO;
  // An exclusive request fails if another device object already holds the same hardware
  // exclusively; non-exclusive holders do not stand in its way.
  if (exclusive())
    for (Device *d : R().devices)
      if (d != this && d->acquired() && d->exclusive() && d->kind() == m_kind && d->joystick() == m_joystick)
        return DIERR_OTHERAPPHASPRIO;
  m_acquired = true;
  m_lost = false;
  m_events.clear();
  m_overflow = false;
  m_motion[0] = m_motion[1] = m_motion[2] = 0;
  // Taken before listening starts, so the first event reports changes since this moment rather
  // than since an older state.
  if (m_kind == Kind::Joystick) m_last = GetJoystickState(m_joystick);
  m_listener = AddInputListener([this](const InputEvent &e) { OnInput(e); });
  return DI_OK;
}

// Writes one snapshot laid out by the bindings. The size has to equal the format's data size,
// because that many bytes are cleared and the bound offsets were checked against it.
HRESULT Device::GetDeviceState(DWORD size, LPVOID data) {
  if (HRESULT hr = Injected(DICall::GetDeviceState); FAILED(hr)) return hr;
  if (!data || !m_hasFormat || size != m_dataSize) return DIERR_INVALIDPARAM;
  // Runs before the motion is read, so movement still waiting to be handled is included.
  PollScreenEvents();
  if (HRESULT hr = Readable(); FAILED(hr)) return hr;
  BYTE *out = static_cast<BYTE *>(data);
  std::memset(out, 0, size);
  // Read once, so that all axes and buttons come from the same moment.
  JoystickState joy = m_kind == Kind::Joystick ? GetJoystickState(m_joystick) : JoystickState();
  for (const Binding &b : m_bindings) {
    const Object &o = m_objects[b.object];
    LONG value = 0;
    switch (o.source) {
      // Byte-sized values are stored here and go on to the next binding; the cases that break
      // instead reach the four-byte copy below.
      case Source::Key: out[b.offset] = KeyIsDown(o.index) ? 0x80 : 0; continue;
      case Source::MouseButton: out[b.offset] = MouseButtonIsDown(o.index) ? 0x80 : 0; continue;
      case Source::JoyButton: out[b.offset] = joy.buttons[o.index] ? 0x80 : 0; continue;
      case Source::MouseAxis: value = m_motion[o.index]; break;
      case Source::JoyAxis: value = Axis(joy, o.index); break;
      case Source::JoyPov: value = LONG(joy.pov); break;
    }
    std::memcpy(out + b.offset, &value, 4);
  }
  // Relative axes report the motion since the last reading.
  m_motion[0] = m_motion[1] = m_motion[2] = 0;
  return DI_OK;
}

// Hands out the oldest events first and sets *inOut to the number delivered. A null `data` copies
// nothing but still removes the events unless DIGDD_PEEK is given, which lets a caller flush the
// buffer.
HRESULT Device::GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) {
  if (HRESULT hr = Injected(DICall::GetDeviceData); FAILED(hr)) return hr;
  if (!inOut || objectSize != sizeof(DIDEVICEOBJECTDATA) || !m_hasFormat || (flags & ~DIGDD_PEEK))
    return DIERR_INVALIDPARAM;
  if (m_bufferSize == 0) return DIERR_NOTBUFFERED;
  PollScreenEvents();
  if (HRESULT hr = Readable(); FAILED(hr)) return hr;
  size_t n = std::min<size_t>(*inOut, m_events.size());
  if (data) std::copy(m_events.begin(), m_events.begin() + std::ptrdiff_t(n), data);
  // Overflow is still a success code, returned along with the events that were kept. It is cleared
  // by a read that removes events, so peeking reports it again.
  HRESULT result = m_overflow ? DI_BUFFEROVERFLOW : DI_OK;
  if (!(flags & DIGDD_PEEK)) {
    m_events.erase(m_events.begin(), m_events.begin() + std::ptrdiff_t(n));
    m_overflow = false;
  }
  *inOut = DWORD(n);
  return result;
}

HRESULT Device::GetDeviceInfo(LPDIDEVICEINSTANCEA info) {
  if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
  // Clears everything after dwSize. That also supplies the terminating zero for the names, which
  // are copied up to MAX_PATH - 1 characters.
  std::memset(reinterpret_cast<BYTE *>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
  std::string name = m_kind == Kind::Keyboard ? "Keyboard" : m_kind == Kind::Mouse ? "Mouse" : JoystickName(m_joystick);
  info->guidInstance = m_kind == Kind::Keyboard ? GUID_SysKeyboard
                       : m_kind == Kind::Mouse  ? GUID_SysMouse
                                                : JoystickInstanceGuid(m_joystick);
  info->guidProduct = info->guidInstance;
  info->dwDevType = m_kind == Kind::Keyboard ? DIDEVTYPE_KEYBOARD
                    : m_kind == Kind::Mouse  ? DIDEVTYPE_MOUSE
                                             : DIDEVTYPE_JOYSTICK;
  std::strncpy(info->tszInstanceName, name.c_str(), MAX_PATH - 1);
  std::strncpy(info->tszProductName, name.c_str(), MAX_PATH - 1);
  return DI_OK;
}

// Works only for the constant force on a joystick with force feedback. Without parameters the
// effect gets magnitude 0 and full gain, so it plays with no strength.
HRESULT Device::CreateEffect(REFGUID effect, LPCDIEFFECT p, LPDIRECTINPUTEFFECT *out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (HRESULT hr = Injected(DICall::CreateEffect); FAILED(hr)) return hr;
  if (outer) return E_NOINTERFACE;
  if (m_kind != Kind::Joystick || !JoystickHasForceFeedback(m_joystick)) return DIERR_UNSUPPORTED;
  if (!IsEqualGUID(effect, GUID_ConstantForce)) return DIERR_DEVICENOTREG;
  LONG magnitude = 0;
  DWORD gain = DI_FFNOMINALMAX;
  if (p) {
    if (p->dwSize != sizeof(DIEFFECT) || p->cAxes > 2 || (p->cAxes && !p->rgdwAxes)) return DIERR_INVALIDPARAM;
    if (p->lpvTypeSpecificParams) {
      if (p->cbTypeSpecificParams != sizeof(DICONSTANTFORCE)) return DIERR_INVALIDPARAM;
      magnitude = static_cast<const DICONSTANTFORCE *>(p->lpvTypeSpecificParams)->lMagnitude;
    }
    // A gain above the nominal maximum is cut to it, so gain can weaken a force but not amplify
    // it.
    gain = std::min<DWORD>(p->dwGain, DI_FFNOMINALMAX);
  }
  *out = new Effect(this, magnitude, gain);
  return DI_OK;
}

Effect::Effect(Device *device, LONG magnitude, DWORD gain) : m_device(device), m_magnitude(magnitude), m_gain(gain) {
  m_device->AddRef();
  ++R().effects;
}

Effect::~Effect() {
  --R().effects;
  // May delete the device, if the program has already given up its own references.
  m_device->Release();
}

HRESULT Effect::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectInputEffect)) return E_NOINTERFACE;
  *out = static_cast<IDirectInputEffect *>(this);
  ++m_refs;
  return S_OK;
}

ULONG Effect::Release() {
  ULONG left = --m_refs;
  if (left == 0) {
    // Silences the joystick before the effect goes, while m_device is still held.
    Stop();
    delete this;
  }
  return left;
}

HRESULT Effect::Start(DWORD, DWORD) {
  if (!m_device->acquired()) return DIERR_NOTACQUIRED;
  m_playing = true;
  JoystickForce f;
  f.playing = true;
  // With DI_FFNOMINALMAX at 10000, a magnitude of -5000 and a gain of 5000 give 5000 * 5000 /
  // 10000 = 2500. The sign is dropped, and the 64-bit product keeps large magnitudes from
  // overflowing.
  f.magnitude = LONG(int64_t(std::abs(m_magnitude)) * m_gain / DI_FFNOMINALMAX);
  SetJoystickForce(m_device->joystick(), f);
  return DI_OK;
}

HRESULT Effect::Stop() {
  if (m_playing) SetJoystickForce(m_device->joystick(), JoystickForce());
  m_playing = false;
  return DI_OK;
}

class DirectInput final : public IDirectInput7A {
 public:
  DirectInput() { ++R().objects; }
  ~DirectInput() { --R().objects; }
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectInput7A)) return E_NOINTERFACE;
    *out = static_cast<IDirectInput7A *>(this);
    ++m_refs;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  // Collects the full list before the first callback, so a callback that creates or releases
  // devices does not disturb the walk.
  STDMETHODIMP EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) override {
    if (!callback || type > DIDEVTYPE_JOYSTICK || (flags & ~(DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK)))
      return DIERR_INVALIDPARAM;
    std::vector<DIDEVICEINSTANCEA> found;
    auto add = [&](Kind kind, int joystick) {
      // A temporary device lets GetDeviceInfo do the describing. It enters the registry and leaves
      // it again within this call, so it is gone before the callbacks run.
      Device probe(kind, joystick);
      DIDEVICEINSTANCEA info{};
      info.dwSize = sizeof info;
      probe.GetDeviceInfo(&info);
      found.push_back(info);
    };
    // Keyboards and mice are left out when force feedback is asked for.
    bool ffOnly = flags & DIEDFL_FORCEFEEDBACK;
    if (!ffOnly && (type == 0 || type == DIDEVTYPE_KEYBOARD)) add(Kind::Keyboard, -1);
    if (!ffOnly && (type == 0 || type == DIDEVTYPE_MOUSE)) add(Kind::Mouse, -1);
    if (type == 0 || type == DIDEVTYPE_JOYSTICK)
      for (int j = 0; j < JoystickSlots(); ++j)
        if (JoystickAttached(j) && (!ffOnly || JoystickHasForceFeedback(j))) add(Kind::Joystick, j);
    for (const DIDEVICEINSTANCEA &info : found)
      if (callback(&info, context) == DIENUM_STOP) break;
    return DI_OK;
  }

  STDMETHODIMP GetDeviceStatus(REFGUID instance) override {
    if (IsEqualGUID(instance, GUID_SysKeyboard) || IsEqualGUID(instance, GUID_SysMouse)) return DI_OK;
    int j = JoystickOf(instance);
    // An identifier that names no joystick is an error, while a known one that is merely unplugged
    // gives the success code DI_NOTATTACHED.
    if (j == -2) return DIERR_DEVICENOTREG;
    return j >= 0 && JoystickAttached(j) ? DI_OK : DI_NOTATTACHED;
  }

  STDMETHODIMP CreateDeviceEx(REFGUID instance, REFIID iid, LPVOID *out, LPUNKNOWN outer) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (HRESULT hr = Injected(DICall::CreateDevice); FAILED(hr)) return hr;
    if (outer) return E_NOINTERFACE;
    if (!IsEqualGUID(iid, IID_IDirectInputDeviceA) && !IsEqualGUID(iid, IID_IDirectInputDevice2A) &&
        !IsEqualGUID(iid, IID_IDirectInputDevice7A))
      return DIERR_NOINTERFACE;
    Device *d = nullptr;
    if (IsEqualGUID(instance, GUID_SysKeyboard)) {
      d = new Device(Kind::Keyboard, -1);
    } else if (IsEqualGUID(instance, GUID_SysMouse)) {
      d = new Device(Kind::Mouse, -1);
    } else {
      int j = JoystickOf(instance);
      // Unlike GetDeviceStatus, this treats an unplugged joystick as not registered.
      if (j < 0 || !JoystickAttached(j)) return DIERR_DEVICENOTREG;
      d = new Device(Kind::Joystick, j);
    }
    *out = static_cast<IDirectInputDevice7A *>(d);
    return DI_OK;
  }

 private:
  // The joystick an identifier names: -1 for none attached (GUID_Joystick
  // with no joystick), -2 for an identifier of no joystick at all.
  static int JoystickOf(REFGUID g) {
    GUID base = GUID_Joystick;
    GUID probe = g;
    // Joystick identifiers differ from GUID_Joystick only in Data1, so the difference gives the
    // number: 0 is GUID_Joystick itself, 1 is joystick 0, 2 is joystick 1. Setting Data1 back
    // afterwards lets the remaining fields be compared.
    DWORD n = probe.Data1 - base.Data1;
    probe.Data1 = base.Data1;
    if (!IsEqualGUID(probe, base)) return -2;
    if (n == 0) {
      // Plain GUID_Joystick stands for the first attached joystick, which may change as joysticks
      // come and go.
      for (int j = 0; j < JoystickSlots(); ++j)
        if (JoystickAttached(j)) return j;
      return -1;
    }
    return int(n) - 1 < JoystickSlots() ? int(n) - 1 : -2;
  }

  ULONG m_refs = 1;
};

}  // namespace

// Faults for the same call queue up in the order they were added and strike one after another.
void FailNextInputCall(DICall call, HRESULT result, int skip) { R().faults[call].push_back(Fault{skip, result}); }
void ClearInputFaults() { R().faults.clear(); }

// Takes every acquired device away at once; devices that are not acquired are unaffected, and the
// others report DIERR_INPUTLOST on their next read.
void LoseInputDevices() {
  std::vector<Device *> all(R().devices.begin(), R().devices.end());
  for (Device *d : all) d->Lose();
}

// Counts what has been created and not yet destroyed, so a reference that was not released shows
// up as a number above zero.
DILiveObjects LiveDirectInputObjects() {
  DILiveObjects n;
  n.objects = R().objects;
  n.devices = int(R().devices.size());
  n.effects = R().effects;
  return n;
}

// The inverse of JoystickOf. One is added so that joystick 0 does not share its identifier with
// GUID_Joystick.
GUID JoystickInstanceGuid(int index) {
  GUID g = GUID_Joystick;
  g.Data1 += DWORD(index) + 1;
  return g;
}

}  // namespace platform

// Accepts versions from 0x0300 up to DIRECTINPUT_VERSION and only the IDirectInput7A interface.
// *out is cleared first, so it is null after any later failure; on success the caller owns the
// single reference.
HRESULT WINAPI DirectInputCreateEx(HINSTANCE, DWORD version, REFIID iid, LPVOID *out, LPUNKNOWN outer) {
  using namespace platform;
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (HRESULT hr = Injected(DICall::DirectInputCreate); FAILED(hr)) return hr;
  if (outer) return E_NOINTERFACE;
  if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
  if (version < 0x0300) return DIERR_OLDDIRECTINPUTVERSION;
  if (!IsEqualGUID(iid, IID_IDirectInput7A)) return DIERR_NOINTERFACE;
  *out = static_cast<IDirectInput7A *>(new DirectInput);
  return DI_OK;
}
