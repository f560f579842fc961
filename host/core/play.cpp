// Live outputs of dvdgraph --play, presented against one clock: the time of
// the sound the device plays, or a wall clock where there is no sound.
//
// The pack source feeds both decoders from one thread, so neither output may
// hold it while it waits for a picture's time: the window keeps a queue of
// pictures that a thread of its own shows, and the sound a second of sound
// ahead of the device. The clock starts when the sound does, at the earlier
// of the first picture's and the sound's time stamps (silence before the
// sound); a stream whose sound comes too late for the queue starts on the
// wall clock, and its sound then joins at its time.
#include "play.h"

#ifdef OV_HAVE_SDL2

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

REFERENCE_TIME Units(Clock::duration d) {
  return REFERENCE_TIME(std::chrono::duration_cast<std::chrono::microseconds>(d).count() * 10);
}

// SDL's video drivers that open windows no one sees; SDL falls back on them
// when no real display answers. Only a driver named in SDL_VIDEODRIVER (as
// the tests name "offscreen") is taken as wanted.
bool Invisible(const char *driver) {
  for (const char *name : {"offscreen", "dummy", "evdev"})
    if (driver && !std::strcmp(driver, name)) return true;
  return false;
}

const REFERENCE_TIME kSecond = 10000000;

}  // namespace

// What the two outputs share: the clock, the pause and the user's stop.
struct PlayState {
  std::mutex mu;
  std::condition_variable changed;  // the clock started, a pause ended, the run stopped
  bool expectSound = false;  // the clock waits for the sound
  bool running = false;      // the clock has started
  bool paused = false;
  bool stopped = false;
  // The wall clock: stream time = now - zero (paused time left out).
  Clock::time_point zero, pausedAt;
  // The sound: the stream time of the next byte the device takes; the
  // stream time and length of the buffer it took last, and when.
  SDL_AudioDeviceID device = 0;
  bool expectPicture = false;  // the sound waits for the first picture and the window
  bool windowReady = false;
  bool deviceStarted = false, sounding = false;
  REFERENCE_TIME soundStart = 0;  // the stream time of the first sound
  uint8_t silence = 0;
  uint32_t byteRate = 0, blockAlign = 1;
  REFERENCE_TIME readTime = 0, bufferTime = 0, bufferLength = 0;
  Clock::time_point bufferAt;
  uint64_t deviceBytes = 0;
  std::vector<uint8_t> ring;  // sound not yet taken by the device
  size_t ringRead = 0;
  REFERENCE_TIME last = 0;  // the clock never runs back
  bool firstPictureKnown = false;
  REFERENCE_TIME firstPicture = 0;
  std::function<void(REFERENCE_TIME, uint64_t)> shown;

  // Starts the wall clock at stream time t (the lock held).
  void StartWall(REFERENCE_TIME t) {
    if (running) return;
    running = true;
    zero = Clock::now() - std::chrono::microseconds(t / 10);
    last = t;
    changed.notify_all();
  }
  // The stream time being played now (the lock held; the clock running).
  REFERENCE_TIME Now() {
    const Clock::time_point now = paused ? pausedAt : Clock::now();
    REFERENCE_TIME t;
    if (sounding) {
      // The device plays the buffer before the one it took last.
      const REFERENCE_TIME into = std::min(Units(now - bufferAt), bufferLength);
      t = bufferTime - bufferLength + into;
    } else {
      t = Units(now - zero);
    }
    last = std::max(last, t);
    return last;
  }
  size_t Buffered() const { return ring.size() - ringRead; }
  // Starts the sound's device (the lock held; the caller then unpauses it,
  // without the lock) once it can: the run is under way, or a first picture
  // is there to start with, or none is to come, or the sound cannot wait
  // longer. Before the first picture's time, silence leads in.
  bool StartSound(bool anyway) {
    if (!device || deviceStarted) return false;
    if (!running && expectPicture && !(firstPictureKnown && windowReady) && !anyway) return false;
    // Where the sound's time line starts: the clock as it stands, else the
    // first picture or the sound itself, whichever comes first. The ring
    // holds the sound from its first time stamp on: silence leads in to it,
    // or what is already past goes.
    const REFERENCE_TIME at = running ? Now() : firstPictureKnown ? std::min(firstPicture, soundStart) : soundStart;
    const REFERENCE_TIME ahead = soundStart - at;
    const size_t bytes = size_t((ahead < 0 ? -ahead : ahead) * byteRate / kSecond) / blockAlign * blockAlign;
    if (ahead > 0)
      ring.insert(ring.begin() + long(ringRead), bytes, uint8_t(silence));
    else
      ringRead += std::min(bytes, Buffered());
    readTime = at;
    if (!running) zero = Clock::now() - std::chrono::microseconds(at / 10);
    last = std::max(last, at);
    deviceStarted = running = true;
    changed.notify_all();
    return true;
  }
  // Pauses or resumes the clock; the caller then does the same to the
  // device, without the lock (the device's callback takes it).
  void SetPaused(bool on) {
    if (on == paused) return;
    const Clock::time_point now = Clock::now();
    if (on) {
      pausedAt = now;
    } else {
      zero += now - pausedAt;
      bufferAt += now - pausedAt;
    }
    paused = on;
    changed.notify_all();
  }
};

