#include "sound_channel.h"

#include <cmath>
#include <cstring>

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
// The PCM fields of a format chunk, and the most a format chunk can hold.
constexpr DWORD kMinFormatBytes = 16;
constexpr DWORD kMaxFormatBytes = sizeof(WAVEFORMATEX) + 0xFFFF;
// The size a writer that cannot seek back (one writing to a pipe) leaves in
// a chunk: the data runs to the end of the file.
constexpr DWORD kUnknownSize = 0xFFFFFFFFu;

// Reads bytes whole (in pieces that fit mmioRead's count); false when the
// file ends first or a read fails.
bool ReadWhole(HMMIO wave, BYTE *out, DWORD bytes) {
  while (bytes > 0) {
    const LONG piece = bytes > 0x40000000u ? 0x40000000 : LONG(bytes);
    if (mmioRead(wave, reinterpret_cast<HPSTR>(out), piece) != piece) return false;
    out += piece;
    bytes -= DWORD(piece);
  }
  return true;
}

void CopyIntoBuffer(IDirectSoundBuffer *buffer, DWORD offset, const BYTE *data, DWORD bytes) {
  void *part1 = nullptr, *part2 = nullptr;
  DWORD bytes1 = 0, bytes2 = 0;
  if (FAILED(buffer->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0))) return;
  std::memcpy(part1, data, bytes1);
  if (part2) std::memcpy(part2, data + bytes1, bytes2);
  buffer->Unlock(part1, bytes1, part2, bytes2);
}

}  // namespace

LONG VolumeFromPercent(int percent) {
  if (percent <= 0) return DSBVOLUME_MIN;
  if (percent > 100) percent = 100;
  // The factor is the single-precision constant, used in double arithmetic.
  const double hundredths = std::log10(percent / 100.0) * double(6643.856f);
  const LONG volume = LONG(hundredths);
  return volume < DSBVOLUME_MIN ? DSBVOLUME_MIN : volume;
}

DSoundChannel::DSoundChannel(IDirectSound *directSound) : directSound_(directSound) {}

DSoundChannel::~DSoundChannel() {
  name_[0] = 0;
  if ((buffer_ && IsPlaying()) || IsStreamKind(kind_)) Stop();
  // A stream whose buffer would not stop still has its worker: end it before
  // anything it uses goes.
  if (thread_) {
    EndWorker();
    ReleaseStream();
  }
  ReleaseBuffer();
  CloseWave();
  if (format_) LocalFree(format_);
  format_ = nullptr;
  directSound_ = nullptr;
}

bool DSoundChannel::SetName(const char *path) {
  if (!path || std::strlen(path) >= sizeof(name_)) return false;
  std::strcpy(name_, path);
  return true;
}

void DSoundChannel::ReleaseBuffer() {
  if (!buffer_) return;
  buffer_->Release();
  buffer_ = nullptr;
  ++soundGeneration_;
}

