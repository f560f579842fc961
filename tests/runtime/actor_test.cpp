// Actors, their script lists and the actor list's per-frame pass.
#include <gtest/gtest.h>

#include "script_support.h"
#include "spawn.h"

using namespace scripttest;

namespace {

// Counts its runs in the actor's float slot 7.
int CountRuns(CActorList *, CActor *actor, CScriptContext *) {
  // Returning 0 lets the context stay in its list and run again on the next pass, so the slot
  // grows by one per run.
  actor->SetFloatSlot(7, actor->GetFloatSlot(7) + 1);
  return 0;
}

// Only sets a state on the actor and leaves the list alone. The pass that runs the actor takes it
// out afterwards, unlike RemoveOwnActor, which calls the list itself.
int MarkForRemoval(CActorList *, CActor *actor, CScriptContext *) {
  actor->SetRemovalState(CActor::kRemoveAfterRun);
  return 0;
}

// Reads back what CountRuns stored. The float holds such small counts exactly, so the cast loses
// nothing.
int Runs(CActor *actor) { return int(actor->GetFloatSlot(7)); }

// Native scripts that take things out of the lists that run them, and then
// still touch their own actor and context, as a script may.
int TouchBoth(CActor *actor, CScriptContext *context) {
  // Each object is both read and written, so one deleted too early would show up under a memory
  // checker.
  actor->SetFlag2(actor->GetFlag2() + 1);
  context->SetDelay(context->GetDelay() + 1);
  return 0;
}

// The actor leaves the list while its own script is still on the call stack, so the delete has to
// wait until this function has returned.
int RemoveOwnActor(CActorList *list, CActor *actor, CScriptContext *context) {
  list->Remove(actor);
  return TouchBoth(actor, context);
}

// Here only the context goes. The actor keeps its place in the list and its other contexts.
int RemoveOwnContext(CActorList *, CActor *actor, CScriptContext *context) {
  actor->RemoveScript(context);
  return TouchBoth(actor, context);
}

// Removes the actors in pointer slots 0 and 1.
int RemoveSlotActors(CActorList *list, CActor *actor, CScriptContext *) {
  // An empty slot is skipped, so a test may fill one slot or both.
  for (int i = 0; i < 2; ++i)
    if (CActor *victim = static_cast<CActor *>(actor->GetPtrSlot(i))) list->Remove(victim);
  return 0;
}

// Its own actor is among those removed, so TouchBoth works on an actor that is no longer listed.
int ClearActorList(CActorList *list, CActor *actor, CScriptContext *context) {
  list->RemoveAll();
  return TouchBoth(actor, context);
}

// Counts its own run after the others are removed. CountRuns ignores its list argument, so null
// will do.
int KeepOnlyOwnContext(CActorList *, CActor *actor, CScriptContext *context) {
  actor->RemoveScriptsExcept(context);
  return CountRuns(nullptr, actor, context);
}

// The clear-all loops of game code, bounded here: each removal must take
// an entry off the list's face at once. The removals made are counted in
// g_loops; the script then still touches its actor and context.
int g_loops = 0;

// Index 0 works each time because the later entries move down. The running actor is removed in its
// turn as well, and the loop goes on past it.
int ClearActorsOneByOne(CActorList *list, CActor *actor, CScriptContext *context) {
  for (g_loops = 0; list->GetCount() && g_loops < 100; ++g_loops) list->RemoveAt(0);
  return TouchBoth(actor, context);
}

// The same loop over the actor's contexts, its own included. The script list object has to outlive
// its entries, since the loop condition asks it for the count again.
int ClearContextsOneByOne(CActorList *, CActor *actor, CScriptContext *context) {
  for (g_loops = 0; actor->GetScriptList()->GetCount() && g_loops < 100; ++g_loops) actor->RemoveScriptAt(0);
  return TouchBoth(actor, context);
}

// Removes the actor in pointer slot 0 and checks that the list no longer
// shows it: flag 3 set when it does not.
int RemoveAndLook(CActorList *list, CActor *actor, CScriptContext *) {
  CActor *victim = static_cast<CActor *>(actor->GetPtrSlot(0));
  const int count = list->GetCount();
  // The order matters: the first Remove has to come before the count and the search are looked at,
  // and the second has to find nothing and return 0.
  const bool gone = list->Remove(victim) == 1 && list->GetCount() == count - 1 && list->IndexOf(victim) < 0 &&
                    list->Remove(victim) == 0;
  bool shown = false;
  // Walks the positions as well, since a search that fails does not prove that GetActor hides the
  // victim.
  for (int i = 0; i < list->GetCount(); ++i) shown = shown || list->GetActor(i) == victim;
  actor->SetFlag3(gone && !shown);
  return 0;
}

// The context passed in is the main script being cleared, so it has to live until this call
// returns.
int ClearOwnMain(CActorList *, CActor *actor, CScriptContext *context) {
  actor->ClearMainScript();
  return TouchBoth(actor, context);
}

// The new script does not run within this call. It gets its first run at the next call of the main
// script.
int ReplaceOwnMain(CActorList *, CActor *actor, CScriptContext *context) {
  actor->SetMainScript(CountRuns);
  return TouchBoth(actor, context);
}

}  // namespace

