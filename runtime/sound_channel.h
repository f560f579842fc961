// One DirectSound voice of the sound manager.
//
// A channel holds either a whole WAVE file in a static buffer (effects) or
// streams one through a 1 MiB looping buffer (music): a worker thread of the
// channel's own waits on the channel's notification event, which the buffer
// signals when the play position passes its start or its middle, and then
// refills the half just played from the file. At the end of the file's data
// the stream goes on from the data's start, trailing silence left out, so
// music loops seamlessly.
//
// Only the worker and the main thread share a channel. The main thread
// never changes a streaming channel's buffer, file or event while the worker
// runs: StopStream (and everything that ends a stream) ends the worker
// first.
#pragma once

#include <dsound.h>
#include <mmsystem.h>
#include <windows.h>

#include <atomic>

// What a channel last played; set by the sound manager.
enum SoundKind : BYTE {
  SoundKindNone = 0,
  SoundKindEffect = 1,
  SoundKindMusic = 2,            // a stream the manager never takes over
  SoundKindProtectedEffect = 3,  // an effect the manager never takes over
  SoundKindStream = 4,
};
inline bool IsStreamKind(BYTE kind) { return kind == SoundKindMusic || kind == SoundKindStream; }

// Hundredths of a decibel (-10000..0) for a volume percentage (clamped to
// 0..100): -10000 for 0, else log10(p / 100) x 6643.856 truncated toward
// zero, at least -10000. 50 % gives -1999, 25 % -3999, 10 % -6643.
LONG VolumeFromPercent(int percent);

class DSoundChannel {
 public:
  static constexpr DWORD kStreamBufferBytes = 1u << 20;
  static constexpr int kNameLength = 128;

  explicit DSoundChannel(IDirectSound *directSound);
  // Stops what plays (ending a stream's worker) and releases the buffer.
  ~DSoundChannel();
  DSoundChannel(const DSoundChannel &) = delete;
  DSoundChannel &operator=(const DSoundChannel &) = delete;

  BYTE GetKind() const { return kind_; }
  void SetKind(BYTE kind) { kind_ = kind; }
  const char *GetName() const { return name_; }

  // Loads a whole WAVE file into a static buffer at 100 %. 1, or 0 leaving
  // the channel without a buffer (bad file, bad format, no device, a path
  // of kNameLength characters or more).
  int LoadStatic(const char *path);
  // Starts streaming a WAVE file at 25 %: the first half of the buffer is
  // filled and the worker started; the caller then plays the buffer,
  // normally looping. 1, or 0 leaving the channel without a buffer.
  int OpenStream(const char *path);
  // Stops the buffer, ends the worker and releases the stream (kind 0).
  // 0 when there is no buffer or DirectSound fails to stop it: then
  // nothing changes.
  int StopStream();

  // The steps of streaming.
  int OpenWave(const char *path);
  int CloseWave();
  int FillBuffer(DWORD offset, DWORD bytes);
  int SetupNotify(DWORD bytes);
  int RefillNext();

  // Moves the play position (at most the buffer's size) and plays. 1, or 0
  // without a buffer.
  int Play(DWORD position, int loop);
  // Streams end through StopStream; static sounds stop and release their
  // buffer (kind 0). 0 without a buffer.
  int Stop();
  // Stop the buffer keeping everything, and play it on from there with the
  // loop flag of the last Play. The DirectSound result, or 0 without a buffer.
  HRESULT Pause();
  HRESULT Resume();

  void SetPan(LONG pan);        // clamped to -10000..10000
  void SetVolume(LONG volume);  // hundredths of dB, clamped to -10000..0
  void SetVolumePercent(int percent);
  LONG GetVolume() const { return volume_; }
  BYTE GetVolumePercent() const { return volumePercent_; }

  int HasBuffer() const { return buffer_ != nullptr; }
  // Changes whenever the channel lets its sound go (stopped, replaced,
  // released): a sound is known by its channel and this count, as the
  // channel is handed to the next sound.
  unsigned GetSoundGeneration() const { return soundGeneration_; }
  int IsBufferLost();
  int IsPlaying();

  DWORD GetBufferBytes() const { return bufferBytes_; }
  DWORD GetDataBytes() const { return dataBytes_; }
  IDirectSoundBuffer *GetBuffer() const { return buffer_; }
  // Halves written into the stream buffer since the channel was made, by
  // OpenStream and by the worker (readable from any thread).
  unsigned GetRefillCount() const { return refills_.load(); }

 private:
  friend DWORD WINAPI StreamThreadProc(LPVOID channel);

  bool SetName(const char *path);
  // Opens path and enters its "data" chunk, having read its "fmt " chunk.
  // *held gets the bytes of the data that the file holds: fewer than the
  // chunk's size when the file is cut short. A chunk of unknown size (a file
  // written to a pipe) is given the rest of the file.
  int OpenWaveFile(const char *path, HMMIO *wave, WAVEFORMATEX **format, MMCKINFO *data, DWORD *held);
  int RewindData();
  void ReleaseBuffer();
  // Signals the worker to end and waits until it has.
  void EndWorker();
  // Releases what a stream holds; the worker has ended.
  void ReleaseStream();

  char name_[kNameLength] = {};
  IDirectSound *directSound_;
  IDirectSoundBuffer *buffer_ = nullptr;
  IDirectSoundNotify *notify_ = nullptr;
  WAVEFORMATEX *format_ = nullptr;  // local heap
  HMMIO wave_ = nullptr;
  HANDLE thread_ = nullptr;
  int loop_ = 0;
  DWORD bufferBytes_ = 0;
  DWORD dataBytes_ = 0;
  DWORD dataOffset_ = 0;  // file offset of the first data byte
  DWORD readPosition_ = 0;
  LONG volume_ = 0;
  BYTE volumePercent_ = 100;
  BYTE kind_ = SoundKindNone;
  BYTE nextHalf_ = 0;
  HANDLE event_ = nullptr;
  std::atomic<bool> stopping_{false};  // the worker is to end
  std::atomic<unsigned> refills_{0};
  unsigned soundGeneration_ = 0;
};

// The stream worker: refills the half of the buffer the play position has
// just left each time the channel's event is signalled.
DWORD WINAPI StreamThreadProc(LPVOID channel);
