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

struct Fault {
  int skip;
  HRESULT result;
};

struct Registry {
  std::map<DICall, std::deque<Fault>> faults;
  int objects = 0, effects = 0;
  std::set<class Device *> devices;
  DWORD sequence = 0;
};

Registry &R() {
  static Registry *r = new Registry;
  return *r;
}

HRESULT Injected(DICall call) {
  auto it = R().faults.find(call);
  if (it == R().faults.end() || it->second.empty()) return DI_OK;
  Fault &f = it->second.front();
  if (f.skip > 0) {
    --f.skip;
    return DI_OK;
  }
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

struct AxisProps {
  LONG min = 0, max = 65535;
  DWORD deadZone = 0, saturation = 10000;
};

// A joystick axis (-32768..32767) through its range, dead zone and saturation.
LONG MapAxis(LONG raw, const AxisProps &p) {
  double n = raw >= 0 ? raw / 32767.0 : raw / 32768.0;
  n = std::clamp(n, -1.0, 1.0);
  double travel = std::fabs(n) * 10000.0;
  double f;
  if (travel <= p.deadZone) f = 0;
  else if (travel >= p.saturation || p.saturation <= p.deadZone) f = 1;
  else f = (travel - p.deadZone) / (double(p.saturation) - p.deadZone);
  double centre = (double(p.min) + p.max) / 2, half = (double(p.max) - p.min) / 2;
  double v = centre + (n < 0 ? -f : f) * half;
  return LONG(std::clamp<double>(std::lround(v), p.min, p.max));
}

class Device;

class Effect final : public IDirectInputEffect {
 public:
  Effect(Device *device, LONG magnitude, DWORD gain);
  ~Effect();
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetEffectGuid(LPGUID guid) override {
    if (!guid) return DIERR_INVALIDPARAM;
    *guid = GUID_ConstantForce;
    return DI_OK;
  }
  STDMETHODIMP Start(DWORD iterations, DWORD flags) override;
  STDMETHODIMP Stop() override;

 private:
  ULONG refs_ = 1;
  Device *device_;
  LONG magnitude_;
  DWORD gain_;
  bool playing_ = false;
};

class Device final : public IDirectInputDevice7A {
 public:
  Device(Kind kind, int joystick) : kind_(kind), joystick_(joystick), objects_(ObjectsOf(kind)), axes_(8) {
    R().devices.insert(this);
  }
  ~Device() {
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
    ++refs_;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetProperty(REFGUID property, LPDIPROPHEADER header) override;
  STDMETHODIMP SetProperty(REFGUID property, LPCDIPROPHEADER header) override;
  STDMETHODIMP Acquire() override;
  STDMETHODIMP Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    StopListening();
    return DI_OK;
  }
  STDMETHODIMP GetDeviceState(DWORD size, LPVOID data) override;
  STDMETHODIMP GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) override;
  STDMETHODIMP SetDataFormat(LPCDIDATAFORMAT format) override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override;
  STDMETHODIMP GetDeviceInfo(LPDIDEVICEINSTANCEA instance) override;
  STDMETHODIMP CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT *out,
                            LPUNKNOWN outer) override;
  STDMETHODIMP Poll() override {
    PollScreenEvents();
    HRESULT hr = Readable();
    return FAILED(hr) ? hr : DI_NOEFFECT;
  }

  void Lose() {
    if (!acquired_) return;
    acquired_ = false;
    lost_ = true;
    StopListening();
  }
  bool acquired() const { return acquired_; }
  bool exclusive() const { return (level_ & DISCL_EXCLUSIVE) != 0; }
  Kind kind() const { return kind_; }
  int joystick() const { return joystick_; }

 private:
  struct Binding {
    DWORD offset;
    size_t object;
  };

  // Whether the device can be read now; loses it first when its window
  // is no longer in front (foreground level) or the joystick is gone.
  HRESULT Readable() {
    if (acquired_) {
      bool gone = kind_ == Kind::Joystick && !JoystickAttached(joystick_);
      bool behind = (level_ & DISCL_FOREGROUND) && TopOf(window_) != GetForegroundWindow();
      if (gone || behind) Lose();
    }
    if (lost_) {
      lost_ = false;
      return DIERR_INPUTLOST;
    }
    return acquired_ ? DI_OK : DIERR_NOTACQUIRED;
  }

  static HWND TopOf(HWND w) {
    for (HWND p = GetParent(w); p; p = GetParent(w)) w = p;
    return w;
  }

  void StopListening() {
    if (listener_) RemoveInputListener(listener_);
    listener_ = 0;
  }

  const Binding *BindingOf(Source source, int index) const {
    for (const Binding &b : bindings_)
      if (objects_[b.object].source == source && objects_[b.object].index == index) return &b;
    return nullptr;
  }

  void Push(Source source, int index, DWORD data) {
    const Binding *b = BindingOf(source, index);
    if (!b || bufferSize_ == 0) return;
    if (events_.size() >= bufferSize_) {
      overflow_ = true;  // the newest events are the ones lost
      return;
    }
    events_.push_back(DIDEVICEOBJECTDATA{b->offset, data, timeGetTime(), ++R().sequence});
  }

  void OnInput(const InputEvent &e) {
    switch (kind_) {
      case Kind::Keyboard:
        if (e.kind == InputKind::Key) Push(Source::Key, e.code, e.down ? 0x80 : 0);
        break;
      case Kind::Mouse:
        if (e.kind == InputKind::MouseMove) {
          motion_[0] += e.dx;
          motion_[1] += e.dy;
          if (e.dx) Push(Source::MouseAxis, 0, DWORD(e.dx));
          if (e.dy) Push(Source::MouseAxis, 1, DWORD(e.dy));
        } else if (e.kind == InputKind::MouseWheel) {
          motion_[2] += e.dz;
          Push(Source::MouseAxis, 2, DWORD(e.dz));
        } else if (e.kind == InputKind::MouseButton) {
          Push(Source::MouseButton, e.code, e.down ? 0x80 : 0);
        }
        break;
      case Kind::Joystick: {
        if (e.kind != InputKind::Joystick || e.code != joystick_) break;
        JoystickState now = GetJoystickState(joystick_);
        for (int a = 0; a < 8; ++a) {
          LONG before = Axis(last_, a), after = Axis(now, a);
          if (before != after) Push(Source::JoyAxis, a, DWORD(after));
        }
        if (now.pov != last_.pov) Push(Source::JoyPov, 0, now.pov);
        for (int b = 0; b < 32; ++b)
          if (bool(now.buttons[b]) != bool(last_.buttons[b])) Push(Source::JoyButton, b, now.buttons[b] ? 0x80 : 0);
        last_ = now;
        break;
      }
    }
  }

  LONG Axis(const JoystickState &s, int a) const {
    return MapAxis(a < 6 ? s.axes[a] : s.sliders[a - 6], axes_[size_t(a)]);
  }

  // The properties of the axes a header names (all of them, or one by offset).
  HRESULT AxesOf(LPCDIPROPHEADER h, std::vector<size_t> *out) const {
    if (h->dwHow == DIPH_DEVICE) {
      if (h->dwObj != 0) return DIERR_INVALIDPARAM;
      for (size_t a = 0; a < 8; ++a) out->push_back(a);
      return DI_OK;
    }
    if (h->dwHow != DIPH_BYOFFSET) return DIERR_UNSUPPORTED;
    for (const Binding &b : bindings_)
      if (b.offset == h->dwObj && objects_[b.object].source == Source::JoyAxis) {
        out->push_back(size_t(objects_[b.object].index));
        return DI_OK;
      }
    return DIERR_OBJECTNOTFOUND;
  }

  ULONG refs_ = 1;
  Kind kind_;
  int joystick_;
  std::vector<Object> objects_;
  std::vector<Binding> bindings_;
  DWORD dataSize_ = 0;
  bool hasFormat_ = false;
  HWND window_ = nullptr;
  DWORD level_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool acquired_ = false, lost_ = false;
  DWORD bufferSize_ = 0;
  std::deque<DIDEVICEOBJECTDATA> events_;
  bool overflow_ = false;
  int listener_ = 0;
  LONG motion_[3] = {0, 0, 0};
  JoystickState last_;
  std::vector<AxisProps> axes_;
};