// A new actor has no script list at all, which is not the same as an empty one. Running or
// removing scripts on it is still allowed and does nothing.
TEST(Actors, FreshActorAndChildren) {
  CActor actor;
  EXPECT_EQ(actor.GetFrame(), -1);
  EXPECT_EQ(actor.GetScriptList(), nullptr);
  EXPECT_EQ(actor.RunScripts(nullptr), ScriptGoOn);
  EXPECT_EQ(actor.RemoveScriptAt(0), 0);
  // Indexes -1 and 8 lie just outside the slots. Reads there give null or 0 and writes are
  // dropped, and the loop below checks that neither write landed in a real slot.
  EXPECT_EQ(actor.GetFloatSlot(8), 0.0f);
  EXPECT_EQ(actor.GetPtrSlot(-1), nullptr);
  actor.SetPtrSlot(-1, &actor);
  actor.SetFloatSlot(8, 3.0f);
  for (int i = 0; i < CActor::kSlots; ++i) {
    EXPECT_EQ(actor.GetPtrSlot(i), nullptr);
    EXPECT_EQ(actor.GetFloatSlot(i), 0.0f);
  }
  actor.SetPtrSlot(7, &actor);
  EXPECT_EQ(actor.GetPtrSlot(7), &actor);
  EXPECT_EQ(actor.AddScript(ScriptBytecode, nullptr), nullptr) << "a bytecode script needs its code";
  EXPECT_EQ(actor.SetMusicName("tune.wav"), 1);
  EXPECT_STREQ(actor.GetMusicName(), "tune.wav");

  // Declared after actor, so it is destroyed first and the child never outlives its parent.
  CActorList list;
  actor.SetPosition(4, 5);
  actor.SetKind(9);
  // The child takes its kind and position from the parent. It gets layer 1, where an actor made
  // without a parent gets 0.
  CActor *child = list.CreateActor(ScriptNative, NativeCode(CountRuns), &actor);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetParent(), &actor);
  EXPECT_EQ(child->GetKind(), 9);
  EXPECT_EQ(child->GetLayer(), 1);
  EXPECT_EQ(child->GetFlag1(), 1);
  EXPECT_EQ(child->GetPosition()[0], 4.0f);
  EXPECT_EQ(child->GetPosition()[1], 5.0f);
  // Without bytecode the actor is still created, but no context is added, so its script list stays
  // null.
  CActor *orphan = list.CreateActor(ScriptBytecode, nullptr, nullptr);
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->GetScriptList(), nullptr);
  EXPECT_EQ(orphan->GetLayer(), 0);
  EXPECT_EQ(list.Remove(&actor), 0) << "not in the list";
  EXPECT_EQ(list.Remove(orphan), 1);
  EXPECT_EQ(list.GetCount(), 1);
}