namespace {

// The device takes sound from the ring; what is missing it plays as
// silence, and the clock runs on through it.
void SDLCALL TakeSound(void *user, Uint8 *out, int length) {
  PlayState *s = static_cast<PlayState *>(user);
  std::lock_guard<std::mutex> lock(s->mu);
  const size_t n = std::min(s->Buffered(), size_t(length));
  std::memcpy(out, s->ring.data() + s->ringRead, n);
  std::memset(out + n, 0, size_t(length) - n);
  s->ringRead += n;
  if (s->ringRead > (1u << 20)) {
    s->ring.erase(s->ring.begin(), s->ring.begin() + long(s->ringRead));
    s->ringRead = 0;
  }
  const REFERENCE_TIME duration = s->byteRate ? REFERENCE_TIME(length) * kSecond / s->byteRate : 0;
  s->bufferTime = s->readTime;
  s->bufferLength = duration;
  s->bufferAt = Clock::now();
  s->readTime += duration;
  s->deviceBytes += uint64_t(length);
  s->sounding = true;
}

class SdlVideoOutput : public SinkOutput {
 public:
  SdlVideoOutput(std::shared_ptr<PlayState> state, const VideoHints &hints)
      : m_state(std::move(state)), m_width(hints.width), m_height(hints.height) {
    const y4m::Ratio sar = hints.SampleAspect();
    if (sar.num > 0 && sar.den > 0) m_sar = double(sar.num) / sar.den;
  }
  ~SdlVideoOutput() override { Finish(false); }

  // The window opens as the run starts, ready before the first picture.
  void Run(REFERENCE_TIME) override { StartPresenter(); }

  // Queues a copy of the picture for the presenting thread; waits while
  // the queue is full.
  bool Picture(const host::Picture &p) override {
    StartPresenter();
    std::unique_ptr<Queued> q = TakeFree();
    q->Copy(p, p.timed ? p.start : m_lastDue + (p.frameTime > 0 ? p.frameTime : 400000));
    m_lastDue = q->due;
    SDL_AudioDeviceID startSound = 0;
    {
      std::lock_guard<std::mutex> state(m_state->mu);
      if (!m_state->firstPictureKnown) {
        m_state->firstPictureKnown = true;
        m_state->firstPicture = q->due;
        if (m_state->StartSound(false)) startSound = m_state->device;
      }
      if (!m_state->expectSound) m_state->StartWall(m_state->firstPicture);
    }
    if (startSound) SDL_PauseAudioDevice(startSound, 0);
    std::unique_lock<std::mutex> lock(m_mu);
    // At most four seconds of pictures, and not too much memory, wait: as
    // far as the sound may lie behind the picture in the file.
    const size_t bytes = q->picture.store.size();
    auto full = [&] {
      return m_queue.size() >= 4 && (m_queuedBytes + bytes > kQueueBytes || m_queue.size() >= 250 ||
                                     q->due - m_queue.front()->due > 4 * kSecond);
    };
    if (full()) {
      // The sound has not come in time: the pictures go on the wall clock.
      std::lock_guard<std::mutex> state(m_state->mu);
      m_state->StartWall(m_state->firstPicture);
    }
    m_space.wait(lock, [&] { return !full() || m_done; });
    if (m_done) return Stopped();
    m_queuedBytes += bytes;
    m_queue.push_back(std::move(q));
    m_ready.notify_all();
    return true;
  }
  bool End() override { return Finish(true); }

