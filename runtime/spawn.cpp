#include "spawn.h"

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
  kFadeChannel = 0,     // pointer: the channel being faded
  kFadeManager = 1,     // pointer: the manager while new music is to start
  kFadeNewChannel = 2,  // pointer: the new music once started
  kFadeVolume = 0,      // float: the volume percentage
  kFadeStep = 1,        // float: added each frame
  kFadeEnd = 2,         // float: where the phase ends
};

constexpr float kFadeFloor = 25.0f;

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
  actor->SetPtrSlot(kFadeChannel, old);
  if (old) {
    const float percent = old->GetVolumePercent();
    actor->SetFloatSlot(kFadeVolume, percent);
    actor->SetFloatSlot(kFadeStep, -(percent - kFadeFloor) / float(frames));
    actor->SetFloatSlot(kFadeEnd, kFadeFloor);
  }
  if (file) actor->SetPtrSlot(kFadeManager, manager);
  actor->SetRegister(frames);
  MusicFadeActive = 1;
  return actor;
}

int MusicFadeScript(CActorList *, CActor *actor, CScriptContext *context) {
  DSoundChannel *channel = static_cast<DSoundChannel *>(actor->GetPtrSlot(kFadeChannel));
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
    actor->SetPtrSlot(kFadeChannel, nullptr);
  }
  DSoundManager *manager = static_cast<DSoundManager *>(actor->GetPtrSlot(kFadeManager));
  if (actor->GetMusicName() && manager) {
    DSoundChannel *next = PlayMusic(manager, actor->GetMusicName());
    if (next) {
      next->SetVolumePercent(0);
      actor->SetFloatSlot(kFadeVolume, kFadeFloor);
      actor->SetFloatSlot(kFadeStep, 75.0f / float(actor->GetRegister()));
      actor->SetFloatSlot(kFadeEnd, 100.0f);
      context->SetDelay(actor->GetRegister());
      next->Play(0, 1);
      actor->SetPtrSlot(kFadeChannel, next);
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
