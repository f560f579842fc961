#include "spawn.h"

#include <cstdint>
#include <new>

#include "sprite_set.h"

int MusicFadeActive = 0;

namespace {

// The actor of an entry, with its set, on layer 1 with flag 1, its native
// script started after its bytecode. Null when the actor cannot be made.
CActor *MakeSpawned(CActorList *list, const ActorTemplate *entry, CActor *parent, CSpriteSet *set, bool ownSet) {
  CActor *actor = list->CreateActor(ScriptBytecode, entry->script, parent);
  if (!actor) return nullptr;
  if (ownSet)
    actor->AdoptSpriteSet(set);
  else
    actor->SetSpriteSet(set);
  actor->SetLayer(1);
  actor->SetFlag1(1);
  if (entry->nativeScript) actor->AddScript(ScriptNative, NativeCode(entry->nativeScript));
  actor->SetTemplate(entry);
  return actor;
}

enum FadeSlot {
  kFadeChannel = 0,      // pointer: the channel being faded
  kFadeManager = 1,      // pointer: the manager while new music is to start
  kFadeNewChannel = 2,   // pointer: the new music once started
  kFadeOwner = 3,        // pointer: the manager the fade works on
  kFadeOwnerSerial = 4,  // number: that manager's serial
  kFadeSound = 5,        // number: the faded channel's sound generation
  kFadeVolume = 0,       // float: the volume percentage
  kFadeStep = 1,         // float: added each frame
  kFadeEnd = 2,          // float: where the phase ends
};

constexpr float kFadeFloor = 25.0f;

// Numbers kept in pointer slots.
unsigned SlotNumber(const CActor *actor, int slot) {
  return unsigned(reinterpret_cast<uintptr_t>(actor->GetPtrSlot(slot)));
}
void SetSlotNumber(CActor *actor, int slot, unsigned value) {
  actor->SetPtrSlot(slot, reinterpret_cast<void *>(uintptr_t(value)));
}

// The channel to fade from now on, and the sound it plays now.
void FadeChannel(CActor *actor, DSoundChannel *channel) {
  actor->SetPtrSlot(kFadeChannel, channel);
  SetSlotNumber(actor, kFadeSound, channel ? channel->GetSoundGeneration() : 0);
}

// The channel being faded, while it still plays the sound the fade took it
// with: once the game has stopped that sound (and the manager may have
// handed the channel to another), the channel is the fade's no more.
DSoundChannel *FadedChannel(CActor *actor) {
  DSoundChannel *channel = static_cast<DSoundChannel *>(actor->GetPtrSlot(kFadeChannel));
  if (channel && channel->GetSoundGeneration() != SlotNumber(actor, kFadeSound)) {
    FadeChannel(actor, nullptr);
    return nullptr;
  }
  return channel;
}

}  // namespace

CActor *SpawnActor(DDisplay *display, CActorList *list, const ActorTemplate *table, int index, CActor *parent) {
  if (!list || !table) return nullptr;
  const ActorTemplate *entry = table + index;
  if (!entry->script) return nullptr;
  CSpriteSet *set = new (std::nothrow) CSpriteSet(display, 0);
  if (set && !set->Load(entry->spriteFile)) {
    delete set;
    return nullptr;
  }
  CActor *actor = MakeSpawned(list, entry, parent, set, true);
  if (!actor) delete set;
  return actor;
}

CActor *SpawnActorNoSprite(CActorList *list, const ActorTemplate *table, int index, CActor *parent) {
  if (!list || !table) return nullptr;
  return MakeSpawned(list, table + index, parent, nullptr, false);
}

CActor *SpawnActorShared(DDisplay *display, CSpriteLibrary *library, CActorList *list, const ActorTemplate *table,
                         int index, CActor *parent) {
  if (!list || !table) return nullptr;
  const ActorTemplate *entry = table + index;
  CSpriteSet *set = library ? library->GetOrLoad(display, entry->spriteFile, entry->secondFile) : nullptr;
  return MakeSpawned(list, entry, parent, set, false);
}

