// DirectSound: devices, buffers, notifications and the software mix.
//
// One process-wide output holds every secondary buffer alive. A single lock
// guards all buffer state and the mix, so the interface methods can be
// called from any thread while a back end mixes from another. Lock hands
// out a private copy of the locked range and Unlock writes it back under
// that lock: what a writer does between the two never races the mix.
#include <dsound.h>
#include <platform/sound.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#define DSERR_NOAGGREGATION ((HRESULT)0x80040110u)

namespace platform {
namespace {

class Device;
class Buffer;

// One planned failure: skip counts the calls still let through before result is returned.
struct Fault {
  int skip;
  HRESULT result;
};

// The objects' reference counts are guarded by mu as well, not only what is stored here.
struct Output {
  std::mutex mu;
  SoundOutput config;
  std::map<DSCall, std::deque<Fault>> faults;
  std::set<Buffer *> playable;  // every secondary buffer alive
  SoundLiveObjects live;
};

// Never destroyed: buffers may still be released while the process exits.
Output &Out() {
  static Output *out = new Output;
  return *out;
}

// DS_OK, or the result of a fault queued for this call. With Out().mu held.
HRESULT Injected(DSCall call) {
  auto it = Out().faults.find(call);
  if (it == Out().faults.end() || it->second.empty()) return DS_OK;
  // Only the front fault counts down, so a later one starts its own skip after the front is gone.
  // With skip 2, two calls pass, the third returns the result and removes the entry.
  Fault &f = it->second.front();
  if (f.skip > 0) {
    --f.skip;
    return DS_OK;
  }
  const HRESULT hr = f.result;
  it->second.pop_front();
  return hr;
}

// Amplitude of an attenuation in hundredths of a decibel, in 1/65536.
int32_t GainQ16(double hundredths) {
  // At or below the minimum the gain is exactly 0, not merely small. In between, -2000 gives 65536
  // * 0.1, rounded to 6554.
  if (hundredths <= DSBVOLUME_MIN) return 0;
  if (hundredths >= 0) return 65536;
  return int32_t(std::lround(65536.0 * std::pow(10.0, hundredths / 2000.0)));
}

// A device lives at least as long as its buffers, since each Buffer holds a reference to it.
class Device final : public IDirectSound {
 public:
  Device() { ++Out().live.devices; }

  STDMETHODIMP QueryInterface(REFIID riid, void **object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirectSound) {
      *object = static_cast<IDirectSound *>(this);
      // AddRef takes the lock itself, so this method must not hold it: one thread cannot lock a
      // std::mutex twice.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    std::lock_guard<std::mutex> lock(Out().mu);
    return ++m_refs;
  }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER *buffer, LPUNKNOWN outer) override;
  STDMETHODIMP SetCooperativeLevel(HWND, DWORD level) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    // A queued fault comes before the argument checks, so it is returned even for a bad level.
    if (HRESULT hr = Injected(DSCall::SetCooperativeLevel); FAILED(hr)) return hr;
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    // Writing the primary buffer directly is not offered: the device mixes.
    if (level == DSSCL_WRITEPRIMARY) return DSERR_UNSUPPORTED;
    m_level = level;
    return DS_OK;
  }

  // With Out().mu held.
  void AddRefLocked() { ++m_refs; }
  int32_t masterGain() const { return GainQ16(m_masterVolume); }
  void setMasterVolume(LONG v) { m_masterVolume = v; }
  // Called when the primary buffer dies, so that the next request makes a new one instead of
  // reaching a deleted object.
  void primaryGone() { m_primary = nullptr; }

 private:
  ~Device() { --Out().live.devices; }

  ULONG m_refs = 1;
  DWORD m_level = 0;  // 0 until SetCooperativeLevel
  LONG m_masterVolume = 0;
  Buffer *m_primary = nullptr;  // the one primary buffer while it is alive
};

