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
  bool expectSound = false;         // the clock waits for the sound
  bool running = false;             // the clock has started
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
      : state_(std::move(state)), width_(hints.width), height_(hints.height) {
    const y4m::Ratio sar = hints.SampleAspect();
    if (sar.num > 0 && sar.den > 0) sar_ = double(sar.num) / sar.den;
  }
  ~SdlVideoOutput() override { Finish(false); }

  // The window opens as the run starts, ready before the first picture.
  void Run(REFERENCE_TIME) override { StartPresenter(); }

  // Queues a copy of the picture for the presenting thread; waits while
  // the queue is full.
  bool Picture(const host::Picture &p) override {
    StartPresenter();
    std::unique_ptr<Queued> q = TakeFree();
    q->Copy(p, p.timed ? p.start : lastDue_ + (p.frameTime > 0 ? p.frameTime : 400000));
    lastDue_ = q->due;
    SDL_AudioDeviceID startSound = 0;
    {
      std::lock_guard<std::mutex> state(state_->mu);
      if (!state_->firstPictureKnown) {
        state_->firstPictureKnown = true;
        state_->firstPicture = q->due;
        if (state_->StartSound(false)) startSound = state_->device;
      }
      if (!state_->expectSound) state_->StartWall(state_->firstPicture);
    }
    if (startSound) SDL_PauseAudioDevice(startSound, 0);
    std::unique_lock<std::mutex> lock(mu_);
    // At most four seconds of pictures, and not too much memory, wait: as
    // far as the sound may lie behind the picture in the file.
    const size_t bytes = q->picture.store.size();
    auto full = [&] {
      return queue_.size() >= 4 &&
             (queuedBytes_ + bytes > kQueueBytes || queue_.size() >= 250 || q->due - queue_.front()->due > 4 * kSecond);
    };
    if (full()) {
      // The sound has not come in time: the pictures go on the wall clock.
      std::lock_guard<std::mutex> state(state_->mu);
      state_->StartWall(state_->firstPicture);
    }
    space_.wait(lock, [&] { return !full() || done_; });
    if (done_) return Stopped();
    queuedBytes_ += bytes;
    queue_.push_back(std::move(q));
    ready_.notify_all();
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
    std::lock_guard<std::mutex> lock(mu_);
    if (presenting_ || done_) return;
    presenting_ = true;
    thread_ = std::thread([this] { Present(); });
  }
  std::unique_ptr<Queued> TakeFree() {
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.empty()) return std::make_unique<Queued>();
    std::unique_ptr<Queued> q = std::move(free_.back());
    free_.pop_back();
    return q;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> state(state_->mu);
    stopped = state_->stopped;
    if (!stopped && error.empty()) error = error_;
    return false;
  }
  // Waits until every queued picture has been shown (or, asked to stop, drops them).
  bool Finish(bool drain) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (drain && !done_) {
        {
          // A stream that ended before its sound came plays on the wall clock.
          std::lock_guard<std::mutex> state(state_->mu);
          if (state_->firstPictureKnown) state_->StartWall(state_->firstPicture);
        }
        space_.wait(lock, [&] { return queue_.empty() || done_; });
      }
      done_ = true;
      ready_.notify_all();
      space_.notify_all();
    }
    {
      std::lock_guard<std::mutex> state(state_->mu);
      state_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    Close();
    std::lock_guard<std::mutex> lock(mu_);
    if (!error_.empty() && error.empty()) error = error_;
    return error_.empty();
  }

  // The presenting thread: owns the window, shows each picture at its time
  // and answers the keys.
  void Present() {
    if (width_ > 0 && height_ > 0 && !Ensure(width_, height_)) return Fail();
    SDL_AudioDeviceID startSound = 0;
    {
      std::lock_guard<std::mutex> state(state_->mu);
      state_->windowReady = true;
      if (state_->StartSound(false)) startSound = state_->device;
    }
    if (startSound) SDL_PauseAudioDevice(startSound, 0);
    for (;;) {
      std::unique_ptr<Queued> q;
      {
        std::unique_lock<std::mutex> lock(mu_);
        while (queue_.empty() && !done_) {
          ready_.wait_for(lock, std::chrono::milliseconds(20));
          lock.unlock();
          if (!HandleEvents()) return Quit();
          lock.lock();
        }
        if (queue_.empty()) return;
        q = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= q->picture.store.size();
        space_.notify_all();
      }
      if (!Ensure(q->picture.width, q->picture.height)) return Fail();
      REFERENCE_TIME now = 0;
      bool quit = false;
      for (;;) {
        if (!HandleEvents()) {
          quit = true;
          break;
        }
        std::unique_lock<std::mutex> state(state_->mu);
        if (state_->stopped) {
          quit = true;
          break;
        }
        if (done_) break;  // dropped: the run is over
        if (state_->running && !state_->paused) {
          now = state_->Now();
          // A picture far ahead of the clock follows a jump in the time
          // stamps: it is shown at once.
          if (q->due <= now || q->due - now > 5 * kSecond) break;
        }
        const REFERENCE_TIME wait =
            state_->running && !state_->paused ? std::min<REFERENCE_TIME>(q->due - now, 100000) : 100000;
        state_->changed.wait_for(state, std::chrono::microseconds(wait / 10));
      }
      if (quit) return Quit();
      // A picture later than a frame is dropped so that the pictures catch
      // up with the sound; but the window is never left still for long.
      const REFERENCE_TIME frame = q->picture.frameTime > 0 ? q->picture.frameTime : 400000;
      const Clock::time_point wall = Clock::now();
      if (!done_ && (now - q->due <= frame || wall - lastShown_ > std::chrono::milliseconds(500))) {
        lastShown_ = wall;
        Show(q->picture);
        std::function<void(REFERENCE_TIME, uint64_t)> shown;
        uint64_t bytes;
        {
          std::lock_guard<std::mutex> state(state_->mu);
          shown = state_->shown;
          bytes = state_->deviceBytes;
        }
        if (shown) shown(q->due, bytes);
      }
      std::lock_guard<std::mutex> lock(mu_);
      free_.push_back(std::move(q));
    }
  }
  void Quit() {
    {
      std::lock_guard<std::mutex> state(state_->mu);
      state_->stopped = true;
      state_->changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    space_.notify_all();
  }
  void Fail() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    space_.notify_all();
  }
  // Keys and the window: false when the person watching ends the run.
  bool HandleEvents() {
    if (!initialised_) return true;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      const bool quit = e.type == SDL_QUIT ||
                        (e.type == SDL_KEYDOWN && (e.key.keysym.sym == SDLK_q || e.key.keysym.sym == SDLK_ESCAPE));
      if (quit) return false;
      if (e.type != SDL_KEYDOWN || e.key.keysym.sym != SDLK_SPACE || e.key.repeat) continue;
      SDL_AudioDeviceID device;
      bool paused;
      {
        std::lock_guard<std::mutex> state(state_->mu);
        state_->SetPaused(!state_->paused);
        device = state_->device;
        paused = state_->paused;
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
      planes_.resize(2 * size_t(cw) * ch);
      uint8_t *pu = planes_.data(), *pv = pu + size_t(cw) * ch;
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          pu[size_t(r) * cw + c] = p.At(1, 2 * c, 2 * r);
          pv[size_t(r) * cw + c] = p.At(2, 2 * c, 2 * r);
        }
      u = pu;
      v = pv;
      cpitch = cw;
    }
    SDL_UpdateYUVTexture(texture_, nullptr, p.plane[0], int(p.stride[0]), u, cpitch, v, cpitch);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
  }
  bool Ensure(int w, int h) {
    if (!initialised_) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SetError(std::string("no display: ") + SDL_GetError());
      initialised_ = true;
    }
    if (texture_ && w == w_ && h == h_) return true;
    // The window shows the picture at its display aspect (the sample
    // aspect applied to the width), whatever size it is given.
    const int dw = std::max(1, int(w * sar_ + 0.5)), dh = h;
    if (!window_) {
      int ww = dw, wh = dh;
      SDL_Rect usable;
      if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const double fit = std::min({1.0, double(usable.w) / ww, double(usable.h - 32) / wh});
        if (fit > 0.1) ww = int(ww * fit), wh = int(wh * fit);
      }
      window_ =
          SDL_CreateWindow("dvdgraph", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, ww, wh, SDL_WINDOW_RESIZABLE);
      if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
      if (window_ && !renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
      if (!renderer_) return SetError(std::string("no window: ") + SDL_GetError());
    }
    SDL_RenderSetLogicalSize(renderer_, dw, dh);
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!texture_) return SetError(std::string("no texture: ") + SDL_GetError());
    // A first frame of black readies the renderer, so that the first
    // picture is not late for its time.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    w_ = w;
    h_ = h;
    return true;
  }
  bool SetError(const std::string &why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (error_.empty()) error_ = why;
    return false;
  }
  void Close() {
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    initialised_ = false;
  }

  std::shared_ptr<PlayState> state_;
  double sar_ = 1;
  int width_, height_;  // of the stream, for the window to open with
  REFERENCE_TIME lastDue_ = 0;
  // The queue, between the streaming thread and the presenting thread.
  std::mutex mu_;
  std::condition_variable ready_, space_;
  std::deque<std::unique_ptr<Queued>> queue_;
  std::vector<std::unique_ptr<Queued>> free_;
  size_t queuedBytes_ = 0;
  std::atomic<bool> done_{false};  // written under mu_
  bool presenting_ = false;        // the presenting thread was started
  std::string error_;
  std::thread thread_;
  // The presenting thread's own.
  bool initialised_ = false;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  SDL_Texture *texture_ = nullptr;
  int w_ = 0, h_ = 0;
  std::vector<uint8_t> planes_;
  Clock::time_point lastShown_;
};