TEST(Actors, ScriptListsRunAddRemoveAndPause) {
  CActor actor;
  // Contexts added during the pass run in it; ended ones are removed.
  Script starter{OP_START_NATIVE, Fn(CountRuns), OP_END};
  Script waiter{OP_WAIT, 100};
  CScriptContext *a = actor.AddScript(ScriptBytecode, starter.code());
  CScriptContext *b = actor.AddScript(ScriptBytecode, waiter.code());
  ASSERT_TRUE(a && b);
  // The pass runs starter, which appends a CountRuns context and ends, then waiter, then the new
  // context. CountRuns comes last and its 0 is the result.
  EXPECT_EQ(actor.RunScripts(nullptr), ScriptGoOn) << "the last result: the native script's";
  EXPECT_EQ(Runs(&actor), 1);
  CScriptList *scripts = actor.GetScriptList();
  // Two contexts, plus the one started, less the starter that ended, makes 2. The waiter has moved
  // down to index 0.
  ASSERT_EQ(scripts->GetCount(), 2);
  EXPECT_EQ(scripts->GetContext(0), b);
  // Paused and externally ended contexts are skipped; an ended one stays.
  CScriptContext *counter = scripts->GetContext(1);
  actor.PauseScripts();
  actor.RunScripts(nullptr);
  EXPECT_EQ(Runs(&actor), 1);
  actor.ResumeScripts();
  counter->End();
  actor.RunScripts(nullptr);
  // The pause is over, but the counter has been ended and the waiter is still waiting, so the
  // count does not move.
  EXPECT_EQ(Runs(&actor), 1);
  EXPECT_EQ(scripts->GetCount(), 2);
  // InsertScript puts the context at the given index, where AddScript appends. This one is removed
  // again before it can run.
  CScriptContext *inserted = actor.InsertScript(ScriptNative, 0, NativeCode(CountRuns));
  EXPECT_EQ(scripts->GetContext(0), inserted);
  actor.RemoveScriptsExcept(counter);
  ASSERT_EQ(scripts->GetCount(), 1);
  EXPECT_EQ(scripts->GetContext(0), counter);
  EXPECT_EQ(actor.RemoveScript(counter), 1);
  EXPECT_EQ(actor.RemoveScript(counter), 0);
  actor.AddScript(ScriptNative, NativeCode(CountRuns));
  // This empties the list but keeps the list object, so the scripts pointer taken earlier is still
  // good on the next line.
  actor.RemoveAllScripts();
  EXPECT_EQ(scripts->GetCount(), 0);

  // The main script runs only when called, and is replaced whole.
  EXPECT_NE(actor.SetMainScript(CountRuns), nullptr);
  CActorList list;
  actor.CallMain(&list);
  actor.CallMain(&list);
  // One run from the first pass plus two CallMain calls makes 3. After SetMainScript(nullptr) a
  // further CallMain adds nothing.
  EXPECT_EQ(Runs(&actor), 3);
  actor.SetMainScript(nullptr);
  actor.CallMain(&list);
  EXPECT_EQ(Runs(&actor), 3);
  actor.ClearMainScript();
  EXPECT_EQ(actor.GetMainScript(), nullptr);
}