HRESULT Device::SetDataFormat(LPCDIDATAFORMAT f) {
  if (HRESULT hr = Injected(DICall::SetDataFormat); FAILED(hr)) return hr;
  if (acquired_) return DIERR_ACQUIRED;
  if (!f || f->dwSize != sizeof(DIDATAFORMAT) || f->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || f->dwDataSize % 4 ||
      f->dwDataSize > 4096 || (f->dwNumObjs && !f->rgodf) || f->dwNumObjs > 1024)
    return DIERR_INVALIDPARAM;
  std::vector<Binding> bound;
  std::vector<bool> used(objects_.size(), false);
  for (DWORD i = 0; i < f->dwNumObjs; ++i) {
    const DIOBJECTDATAFORMAT &item = f->rgodf[i];
    DWORD wantType = DIDFT_GETTYPE(item.dwType);
    bool anyInstance = (item.dwType & DIDFT_ANYINSTANCE) == DIDFT_ANYINSTANCE;
    DWORD instance = DIDFT_GETINSTANCE(item.dwType);
    size_t found = objects_.size();
    for (size_t k = 0; k < objects_.size() && found == objects_.size(); ++k) {
      const Object &o = objects_[k];
      if (used[k] || !(o.type & wantType)) continue;
      if (item.pguid && !IsEqualGUID(*item.pguid, *o.guid)) continue;
      if (!anyInstance && o.instance != instance) continue;
      found = k;
    }
    if (found == objects_.size()) {
      if (item.dwType & DIDFT_OPTIONAL) continue;
      return DIERR_INVALIDPARAM;
    }
    DWORD width = (objects_[found].type & DIDFT_BUTTON) ? 1 : 4;
    if (uint64_t(item.dwOfs) + width > f->dwDataSize || (width == 4 && item.dwOfs % 4)) return DIERR_INVALIDPARAM;
    used[found] = true;
    bound.push_back(Binding{item.dwOfs, found});
  }
  bindings_ = bound;
  dataSize_ = f->dwDataSize;
  hasFormat_ = true;
  return DI_OK;
}