// One object behind two interfaces with a single reference count. The play position is a whole
// frame plus a 32-bit fraction, moved by Mix and SetCurrentPosition; after construction the sample
// bytes change only in Unlock.
class Buffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
 public:
  // Secondary buffer of `bytes` zero bytes in `format`, or the primary
  // buffer (format null).
  Buffer(Device *device, DWORD flags, const WAVEFORMATEX *format, std::unique_ptr<BYTE[]> data, DWORD bytes)
      : m_device(device), m_flags(flags), m_data(std::move(data)), m_bytes(bytes) {
    m_device->AddRefLocked();  // made with Out().mu held
    if (format) {
      m_format = *format;
      // m_format has no room for extra format bytes, so it must not announce any.
      m_format.cbSize = 0;
      m_frequency = format->nSamplesPerSec;
      // Integer division leaves out a trailing partial frame: 10 bytes of 4-byte frames count as
      // 2.
      m_frames = bytes / format->nBlockAlign;
    }
  }

  // Having no data is what marks a primary buffer; a secondary one gets its array before it is
  // constructed.
  bool primary() const { return !m_data; }
  void AddRefLocked() { ++m_refs; }  // with Out().mu held

  // IUnknown, shared by both interfaces.
  STDMETHODIMP QueryInterface(REFIID riid, void **object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    {
      // The scope ends before AddRef, which locks the same mutex.
      std::lock_guard<std::mutex> lock(Out().mu);
      if (HRESULT hr = Injected(DSCall::QueryInterface); FAILED(hr)) return hr;
    }
    if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer) {
      *object = static_cast<IDirectSoundBuffer *>(this);
    } else if (riid == IID_IDirectSoundNotify && !primary() && (m_flags & DSBCAPS_CTRLPOSITIONNOTIFY)) {
      *object = static_cast<IDirectSoundNotify *>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    std::lock_guard<std::mutex> lock(Out().mu);
    return ++m_refs;
  }
  STDMETHODIMP_(ULONG) Release() override {
    // Keeps the device pointer past the delete. Device::Release locks the mutex too, so it can run
    // only after the block has let go of it.
    Device *device = nullptr;
    {
      std::lock_guard<std::mutex> lock(Out().mu);
      if (--m_refs > 0) return m_refs;
      // Taken out of the set under the lock and before the delete, so MixSound cannot meet a dead
      // buffer. For the primary buffer this erases nothing.
      Out().playable.erase(this);
      --Out().live.buffers;
      if (primary()) m_device->primaryGone();
      device = m_device;
      delete this;
    }
    device->Release();
    return 0;
  }

  // IDirectSoundBuffer.
  STDMETHODIMP GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (primary()) {
      if (play) *play = 0;
      if (write) *write = 0;
      return DS_OK;
    }
    if (play) *play = playCursor();
    if (write) *write = writeCursor();
    return DS_OK;
  }
  STDMETHODIMP GetFormat(LPWAVEFORMATEX format, DWORD bytes, LPDWORD written) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    WAVEFORMATEX f = m_format;
    if (primary()) {
      // The primary buffer reports the output format, 16-bit stereo: with 4 bytes a frame, a rate
      // of 44100 gives 176400 bytes a second.
      f = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, Out().config.rate, Out().config.rate * 4, 4, 16, 0};
    }
    // Copies no more than the caller has room for. With a null format only the size needed is
    // reported.
    const DWORD n = bytes < sizeof(f) ? bytes : DWORD(sizeof(f));
    if (format) std::memcpy(format, &f, n);
    if (written) *written = format ? n : DWORD(sizeof(f));
    return DS_OK;
  }
  STDMETHODIMP GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(Out().mu);
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = m_volume;
    return DS_OK;
  }
  STDMETHODIMP GetPan(LPLONG pan) override {
    if (!pan) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(Out().mu);
    if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    *pan = m_pan;
    return DS_OK;
  }
  STDMETHODIMP GetFrequency(LPDWORD frequency) override {
    if (!frequency) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(Out().mu);
    if (primary() || !(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    *frequency = m_frequency;
    return DS_OK;
  }
  STDMETHODIMP GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(Out().mu);
    *status = 0;
    if (m_playing) *status |= DSBSTATUS_PLAYING | (m_looping ? DSBSTATUS_LOOPING : 0);
    return DS_OK;
  }
  // The copy starts with the current bytes, so parts the writer leaves alone go back unchanged.
  // One lock at a time is allowed, and a failed call changes no state of the buffer.
  STDMETHODIMP Lock(DWORD offset, DWORD bytes, LPVOID *part1, LPDWORD bytes1, LPVOID *part2, LPDWORD bytes2,
                    DWORD flags) override {
    if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
    *part1 = nullptr;
    *bytes1 = 0;
    if (part2) *part2 = nullptr;
    if (bytes2) *bytes2 = 0;
    std::lock_guard<std::mutex> lock(Out().mu);
    if (HRESULT hr = Injected(DSCall::Lock); FAILED(hr)) return hr;
    if (primary()) return DSERR_PRIOLEVELNEEDED;
    if (m_locked) return DSERR_INVALIDCALL;
    // Both flags replace an argument, so they are applied before the range check.
    if (flags & DSBLOCK_FROMWRITECURSOR) offset = writeCursor();
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = m_bytes;
    if (offset >= m_bytes || bytes == 0 || bytes > m_bytes) return DSERR_INVALIDPARAM;
    // A range past the end wraps to the start: 200 bytes at offset 900 of a 1000-byte buffer give
    // 100 bytes there and 100 from offset 0.
    const DWORD first = bytes < m_bytes - offset ? bytes : m_bytes - offset;
    const DWORD second = bytes - first;
    // The second part exists only when the caller can take it.
    if (second && (!part2 || !bytes2)) return DSERR_INVALIDPARAM;
    std::unique_ptr<BYTE[]> staging(new (std::nothrow) BYTE[bytes]);
    if (!staging) return DSERR_OUTOFMEMORY;
    std::memcpy(staging.get(), m_data.get() + offset, first);
    if (second) std::memcpy(staging.get() + first, m_data.get(), second);
    m_staging = std::move(staging);
    m_lockOffset = offset;
    m_lockFirst = first;
    m_lockSecond = second;
    m_locked = true;
    *part1 = m_staging.get();
    *bytes1 = first;
    if (second) {
      *part2 = m_staging.get() + first;
      *bytes2 = second;
    }
    return DS_OK;
  }
  // Takes back the pointers Lock gave out. The byte counts may be smaller, and then only that much
  // of each part is stored. A mismatch is refused and the lock stays open, so a correct call can
  // follow.
  STDMETHODIMP Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (!m_locked || part1 != m_staging.get() || bytes1 > m_lockFirst ||
        (part2 && part2 != m_staging.get() + m_lockFirst) || (part2 ? bytes2 > m_lockSecond : bytes2 != 0))
      return DSERR_INVALIDPARAM;
    std::memcpy(m_data.get() + m_lockOffset, m_staging.get(), bytes1);
    if (part2) std::memcpy(m_data.get(), m_staging.get() + m_lockFirst, bytes2);
    m_staging.reset();
    m_locked = false;
    return DS_OK;
  }
  // The position is not touched, so a stopped buffer resumes where it was; on a playing one only
  // the looping choice changes.
  STDMETHODIMP Play(DWORD, DWORD, DWORD flags) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (HRESULT hr = Injected(DSCall::Play); FAILED(hr)) return hr;
    if (primary()) return DS_OK;  // the mix always runs
    m_playing = true;
    m_looping = (flags & DSBPLAY_LOOPING) != 0;
    return DS_OK;
  }
  STDMETHODIMP SetCurrentPosition(DWORD position) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (primary()) return DSERR_INVALIDCALL;
    if (position >= m_bytes) return DSERR_INVALIDPARAM;
    m_frame = position / m_format.nBlockAlign;
    m_fraction = 0;
    return DS_OK;
  }
  STDMETHODIMP SetVolume(LONG volume) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (!(m_flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    m_volume = volume;
    // The primary buffer makes no sound itself: its volume becomes the device's master gain, which
    // Mix applies to the secondary buffers.
    if (primary()) m_device->setMasterVolume(volume);
    return DS_OK;
  }
  STDMETHODIMP SetPan(LONG pan) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (!(m_flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    m_pan = pan;  // the primary buffer's pan is kept but does not move the mix
    return DS_OK;
  }
  STDMETHODIMP SetFrequency(DWORD frequency) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (primary() || !(m_flags & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // The value for the original rate lies outside the allowed range, so it must be replaced
    // before the check.
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = m_format.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    m_frequency = frequency;
    return DS_OK;
  }
  STDMETHODIMP Stop() override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (HRESULT hr = Injected(DSCall::Stop); FAILED(hr)) return hr;
    // Stop events fire only on a change from playing to stopped; the position is kept for the next
    // Play.
    if (m_playing) {
      m_playing = false;
      SignalStop();
    }
    return DS_OK;
  }
  STDMETHODIMP Restore() override { return DS_OK; }

  // IDirectSoundNotify.
  STDMETHODIMP SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (HRESULT hr = Injected(DSCall::SetNotificationPositions); FAILED(hr)) return hr;
    if (m_playing) return DSERR_INVALIDCALL;
    if (count && !positions) return DSERR_INVALIDPARAM;
    // All entries are checked before the old list is replaced, so a refused call keeps the
    // previous notifications. A count of 0 clears them.
    for (DWORD i = 0; i < count; ++i)
      if (!positions[i].hEventNotify || (positions[i].dwOffset >= m_bytes && positions[i].dwOffset != DSBPN_OFFSETSTOP))
        return DSERR_INVALIDPARAM;
    m_notes.assign(positions, positions + count);
    return DS_OK;
  }

  // Adds `frames` output frames of this buffer to acc (left, right pairs;
  // null: only move the play position) and signals the notifications
  // passed. With Out().mu held.
  void Mix(int32_t *acc, size_t frames, DWORD rate) {
    if (!m_playing || m_frames == 0) return;
    const DWORD block = m_format.nBlockAlign;
    // Per-channel gains in 1/65536: the buffer's volume, its pan (which
    // attenuates the other side) and the device's master volume.
    const double left = m_volume + (m_pan > 0 ? -m_pan : 0), right = m_volume + (m_pan < 0 ? m_pan : 0);
    // With volume -600 and pan 400, left is -1000 and right stays -600. A full master of 65536
    // leaves the gains as they are; the products need 64 bits, because 65536 * 65536 does not fit
    // in 32.
    const int64_t master = m_device->masterGain();
    const int64_t gainL = (int64_t(GainQ16(left)) * master) >> 16;
    const int64_t gainR = (int64_t(GainQ16(right)) * master) >> 16;
    // Source frames per output frame in 1/2^32: 22050 Hz into a 44100 Hz output gives 2^31, half a
    // frame a step.
    const uint64_t step = (uint64_t(m_frequency) << 32) / rate;
    const uint64_t startFrame = m_frame;
    // Counts the frames moved without wrapping at the end, so the notification test knows the full
    // distance.
    uint64_t advanced = 0;
    bool ended = false;
    for (size_t i = 0; i < frames; ++i) {
      if (acc) {
        // The neighbour for interpolation. After the last frame it is frame 0 when looping,
        // otherwise the last frame again, so the sound holds its value there.
        const DWORD next = m_frame + 1 < m_frames ? m_frame + 1 : (m_looping ? 0 : m_frame);
        for (int c = 0; c < 2; ++c) {
          const int32_t s0 = SampleAt(m_frame, c), s1 = SampleAt(next, c);
          // Halfway between samples 1000 and 2000 this gives 1500. The product of a sample
          // difference and a 32-bit fraction needs 64 bits.
          const int32_t s = s0 + int32_t((int64_t(s1 - s0) * m_fraction) >> 32);
          acc[2 * i + c] += int32_t((int64_t(s) * (c ? gainR : gainL)) >> 16);
        }
      }
      // The part above bit 32 is the number of whole frames to move; the low 32 bits stay as the
      // fraction, so no part of a step is lost between calls.
      const uint64_t t = uint64_t(m_fraction) + step;
      m_fraction = uint32_t(t);
      uint64_t pos = uint64_t(m_frame) + (t >> 32);
      advanced += t >> 32;
      if (pos >= m_frames) {
        if (!m_looping) {
          // Counts only up to the end, so offsets in the part just played fire and those before
          // the start do not. The rest of the output gets nothing from this buffer.
          advanced = m_frames - startFrame;
          ended = true;
          break;
        }
        // A modulo rather than one subtraction, as a single step may be longer than a very short
        // buffer.
        pos %= m_frames;
      }
      m_frame = DWORD(pos);
    }
    // Each notification whose offset the play position passed fires once.
    const uint64_t size = uint64_t(m_frames) * block, from = startFrame * block, passed = advanced * block;
    for (const DSBPOSITIONNOTIFY &n : m_notes) {
      if (n.dwOffset == DSBPN_OFFSETSTOP) continue;
      // Compares the distance from the old position forwards to the offset, going round the end.
      // From 900 in 1000 bytes with 200 passed, offset 50 is 150 away and fires; offset 100 is 200
      // away and waits for a later mix.
      if (passed >= size || (uint64_t(n.dwOffset) + size - from) % size < passed) SetEvent(n.hEventNotify);
    }
    if (ended) {
      // A buffer that played out rewinds, unlike one ended by Stop, so the next Play starts at the
      // beginning.
      m_playing = false;
      m_frame = 0;
      m_fraction = 0;
      SignalStop();
    }
  }

  bool Read(DWORD offset, void *out, DWORD bytes) const {
    // The sum is formed in 64 bits so that a large offset cannot wrap round to a small one.
    // Changes in a range still locked are not seen.
    if (primary() || uint64_t(offset) + bytes > m_bytes) return false;
    std::memcpy(out, m_data.get() + offset, bytes);
    return true;
  }

 private:
  ~Buffer() = default;

  DWORD playCursor() const { return m_frame * m_format.nBlockAlign; }
  // Where it is safe to write: 10 ms ahead of the play position while
  // playing, the play position itself while stopped.
  DWORD writeCursor() const {
    if (!m_playing) return playCursor();
    // At 44100 Hz with 4-byte frames the lead is 441 frames, 1764 bytes. A buffer no longer than
    // the lead has no room ahead, so the play position itself is returned.
    DWORD lead = (m_frequency / 100) * m_format.nBlockAlign;
    if (lead >= m_bytes) lead = 0;
    return DWORD((uint64_t(playCursor()) + lead) % m_bytes);
  }
  // Sample of channel c (0 left, 1 right) at a frame, as a 16-bit value.
  int32_t SampleAt(DWORD frame, int c) const {
    const BYTE *p = m_data.get() + size_t(frame) * m_format.nBlockAlign;
    // A mono frame has one sample, which both channels read.
    if (m_format.nChannels == 2) p += c * (m_format.wBitsPerSample / 8);
    // 8-bit samples are unsigned around 128: 128 gives 0, 255 gives 32512 and 0 gives -32768.
    if (m_format.wBitsPerSample == 8) return (int32_t(p[0]) - 128) * 256;
    // Joined low byte first, then read as signed: the bytes 0x00 0x80 give -32768.
    return int16_t(uint16_t(p[0] | p[1] << 8));
  }
  void SignalStop() {
    for (const DSBPOSITIONNOTIFY &n : m_notes)
      if (n.dwOffset == DSBPN_OFFSETSTOP) SetEvent(n.hEventNotify);
  }

  ULONG m_refs = 1;
  // Holds a reference, taken in the constructor and given back at the end of Release.
  Device *m_device;
  DWORD m_flags;
  WAVEFORMATEX m_format = {};
  std::unique_ptr<BYTE[]> m_data;  // null for the primary buffer
  DWORD m_bytes;
  DWORD m_frames = 0;  // whole sample frames in the buffer
  DWORD m_frequency = 0;
  LONG m_volume = 0;
  LONG m_pan = 0;
  bool m_playing = false;
  bool m_looping = false;
  DWORD m_frame = 0;        // play position in frames
  uint32_t m_fraction = 0;  // and between two frames, in 1/2^32
  std::vector<DSBPOSITIONNOTIFY> m_notes;
  bool m_locked = false;
  // Set only between Lock and Unlock; the pointers given to the writer point into it.
  std::unique_ptr<BYTE[]> m_staging;
  DWORD m_lockOffset = 0, m_lockFirst = 0, m_lockSecond = 0;
};

