// The sdl back end: the desktop in a real window (scaled down when the
// display is smaller), SDL's keyboard, mouse and joystick events fed into
// the input state, and the audio mixer played through an SDL audio device.
#include "backend_impl.h"

#ifdef OV_HAVE_SDL2

#include <SDL.h>
#include <dinput.h>
#include <platform/input.h>
#include <platform/sound.h>

#include <platform/clock.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The silent thread shares silentMutex, silentWake and silentStop with the code that starts and
// stops it; the other fields are not touched by the audio threads.
struct SdlState {
  // Set by the first Open, so a failed start is not repeated, nor its messages printed again, on
  // each poll.
  bool tried = false;
  bool open = false;
  SDL_Window *window = nullptr;
  SDL_Renderer *renderer = nullptr;
  SDL_Texture *texture = nullptr;
  int texWidth = 0, texHeight = 0, texBpp = 0;
  Uint32 texFormat = 0;
  std::vector<Uint32> converted;  // 8-bit desktops and unusual layouts
  SDL_AudioDeviceID audio = 0;
  // Without an audio device: the thread that pulls the mix by the clock.
  std::thread silent;
  std::mutex silentMutex;
  std::condition_variable silentWake;
  bool silentStop = false;
  // Keyed by SDL's instance id, which the joystick events carry; the index is the slot in the
  // input state.
  std::map<SDL_JoystickID, std::pair<SDL_Joystick *, int>> joysticks;  // -> (device, input index)
};

SdlState &S() {
  static SdlState *s = new SdlState;
  return *s;
}

bool DisplayThere() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
}

// SDL's drivers that open windows no one sees. SDL falls back on them when
// no real display answers (a stale DISPLAY, none at all); only a person who
// names one in SDL_VIDEODRIVER (as the tests name "dummy") gets it.
bool Invisible(const char *driver) {
  if (!driver) return false;
  for (const char *name : {"offscreen", "dummy", "evdev"})
    if (!std::strcmp(driver, name)) return true;
  return false;
}

// Past the first test a display was asked for (a display variable, or the
// back end by name), so a failure is always explained.
bool Available(bool explain) {
  if (!explain && !DisplayThere()) return false;
  // Open calls this again after the back end was chosen; the video subsystem is then already up.
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "screen: no display can be opened: %s\n", SDL_GetError());
    return false;
  }
  const char *named = std::getenv("SDL_VIDEODRIVER");
  const char *driver = SDL_GetCurrentVideoDriver();
  if ((!named || !*named) && Invisible(driver)) {
    std::fprintf(stderr, "screen: no display can be opened (SDL offers only its invisible \"%s\" driver)\n", driver);
    // Undoes the start above, so that a later SDL_WasInit test does not mistake the invisible
    // driver for a usable one.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  return true;
}

const char *ProgramName() { return program_invocation_short_name ? program_invocation_short_name : "desktop"; }

void StopSilentOutput();

// Runs at exit, registered by Open. Sound stops first so that no thread is still mixing, then the
// texture, renderer and window go in reverse order of creation, and SDL_Quit comes last because
// the other calls need SDL alive.
void Close() {
  SdlState &s = S();
  if (s.audio) SDL_CloseAudioDevice(s.audio);
  s.audio = 0;
  StopSilentOutput();
  for (auto &j : s.joysticks) SDL_JoystickClose(j.second.first);
  s.joysticks.clear();
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.window) SDL_DestroyWindow(s.window);
  s.texture = nullptr;
  s.renderer = nullptr;
  s.window = nullptr;
  s.open = false;
  SDL_Quit();
}