int DSoundChannel::OpenWaveFile(const char *path, HMMIO *wave, WAVEFORMATEX **format, MMCKINFO *data, DWORD *held) {
  *wave = nullptr;
  *format = nullptr;
  *held = 0;
  HMMIO h = mmioOpenA(path, nullptr, MMIO_ALLOCBUF | MMIO_READ);
  if (!h) return 0;
  MMCKINFO riff = {}, fmt = {};
  riff.fccType = kWave;
  fmt.ckid = kFmt;
  data->ckid = kData;
  WAVEFORMATEX *f = nullptr;
  bool ok = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR &&
            mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR && fmt.cksize >= kMinFormatBytes &&
            fmt.cksize <= kMaxFormatBytes;
  if (ok) {
    // A 16-byte chunk lacks cbSize: the zero-filled block gives it 0.
    const DWORD bytes = fmt.cksize > sizeof(WAVEFORMATEX) ? fmt.cksize : DWORD(sizeof(WAVEFORMATEX));
    f = static_cast<WAVEFORMATEX *>(LocalAlloc(LPTR, bytes));
    ok = f && ReadWhole(h, reinterpret_cast<BYTE *>(f), fmt.cksize) && mmioAscend(h, &fmt, 0) == MMSYSERR_NOERROR &&
         mmioDescend(h, data, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
  }
  if (ok) {
    const LONG start = LONG(data->dwDataOffset), end = mmioSeek(h, 0, SEEK_END);
    ok = start >= 0 && end >= start && mmioSeek(h, start, SEEK_SET) == start;
    if (ok && data->cksize == kUnknownSize) data->cksize = DWORD(end - start);
    if (ok) *held = data->cksize < DWORD(end - start) ? data->cksize : DWORD(end - start);
  }
  if (!ok) {
    if (f) LocalFree(f);
    mmioClose(h, 0);
    return 0;
  }
  *wave = h;
  *format = f;
  return 1;
}

int DSoundChannel::LoadStatic(const char *path) {
  if (thread_) StopStream();
  if (thread_ || !SetName(path)) return 0;
  ReleaseBuffer();
  HMMIO wave = nullptr;
  WAVEFORMATEX *format = nullptr;
  MMCKINFO chunk = {};
  DWORD held = 0;
  if (!directSound_ || !OpenWaveFile(path, &wave, &format, &chunk, &held)) return 0;
  BYTE *data = nullptr;
  // Data larger than one buffer, or that the file does not hold whole, is
  // refused before anything is read.
  bool ok = chunk.cksize <= DSBSIZE_MAX && held == chunk.cksize;
  if (ok) {
    data = static_cast<BYTE *>(LocalAlloc(LPTR, chunk.cksize ? chunk.cksize : 1));
    ok = data && ReadWhole(wave, data, chunk.cksize);
  }
  mmioClose(wave, 0);
  if (ok) {
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_STATIC | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = chunk.cksize;
    desc.lpwfxFormat = format;
    ok = SUCCEEDED(directSound_->CreateSoundBuffer(&desc, &buffer_, nullptr)) && buffer_;
  }
  if (ok) {
    CopyIntoBuffer(buffer_, 0, data, chunk.cksize);
    SetVolumePercent(100);
    bufferBytes_ = dataBytes_ = chunk.cksize;
  } else {
    buffer_ = nullptr;
  }
  if (data) LocalFree(data);
  LocalFree(format);
  return ok ? 1 : 0;
}

int DSoundChannel::OpenWave(const char *path) {
  CloseWave();
  if (format_) LocalFree(format_);
  format_ = nullptr;
  MMCKINFO data = {};
  DWORD held = 0;  // a stream plays what the file holds: a short read ends the data
  if (!OpenWaveFile(path, &wave_, &format_, &data, &held)) return 0;
  dataBytes_ = data.cksize;
  dataOffset_ = data.dwDataOffset;
  readPosition_ = 0;
  nextHalf_ = 0;
  return 1;
}

int DSoundChannel::CloseWave() {
  if (!wave_) return 0;
  mmioClose(wave_, 0);
  wave_ = nullptr;
  return 1;
}

int DSoundChannel::RewindData() { return wave_ && mmioSeek(wave_, LONG(dataOffset_), SEEK_SET) == LONG(dataOffset_); }

int DSoundChannel::OpenStream(const char *path) {
  if (thread_) StopStream();
  if (thread_ || !SetName(path) || !directSound_) return 0;
  if (!OpenWave(path)) return 0;
  ReleaseBuffer();
  bufferBytes_ = kStreamBufferBytes;
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_STICKYFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRLVOLUME |
                 DSBCAPS_LOCSOFTWARE;
  desc.dwBufferBytes = bufferBytes_;
  desc.lpwfxFormat = format_;
  bool ok = SUCCEEDED(directSound_->CreateSoundBuffer(&desc, &buffer_, nullptr)) && buffer_;
  if (!ok) buffer_ = nullptr;
  if (ok) {
    SetVolumePercent(25);
    ok = SetupNotify(bufferBytes_) && RefillNext();
  }
  if (ok) {
    ResetEvent(event_);
    stopping_ = false;
    thread_ = CreateThread(nullptr, 0, StreamThreadProc, this, 0, nullptr);
    ok = thread_ != nullptr;
  }
  if (!ok) ReleaseStream();
  return ok ? 1 : 0;
}

int DSoundChannel::SetupNotify(DWORD bytes) {
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  if (notify_) notify_->Release();
  notify_ = nullptr;
  if (!buffer_) return 0;
  event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!event_) return 0;
  void *notify = nullptr;
  if (FAILED(buffer_->QueryInterface(IID_IDirectSoundNotify, &notify)) || !notify) return 0;
  notify_ = static_cast<IDirectSoundNotify *>(notify);
  const DSBPOSITIONNOTIFY positions[2] = {{0, event_}, {bytes / 2, event_}};
  return SUCCEEDED(notify_->SetNotificationPositions(2, positions)) ? 1 : 0;
}

int DSoundChannel::RefillNext() {
  if (!buffer_) return 0;
  if (!FillBuffer(nextHalf_ * (bufferBytes_ / 2), bufferBytes_ / 2)) return 0;
  nextHalf_ = BYTE(1 - nextHalf_);
  ++refills_;
  return 1;
}