 private:
  struct Queued {
    host::Picture picture;
    REFERENCE_TIME due = 0;
    void Copy(const host::Picture &p, REFERENCE_TIME at) {
      picture.width = p.width;
      picture.height = p.height;
      picture.chroma = p.chroma;
      picture.frameTime = p.frameTime;
      picture.OwnPlanes();
      for (int i = 0; i < 3; ++i)
        for (int r = 0; r < p.PlaneHeight(i); ++r)
          std::memcpy(picture.Own(i) + size_t(r) * picture.stride[i], p.plane[i] + size_t(r) * p.stride[i],
                      size_t(p.PlaneWidth(i)));
      due = at;
    }
  };
  static constexpr size_t kQueueBytes = size_t(64) << 20;

  // Once, from whichever comes first: the run's start (the main thread) or
  // the first picture (the streaming thread).
  void StartPresenter() {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_presenting || m_done) return;
    m_presenting = true;
    m_thread = std::thread([this] { Present(); });
  }
  std::unique_ptr<Queued> TakeFree() {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_free.empty()) return std::make_unique<Queued>();
    std::unique_ptr<Queued> q = std::move(m_free.back());
    m_free.pop_back();
    return q;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> state(m_state->mu);
    stopped = m_state->stopped;
    if (!stopped && error.empty()) error = m_error;
    return false;
  }
  // Waits until every queued picture has been shown (or, asked to stop, drops them).
  bool Finish(bool drain) {
    {
      std::unique_lock<std::mutex> lock(m_mu);
      if (drain && !m_done) {
        {
          // A stream that ended before its sound came plays on the wall clock.
          std::lock_guard<std::mutex> state(m_state->mu);
          if (m_state->firstPictureKnown) m_state->StartWall(m_state->firstPicture);
        }
        m_space.wait(lock, [&] { return m_queue.empty() || m_done; });
      }
      m_done = true;
      m_ready.notify_all();
      m_space.notify_all();
    }
    {
      std::lock_guard<std::mutex> state(m_state->mu);
      m_state->changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    Close();
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_error.empty() && error.empty()) error = m_error;
    return m_error.empty();
  }

  // The presenting thread: owns the window, shows each picture at its time
  // and answers the keys.
  void Present() {
    if (m_width > 0 && m_height > 0 && !Ensure(m_width, m_height)) return Fail();
    SDL_AudioDeviceID startSound = 0;
    {
      std::lock_guard<std::mutex> state(m_state->mu);
      m_state->windowReady = true;
      if (m_state->StartSound(false)) startSound = m_state->device;
    }
    if (startSound) SDL_PauseAudioDevice(startSound, 0);
    for (;;) {
      std::unique_ptr<Queued> q;
      {
        std::unique_lock<std::mutex> lock(m_mu);
        while (m_queue.empty() && !m_done) {
          m_ready.wait_for(lock, std::chrono::milliseconds(20));
          lock.unlock();
          if (!HandleEvents()) return Quit();
          lock.lock();
        }
        if (m_queue.empty()) return;
        q = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= q->picture.store.size();
        m_space.notify_all();
      }
      if (!Ensure(q->picture.width, q->picture.height)) return Fail();
      REFERENCE_TIME now = 0;
      bool quit = false;
      for (;;) {
        if (!HandleEvents()) {
          quit = true;
          break;
        }
        std::unique_lock<std::mutex> state(m_state->mu);
        if (m_state->stopped) {
          quit = true;
          break;
        }
        if (m_done) break;  // dropped: the run is over
        if (m_state->running && !m_state->paused) {
          now = m_state->Now();
          // A picture far ahead of the clock follows a jump in the time
          // stamps: it is shown at once.
          if (q->due <= now || q->due - now > 5 * kSecond) break;
        }
        const REFERENCE_TIME wait = m_state->running && !m_state->paused ? std::min<REFERENCE_TIME>(q->due - now, 100000)
                                                                          : 100000;
        m_state->changed.wait_for(state, std::chrono::microseconds(wait / 10));
      }
      if (quit) return Quit();
      // A picture later than a frame is dropped so that the pictures catch
      // up with the sound; but the window is never left still for long.
      const REFERENCE_TIME frame = q->picture.frameTime > 0 ? q->picture.frameTime : 400000;
      const Clock::time_point wall = Clock::now();
      if (!m_done && (now - q->due <= frame || wall - m_lastShown > std::chrono::milliseconds(500))) {
        m_lastShown = wall;
        Show(q->picture);
        std::function<void(REFERENCE_TIME, uint64_t)> shown;
        uint64_t bytes;
        {
          std::lock_guard<std::mutex> state(m_state->mu);
          shown = m_state->shown;
          bytes = m_state->deviceBytes;
        }
        if (shown) shown(q->due, bytes);
      }
      std::lock_guard<std::mutex> lock(m_mu);
      m_free.push_back(std::move(q));
    }
  }
  void Quit() {
    {
      std::lock_guard<std::mutex> state(m_state->mu);
      m_state->stopped = true;
      m_state->changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mu);
    m_done = true;
    m_space.notify_all();
  }
  void Fail() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_done = true;
    m_space.notify_all();
  }
  // Keys and the window: false when the person watching ends the run.
  bool HandleEvents() {
    if (!m_initialised) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      const bool quit = e.type == SDL_QUIT ||
                        (e.type == SDL_KEYDOWN && (e.key.keysym.sym == SDLK_q || e.key.keysym.sym == SDLK_ESCAPE));
      if (quit) return false;
      if (e.type != SDL_KEYDOWN || e.key.keysym.sym != SDLK_SPACE || e.key.repeat) continue;
      SDL_AudioDeviceID device;
      bool paused;
      {
        std::lock_guard<std::mutex> state(m_state->mu);
        m_state->SetPaused(!m_state->paused);
        device = m_state->device;
        paused = m_state->paused;
      }
      if (device) SDL_PauseAudioDevice(device, paused ? 1 : 0);
    }
    return true;
  }
  void Show(const host::Picture &p) {
    // The texture takes 4:2:0; other samplings give every other chroma sample.
    const uint8_t *u = p.plane[1], *v = p.plane[2];
    int cpitch = int(p.stride[1]);
    if (p.chroma != Picture::Chroma::C420) {
      const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
      m_planes.resize(2 * size_t(cw) * ch);
      uint8_t *pu = m_planes.data(), *pv = pu + size_t(cw) * ch;
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          pu[size_t(r) * cw + c] = p.At(1, 2 * c, 2 * r);
          pv[size_t(r) * cw + c] = p.At(2, 2 * c, 2 * r);
        }
      u = pu;
      v = pv;
      cpitch = cw;
    }
    SDL_UpdateYUVTexture(m_texture, nullptr, p.plane[0], int(p.stride[0]), u, cpitch, v, cpitch);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
  }
  bool Ensure(int w, int h) {
    if (!m_initialised) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SetError(std::string("no display: ") + SDL_GetError());
      m_initialised = true;
    }
    if (m_texture && w == m_w && h == m_h) return true;
    // The window shows the picture at its display aspect (the sample
    // aspect applied to the width), whatever size it is given.
    const int dw = std::max(1, int(w * m_sar + 0.5)), dh = h;
    if (!m_window) {
      int ww = dw, wh = dh;
      SDL_Rect usable;
      if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const double fit = std::min({1.0, double(usable.w) / ww, double(usable.h - 32) / wh});
        if (fit > 0.1) ww = int(ww * fit), wh = int(wh * fit);
      }
      m_window = SDL_CreateWindow("dvdgraph", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ww, wh,
                                  SDL_WINDOW_RESIZABLE);
      if (m_window) m_renderer = SDL_CreateRenderer(m_window, -1, 0);
      if (m_window && !m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
      if (!m_renderer) return SetError(std::string("no window: ") + SDL_GetError());
    }
    SDL_RenderSetLogicalSize(m_renderer, dw, dh);
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!m_texture) return SetError(std::string("no texture: ") + SDL_GetError());
    // A first frame of black readies the renderer, so that the first
    // picture is not late for its time.
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
    m_w = w;
    m_h = h;
    return true;
  }
  bool SetError(const std::string &why) {
    std::lock_guard<std::mutex> lock(m_mu);
    if (m_error.empty()) m_error = why;
    return false;
  }
  void Close() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    if (m_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    m_texture = nullptr;
    m_renderer = nullptr;
    m_window = nullptr;
    m_initialised = false;
  }

  std::shared_ptr<PlayState> m_state;
  double m_sar = 1;
  int m_width, m_height;  // of the stream, for the window to open with
  REFERENCE_TIME m_lastDue = 0;
  // The queue, between the streaming thread and the presenting thread.
  std::mutex m_mu;
  std::condition_variable m_ready, m_space;
  std::deque<std::unique_ptr<Queued>> m_queue;
  std::vector<std::unique_ptr<Queued>> m_free;
  size_t m_queuedBytes = 0;
  std::atomic<bool> m_done{false};  // written under m_mu
  bool m_presenting = false;        // the presenting thread was started
  std::string m_error;
  std::thread m_thread;
  // The presenting thread's own.
  bool m_initialised = false;
  SDL_Window *m_window = nullptr;
  SDL_Renderer *m_renderer = nullptr;
  SDL_Texture *m_texture = nullptr;
  int m_w = 0, m_h = 0;
  std::vector<uint8_t> m_planes;
  Clock::time_point m_lastShown;
};

