// Live outputs: pictures in an SDL window, sound through the SDL audio
// device. Pictures are shown at their time stamps from the start of the run;
// the sound queue is kept about a second ahead of the device.
#include <SDL.h>

#include <chrono>
#include <thread>

#include "sink.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

class SdlVideoOutput : public SinkOutput {
 public:
  ~SdlVideoOutput() override {
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    if (m_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void Run(REFERENCE_TIME) override { m_zero = Clock::now(); }
  bool Picture(const host::Picture &p) override {
    if (!Ensure(p.width, p.height)) return false;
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
    if (p.timed) {
      auto due = m_zero + std::chrono::microseconds(p.start / 10);
      auto now = Clock::now();
      if (due > now && due - now < std::chrono::seconds(5)) std::this_thread::sleep_until(due);
    }
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) {
        error = "the window was closed";
        return false;
      }
    SDL_UpdateYUVTexture(m_texture, nullptr, p.plane[0], int(p.stride[0]), u, cpitch, v, cpitch);
    SDL_RenderClear(m_renderer);
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
    return true;
  }

 private:
  bool Ensure(int w, int h) {
    if (!m_initialised) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("no display: ") + SDL_GetError();
        return false;
      }
      m_initialised = true;
    }
    if (m_texture && w == m_w && h == m_h) return true;
    if (!m_window) {
      m_window = SDL_CreateWindow("dvdgraph", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                  SDL_WINDOW_RESIZABLE);
      if (m_window) m_renderer = SDL_CreateRenderer(m_window, -1, 0);
      if (!m_renderer) {
        error = std::string("no window: ") + SDL_GetError();
        return false;
      }
    }
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (!m_texture) {
      error = std::string("no texture: ") + SDL_GetError();
      return false;
    }
    m_w = w;
    m_h = h;
    return true;
  }
  bool m_initialised = false;
  SDL_Window *m_window = nullptr;
  SDL_Renderer *m_renderer = nullptr;
  SDL_Texture *m_texture = nullptr;
  int m_w = 0, m_h = 0;
  std::vector<uint8_t> m_planes;
  Clock::time_point m_zero = Clock::now();
};

class SdlAudioOutput : public SinkOutput {
 public:
  ~SdlAudioOutput() override {
    if (m_device) SDL_CloseAudioDevice(m_device);
    if (m_initialised) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  bool Audio(const WAVEFORMATEX &f, const BYTE *data, size_t n, REFERENCE_TIME, bool) override {
    if (!m_device || f.nSamplesPerSec != m_format.nSamplesPerSec || f.nChannels != m_format.nChannels ||
        f.wBitsPerSample != m_format.wBitsPerSample) {
      if (!Open(f)) return false;
    }
    // Keep about a second queued: the device's pace is the stream's.
    const Uint32 ahead = f.nAvgBytesPerSec ? f.nAvgBytesPerSec : 192000;
    while (SDL_GetQueuedAudioSize(m_device) > ahead) SDL_Delay(10);
    if (SDL_QueueAudio(m_device, data, Uint32(n)) != 0) {
      error = std::string("sound: ") + SDL_GetError();
      return false;
    }
    return true;
  }
  bool End() override {
    for (int i = 0; m_device && SDL_GetQueuedAudioSize(m_device) > 0 && i < 1000; ++i) SDL_Delay(10);
    return true;
  }

 private:
  bool Open(const WAVEFORMATEX &f) {
    if (!m_initialised) {
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound device: ") + SDL_GetError();
        return false;
      }
      m_initialised = true;
    }
    if (m_device) SDL_CloseAudioDevice(m_device);
    SDL_AudioSpec want{}, have{};
    want.freq = int(f.nSamplesPerSec);
    want.format = f.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = Uint8(f.nChannels);
    want.samples = 4096;
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!m_device) {
      error = std::string("no sound device: ") + SDL_GetError();
      return false;
    }
    m_format = f;
    SDL_PauseAudioDevice(m_device, 0);
    return true;
  }
  bool m_initialised = false;
  SDL_AudioDeviceID m_device = 0;
  WAVEFORMATEX m_format{};
};

}  // namespace

std::unique_ptr<SinkOutput> MakeSdlVideoOutput() { return std::make_unique<SdlVideoOutput>(); }
std::unique_ptr<SinkOutput> MakeSdlAudioOutput() { return std::make_unique<SdlAudioOutput>(); }

}  // namespace host
