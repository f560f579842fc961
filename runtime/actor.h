// Actors, their script lists and the actor list.
//
// An actor is a scripted game object: frame, kind, register, motion values,
// layer, flags, colour and free slots that its scripts set and the game
// reads (the engine neither moves nor draws actors), and the script
// contexts that drive it. The actor list owns its actors and runs all their
// scripts once per frame. Both lists delete what is removed from them.
#pragma once

#include <windows.h>

#include "ptrlist.h"
#include "script.h"

class CSpriteSet;
struct ActorTemplate;

// A list whose items run while it is walked: the script list and the actor
// list. While the list is held (a pass over it is under way, or a script of
// one of its items runs through a per-actor entry point), an entry removed
// from it leaves the list at once: the count, the positions and IndexOf no
// longer show it, and a pass goes on with the entry that followed the one
// it ran, so every other entry still runs in that pass. The removed item
// itself is deleted only when the last hold ends, so that the script that
// removed it (its own, say) may still touch it until it returns. T is the
// item type (CScriptContext, CActor); removed items are marked through
// their removed_ field.
template <class T>
class CRunningList : public CPtrList {
 public:
  // Holds the list (null: none) while it lives. A pass walks the list with
  // Next. Holds of one list end in the reverse order of their start, as
  // scopes do.
  class Hold {
   public:
    explicit Hold(CRunningList *list);  // (made in actor.cpp for both item types)
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    // The item at the pass's position (null for a null entry), moving the
    // position on; false at the end of the list.
    bool Next(T **item) {
      if (!list_ || next_ >= list_->GetCount()) return false;
      *item = static_cast<T *>(list_->GetAt(next_++));
      return true;
    }

   private:
    friend class CRunningList;
    CRunningList *list_;
    Hold *outer_ = nullptr;
    int next_ = 0;  // the position the pass visits next
  };

  int RemoveAt(int index) override {
    if (!holds_) return RemoveAndDelete<T>(index);
    CPtrNode *node = DetachAt(index);
    if (!node) return 0;
    if (T *item = static_cast<T *>(node->item)) item->removed_ = true;
    node->previous = node->next = nullptr;
    if (removedTail_)
      removedTail_->next = node;
    else
      removedHead_ = node;
    removedTail_ = node;
    return 1;
  }
  // The passes under way go on with the entry that followed.
  CPtrNode *DetachAt(int index) override {
    CPtrNode *node = CPtrList::DetachAt(index);
    if (node)
      for (Hold *h = holds_; h; h = h->outer_)
        if (index < h->next_) --h->next_;
    return node;
  }
  void RemoveAll() override { RemoveEach(); }

 protected:
  // The destructors' RemoveAll: everything goes now.
  void DeleteAll() {
    holds_ = nullptr;
    RemoveEach();
    DeleteRemoved();
  }

 private:
  void Release(Hold *hold) {
    holds_ = hold->outer_;
    if (!holds_) DeleteRemoved();
  }
  // In the order of their removal.
  void DeleteRemoved() {
    while (CPtrNode *node = removedHead_) {
      removedHead_ = node->next;
      if (!removedHead_) removedTail_ = nullptr;
      T *item = static_cast<T *>(node->item);
      delete node;
      delete item;
    }
  }

  Hold *holds_ = nullptr;                                     // the innermost hold
  CPtrNode *removedHead_ = nullptr, *removedTail_ = nullptr;  // removed while held
};

class CScriptList : public CRunningList<CScriptContext> {
 public:
  CScriptList() = default;
  ~CScriptList() override { DeleteAll(); }

  int AddContext(CScriptContext *context) { return Add(context); }
  int InsertContext(int index, CScriptContext *context) { return InsertAt(index, context); }
  CScriptContext *GetContext(int index) { return static_cast<CScriptContext *>(GetAt(index)); }

  // Removes and deletes the context; 0 when it is not in the list.
  int Remove(CScriptContext *context);
  void PauseAll();
  void ResumeAll();
  // Runs every running context once, contexts added meanwhile included.
  // Contexts that end (2) are removed; 3 and 4 return at once, leaving the
  // rest unrun, and so does the actor's removal. The last result. Both this
  // list and `list` are held meanwhile.
  int RunAll(CActorList *list, CActor *actor);
};

class CActor {
 public:
  static constexpr int kSlots = 8;
  // removalState value that has the actor list remove the actor after its
  // scripts ran this frame.
  static constexpr BYTE kRemoveAfterRun = 2;

  CActor();
  // Deletes the scripts (and a sprite set that the actor owns).
  ~CActor();
  CActor(const CActor &) = delete;
  CActor &operator=(const CActor &) = delete;

  // Appends (inserts) a context for the code; null when it cannot be made.
  // A bytecode script needs an address.
  CScriptContext *AddScript(SHORT type, const void *code);
  CScriptContext *InsertScript(SHORT type, int index, const void *code);
  // Replaces the main native script; null when it cannot be made.
  CScriptContext *SetMainScript(NativeScript function);
  void ClearMainScript();
  CScriptContext *GetMainScript() const { return mainScript_; }

  int RemoveScript(CScriptContext *context);
  int RemoveScriptAt(int index);
  void RemoveAllScripts();
  void RemoveScriptsExcept(CScriptContext *context);
  void PauseScripts();
  void ResumeScripts();

  // The scripts run with `list` held, so a script may remove the actor
  // from it (or anything else): the actor is deleted when the run is over.
  int RunScripts(CActorList *list);
  // Calls the main native script when it has a function, with `list` held;
  // its result and its context's state are not looked at. A main script
  // that replaces or clears itself keeps its context until it returns.
  void CallMain(CActorList *list);
  // Removed from an actor list while the list was held: its scripts run no
  // more, and it is deleted when the last hold ends.
  bool IsRemoved() const { return removed_; }