TEST(ActorList, PerFramePass) {
  Script once{OP_SET_FRAME, 1, OP_END};
  Script kill{OP_KILL};
  Script bad{OP_SET_FRAME, 3, 41};
  // Adds one to the register, waits, then jumps back to its first word. The wait of 1 carries it
  // to the next pass, so the register counts the passes in which the script ran.
  Script tick{OP_INC_REG, OP_WAIT, 1, OP_GOTO, At(0)};
  // There is no OP_END, but the long wait keeps the single pass below from reading past the last
  // word.
  const ScriptWord spawned[] = {OP_SET_FRAME, 5, OP_WAIT, 1000};
  const ActorTemplate templates[] = {{nullptr, nullptr, spawned, nullptr}};
  Script spawner{OP_SPAWN, Ptr(templates), 0, OP_END};

  {
    SCOPED_TRACE("an actor whose only script ends stays, with no script");
    CActorList list;
    CActor *a = list.CreateActor(ScriptBytecode, once.code(), nullptr);
    list.RunAll();
    list.RunAll();
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(a->GetFrame(), 1);
    // The list is empty here and not null, because the actor once had a script.
    EXPECT_EQ(a->GetScriptList()->GetCount(), 0);
  }
  {
    SCOPED_TRACE("an actor spawned in the pass runs in the same pass");
    CActorList list;
    list.CreateActor(ScriptBytecode, spawner.code(), nullptr);
    list.RunAll();
    // The spawned actor is appended at index 1, ahead of the running pass, so the pass reaches it
    // and its frame is already 5.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetActor(1)->GetFrame(), 5);
  }
  {
    SCOPED_TRACE("a bad opcode stops the whole pass");
    CActorList list;
    CActor *first = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    CActor *second = list.CreateActor(ScriptBytecode, bad.code(), nullptr);
    second->AddScript(ScriptNative, NativeCode(CountRuns));
    CActor *third = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    list.RunAll();
    list.RunAll();
    // The bad script stops both passes. The first actor comes before it and ticks twice, while the
    // third is never reached. Nothing is removed, so the count stays 3.
    EXPECT_EQ(first->GetRegister(), 2);
    EXPECT_EQ(second->GetFrame(), 3);
    EXPECT_EQ(Runs(second), 0) << "the rest of that actor's scripts";
    EXPECT_EQ(third->GetRegister(), 0) << "later actors";
    EXPECT_EQ(list.GetCount(), 3);
  }
  {
    SCOPED_TRACE("removing the first of three still runs the others once");
    CActorList list;
    list.CreateActor(ScriptBytecode, kill.code(), nullptr);
    CActor *b = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    CActor *c = list.CreateActor(ScriptNative, NativeCode(MarkForRemoval), nullptr);
    c->AddScript(ScriptBytecode, tick.code());
    CActor *d = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    // Four actors go in. When the first is killed, b moves down to index 0, where a pass that
    // simply stepped on would miss it. A register of 1 in b and d shows that each ran exactly
    // once.
    list.RunAll();
    ASSERT_EQ(list.GetCount(), 2) << "the killed one and the one marked for removal";
    EXPECT_EQ(list.GetActor(0), b);
    EXPECT_EQ(list.GetActor(1), d);
    EXPECT_EQ(b->GetRegister(), 1);
    EXPECT_EQ(d->GetRegister(), 1);
  }
}

TEST(ActorList, MainScriptPassesAndPausing) {
  CActorList list;
  CActor *a = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
  CActor *b = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
  CActor *c = list.CreateActor(ScriptBytecode, nullptr, nullptr);
  a->SetMainScript(CountRuns);
  b->SetMainScript(CountRuns);
  b->SetLayer(2);
  list.CallMainAll();
  list.CallMainOnLayer(2);
  EXPECT_EQ(Runs(a), 1);
  // CallMainAll gives both actors one run, and the call for layer 2 reaches only b, which makes 1
  // and 2. Actor c has no main script and is passed over.
  EXPECT_EQ(Runs(b), 2);
  EXPECT_EQ(Runs(c), 0);
  list.PauseAll();
  list.RunAll();
  EXPECT_EQ(Runs(a), 1);
  list.ResumeAll();
  list.RunAll();
  // The paused pass added nothing, so the one after ResumeAll takes a from 1 to 2 and b from 2 to
  // 3.
  EXPECT_EQ(Runs(a), 2);
  EXPECT_EQ(Runs(b), 3);
  // The list comes from the heap and belongs to the caller, who has to delete it.
  CActorList *made = CreateActorList();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetCount(), 0);
  made->CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
  delete made;  // deletes its actors and their scripts
}