bool Open() {
  SdlState &s = S();
  if (s.open) return true;
  if (s.tried) return false;
  s.tried = true;
  if (!Available(true)) return false;
  SDL_InitSubSystem(SDL_INIT_JOYSTICK);
  Framebuffer f = DesktopFramebuffer();
  int w = f.width, h = f.height;
  // The desktop's pixels as whole squares of the display's: the largest
  // whole factor that fits, or, on a display too small for the desktop, the
  // scale that fits it (keeping its proportions).
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
    // 32 rows are kept out of the usable height. A 640 by 480 desktop on 1920 by 1080 gives min(3,
    // 1048 / 480 = 2.18), floored to 2, so 1280 by 960. A 1024 by 768 desktop on 800 by 600 gives
    // 568 / 768 = 0.74, which is kept as a fraction.
    double scale = std::min(double(usable.w) / w, double(usable.h - 32) / h);
    if (scale >= 1) scale = std::floor(scale);
    if (scale > 0.2) {
      w = int(w * scale);
      h = int(h * scale);
    }
  }
  s.window =
      SDL_CreateWindow(ProgramName(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE);
  if (!s.window) {
    std::fprintf(stderr, "screen: cannot open an SDL window: %s\n", SDL_GetError());
    return false;
  }
  s.renderer = SDL_CreateRenderer(s.window, -1, 0);
  if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  if (!s.renderer) {
    std::fprintf(stderr, "screen: cannot draw in the SDL window: %s\n", SDL_GetError());
    SDL_DestroyWindow(s.window);
    s.window = nullptr;
    return false;
  }
  // Pixel art scaled by nearest neighbour stays sharp.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  s.open = true;
  std::atexit(Close);
  return true;
}

// The texture format that holds the framebuffer's bytes as they are, or 0
// when they must be converted.
Uint32 NativeFormat(const PixelLayout &l) {
  if (l.bpp == 16 && l.redMask == 0xF800 && l.greenMask == 0x07E0 && l.blueMask == 0x001F)
    return SDL_PIXELFORMAT_RGB565;
  if (l.bpp == 16 && l.redMask == 0x7C00 && l.greenMask == 0x03E0 && l.blueMask == 0x001F)
    return SDL_PIXELFORMAT_RGB555;
  if (l.redMask == 0xFF0000 && l.greenMask == 0x00FF00 && l.blueMask == 0x0000FF) {
    if (l.bpp == 24) return SDL_PIXELFORMAT_BGR24;  // bytes blue, green, red
    // SDL's RGB888 is a packed 32-bit format whose top byte is unused, so it fits the 32-bit
    // layout and not the 24-bit one.
    if (l.bpp == 32) return SDL_PIXELFORMAT_RGB888;
  }
  return 0;
}

void Present() {
  if (!Open()) return;
  SdlState &s = S();
  Framebuffer f = DesktopFramebuffer();
  Uint32 native = NativeFormat(f.layout);
  Uint32 format = native ? native : Uint32(SDL_PIXELFORMAT_RGB888);
  // A mode change alters the size or format, and the texture cannot be resized in place, so it is
  // rebuilt.
  if (!s.texture || s.texWidth != f.width || s.texHeight != f.height || s.texFormat != format) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = SDL_CreateTexture(s.renderer, format, SDL_TEXTUREACCESS_STREAMING, f.width, f.height);
    if (!s.texture) return;
    s.texWidth = f.width;
    s.texHeight = f.height;
    s.texFormat = format;
    // With a logical size SDL scales and centres the picture and also reports mouse positions in
    // desktop pixels, which Handle passes on without conversion.
    SDL_RenderSetLogicalSize(s.renderer, f.width, f.height);
  }
  if (native) {
    SDL_UpdateTexture(s.texture, nullptr, f.bits, int(f.pitch));
  } else {
    s.converted.resize(size_t(f.width) * size_t(f.height));
    for (int y = 0; y < f.height; ++y) {
      const BYTE *row = f.bits + size_t(y) * size_t(f.pitch);
      Uint32 *out = s.converted.data() + size_t(y) * size_t(f.width);
      for (int x = 0; x < f.width; ++x) {
        Rgb c = PixelToRgb(ReadPixel(row, x, f.layout.bpp), f.layout);
        out[x] = Uint32(c.r) << 16 | Uint32(c.g) << 8 | c.b;
      }
    }
    SDL_UpdateTexture(s.texture, nullptr, s.converted.data(), f.width * 4);
  }
  // Whole factors wherever the window holds the desktop at least once.
  int ow = 0, oh = 0;
  SDL_GetRendererOutputSize(s.renderer, &ow, &oh);
  // A 640 by 480 desktop in a 1500 by 1000 window is drawn at factor 2, 1280 by 960. In a 600 by
  // 400 window whole factors are off, so it can shrink to fit.
  SDL_RenderSetIntegerScale(s.renderer, ow >= f.width && oh >= f.height ? SDL_TRUE : SDL_FALSE);
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
  SDL_RenderPresent(s.renderer);
}