int DSoundChannel::FillBuffer(DWORD offset, DWORD bytes) {
  BYTE *block = static_cast<BYTE *>(LocalAlloc(LPTR, bytes ? bytes : 1));
  if (!block) {
    CloseWave();
    return 0;
  }
  // Whole sample frames are kept at the wrap, so the channels stay in step.
  const DWORD align = format_ && format_->nBlockAlign ? format_->nBlockAlign : 1;
  bool ok = wave_ != nullptr;
  DWORD filled = 0;
  while (ok && filled < bytes) {
    const DWORD room = bytes - filled;
    const DWORD left = dataBytes_ > readPosition_ ? dataBytes_ - readPosition_ : 0;
    const DWORD want = room < left ? room : left;  // never past the data chunk
    const LONG got = want ? mmioRead(wave_, reinterpret_cast<HPSTR>(block + filled), LONG(want)) : 0;
    if (got < 0) {
      ok = false;
      break;
    }
    if (DWORD(got) == room) {
      readPosition_ += room;
      break;
    }
    // The data ends inside the block: keep what was read less its trailing
    // silence, in whole frames, and go on from the data's start.
    DWORD keep = DWORD(got);
    while (keep > 0 && block[filled + keep - 1] == 0) --keep;
    keep = (keep + align - 1) / align * align;
    if (keep > room) keep = room;
    const bool fromStart = readPosition_ == 0;
    filled += keep;
    ok = RewindData() != 0;
    readPosition_ = 0;
    if (!fromStart) continue;
    // Data that is silence from its start (or a file that no longer reads)
    // fills nothing: the rest of the block stays silent.
    if (keep == 0) break;
    if (DWORD(got) != dataBytes_) continue;
    // One whole loop is in the block now: repeat it from there while it
    // fits, rather than reading a short file over and over.
    const DWORD loopStart = filled - keep;
    while (bytes - filled >= keep) {
      std::memcpy(block + filled, block + loopStart, keep);
      filled += keep;
    }
  }
  if (ok) CopyIntoBuffer(buffer_, offset, block, bytes);
  LocalFree(block);
  return ok ? 1 : 0;
}

DWORD WINAPI StreamThreadProc(LPVOID parameter) {
  DSoundChannel *channel = static_cast<DSoundChannel *>(parameter);
  if (!channel) return 0;
  for (;;) {
    if (WaitForSingleObject(channel->event_, INFINITE) != WAIT_OBJECT_0) return 1;
    // Reset before looking at the stop mark: a stop signalled after this
    // point leaves the event set for the next wait.
    ResetEvent(channel->event_);
    if (channel->stopping_) return 0;
    if (!channel->RefillNext()) return 1;
  }
}

void DSoundChannel::EndWorker() {
  if (!thread_) return;
  stopping_ = true;
  if (event_) SetEvent(event_);
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

void DSoundChannel::ReleaseStream() {
  ReleaseBuffer();
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  if (notify_) notify_->Release();
  notify_ = nullptr;
  CloseWave();
  if (format_) LocalFree(format_);
  format_ = nullptr;
  stopping_ = false;
}

int DSoundChannel::StopStream() {
  if (!buffer_) return 0;
  if (FAILED(buffer_->Stop())) return 0;
  EndWorker();
  ReleaseStream();
  kind_ = SoundKindNone;
  return 1;
}

int DSoundChannel::Play(DWORD position, int loop) {
  if (!buffer_) return 0;
  buffer_->SetCurrentPosition(position < bufferBytes_ ? position : bufferBytes_);
  buffer_->Play(0, 0, loop ? DSBPLAY_LOOPING : 0);
  loop_ = loop;
  return 1;
}

int DSoundChannel::Stop() {
  if (IsStreamKind(kind_) || thread_) return StopStream();
  if (!buffer_) return 0;
  buffer_->Stop();
  ReleaseBuffer();
  kind_ = SoundKindNone;
  return 1;
}

HRESULT DSoundChannel::Pause() { return buffer_ ? buffer_->Stop() : 0; }

HRESULT DSoundChannel::Resume() { return buffer_ ? buffer_->Play(0, 0, loop_ ? DSBPLAY_LOOPING : 0) : 0; }

void DSoundChannel::SetPan(LONG pan) {
  if (!buffer_) return;
  buffer_->SetPan(pan < DSBPAN_LEFT ? DSBPAN_LEFT : pan > DSBPAN_RIGHT ? DSBPAN_RIGHT : pan);
}

void DSoundChannel::SetVolume(LONG volume) {
  volume_ = volume < DSBVOLUME_MIN ? DSBVOLUME_MIN : volume > DSBVOLUME_MAX ? DSBVOLUME_MAX : volume;
  if (buffer_) buffer_->SetVolume(volume_);
}

void DSoundChannel::SetVolumePercent(int percent) {
  volumePercent_ = BYTE(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  SetVolume(VolumeFromPercent(volumePercent_));
}

int DSoundChannel::IsBufferLost() {
  DWORD status = 0;
  return buffer_ && SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) ? 1 : 0;
}

int DSoundChannel::IsPlaying() {
  DWORD status = 0;
  return buffer_ && SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) ? 1 : 0;
}