class SdlAudioOutput : public SinkOutput {
 public:
  explicit SdlAudioOutput(std::shared_ptr<PlayState> state) : m_state(std::move(state)) {}
  ~SdlAudioOutput() override {
    Close();
    if (m_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool Audio(const WAVEFORMATEX &f, const BYTE *data, size_t n, REFERENCE_TIME start, bool timed) override {
    if (m_silent) return true;
    if (!m_state->device || f.nSamplesPerSec != m_format.nSamplesPerSec || f.nChannels != m_format.nChannels ||
        f.wBitsPerSample != m_format.wBitsPerSample) {
      if (!Open(f, timed ? start : 0)) {
        // The picture plays on alone, on the wall clock.
        std::fprintf(stderr, "dvdgraph: %s; playing the picture alone\n", error.c_str());
        error.clear();
        m_silent = true;
        std::lock_guard<std::mutex> lock(m_state->mu);
        m_state->expectSound = false;
        if (m_state->firstPictureKnown) m_state->StartWall(m_state->firstPicture);
        return true;
      }
    }
    std::unique_lock<std::mutex> lock(m_state->mu);
    PlayState &s = *m_state;
    const uint32_t block = s.blockAlign, rate = s.byteRate;
    // About a second ahead of the device is enough; a second of sound
    // that no picture has joined starts on its own.
    while (s.Buffered() > rate && !s.stopped) {
      if (s.StartSound(true)) {
        const SDL_AudioDeviceID device = s.device;
        lock.unlock();
        SDL_PauseAudioDevice(device, 0);
        lock.lock();
      }
      s.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (s.stopped) return true;
    if (timed) {
      // The sound keeps to its time stamps: a gap becomes silence, and what
      // comes too late for its time is dropped.
      const REFERENCE_TIME next = s.readTime + REFERENCE_TIME(s.Buffered()) * kSecond / rate;
      const REFERENCE_TIME slack = 200000;  // 20 ms
      if (start > next + slack) {
        const REFERENCE_TIME gap = std::min<REFERENCE_TIME>(start - next, 10 * kSecond);
        const size_t bytes = size_t(gap * rate / kSecond) / block * block;
        s.ring.insert(s.ring.end(), bytes, uint8_t(f.wBitsPerSample == 8 ? 0x80 : 0));
      } else if (start < next - slack) {
        const size_t late = size_t((next - start) * rate / kSecond) / block * block;
        if (late >= n) return true;
        data += late;
        n -= late;
      }
    }
    s.ring.insert(s.ring.end(), data, data + n);
    return true;
  }
  bool End() override {
    // The sound queued plays out (a pause lasts as long as it lasts).
    std::unique_lock<std::mutex> lock(m_state->mu);
    while (m_state->device && !m_state->stopped && m_state->Buffered() > 0)
      m_state->changed.wait_for(lock, std::chrono::milliseconds(10));
    return true;
  }

 private:
  void Close() {
    SDL_AudioDeviceID device;
    {
      std::lock_guard<std::mutex> lock(m_state->mu);
      device = m_state->device;
    }
    if (!device) return;
    SDL_CloseAudioDevice(device);
    std::lock_guard<std::mutex> lock(m_state->mu);
    m_state->device = 0;
    m_state->sounding = false;
  }
  bool Open(const WAVEFORMATEX &f, REFERENCE_TIME start) {
    if (!m_initialised) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound device: ") + SDL_GetError();
        return false;
      }
      m_initialised = true;
    }
    Close();
    SDL_AudioSpec want{}, have{};
    want.freq = int(f.nSamplesPerSec);
    want.format = f.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = Uint8(f.nChannels);
    want.samples = 512;  // about 10 ms at 48 kHz: the clock's step
    want.callback = TakeSound;
    want.userdata = m_state.get();
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
      error = std::string("no sound device: ") + SDL_GetError();
      return false;
    }
    m_format = f;
    bool paused;
    {
      std::lock_guard<std::mutex> lock(m_state->mu);
      PlayState &s = *m_state;
      s.device = device;
      s.blockAlign = std::max<uint32_t>(1, uint32_t(f.nChannels) * f.wBitsPerSample / 8);
      s.byteRate = f.nSamplesPerSec * s.blockAlign;
      // A device opened anew (the format changed) hands the clock back to
      // the wall until it plays.
      if (s.running) s.zero = Clock::now() - std::chrono::microseconds(s.Now() / 10);
      s.silence = f.wBitsPerSample == 8 ? 0x80 : 0;
      s.ring.clear();
      s.ringRead = 0;
      // The ring's time line begins with this sound's time stamp (or the
      // clock as it stands); the device starts on it below, or later.
      s.soundStart = start ? start : s.running ? s.Now() : s.firstPicture;
      s.readTime = s.soundStart;
      s.deviceStarted = s.sounding = false;
      if (!s.StartSound(false)) return true;
      paused = s.paused;
    }
    SDL_PauseAudioDevice(device, paused ? 1 : 0);
    return true;
  }
  std::shared_ptr<PlayState> m_state;
  bool m_initialised = false;
  bool m_silent = false;
  WAVEFORMATEX m_format{};
};

}  // namespace