// Maps a physical key to its DirectInput code, or 0 for a key without one, which Handle ignores.
// Digits 1 to 9 and F1 to F10 are consecutive in both numberings, so an offset is enough:
// SDL_SCANCODE_3 becomes DIK_1 + 2.
int ScanCode(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return DIK_1 + (sc - SDL_SCANCODE_1);
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F10) return DIK_F1 + (sc - SDL_SCANCODE_F1);
  // SDL numbers letters alphabetically while DirectInput follows the keyboard rows, so they need a
  // table indexed by the letter's position.
  static const BYTE letters[26] = {DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F, DIK_G, DIK_H, DIK_I,
                                   DIK_J, DIK_K, DIK_L, DIK_M, DIK_N, DIK_O, DIK_P, DIK_Q, DIK_R,
                                   DIK_S, DIK_T, DIK_U, DIK_V, DIK_W, DIK_X, DIK_Y, DIK_Z};
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return letters[sc - SDL_SCANCODE_A];
  switch (sc) {
    case SDL_SCANCODE_0: return DIK_0;
    case SDL_SCANCODE_RETURN: return DIK_RETURN;
    case SDL_SCANCODE_ESCAPE: return DIK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return DIK_BACK;
    case SDL_SCANCODE_TAB: return DIK_TAB;
    case SDL_SCANCODE_SPACE: return DIK_SPACE;
    case SDL_SCANCODE_MINUS: return DIK_MINUS;
    case SDL_SCANCODE_EQUALS: return DIK_EQUALS;
    case SDL_SCANCODE_LEFTBRACKET: return DIK_LBRACKET;
    case SDL_SCANCODE_RIGHTBRACKET: return DIK_RBRACKET;
    case SDL_SCANCODE_BACKSLASH: return DIK_BACKSLASH;
    case SDL_SCANCODE_SEMICOLON: return DIK_SEMICOLON;
    case SDL_SCANCODE_APOSTROPHE: return DIK_APOSTROPHE;
    case SDL_SCANCODE_GRAVE: return DIK_GRAVE;
    case SDL_SCANCODE_COMMA: return DIK_COMMA;
    case SDL_SCANCODE_PERIOD: return DIK_PERIOD;
    case SDL_SCANCODE_SLASH: return DIK_SLASH;
    case SDL_SCANCODE_CAPSLOCK: return DIK_CAPITAL;
    case SDL_SCANCODE_F11: return DIK_F11;
    case SDL_SCANCODE_F12: return DIK_F12;
    case SDL_SCANCODE_PRINTSCREEN: return DIK_SYSRQ;
    case SDL_SCANCODE_SCROLLLOCK: return DIK_SCROLL;
    case SDL_SCANCODE_PAUSE: return DIK_PAUSE;
    case SDL_SCANCODE_INSERT: return DIK_INSERT;
    case SDL_SCANCODE_HOME: return DIK_HOME;
    case SDL_SCANCODE_PAGEUP: return DIK_PRIOR;
    case SDL_SCANCODE_DELETE: return DIK_DELETE;
    case SDL_SCANCODE_END: return DIK_END;
    case SDL_SCANCODE_PAGEDOWN: return DIK_NEXT;
    case SDL_SCANCODE_RIGHT: return DIK_RIGHT;
    case SDL_SCANCODE_LEFT: return DIK_LEFT;
    case SDL_SCANCODE_DOWN: return DIK_DOWN;
    case SDL_SCANCODE_UP: return DIK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return DIK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return DIK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return DIK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return DIK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return DIK_ADD;
    case SDL_SCANCODE_KP_ENTER: return DIK_NUMPADENTER;
    case SDL_SCANCODE_KP_1: return DIK_NUMPAD1;
    case SDL_SCANCODE_KP_2: return DIK_NUMPAD2;
    case SDL_SCANCODE_KP_3: return DIK_NUMPAD3;
    case SDL_SCANCODE_KP_4: return DIK_NUMPAD4;
    case SDL_SCANCODE_KP_5: return DIK_NUMPAD5;
    case SDL_SCANCODE_KP_6: return DIK_NUMPAD6;
    case SDL_SCANCODE_KP_7: return DIK_NUMPAD7;
    case SDL_SCANCODE_KP_8: return DIK_NUMPAD8;
    case SDL_SCANCODE_KP_9: return DIK_NUMPAD9;
    case SDL_SCANCODE_KP_0: return DIK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return DIK_DECIMAL;
    case SDL_SCANCODE_NONUSBACKSLASH: return DIK_OEM_102;
    case SDL_SCANCODE_APPLICATION: return DIK_APPS;
    case SDL_SCANCODE_LCTRL: return DIK_LCONTROL;
    case SDL_SCANCODE_LSHIFT: return DIK_LSHIFT;
    case SDL_SCANCODE_LALT: return DIK_LMENU;
    case SDL_SCANCODE_LGUI: return DIK_LWIN;
    case SDL_SCANCODE_RCTRL: return DIK_RCONTROL;
    case SDL_SCANCODE_RSHIFT: return DIK_RSHIFT;
    case SDL_SCANCODE_RALT: return DIK_RMENU;
    case SDL_SCANCODE_RGUI: return DIK_RWIN;
    default: return 0;
  }
}