class SdlAudioOutput : public SinkOutput {
 public:
  explicit SdlAudioOutput(std::shared_ptr<PlayState> state) : state_(std::move(state)) {}
  ~SdlAudioOutput() override {
    Close();
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool Audio(const WAVEFORMATEX &f, const BYTE *data, size_t n, REFERENCE_TIME start, bool timed) override {
    if (silent_) return true;
    if (!state_->device || f.nSamplesPerSec != format_.nSamplesPerSec || f.nChannels != format_.nChannels ||
        f.wBitsPerSample != format_.wBitsPerSample) {
      if (!Open(f, timed ? start : 0)) {
        // The picture plays on alone, on the wall clock.
        std::fprintf(stderr, "dvdgraph: %s; playing the picture alone\n", error.c_str());
        error.clear();
        silent_ = true;
        std::lock_guard<std::mutex> lock(state_->mu);
        state_->expectSound = false;
        if (state_->firstPictureKnown) state_->StartWall(state_->firstPicture);
        return true;
      }
    }
    std::unique_lock<std::mutex> lock(state_->mu);
    PlayState &s = *state_;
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
    std::unique_lock<std::mutex> lock(state_->mu);
    while (state_->device && !state_->stopped && state_->Buffered() > 0)
      state_->changed.wait_for(lock, std::chrono::milliseconds(10));
    return true;
  }

 private:
  void Close() {
    SDL_AudioDeviceID device;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      device = state_->device;
    }
    if (!device) return;
    SDL_CloseAudioDevice(device);
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->device = 0;
    state_->sounding = false;
  }
  bool Open(const WAVEFORMATEX &f, REFERENCE_TIME start) {
    if (!initialised_) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound device: ") + SDL_GetError();
        return false;
      }
      initialised_ = true;
    }
    Close();
    SDL_AudioSpec want{}, have{};
    want.freq = int(f.nSamplesPerSec);
    want.format = f.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = Uint8(f.nChannels);
    want.samples = 512;  // about 10 ms at 48 kHz: the clock's step
    want.callback = TakeSound;
    want.userdata = state_.get();
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device) {
      error = std::string("no sound device: ") + SDL_GetError();
      return false;
    }
    format_ = f;
    bool paused;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      PlayState &s = *state_;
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
  std::shared_ptr<PlayState> state_;
  bool initialised_ = false;
  bool silent_ = false;
  WAVEFORMATEX format_{};
};

}  // namespace

Playback::Playback() : state_(std::make_shared<PlayState>()) {}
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
  if (invisible)
    *why = std::string("no display can be opened (SDL offers only its invisible \"") + driver + "\" driver)";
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
  return std::make_unique<SdlVideoOutput>(state_, hints);
}

std::unique_ptr<SinkOutput> Playback::AudioOutput() { return std::make_unique<SdlAudioOutput>(state_); }

void Playback::Expect(bool picture, bool sound) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->expectPicture = picture;
  state_->expectSound = sound;
}

bool Playback::StoppedByUser() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stopped;
}

void Playback::OnShown(std::function<void(REFERENCE_TIME, uint64_t)> f) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->shown = std::move(f);
}

}  // namespace host

#endif  // OV_HAVE_SDL2