HRESULT Device::SetCooperativeLevel(HWND window, DWORD flags) {
  if (HRESULT hr = Injected(DICall::SetCooperativeLevel); FAILED(hr)) return hr;
  if (acquired_) return DIERR_ACQUIRED;
  bool ex = flags & DISCL_EXCLUSIVE, nonex = flags & DISCL_NONEXCLUSIVE;
  bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
  if (ex == nonex || fg == bg || (flags & ~DWORD(0xF))) return DIERR_INVALIDPARAM;
  if (!IsWindow(window) || GetParent(window)) return E_HANDLE;
  if (kind_ == Kind::Keyboard && ex && bg) return DIERR_UNSUPPORTED;
  window_ = window;
  level_ = flags;
  return DI_OK;
}

HRESULT Device::SetProperty(REFGUID property, LPCDIPROPHEADER h) {
  if (HRESULT hr = Injected(DICall::SetProperty); FAILED(hr)) return hr;
  if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  if (IsEqualGUID(property, DIPROP_BUFFERSIZE)) {
    if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE || h->dwObj != 0) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    DWORD n = reinterpret_cast<const DIPROPDWORD *>(h)->dwData;
    bufferSize_ = std::min<DWORD>(n, 1u << 16);
    events_.clear();
    return DI_OK;
  }
  bool range = IsEqualGUID(property, DIPROP_RANGE);
  bool dead = IsEqualGUID(property, DIPROP_DEADZONE), sat = IsEqualGUID(property, DIPROP_SATURATION);
  if (!range && !dead && !sat) return DIERR_UNSUPPORTED;
  if (kind_ != Kind::Joystick) return DIERR_UNSUPPORTED;  // only absolute axes have them
  if (h->dwSize != (range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
  std::vector<size_t> axes;
  if (HRESULT hr = AxesOf(h, &axes); FAILED(hr)) return hr;
  if (range) {
    auto *r = reinterpret_cast<const DIPROPRANGE *>(h);
    if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
    for (size_t a : axes) axes_[a].min = r->lMin, axes_[a].max = r->lMax;
  } else {
    DWORD v = reinterpret_cast<const DIPROPDWORD *>(h)->dwData;
    if (v > 10000) return DIERR_INVALIDPARAM;
    for (size_t a : axes) (dead ? axes_[a].deadZone : axes_[a].saturation) = v;
  }
  return DI_OK;
}

HRESULT Device::GetProperty(REFGUID property, LPDIPROPHEADER h) {
  if (!h || h->dwHeaderSize != sizeof(DIPROPHEADER)) return DIERR_INVALIDPARAM;
  if (IsEqualGUID(property, DIPROP_BUFFERSIZE)) {
    if (h->dwSize != sizeof(DIPROPDWORD) || h->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
    reinterpret_cast<DIPROPDWORD *>(h)->dwData = bufferSize_;
    return DI_OK;
  }
  bool range = IsEqualGUID(property, DIPROP_RANGE);
  bool dead = IsEqualGUID(property, DIPROP_DEADZONE), sat = IsEqualGUID(property, DIPROP_SATURATION);
  if ((!range && !dead && !sat) || kind_ != Kind::Joystick) return DIERR_UNSUPPORTED;
  if (h->dwSize != (range ? sizeof(DIPROPRANGE) : sizeof(DIPROPDWORD))) return DIERR_INVALIDPARAM;
  std::vector<size_t> axes;
  if (HRESULT hr = AxesOf(h, &axes); FAILED(hr)) return hr;
  const AxisProps &p = axes_[axes.front()];
  if (range) {
    auto *r = reinterpret_cast<DIPROPRANGE *>(h);
    r->lMin = p.min;
    r->lMax = p.max;
  } else {
    reinterpret_cast<DIPROPDWORD *>(h)->dwData = dead ? p.deadZone : p.saturation;
  }
  return DI_OK;
}

HRESULT Device::Acquire() {
  if (HRESULT hr = Injected(DICall::Acquire); FAILED(hr)) return hr;
  if (!hasFormat_) return DIERR_INVALIDPARAM;
  if (acquired_) return S_FALSE;
  if (kind_ == Kind::Joystick && !JoystickAttached(joystick_)) return DIERR_UNPLUGGED;
  if ((level_ & DISCL_FOREGROUND) && TopOf(window_) != GetForegroundWindow()) return DIERR_OTHERAPPHASPRIO;
  if (exclusive())
    for (Device *d : R().devices)
      if (d != this && d->acquired() && d->exclusive() && d->kind() == kind_ && d->joystick() == joystick_)
        return DIERR_OTHERAPPHASPRIO;
  acquired_ = true;
  lost_ = false;
  events_.clear();
  overflow_ = false;
  motion_[0] = motion_[1] = motion_[2] = 0;
  if (kind_ == Kind::Joystick) last_ = GetJoystickState(joystick_);
  listener_ = AddInputListener([this](const InputEvent &e) { OnInput(e); });
  return DI_OK;
}

HRESULT Device::GetDeviceState(DWORD size, LPVOID data) {
  if (HRESULT hr = Injected(DICall::GetDeviceState); FAILED(hr)) return hr;
  if (!data || !hasFormat_ || size != dataSize_) return DIERR_INVALIDPARAM;
  PollScreenEvents();
  if (HRESULT hr = Readable(); FAILED(hr)) return hr;
  BYTE *out = static_cast<BYTE *>(data);
  std::memset(out, 0, size);
  JoystickState joy = kind_ == Kind::Joystick ? GetJoystickState(joystick_) : JoystickState();
  for (const Binding &b : bindings_) {
    const Object &o = objects_[b.object];
    LONG value = 0;
    switch (o.source) {
      case Source::Key: out[b.offset] = KeyIsDown(o.index) ? 0x80 : 0; continue;
      case Source::MouseButton: out[b.offset] = MouseButtonIsDown(o.index) ? 0x80 : 0; continue;
      case Source::JoyButton: out[b.offset] = joy.buttons[o.index] ? 0x80 : 0; continue;
      case Source::MouseAxis: value = motion_[o.index]; break;
      case Source::JoyAxis: value = Axis(joy, o.index); break;
      case Source::JoyPov: value = LONG(joy.pov); break;
    }
    std::memcpy(out + b.offset, &value, 4);
  }
  // Relative axes report the motion since the last reading.
  motion_[0] = motion_[1] = motion_[2] = 0;
  return DI_OK;
}

HRESULT Device::GetDeviceData(DWORD objectSize, LPDIDEVICEOBJECTDATA data, LPDWORD inOut, DWORD flags) {
  if (HRESULT hr = Injected(DICall::GetDeviceData); FAILED(hr)) return hr;
  if (!inOut || objectSize != sizeof(DIDEVICEOBJECTDATA) || !hasFormat_ || (flags & ~DIGDD_PEEK))
    return DIERR_INVALIDPARAM;
  if (bufferSize_ == 0) return DIERR_NOTBUFFERED;
  PollScreenEvents();
  if (HRESULT hr = Readable(); FAILED(hr)) return hr;
  size_t n = std::min<size_t>(*inOut, events_.size());
  if (data) std::copy(events_.begin(), events_.begin() + std::ptrdiff_t(n), data);
  HRESULT result = overflow_ ? DI_BUFFEROVERFLOW : DI_OK;
  if (!(flags & DIGDD_PEEK)) {
    events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(n));
    overflow_ = false;
  }
  *inOut = DWORD(n);
  return result;
}

HRESULT Device::GetDeviceInfo(LPDIDEVICEINSTANCEA info) {
  if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
  std::memset(reinterpret_cast<BYTE *>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
  std::string name = kind_ == Kind::Keyboard ? "Keyboard" : kind_ == Kind::Mouse ? "Mouse" : JoystickName(joystick_);
  info->guidInstance = kind_ == Kind::Keyboard ? GUID_SysKeyboard : kind_ == Kind::Mouse ? GUID_SysMouse
                                                                                        : JoystickInstanceGuid(joystick_);
  info->guidProduct = info->guidInstance;
  info->dwDevType = kind_ == Kind::Keyboard ? DIDEVTYPE_KEYBOARD : kind_ == Kind::Mouse ? DIDEVTYPE_MOUSE : DIDEVTYPE_JOYSTICK;
  std::strncpy(info->tszInstanceName, name.c_str(), MAX_PATH - 1);
  std::strncpy(info->tszProductName, name.c_str(), MAX_PATH - 1);
  return DI_OK;
}

HRESULT Device::CreateEffect(REFGUID effect, LPCDIEFFECT p, LPDIRECTINPUTEFFECT *out, LPUNKNOWN outer) {
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  if (HRESULT hr = Injected(DICall::CreateEffect); FAILED(hr)) return hr;
  if (outer) return E_NOINTERFACE;
  if (kind_ != Kind::Joystick || !JoystickHasForceFeedback(joystick_)) return DIERR_UNSUPPORTED;
  if (!IsEqualGUID(effect, GUID_ConstantForce)) return DIERR_DEVICENOTREG;
  LONG magnitude = 0;
  DWORD gain = DI_FFNOMINALMAX;
  if (p) {
    if (p->dwSize != sizeof(DIEFFECT) || p->cAxes > 2 || (p->cAxes && !p->rgdwAxes)) return DIERR_INVALIDPARAM;
    if (p->lpvTypeSpecificParams) {
      if (p->cbTypeSpecificParams != sizeof(DICONSTANTFORCE)) return DIERR_INVALIDPARAM;
      magnitude = static_cast<const DICONSTANTFORCE *>(p->lpvTypeSpecificParams)->lMagnitude;
    }
    gain = std::min<DWORD>(p->dwGain, DI_FFNOMINALMAX);
  }
  *out = new Effect(this, magnitude, gain);
  return DI_OK;
}

Effect::Effect(Device *device, LONG magnitude, DWORD gain) : device_(device), magnitude_(magnitude), gain_(gain) {
  device_->AddRef();
  ++R().effects;
}

Effect::~Effect() {
  --R().effects;
  device_->Release();
}

HRESULT Effect::QueryInterface(REFIID iid, void **out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDirectInputEffect)) return E_NOINTERFACE;
  *out = static_cast<IDirectInputEffect *>(this);
  ++refs_;
  return S_OK;
}

