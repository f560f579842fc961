/*
 * Opens the sound device and deals its channels out to sounds. Play picks a channel, loads the
 * file into it and hands it back silent, for the caller to start. Its search and FindPlayingMusic
 * both begin at nextIndex_ and wrap round. Managers also link themselves into a process-wide list,
 * which lets a kept address be checked later.
 */
#include "sound_manager.h"

#include <new>

namespace {
DSoundManager *g_liveManagers = nullptr;
unsigned g_lastSerial = 0;
}  // namespace

DSoundManager::DSoundManager(HWND window) { Create(window, DSSCL_NORMAL); }

DSoundManager::DSoundManager(HWND window, DWORD level) { Create(window, level ? level : DSSCL_NORMAL); }

// The address may be stale, so it is only compared; serial_ is read through the list's own node.
// The serial tells apart a later manager allocated at the same address.
bool DSoundManager::IsLive(const DSoundManager *manager, unsigned serial) {
  for (const DSoundManager *m = g_liveManagers; m; m = m->nextLive_)
    if (m == manager) return m->serial_ == serial;
  return false;
}

void DSoundManager::Create(HWND window, DWORD level) {
  // Joining the list comes before the device is opened, so a manager without a device counts as
  // live too.
  serial_ = ++g_lastSerial;
  nextLive_ = g_liveManagers;
  g_liveManagers = this;
  if (FAILED(DirectSoundCreate(nullptr, &directSound_, nullptr))) {
    directSound_ = nullptr;
    return;
  }
  directSound_->SetCooperativeLevel(window, level);
  DSBUFFERDESC desc = {};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
  if (FAILED(directSound_->CreateSoundBuffer(&desc, &primary_, nullptr))) primary_ = nullptr;
  masterPercent_ = 100;
  SetMasterVolume(0);
  for (DSoundChannel *&channel : channels_) {
    channel = new (std::nothrow) DSoundChannel(directSound_);
    if (channel) channel->SetVolumePercent(100);
  }
  nextIndex_ = 0;
}

DSoundManager::~DSoundManager() {
  for (DSoundManager **m = &g_liveManagers; *m; m = &(*m)->nextLive_)
    if (*m == this) {
      *m = nextLive_;
      break;
    }
  // Channels keep the device pointer without a reference of their own, so they go before it is
  // released.
  for (DSoundChannel *&channel : channels_) {
    delete channel;
    channel = nullptr;
  }
  if (primary_) primary_->Release();
  primary_ = nullptr;
  if (directSound_) directSound_->Release();
  directSound_ = nullptr;
}

DSoundChannel *DSoundManager::Play(const char *path, BYTE kind) {
  // An unknown kind plays nothing, so it takes no channel from another sound.
  if (kind < SoundKindEffect || kind > SoundKindStream) return nullptr;
  int picked = -1;
  // Free means holding no buffer: a sound that has played out still occupies its channel. With
  // nextIndex_ 6 the order is 6, 7, 0 to 5.
  for (int i = 0; i < kChannels && picked < 0; ++i) {
    const int at = (nextIndex_ + i) % kChannels;
    if (channels_[at] && !channels_[at]->HasBuffer()) picked = at;
  }
  for (int i = 0; i < kChannels && picked < 0; ++i) {
    const int at = (nextIndex_ + i) % kChannels;
    if (channels_[at] && channels_[at]->GetKind() != SoundKindMusic &&
        channels_[at]->GetKind() != SoundKindProtectedEffect)
      picked = at;
  }
  if (picked < 0) return nullptr;
  DSoundChannel *channel = channels_[picked];
  // Stop comes before SetKind because it reads the old kind to choose how to stop, then clears it.
  if (channel->HasBuffer()) channel->Stop();
  channel->SetKind(kind);
  const int loaded = IsStreamKind(kind) ? channel->OpenStream(path) : channel->LoadStatic(path);
  if (!loaded) return nullptr;
  // Moves on only after a successful load; 7 wraps to 0.
  nextIndex_ = BYTE((picked + 1) % kChannels);
  return channel;
}

// Paused music is not found, as its buffer is not playing.
DSoundChannel *DSoundManager::FindPlayingMusic() {
  for (int i = 0; i < kChannels; ++i) {
    DSoundChannel *channel = channels_[(nextIndex_ + i) % kChannels];
    if (channel && channel->GetKind() == SoundKindMusic && channel->IsPlaying()) return channel;
  }
  return nullptr;
}

DSoundChannel *DSoundManager::GetChannel(int index) const {
  return index >= 0 && index < kChannels ? channels_[index] : nullptr;
}

void DSoundManager::PlayChannel(int index, int loop) {
  if (DSoundChannel *channel = GetChannel(index)) channel->Play(0, loop);
}

void DSoundManager::StopChannel(int index) {
  if (DSoundChannel *channel = GetChannel(index)) channel->Stop();
}

void DSoundManager::StopAll() {
  for (int i = 0; i < kChannels; ++i) StopChannel(i);
}

void DSoundManager::SetMasterVolume(LONG volume) {
  masterVolume_ = volume < DSBVOLUME_MIN ? DSBVOLUME_MIN : volume > DSBVOLUME_MAX ? DSBVOLUME_MAX : volume;
  if (primary_) primary_->SetVolume(masterVolume_);
}

void DSoundManager::SetMasterVolumePercent(int percent) {
  // Clamped before narrowing: 300 would otherwise wrap to 44.
  masterPercent_ = BYTE(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  SetMasterVolume(VolumeFromPercent(masterPercent_));
}

DSoundChannel *PlayEffect(DSoundManager *manager, const char *path) {
  return manager && path ? manager->Play(path, SoundKindEffect) : nullptr;
}

DSoundChannel *PlayMusic(DSoundManager *manager, const char *path) {
  return manager && path ? manager->Play(path, SoundKindMusic) : nullptr;
}