// SDL counts left, middle, right; the input state uses 0 for left, 1 for right and 2 for middle,
// so the numbers cannot be passed through. Buttons beyond these four give -1.
int MouseButton(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
  }
  return -1;
}

// DirectInput gives a hat as hundredths of a degree clockwise from up, so right is 9000. The
// centred position, or any other value, returns 0xFFFFFFFF.
DWORD HatToPov(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
  }
  return 0xFFFFFFFFu;
}

// Takes a full snapshot on each event rather than applying the one change, and replaces the state
// of the joystick's slot. Ids that are not in the map are ignored.
void ReadJoystick(SDL_JoystickID id) {
  auto it = S().joysticks.find(id);
  if (it == S().joysticks.end()) return;
  SDL_Joystick *j = it->second.first;
  JoystickState st;
  // At most eight axes are used: 0 to 5 go to axes, and 6 and 7 become sliders 0 and 1.
  int axes = std::min(SDL_JoystickNumAxes(j), 8);
  for (int a = 0; a < axes; ++a) {
    LONG v = SDL_JoystickGetAxis(j, a);
    if (a < 6)
      st.axes[a] = v;
    else
      st.sliders[a - 6] = v;
  }
  int buttons = std::min(SDL_JoystickNumButtons(j), 32);
  for (int b = 0; b < buttons; ++b) st.buttons[b] = SDL_JoystickGetButton(j, b) ? 1 : 0;
  if (SDL_JoystickNumHats(j) > 0) st.pov = HatToPov(SDL_JoystickGetHat(j, 0));
  SetJoystickState(it->second.second, st);
}

// Goes through the Inject functions so that listeners hear the releases as well. Keys start at 1
// because InjectKey refuses 0.
void ReleaseAllKeys() {
  for (int k = 1; k < 256; ++k)
    if (KeyIsDown(k)) InjectKey(k, false);
  for (int b = 0; b < 4; ++b)
    if (MouseButtonIsDown(b)) InjectMouseButton(b, false);
}

