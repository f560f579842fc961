// The sound device with its primary buffer (the master volume) and eight
// channels, handed to the sounds it is asked to play in turn.
//
// Music (kind 2) and protected effects (kind 3) are never taken over by a
// later sound while they hold a buffer; effects (1) and plain streams (4)
// are, the least recently started first.
#pragma once

#include "sound_channel.h"

class DSoundManager {
 public:
  static constexpr int kChannels = 8;

  // The default device at the normal cooperative level, or at `level` when
  // it is nonzero. Without a device every channel is null.
  explicit DSoundManager(HWND window);
  DSoundManager(HWND window, DWORD level);
  // Deletes the channels (each stops what it plays), then releases the
  // primary buffer and the device.
  ~DSoundManager();
  DSoundManager(const DSoundManager &) = delete;
  DSoundManager &operator=(const DSoundManager &) = delete;

  int IsReady() const { return directSound_ != nullptr; }

  // Every manager made in the process has a serial of its own. Whether
  // `manager` is alive and is the one made with `serial`, for those that
  // keep a manager's address past its end (a music fade, when the game
  // replaces its manager). Main thread only, as managers are.
  static bool IsLive(const DSoundManager *manager, unsigned serial);
  unsigned GetSerial() const { return serial_; }

  // Loads (kinds 1 and 3) or opens (kinds 2 and 4) the sound on the next
  // free channel, or on the next one that may be taken over, without
  // playing it. The channel, or null.
  DSoundChannel *Play(const char *path, BYTE kind);
  // The first channel from the next search position on that plays music.
  DSoundChannel *FindPlayingMusic();

  // Out-of-range indices and missing channels are ignored.
  void PlayChannel(int index, int loop);
  void StopChannel(int index);
  void StopAll();
  DSoundChannel *GetChannel(int index) const;
  int GetNextIndex() const { return nextIndex_; }

  void SetMasterVolume(LONG volume);  // hundredths of dB, clamped to -10000..0
  void SetMasterVolumePercent(int percent);
  LONG GetMasterVolume() const { return masterVolume_; }
  BYTE GetMasterVolumePercent() const { return masterPercent_; }

 private:
  void Create(HWND window, DWORD level);

  IDirectSound *directSound_ = nullptr;
  DSoundChannel *channels_[kChannels] = {};
  LONG masterVolume_ = 0;
  BYTE masterPercent_ = 100;
  BYTE nextIndex_ = 0;
  IDirectSoundBuffer *primary_ = nullptr;
  unsigned serial_;
  DSoundManager *nextLive_;  // the live managers, newest first
};

// For game code: load an effect (kind 1) or open music (kind 2) on the
// manager; null, doing nothing, without a manager or a path. The caller
// plays the channel.
DSoundChannel *PlayEffect(DSoundManager *manager, const char *path);
DSoundChannel *PlayMusic(DSoundManager *manager, const char *path);