ULONG Effect::Release() {
  ULONG left = --refs_;
  if (left == 0) {
    Stop();
    delete this;
  }
  return left;
}

HRESULT Effect::Start(DWORD, DWORD) {
  if (!device_->acquired()) return DIERR_NOTACQUIRED;
  playing_ = true;
  JoystickForce f;
  f.playing = true;
  f.magnitude = LONG(int64_t(std::abs(magnitude_)) * gain_ / DI_FFNOMINALMAX);
  SetJoystickForce(device_->joystick(), f);
  return DI_OK;
}

HRESULT Effect::Stop() {
  if (playing_) SetJoystickForce(device_->joystick(), JoystickForce());
  playing_ = false;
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
    ++refs_;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD flags) override {
    if (!callback || type > DIDEVTYPE_JOYSTICK || (flags & ~(DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK)))
      return DIERR_INVALIDPARAM;
    std::vector<DIDEVICEINSTANCEA> found;
    auto add = [&](Kind kind, int joystick) {
      Device probe(kind, joystick);
      DIDEVICEINSTANCEA info{};
      info.dwSize = sizeof info;
      probe.GetDeviceInfo(&info);
      found.push_back(info);
    };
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
    DWORD n = probe.Data1 - base.Data1;
    probe.Data1 = base.Data1;
    if (!IsEqualGUID(probe, base)) return -2;
    if (n == 0) {
      for (int j = 0; j < JoystickSlots(); ++j)
        if (JoystickAttached(j)) return j;
      return -1;
    }
    return int(n) - 1 < JoystickSlots() ? int(n) - 1 : -2;
  }

  ULONG refs_ = 1;
};

}  // namespace

void FailNextInputCall(DICall call, HRESULT result, int skip) { R().faults[call].push_back(Fault{skip, result}); }
void ClearInputFaults() { R().faults.clear(); }

void LoseInputDevices() {
  std::vector<Device *> all(R().devices.begin(), R().devices.end());
  for (Device *d : all) d->Lose();
}

DILiveObjects LiveDirectInputObjects() {
  DILiveObjects n;
  n.objects = R().objects;
  n.devices = int(R().devices.size());
  n.effects = R().effects;
  return n;
}

GUID JoystickInstanceGuid(int index) {
  GUID g = GUID_Joystick;
  g.Data1 += DWORD(index) + 1;
  return g;
}

}  // namespace platform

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