ULONG Device::Release() {
  {
    std::lock_guard<std::mutex> lock(Out().mu);
    if (--m_refs > 0) return m_refs;
    // Deleting inside the lock works because the mutex belongs to Out(), not to the device, and
    // the destructor needs it to change the shared count.
    delete this;
  }
  return 0;
}

// SampleAt and the position arithmetic rely on these limits, above all on a block size that
// matches channels and bits, such as 2 * 16 / 8 = 4.
bool ValidFormat(const WAVEFORMATEX *f) {
  return f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
         (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
         f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 && f->nSamplesPerSec >= DSBFREQUENCY_MIN &&
         f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

HRESULT Device::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER *buffer, LPUNKNOWN outer) {
  if (!buffer) return DSERR_INVALIDPARAM;
  *buffer = nullptr;
  if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
  if (outer) return DSERR_NOAGGREGATION;
  if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
    if (desc->dwBufferBytes || desc->lpwfxFormat ||
        (desc->dwFlags & (DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPOSITIONNOTIFY)))
      return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(Out().mu);
    if (HRESULT hr = Injected(DSCall::CreateSoundBuffer); FAILED(hr)) return hr;
    if (!m_level) return DSERR_PRIOLEVELNEEDED;
    // One primary buffer per device: asking again gives the same one.
    if (!m_primary) {
      m_primary = new (std::nothrow) Buffer(this, desc->dwFlags, nullptr, nullptr, 0);
      if (!m_primary) return DSERR_OUTOFMEMORY;
      ++Out().live.buffers;
    } else {
      // The existing buffer keeps the flags of the first request; those in desc are not applied.
      m_primary->AddRefLocked();
    }
    *buffer = m_primary;
    return DS_OK;
  }
  const WAVEFORMATEX *f = desc->lpwfxFormat;
  if (!f) return DSERR_INVALIDPARAM;
  if (!ValidFormat(f)) return DSERR_BADFORMAT;
  if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX || desc->dwBufferBytes < f->nBlockAlign)
    return DSERR_INVALIDPARAM;
  // Allocated and zeroed before the lock is taken, so a large buffer does not hold up the mix.
  std::unique_ptr<BYTE[]> data(new (std::nothrow) BYTE[desc->dwBufferBytes]());
  if (!data) return DSERR_OUTOFMEMORY;
  std::lock_guard<std::mutex> lock(Out().mu);
  if (HRESULT hr = Injected(DSCall::CreateSoundBuffer); FAILED(hr)) return hr;
  if (!m_level) return DSERR_PRIOLEVELNEEDED;
  Buffer *b = new (std::nothrow) Buffer(this, desc->dwFlags, f, std::move(data), desc->dwBufferBytes);
  if (!b) return DSERR_OUTOFMEMORY;
  // From here on MixSound visits the buffer, but Mix returns at once until Play is called.
  Out().playable.insert(b);
  ++Out().live.buffers;
  *buffer = b;
  return DS_OK;
}

}  // namespace