CActor *StartMusicFade(DSoundManager *manager, CActorList *list, const char *file, int frames) {
  if (MusicFadeActive || frames <= 0 || !manager || !list) return nullptr;
  CActor *actor = list->CreateActor(ScriptNative, NativeCode(MusicFadeScript), nullptr);
  if (!actor) return nullptr;
  CScriptContext *context = actor->GetScriptList() ? actor->GetScriptList()->GetContext(0) : nullptr;
  DSoundChannel *old = manager->FindPlayingMusic();
  if (!context || (!old && !file) || (file && !actor->SetMusicName(file))) {
    list->Remove(actor);
    return nullptr;
  }
  context->SetDelay(frames);
  FadeChannel(actor, old);
  if (old) {
    const float percent = old->GetVolumePercent();
    actor->SetFloatSlot(kFadeVolume, percent);
    actor->SetFloatSlot(kFadeStep, -(percent - kFadeFloor) / float(frames));
    actor->SetFloatSlot(kFadeEnd, kFadeFloor);
  }
  if (file) actor->SetPtrSlot(kFadeManager, manager);
  actor->SetPtrSlot(kFadeOwner, manager);
  SetSlotNumber(actor, kFadeOwnerSerial, manager->GetSerial());
  actor->SetRegister(frames);
  MusicFadeActive = 1;
  return actor;
}

int MusicFadeScript(CActorList *, CActor *actor, CScriptContext *context) {
  // A manager that has gone (the game replaced it) takes the fade with it:
  // its channels went with it.
  const bool managerLive = DSoundManager::IsLive(static_cast<DSoundManager *>(actor->GetPtrSlot(kFadeOwner)),
                                                 SlotNumber(actor, kFadeOwnerSerial));
  if (!managerLive) FadeChannel(actor, nullptr);
  DSoundChannel *channel = managerLive ? FadedChannel(actor) : nullptr;
  // A step of the phase; the last one lands on the phase's end exactly,
  // whatever the float steps added up to.
  if (channel && context->GetDelay() > 0) {
    float volume = actor->GetFloatSlot(kFadeVolume) + actor->GetFloatSlot(kFadeStep);
    if (context->GetDelay() == 1) volume = actor->GetFloatSlot(kFadeEnd);
    actor->SetFloatSlot(kFadeVolume, volume);
    channel->SetVolumePercent(int(volume));
    context->TickDelay();
    return 0;
  }
  // The fade-out is over: stop the old music (again next frame when it will
  // not stop). The channel is then forgotten, as the manager may hand it to
  // another sound.
  if (channel && channel != actor->GetPtrSlot(kFadeNewChannel)) {
    if (channel->HasBuffer() && !channel->Stop()) return 0;
    FadeChannel(actor, nullptr);
  }
  DSoundManager *manager = managerLive ? static_cast<DSoundManager *>(actor->GetPtrSlot(kFadeManager)) : nullptr;
  if (actor->GetMusicName() && manager) {
    DSoundChannel *next = PlayMusic(manager, actor->GetMusicName());
    if (next) {
      next->SetVolumePercent(0);
      actor->SetFloatSlot(kFadeVolume, kFadeFloor);
      actor->SetFloatSlot(kFadeStep, 75.0f / float(actor->GetRegister()));
      actor->SetFloatSlot(kFadeEnd, 100.0f);
      context->SetDelay(actor->GetRegister());
      next->Play(0, 1);
      FadeChannel(actor, next);
      actor->SetPtrSlot(kFadeNewChannel, next);
    }
    actor->SetMusicName(nullptr);
    actor->SetPtrSlot(kFadeManager, nullptr);
    return 0;
  }
  context->SetState(ScriptStateKill);
  MusicFadeActive = 0;
  return 0;
}