Playback::Playback() : m_state(std::make_shared<PlayState>()) {}
Playback::~Playback() = default;

bool Playback::DisplayUsable(std::string *why) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("SDL_VIDEODRIVER")) {
    *why = "no display (DISPLAY is not set)";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *why = std::string("no display can be opened: ") + SDL_GetError();
    return false;
  }
  const char *named = std::getenv("SDL_VIDEODRIVER");
  const char *driver = SDL_GetCurrentVideoDriver();
  const bool invisible = (!named || !*named) && Invisible(driver);
  if (invisible) *why = std::string("no display can be opened (SDL offers only its invisible \"") + driver + "\" driver)";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return !invisible;
}

bool Playback::SoundUsable(std::string *why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why = std::string("no sound device: ") + SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = 48000;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 512;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device)
    *why = std::string("no sound device: ") + SDL_GetError();
  else
    SDL_CloseAudioDevice(device);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return device != 0;
}

std::unique_ptr<SinkOutput> Playback::VideoOutput(const VideoHints &hints) {
  return std::make_unique<SdlVideoOutput>(m_state, hints);
}

std::unique_ptr<SinkOutput> Playback::AudioOutput() { return std::make_unique<SdlAudioOutput>(m_state); }

void Playback::Expect(bool picture, bool sound) {
  std::lock_guard<std::mutex> lock(m_state->mu);
  m_state->expectPicture = picture;
  m_state->expectSound = sound;
}

bool Playback::StoppedByUser() const {
  std::lock_guard<std::mutex> lock(m_state->mu);
  return m_state->stopped;
}

void Playback::OnShown(std::function<void(REFERENCE_TIME, uint64_t)> f) {
  std::lock_guard<std::mutex> lock(m_state->mu);
  m_state->shown = std::move(f);
}

}  // namespace host

#endif  // OV_HAVE_SDL2
