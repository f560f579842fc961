/*
 * Owns the actors of a game and runs their scripts. CActorList::RunAll visits each actor, whose
 * CScriptList runs its contexts, and the result code that comes back decides whether a script or
 * the whole actor is removed. Native main scripts take a separate path through CallMains. Scripts
 * may remove actors, scripts or themselves while they run, so each pass places a Hold on its list,
 * and removed items outlive it.
 */
#include "actor.h"

#include <cstring>
#include <new>

#include "sprite_set.h"

// ---------------------------------------------------------------------------
// CRunningList

template <class T>
CRunningList<T>::Hold::Hold(CRunningList *list) : list_(list) {
  // Holds on one list form a chain through `outer_`, newest first, so passes can nest. A null list
  // makes a hold that does nothing.
  if (list_) {
    outer_ = list_->holds_;
    list_->holds_ = this;
  }
}

template <class T>
CRunningList<T>::Hold::~Hold() {
  if (list_) list_->Release(this);
}

// The Hold members are defined in this file, so other files link against these two instantiations;
// a list of another type needs its own line.
template class CRunningList<CScriptContext>;
template class CRunningList<CActor>;

// ---------------------------------------------------------------------------
// CScriptList

int CScriptList::Remove(CScriptContext *context) {
  const int index = IndexOf(context);
  return index >= 0 ? RemoveAt(index) : 0;
}

void CScriptList::PauseAll() {
  for (CPtrNode *node = head_; node; node = node->next)
    if (node->item) static_cast<CScriptContext *>(node->item)->Pause();
}

void CScriptList::ResumeAll() {
  for (CPtrNode *node = head_; node; node = node->next)
    if (node->item) static_cast<CScriptContext *>(node->item)->Resume();
}

// Returns the result of the last script that ran, or ScriptGoOn if none did. ScriptEnded costs
// only that script its place, while ScriptKill and ScriptError end the pass and are left for
// CActorList::RunAll to act on.
int CScriptList::RunAll(CActorList *list, CActor *actor) {
  int result = ScriptGoOn;
  // The actor's list first, so that an actor removed meanwhile outlives the
  // pass over its scripts.
  CActorList::Hold actors(list);
  Hold pass(this);
  CScriptContext *context;
  while (pass.Next(&context)) {
    if (!context || context->GetState() != ScriptRunning) continue;
    result = context->Run(list, actor);
    // An actor that a script removed runs nothing more.
    if (actor && actor->IsRemoved()) break;
    if (result == ScriptEnded) {
      Remove(context);
      continue;
    }
    if (result == ScriptKill || result == ScriptError) break;
  }
  return result;
}

// ---------------------------------------------------------------------------
// CActor

CActor::CActor() = default;

CActor::~CActor() {
  frame_ = -1;
  delete scripts_;
  scripts_ = nullptr;
  delete mainScript_;
  mainScript_ = nullptr;
  delete retiredMain_;
  retiredMain_ = nullptr;
  // Pairs with the LocalAlloc in SetMusicName.
  if (musicName_) LocalFree(musicName_);
  musicName_ = nullptr;
  DropOwnedSet();
  spriteSet_ = nullptr;
  parent_ = nullptr;
  template_ = nullptr;
}

// The context is in no list yet and belongs to the caller. When it is not null, `scripts_` exists
// too, which AddScript and InsertScript rely on.
CScriptContext *CActor::MakeScript(SHORT type, const void *code) {
  if (type != ScriptNative && !code) return nullptr;  // a bytecode script needs its first word
  if (!scripts_) scripts_ = new (std::nothrow) CScriptList;
  if (!scripts_) return nullptr;
  return new (std::nothrow) CScriptContext(type, code);
}

CScriptContext *CActor::AddScript(SHORT type, const void *code) {
  CScriptContext *context = MakeScript(type, code);
  // A negative index means the list did not take the context, so it is still ours to delete.
  if (context && scripts_->AddContext(context) < 0) {
    delete context;
    return nullptr;
  }
  return context;
}

CScriptContext *CActor::InsertScript(SHORT type, int index, const void *code) {
  CScriptContext *context = MakeScript(type, code);
  if (context && scripts_->InsertContext(index, context) < 0) {
    delete context;
    return nullptr;
  }
  return context;
}

void CActor::DropMainScript() {
  // The main script that is running now keeps its context until it returns.
  if (mainScript_ && mainScript_ == runningMain_)
    retiredMain_ = mainScript_;
  else
    delete mainScript_;
  mainScript_ = nullptr;
}

// If the allocation fails, the result is null and the actor is left without a main script.
CScriptContext *CActor::SetMainScript(NativeScript function) {
  DropMainScript();
  mainScript_ = new (std::nothrow) CScriptContext(ScriptNative, NativeCode(function));
  return mainScript_;
}

void CActor::ClearMainScript() { DropMainScript(); }

int CActor::RemoveScript(CScriptContext *context) { return scripts_ ? scripts_->Remove(context) : 0; }

int CActor::RemoveScriptAt(int index) { return scripts_ ? scripts_->RemoveAt(index) : 0; }

void CActor::RemoveAllScripts() {
  if (scripts_) scripts_->RemoveAll();
}