// A native script that removes its own actor or context, or others, during
// the pass: what it removes is gone after the pass and runs no more in it;
// every other actor runs once.
TEST(ActorList, ScriptsThatRemoveDuringThePass) {
  Script tick{OP_INC_REG, OP_WAIT, 1, OP_GOTO, At(0)};
  {
    SCOPED_TRACE("an actor that removes itself");
    CActorList list;
    CActor *a = list.CreateActor(ScriptNative, NativeCode(RemoveOwnActor), nullptr);
    a->AddScript(ScriptNative, NativeCode(CountRuns));
    CActor *b = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    CActor *c = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    // The pointer a must not be used after this line, since the actor has been deleted by then.
    // The checks look only at its neighbours.
    list.RunAll();
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetActor(0), b);
    EXPECT_EQ(b->GetRegister(), 1) << "the next actor is not skipped";
    EXPECT_EQ(Runs(c), 1);
  }
  {
    SCOPED_TRACE("a context that removes itself");
    CActorList list;
    CActor *a = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    a->AddScript(ScriptNative, NativeCode(RemoveOwnContext));
    a->AddScript(ScriptNative, NativeCode(CountRuns));
    list.RunAll();
    // Three contexts ran and the middle one took itself out, so two counters are left. The second
    // pass adds two more, which makes 4.
    EXPECT_EQ(Runs(a), 2) << "the contexts before and after it";
    ASSERT_EQ(a->GetScriptList()->GetCount(), 2);
    list.RunAll();
    EXPECT_EQ(Runs(a), 4);
  }
  {
    SCOPED_TRACE("removing the actors before and after");
    CActorList list;
    CActor *first = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    CActor *remover = list.CreateActor(ScriptNative, NativeCode(RemoveSlotActors), nullptr);
    CActor *next = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    CActor *last = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    remover->SetPtrSlot(0, first);
    remover->SetPtrSlot(1, next);
    // The actor in slot 0 has already run when it is removed, and the one in slot 1 is still to
    // come. Both have to go without making the pass skip last.
    list.RunAll();
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetActor(0), remover);
    EXPECT_EQ(list.GetActor(1), last);
    EXPECT_EQ(Runs(last), 1);
    // The old pointer serves only as a value to search for, as the actor behind it is already
    // deleted.
    EXPECT_EQ(list.Remove(first), 0) << "gone";
  }
  {
    SCOPED_TRACE("a script that empties the whole list");
    CActorList list;
    list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    CActor *clearer = list.CreateActor(ScriptNative, NativeCode(ClearActorList), nullptr);
    clearer->AddScript(ScriptNative, NativeCode(CountRuns));
    list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    list.RunAll();
    // The count is all that can be checked, since every actor is gone, the clearer and its second
    // context included.
    EXPECT_EQ(list.GetCount(), 0);
  }
  {
    SCOPED_TRACE("a script that removes every other context of its actor");
    CActorList list;
    CActor *a = list.CreateActor(ScriptBytecode, tick.code(), nullptr);
    a->AddScript(ScriptNative, NativeCode(KeepOnlyOwnContext));
    a->AddScript(ScriptBytecode, tick.code());
    list.RunAll();
    // Both tick contexts add to the same register, so a 2 here would mean that the removed one
    // still ran.
    EXPECT_EQ(a->GetRegister(), 1) << "only the context before it ran";
    ASSERT_EQ(a->GetScriptList()->GetCount(), 1);
    // The pass leaves a single context, known by its function to be the one that did the removing.
    EXPECT_EQ(a->GetScriptList()->GetContext(0)->GetFunction(), &KeepOnlyOwnContext);
  }
  {
    SCOPED_TRACE("main scripts that remove their actor, clear or replace themselves");
    CActorList list;
    CActor *a = list.CreateActor(ScriptBytecode, nullptr, nullptr);
    CActor *b = list.CreateActor(ScriptBytecode, nullptr, nullptr);
    CActor *c = list.CreateActor(ScriptBytecode, nullptr, nullptr);
    CActor *d = list.CreateActor(ScriptBytecode, nullptr, nullptr);
    a->SetMainScript(RemoveOwnActor);
    b->SetMainScript(ClearOwnMain);
    c->SetMainScript(ReplaceOwnMain);
    d->SetMainScript(CountRuns);
    list.CallMainAll();
    // Only a left the list, so b is now first. Clearing or replacing a main script does not affect
    // the actor's place.
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetActor(0), b);
    EXPECT_EQ(b->GetMainScript(), nullptr);
    ASSERT_NE(c->GetMainScript(), nullptr);
    EXPECT_EQ(c->GetMainScript()->GetFunction(), &CountRuns);
    EXPECT_EQ(Runs(d), 1);
    list.CallMainAll();
    // This is the first run of the script that c put in place during the previous pass, while d is
    // on its second.
    EXPECT_EQ(Runs(c), 1);
    EXPECT_EQ(Runs(d), 2);
  }
}