  SHORT GetFrame() const { return frame_; }
  void SetFrame(SHORT frame) { frame_ = frame; }
  WORD GetKind() const { return kind_; }
  void SetKind(WORD kind) { kind_ = kind; }
  LONG GetRegister() const { return register_; }
  void SetRegister(LONG value) { register_ = value; }
  float *GetPosition() { return position_; }  // x, y
  void SetPosition(float x, float y) {
    position_[0] = x;
    position_[1] = y;
  }
  const float *GetVelocity() const { return velocity_; }
  void SetVelocity(float x, float y) {
    velocity_[0] = x;
    velocity_[1] = y;
  }
  const float *GetAccel() const { return acceleration_; }
  void SetAccel(float x, float y) {
    acceleration_[0] = x;
    acceleration_[1] = y;
  }
  CSpriteSet *GetSpriteSet() const { return spriteSet_; }
  // The actor draws with the set but does not own it.
  void SetSpriteSet(CSpriteSet *set);
  // The actor owns the set and deletes it when it goes or gets another.
  void AdoptSpriteSet(CSpriteSet *set);
  const ActorTemplate *GetTemplate() const { return template_; }
  void SetTemplate(const ActorTemplate *entry) { template_ = entry; }
  CActor *GetParent() const { return parent_; }
  void SetParent(CActor *parent) { parent_ = parent; }
  BYTE GetLayer() const { return layer_; }
  void SetLayer(BYTE layer) { layer_ = layer; }
  BYTE GetFlag1() const { return flag1_; }
  BYTE GetFlag2() const { return flag2_; }
  BYTE GetFlag3() const { return flag3_; }
  void SetFlag1(BYTE value) { flag1_ = value; }
  void SetFlag2(BYTE value) { flag2_ = value; }
  void SetFlag3(BYTE value) { flag3_ = value; }
  const BYTE *GetColor() const { return colour_; }  // blue, green, red, 0
  void SetColor(const BYTE *colour);
  BYTE GetRemovalState() const { return removalState_; }
  void SetRemovalState(BYTE state) { removalState_ = state; }
  const char *GetMusicName() const { return musicName_; }
  // Keeps a copy (null clears it); 0 when it cannot be copied.
  int SetMusicName(const char *name);
  CScriptList *GetScriptList() const { return scripts_; }

  // Null or 0 for an index outside 0-7; setting one outside changes nothing.
  void *GetPtrSlot(int index) const { return index >= 0 && index < kSlots ? pointerSlots_[index] : nullptr; }
  void SetPtrSlot(int index, void *value) {
    if (index >= 0 && index < kSlots) pointerSlots_[index] = value;
  }
  float GetFloatSlot(int index) const { return index >= 0 && index < kSlots ? floatSlots_[index] : 0.0f; }
  void SetFloatSlot(int index, float value) {
    if (index >= 0 && index < kSlots) floatSlots_[index] = value;
  }

 private:
  template <class>
  friend class CRunningList;

  CScriptContext *MakeScript(SHORT type, const void *code);
  void DropOwnedSet();
  void DropMainScript();

  SHORT frame_ = -1;
  WORD kind_ = 0;
  LONG register_ = 0;
  float position_[2] = {0, 0};
  float velocity_[2] = {0, 0};
  float acceleration_[2] = {0, 0};
  CScriptList *scripts_ = nullptr;
  CScriptContext *mainScript_ = nullptr;
  CScriptContext *runningMain_ = nullptr;  // the main context CallMain is in
  CScriptContext *retiredMain_ = nullptr;  // replaced while running: deleted after it
  bool removed_ = false;
  CActor *parent_ = nullptr;
  const ActorTemplate *template_ = nullptr;
  CSpriteSet *spriteSet_ = nullptr;
  bool ownsSpriteSet_ = false;
  char *musicName_ = nullptr;  // local heap
  BYTE layer_ = 0;
  BYTE flag1_ = 0, flag2_ = 0, flag3_ = 0;
  BYTE colour_[4] = {0, 0, 0, 0};
  void *pointerSlots_[kSlots] = {};
  float floatSlots_[kSlots] = {};
  BYTE removalState_ = 0;
};

// An actor removed while the list runs its scripts or main scripts leaves
// the list at once and is deleted when the pass is over.
class CActorList : public CRunningList<CActor> {
 public:
  CActorList() = default;
  ~CActorList() override { DeleteAll(); }

  int AddActor(CActor *actor) { return Add(actor); }
  int InsertActor(int index, CActor *actor) { return InsertAt(index, actor); }
  CActor *GetActor(int index) { return static_cast<CActor *>(GetAt(index)); }

  // A new actor with a first script when code is given, appended. With a
  // parent it starts at the parent's position with its kind, on layer 1
  // with flag 1 set. Null when it cannot be made.
  CActor *CreateActor(SHORT type, const void *code, CActor *parent);
  // Removes and deletes the actor; 0 when it is not in the list.
  int Remove(CActor *actor);
  // Runs every actor's scripts once, actors added meanwhile included. An
  // error stops the pass; an actor whose scripts end it (3) or that is
  // marked for removal is removed and deleted.
  void RunAll();
  void PauseAll();
  void ResumeAll();
  void CallMainAll();
  void CallMainOnLayer(BYTE layer);

 private:
  // Calls each main script (of the layer, or of all actors when layer < 0).
  void CallMains(int layer);
};

// A new empty actor list, or null.
CActorList *CreateActorList();