// With null, or a context of another actor, every script goes.
void CActor::RemoveScriptsExcept(CScriptContext *context) {
  if (!scripts_) return;
  // From the end, so that a removal leaves the positions still to visit as
  // they are.
  for (int i = scripts_->GetCount() - 1; i >= 0; --i)
    if (scripts_->GetContext(i) != context) scripts_->RemoveAt(i);
}

void CActor::PauseScripts() {
  if (scripts_) scripts_->PauseAll();
}

void CActor::ResumeScripts() {
  if (scripts_) scripts_->ResumeAll();
}

int CActor::RunScripts(CActorList *list) { return scripts_ ? scripts_->RunAll(list, this) : ScriptGoOn; }

void CActor::CallMain(CActorList *list) {
  CScriptContext *main = mainScript_;
  if (!main || !main->GetFunction()) return;
  // Keeps the actor alive if its main script removes it, as its members are still used after the
  // call.
  CActorList::Hold hold(list);
  if (runningMain_) {  // called from within a main script
    // The outer call still owns `runningMain_` and the retired context, so a nested one leaves
    // both alone.
    main->GetFunction()(list, this, main);
    return;
  }
  runningMain_ = main;
  main->GetFunction()(list, this, main);
  runningMain_ = nullptr;
  delete retiredMain_;
  retiredMain_ = nullptr;
}

// Leaves the pointer itself in place, so callers replace it right after.
void CActor::DropOwnedSet() {
  if (ownsSpriteSet_) delete spriteSet_;
  ownsSpriteSet_ = false;
}

void CActor::SetSpriteSet(CSpriteSet *set) {
  // Setting the current set again only gives up ownership; deleting it would leave the actor with
  // a dead pointer.
  if (set == spriteSet_) {
    ownsSpriteSet_ = false;
    spriteSet_ = set;
    return;
  }
  DropOwnedSet();
  spriteSet_ = set;
}

void CActor::AdoptSpriteSet(CSpriteSet *set) {
  if (set != spriteSet_) DropOwnedSet();
  spriteSet_ = set;
  ownsSpriteSet_ = set != nullptr;
}

void CActor::SetColor(const BYTE *colour) {
  if (colour) std::memcpy(colour_, colour, sizeof(colour_));
}

// The old name is freed before the new one is read, so `name` must not point into it. Null clears
// the name and counts as success; 0 means that memory ran out.
int CActor::SetMusicName(const char *name) {
  if (musicName_) LocalFree(musicName_);
  musicName_ = nullptr;
  if (!name) return 1;
  musicName_ = static_cast<char *>(LocalAlloc(LPTR, std::strlen(name) + 1));
  if (!musicName_) return 0;
  std::strcpy(musicName_, name);
  return 1;
}

// ---------------------------------------------------------------------------
// CActorList

CActor *CActorList::CreateActor(SHORT type, const void *code, CActor *parent) {
  CActor *actor = new (std::nothrow) CActor;
  if (!actor) return nullptr;
  if (code) actor->AddScript(type, code);
  // Position and kind are copied once, at creation; later moves of the parent are not followed
  // here.
  if (parent) {
    actor->SetLayer(1);
    actor->SetFlag1(1);
    const float *at = parent->GetPosition();
    actor->SetPosition(at[0], at[1]);
    actor->SetKind(parent->GetKind());
    actor->SetParent(parent);
  }
  // A full list cannot take the actor: it would belong to no one.
  if (AddActor(actor) < 0) {
    delete actor;
    return nullptr;
  }
  return actor;
}

int CActorList::Remove(CActor *actor) {
  const int index = IndexOf(actor);
  return index >= 0 ? RemoveAt(index) : 0;
}

// ScriptError stops the pass for the remaining actors too, while ScriptKill removes just the one.
// The IsRemoved test avoids a second removal when a script has already taken its actor out.
void CActorList::RunAll() {
  Hold pass(this);
  CActor *actor;
  while (pass.Next(&actor)) {
    if (!actor) continue;
    const int result = actor->RunScripts(this);
    if (result == ScriptError) break;
    if ((result == ScriptKill || actor->GetRemovalState() == CActor::kRemoveAfterRun) && !actor->IsRemoved())
      Remove(actor);
  }
}

void CActorList::PauseAll() {
  for (CPtrNode *node = head_; node; node = node->next)
    if (node->item) static_cast<CActor *>(node->item)->PauseScripts();
}

void CActorList::ResumeAll() {
  for (CPtrNode *node = head_; node; node = node->next)
    if (node->item) static_cast<CActor *>(node->item)->ResumeScripts();
}

// A negative layer selects all actors; a BYTE from CallMainOnLayer can never be negative, so the
// two cases do not collide.
void CActorList::CallMains(int layer) {
  Hold pass(this);
  CActor *actor;
  while (pass.Next(&actor))
    if (actor && (layer < 0 || actor->GetLayer() == layer)) actor->CallMain(this);
}

void CActorList::CallMainAll() { CallMains(-1); }

void CActorList::CallMainOnLayer(BYTE layer) { CallMains(layer); }

CActorList *CreateActorList() { return new (std::nothrow) CActorList; }