// Live buffers are kept and play on at the new rate. The lower limit also keeps Mix from dividing
// by a rate of 0.
void ResetSound(const SoundOutput &output) {
  std::lock_guard<std::mutex> lock(Out().mu);
  Out().config = output;
  if (Out().config.rate < DSBFREQUENCY_MIN) Out().config.rate = DSBFREQUENCY_MIN;
  Out().faults.clear();
}

DWORD SoundOutputRate() {
  std::lock_guard<std::mutex> lock(Out().mu);
  return Out().config.rate;
}

void MixSound(int16_t *out, size_t frames) {
  // Starts at zero because each buffer adds its share. With a null out, positions and
  // notifications still advance but nothing is rendered.
  std::vector<int32_t> acc(out ? 2 * frames : 0);
  std::lock_guard<std::mutex> lock(Out().mu);
  for (Buffer *b : Out().playable) b->Mix(out ? acc.data() : nullptr, frames, Out().config.rate);
  if (!out) return;
  for (size_t i = 0; i < 2 * frames; ++i) {
    // Clipping waits until the buffers are summed: 30000 + 10000 becomes 32767, while 30000 +
    // 10000 - 20000 stays 20000.
    const int32_t s = acc[i];
    out[i] = int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
  }
}

void FailNextSoundCall(DSCall call, HRESULT result, int skip) {
  std::lock_guard<std::mutex> lock(Out().mu);
  Out().faults[call].push_back(Fault{skip, result});
}