void Handle(const SDL_Event &e) {
  switch (e.type) {
    case SDL_QUIT: InjectCloseRequest(); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (e.key.repeat) break;
      if (int code = ScanCode(e.key.keysym.scancode)) InjectKey(code, e.type == SDL_KEYDOWN);
      break;
    case SDL_MOUSEMOTION: InjectMouseMotionAt(e.motion.xrel, e.motion.yrel, e.motion.x, e.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int b = MouseButton(e.button.button);
      if (b < 0) break;
      POINT c = CursorPosition();
      // InjectMouseButton reports the stored cursor, so the cursor is first brought to the click,
      // with a relative motion of 0.
      if (c.x != e.button.x || c.y != e.button.y) InjectMouseMotionAt(0, 0, e.button.x, e.button.y);
      InjectMouseButton(b, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // Undoes a flipped scroll direction. One notch is worth 120, the Windows wheel unit, so a y
      // of -2 sends -240; a purely sideways scroll has y 0 and sends nothing.
      int notches = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (notches) InjectMouseWheel(notches * 120);
      break;
    }
    case SDL_WINDOWEVENT:
      // Keys held while the window lost the focus would never come up.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ReleaseAllKeys();
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) Present();
      break;
    case SDL_JOYDEVICEADDED: {
      // In this event the which field is a device index, while in the removal and motion events it
      // is the instance id. The map therefore uses the id asked from the opened device.
      SDL_Joystick *j = SDL_JoystickOpen(e.jdevice.which);
      if (!j) break;
      const char *name = SDL_JoystickName(j);
      bool rumble = SDL_JoystickHasRumble(j) == SDL_TRUE;
      int index = AttachJoystick(name ? name : "Joystick", rumble);
      S().joysticks[SDL_JoystickInstanceID(j)] = {j, index};
      ReadJoystick(SDL_JoystickInstanceID(j));
      break;
    }
    case SDL_JOYDEVICEREMOVED: {
      auto it = S().joysticks.find(e.jdevice.which);
      if (it == S().joysticks.end()) break;
      // The input slot is only marked detached; plugging in again takes a new slot.
      DetachJoystick(it->second.second);
      SDL_JoystickClose(it->second.first);
      S().joysticks.erase(it);
      break;
    }
    case SDL_JOYAXISMOTION: ReadJoystick(e.jaxis.which); break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: ReadJoystick(e.jbutton.which); break;
    case SDL_JOYHATMOTION: ReadJoystick(e.jhat.which); break;
  }
}

// The DirectSound mix, pulled on the audio device's thread.
void MixDirectSound(int16_t *out, int frames, void *) { MixSound(out, size_t(frames)); }

// Plays the DirectSound stand-in's mix while a DirectSound device exists,
// unless someone else feeds the audio device.
void FollowDirectSound() {
  // True from installing the mixer here until it is cleared, so a mixer present while this is
  // false is left alone.
  static bool ours = false;
  bool wanted = LiveSoundObjects().devices > 0;
  // Runs on every poll, so a mixer already in place must not be installed again: that would close
  // and reopen the audio device.
  if (wanted && !AudioMixerSet()) {
    AudioFormat f;
    f.rate = int(SoundOutputRate());
    f.channels = 2;
    SetAudioMixer(MixDirectSound, nullptr, f);
    ours = true;
  } else if (!wanted && ours) {
    SetAudioMixer(nullptr, nullptr);
    ours = false;
  }
}

void Poll() {
  if (!Open()) return;
  FollowDirectSound();
  SDL_Event e;
  while (SDL_PollEvent(&e)) Handle(e);
  // Motors follow the force the DirectInput effects ask for.
  for (auto &j : S().joysticks) {
    JoystickForce f = GetJoystickForce(j.second.second);
    // Scales 0 to 10000 onto 0 to 65535: a magnitude of 5000 gives 32767. Each rumble lasts 250 ms
    // and is renewed by the next poll, so the motor stops by itself if polling does.
    Uint16 level = f.playing ? Uint16(std::clamp<LONG>(f.magnitude, 0, 10000) * 65535 / 10000) : 0;
    SDL_JoystickRumble(j.second.first, level, level, f.playing ? 250 : 0);
  }
}

bool Wait(DWORD ms) {
  if (!Open()) return false;
  // A null event leaves what arrived in the queue for Poll. The cap of 1000 ms makes long waits
  // return early, and keeps INFINITE from becoming negative as an int.
  SDL_WaitEventTimeout(nullptr, int(std::min<DWORD>(ms, 1000)));
  return true;
}