// A removal while the list runs takes the entry off the list at once (its
// count, positions and searches), so the usual clear-all loop ends; the
// item itself is deleted after the pass.
TEST(ActorList, RemovalDuringThePassLeavesTheListAtOnce) {
  {
    SCOPED_TRACE("an actor list emptied one by one");
    CActorList list;
    for (NativeScript f : {CountRuns, ClearActorsOneByOne, CountRuns})
      list.CreateActor(ScriptNative, NativeCode(f), nullptr);
    list.GetActor(1)->AddScript(ScriptNative, NativeCode(CountRuns));
    list.RunAll();
    // The loop also removes the clearer itself, so three actors need three rounds. If the count
    // did not drop at once it would run on to 100.
    EXPECT_EQ(g_loops, 3) << "one removal per actor";
    EXPECT_EQ(list.GetCount(), 0);
  }
  {
    SCOPED_TRACE("a script list emptied one by one");
    CActorList list;
    CActor *a = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    a->AddScript(ScriptNative, NativeCode(ClearContextsOneByOne));
    a->AddScript(ScriptNative, NativeCode(CountRuns));
    list.RunAll();
    EXPECT_EQ(g_loops, 3);
    EXPECT_EQ(a->GetScriptList()->GetCount(), 0);
    // The contexts are a counter, the clearer and another counter. The last is removed before its
    // turn, so the count stops at 1.
    EXPECT_EQ(Runs(a), 1) << "only the context before it ran";
  }
  {
    SCOPED_TRACE("the list's face during the pass");
    CActorList list;
    CActor *looker = list.CreateActor(ScriptNative, NativeCode(RemoveAndLook), nullptr);
    CActor *victim = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    CActor *last = list.CreateActor(ScriptNative, NativeCode(CountRuns), nullptr);
    looker->SetPtrSlot(0, victim);
    list.RunAll();
    EXPECT_EQ(looker->GetFlag3(), 1) << "count, positions and searches no longer show it";
    ASSERT_EQ(list.GetCount(), 2);
    // The victim stood at index 1 between the other two. With it gone, last moves from index 2 to
    // 1 and still gets its run.
    EXPECT_EQ(list.GetActor(1), last);
    EXPECT_EQ(Runs(last), 1) << "the actor after it still runs";
  }
}

// The per-actor entry points hold the list they are given as the list's own
// passes do: a script that removes its actor (or its context) through them
// still touches both safely, and the actor goes when the call is over.
TEST(ActorList, PerActorEntryPointsHoldTheList) {
  {
    SCOPED_TRACE("CallMain");
    CActorList list;
    CActor *a = list.CreateActor(ScriptBytecode, nullptr, nullptr);
    a->SetMainScript(RemoveOwnActor);
    // No list pass is running here, so CallMain itself has to put off the delete until the script
    // has returned.
    a->CallMain(&list);
    EXPECT_EQ(list.GetCount(), 0);
  }
  {
    SCOPED_TRACE("RunScripts");
    CActorList list;
    // The new actor is used at once and not kept in a variable, because it no longer exists when
    // RunScripts returns.
    list.CreateActor(ScriptNative, NativeCode(RemoveOwnActor), nullptr)->RunScripts(&list);
    EXPECT_EQ(list.GetCount(), 0);
  }
  {
    SCOPED_TRACE("a context's own Run");
    CActorList list;
    CActor *a = list.CreateActor(ScriptNative, NativeCode(RemoveOwnContext), nullptr);
    a->AddScript(ScriptNative, NativeCode(RemoveOwnActor));
    // The first Run removes context 0, so the second context moves down to index 0 and the next
    // Run starts it. That one removes the actor, after which a must not be used and only the list
    // is checked.
    a->GetScriptList()->GetContext(0)->Run(&list, a);
    EXPECT_EQ(a->GetScriptList()->GetCount(), 1);
    a->GetScriptList()->GetContext(0)->Run(&list, a);
    EXPECT_EQ(list.GetCount(), 0);
  }
}