void ClearSoundFaults() {
  std::lock_guard<std::mutex> lock(Out().mu);
  Out().faults.clear();
}

SoundLiveObjects LiveSoundObjects() {
  std::lock_guard<std::mutex> lock(Out().mu);
  return Out().live;
}

// The buffer must be one made by CreateSoundBuffer above, since the cast relies on it.
bool ReadSoundBuffer(IDirectSoundBuffer *buffer, DWORD offset, void *out, DWORD bytes) {
  if (!buffer || !out) return false;
  std::lock_guard<std::mutex> lock(Out().mu);
  return static_cast<Buffer *>(buffer)->Read(offset, out, bytes);
}

const char *SoundBackendName() { return "headless"; }

}  // namespace platform

HRESULT DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND *device, LPUNKNOWN outer) {
  using namespace platform;
  if (!device) return DSERR_INVALIDPARAM;
  *device = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  // A null pointer or GUID_NULL asks for the default device, the one device offered.
  if (guid && *guid != GUID_NULL) return DSERR_NODRIVER;
  // Held through the construction, as Device's constructor changes the shared count without
  // locking.
  std::lock_guard<std::mutex> lock(Out().mu);
  if (HRESULT hr = Injected(DSCall::DirectSoundCreate); FAILED(hr)) return hr;
  if (!Out().config.available) return DSERR_NODRIVER;
  Device *d = new (std::nothrow) Device;
  if (!d) return DSERR_OUTOFMEMORY;
  *device = d;
  return DS_OK;
}