void AudioCallback(void *, Uint8 *stream, int bytes) {
  AudioFormat f = CurrentAudioFormat();
  int frame = f.channels * int(sizeof(int16_t));
  MixAudio(reinterpret_cast<int16_t *>(stream), frame > 0 ? bytes / frame : 0);
}

// Where no audio device can be opened the mix still moves with the time, as
// a device would pull it, into nothing: effects end and streams refill.
void PullSilently() {
  SdlState &s = S();
  // Read once: SetAudioMixer stops and restarts the output when it replaces a mixer, so a new
  // format starts a new thread.
  const AudioFormat f = CurrentAudioFormat();
  const int rate = f.rate > 0 ? f.rate : 44100, channels = f.channels > 0 ? f.channels : 2;
  constexpr int kChunk = 1024;
  std::vector<int16_t> scratch(size_t(kChunk) * size_t(channels));
  const uint64_t start = RealMilliseconds();
  uint64_t pulled = 0;
  std::unique_lock<std::mutex> lock(s.silentMutex);
  while (!s.silentStop) {
    s.silentWake.wait_for(lock, std::chrono::milliseconds(10));
    // Computed from the start time, so rounding does not add up. At 44100 Hz, 25 ms make 1102
    // frames due, pulled as 1024 and then 78.
    const uint64_t due = (RealMilliseconds() - start) * uint64_t(rate) / 1000;
    // Mixing runs unlocked so that StopSilentOutput can set the flag meanwhile; the loop condition
    // then tests it under the lock.
    lock.unlock();
    while (pulled < due) {
      const int frames = int(std::min<uint64_t>(due - pulled, kChunk));
      MixAudio(scratch.data(), frames);
      pulled += uint64_t(frames);
    }
    lock.lock();
  }
}

void StartSilentOutput() {
  SdlState &s = S();
  if (s.silent.joinable()) return;
  s.silentStop = false;
  s.silent = std::thread(PullSilently);
}

void StopSilentOutput() {
  SdlState &s = S();
  if (!s.silent.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(s.silentMutex);
    s.silentStop = true;
  }
  s.silentWake.notify_all();
  // Joined after the lock is released, because the thread needs it to leave its wait. Afterwards
  // it is no longer joinable, so a second stop returns at once.
  s.silent.join();
}

// Without a working device the silent thread takes over, so clearing has to stop whichever of the
// two is active.
void Audio(bool on) {
  SdlState &s = S();
  if (!on) {
    if (s.audio) SDL_CloseAudioDevice(s.audio);
    s.audio = 0;
    StopSilentOutput();
    return;
  }
  if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "screen: SDL audio cannot start: %s\n", SDL_GetError());
    StartSilentOutput();
    return;
  }
  AudioFormat f = CurrentAudioFormat();
  SDL_AudioSpec want{};
  want.freq = f.rate;
  want.format = AUDIO_S16SYS;
  want.channels = Uint8(f.channels);
  want.samples = 1024;
  want.callback = AudioCallback;
  // The 0 for allowed changes makes SDL convert to the wanted format itself, so AudioCallback can
  // rely on CurrentAudioFormat.
  s.audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
  if (!s.audio) {
    std::fprintf(stderr, "screen: cannot open an audio device: %s\n", SDL_GetError());
    StartSilentOutput();
    return;
  }
  // SDL opens devices paused; the callbacks begin here.
  SDL_PauseAudioDevice(s.audio, 0);
}

// The silent output does not count as an open device.
bool AudioOpen() { return S().audio != 0; }

const ScreenBackend kSdl = {"sdl", Available, Present, Poll, Wait, Audio, AudioOpen};

}  // namespace

const ScreenBackend *SdlBackend() { return &kSdl; }

}  // namespace platform

#else

namespace platform {
// Null makes Built leave this entry out, so only headless remains.
const ScreenBackend *SdlBackend() { return nullptr; }
}  // namespace platform

#endif
