// The interpreter and the opcodes: one frame of a small script per case,
// then the waits, the stack, bad opcodes and native scripts.
#include <gtest/gtest.h>

#include <functional>

#include "script_support.h"
#include "spawn.h"

using namespace scripttest;

namespace {

// A called function (opcodes 12 and 13): sets the register from the next
// inline word and moves past it.
int ReadInline(CActorList *, CActor *actor, CScriptContext *, const ScriptWord **position) {
  // The increment goes through the pointer to the interpreter's own position, so the script
  // continues after the inline word. Without it, the 42 in the cases for opcodes 12 and 13 would
  // be run as an opcode.
  actor->SetRegister(LONG(*(*position)++));
  return 99;  // not looked at
}

// The cases below look only for this function's address, to see which native script was attached
// to an actor.
int NativeNothing(CActorList *, CActor *actor, CScriptContext *) {
  actor->SetFlag3(actor->GetFlag3() + 1);
  return 0;
}

// Contexts are compared with this array's address. A match shows both that this script was
// attached and that it still stands on its first word.
const ScriptWord kSpawnedScript[] = {OP_SET_FRAME, 77, OP_WAIT, 1};
// Entry 0 has only a bytecode script and entry 1 only a native one, so a spawn by index shows
// which kind of script each field gives.
const ActorTemplate kTemplates[] = {
    {"none.pkx", nullptr, kSpawnedScript, nullptr},
    {"none.pkx", nullptr, nullptr, NativeNothing},
};

// One script, the result expected from a single Run, and an optional look at what it left behind.
// Script cannot be copied, because its labels hold addresses into its own words, so each entry is
// built in place in the array.
struct Case {
  const char *name;
  Script script;
  int result;
  // Called after the run. Null where the result alone decides the case.
  std::function<void(CActor &, CScriptContext &, const Script &, CActorList &)> check;
};

}  // namespace

// At(n) counts words from 0, operands included. The branch cases put OP_KILL on the wrong path, so
// a wrong jump returns ScriptKill instead of ScriptEnded and needs no further check. When a word
// is added to a script, the labels behind it must be counted again.
TEST(Opcodes, OneFramePerCase) {
  // clang-format off
  const Case cases[] = {
      {"0 sets the template", {OP_SET_TEMPLATE, Ptr(&kTemplates[1]), OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) { EXPECT_EQ(a.GetTemplate(), &kTemplates[1]); }},
      {"1 takes the low 16 bits of the frame", {OP_SET_FRAME, 0x12345, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) { EXPECT_EQ(a.GetFrame(), 0x2345); }},
      {"2 sets the frame and waits", {OP_SET_FRAME_WAIT, -2, 6, OP_END}, ScriptYield,
       [](CActor &a, CScriptContext &c, const Script &s, CActorList &) {
         EXPECT_EQ(a.GetFrame(), -2);
         EXPECT_EQ(c.GetDelay(), 6);
         // Words 0 to 2 are the opcode, the frame and the delay, so the next frame starts at
         // OP_END in word 3.
         EXPECT_EQ(c.GetCode(), s.at(3)) << "goes on after the operands";
       }},
      {"3 4 5 set the motion values", {OP_SET_POSITION, 3, -4, OP_SET_VELOCITY, 5, 6, OP_SET_ACCEL, -7, 8, OP_END},
       ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         // The operands are whole numbers, signed, and arrive in the actor as floats.
         EXPECT_EQ(a.GetPosition()[0], 3.0f);
         EXPECT_EQ(a.GetPosition()[1], -4.0f);
         EXPECT_EQ(a.GetVelocity()[1], 6.0f);
         EXPECT_EQ(a.GetAccel()[0], -7.0f);
       }},
      {"6 takes the low 16 bits of the kind, 7 stops the motion",
       {OP_SET_KIND, 0x10005, OP_SET_VELOCITY, 1, 1, OP_STOP_MOTION, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         // 0x10005 loses its bit 16 and leaves 5.
         EXPECT_EQ(a.GetKind(), 5);
         // The script sets the velocity to 1, 1 just before OP_STOP_MOTION, so the zeros come from
         // the stop and not from a new actor's defaults.
         EXPECT_EQ(a.GetVelocity()[0], 0.0f);
         EXPECT_EQ(a.GetVelocity()[1], 0.0f);
       }},
      {"8 waits", {OP_WAIT, 4, OP_END}, ScriptYield,
       [](CActor &, CScriptContext &c, const Script &s, CActorList &) {
         EXPECT_EQ(c.GetDelay(), 4);
         EXPECT_EQ(c.GetCode(), s.at(2));
       }},
      {"9 10 11 set, raise and lower the register", {OP_SET_REG, 5, OP_INC_REG, OP_INC_REG, OP_DEC_REG, OP_END},
       ScriptEnded, [](CActor &a, CScriptContext &, const Script &, CActorList &) { EXPECT_EQ(a.GetRegister(), 6); }},
      {"12 calls a function that reads an inline word", {OP_CALL, Fn(ReadInline), 42, OP_SET_FLAG1, 1, OP_END},
       ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         EXPECT_EQ(a.GetRegister(), 42);
         // Flag 1 is set by the opcode after the inline word, which proves that the interpreter
         // took over the position moved by ReadInline. The 99 it returned did not end the script.
         EXPECT_EQ(a.GetFlag1(), 1);
       }},
      {"13 waits and calls", {OP_WAIT_CALL, Fn(ReadInline), 3, 42, OP_END}, ScriptYield,
       [](CActor &a, CScriptContext &c, const Script &s, CActorList &) {
         EXPECT_EQ(a.GetRegister(), 42);
         // The delay stands in word 2, between the function and the inline word, so the
         // interpreter has to read it before the call. ReadInline then finds 42 in word 3 and
         // leaves the position on word 4.
         EXPECT_EQ(c.GetDelay(), 3);
         EXPECT_EQ(c.GetCode(), s.at(4));
       }},
      {"15 runs its body n times", {OP_LOOP_N, 3, OP_INC_REG, OP_LOOP_END, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &c, const Script &, CActorList &) {
         EXPECT_EQ(a.GetRegister(), 3);
         // A loop that runs out takes its own words off the stack.
         EXPECT_EQ(c.GetStackDepth(), 0);
       }},
      {"15 with 0 never ends", {OP_LOOP_N, 0, OP_INC_REG, OP_JUMP_GT, 1000, At(7), OP_LOOP_END, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &c, const Script &, CActorList &) {
         // The jump leaves at the first value above 1000. It does not clean up the stack, so the
         // two words of the open loop are still there.
         EXPECT_EQ(a.GetRegister(), 1001);
         EXPECT_EQ(c.GetStackDepth(), 2);
       }},
      {"14 loops until left", {OP_LOOP, OP_INC_REG, OP_JUMP_EQ, 5, At(6), OP_LOOP_END, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &c, const Script &, CActorList &) {
         EXPECT_EQ(a.GetRegister(), 5);
         // An endless loop keeps -1 as its count on top of the stack. Pop also gives -1 on an
         // empty stack, so the depth of 1 afterwards is what shows that a real word was taken and
         // that one more lies below it.
         EXPECT_EQ(c.Pop(), -1);
         EXPECT_EQ(c.GetStackDepth(), 1);
       }},
      {"nested loops", {OP_LOOP_N, 2, OP_LOOP_N, 3, OP_INC_REG, OP_LOOP_END, OP_LOOP_END, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) { EXPECT_EQ(a.GetRegister(), 6); }},
      {"17 and 36 jump", {OP_GOTO, At(4), OP_SET_REG, 1, OP_JUMP, At(8), OP_SET_REG, 2, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) { EXPECT_EQ(a.GetRegister(), 0); }},
      {"18 and 19 call and return", {OP_GOSUB, At(5), OP_INC_REG, OP_END, 0, OP_SET_REG, 10, OP_RETURN}, ScriptEnded,
       [](CActor &a, CScriptContext &c, const Script &, CActorList &) {
         // The subroutine sets 10 and the word after the gosub's operand raises it to 11. A gosub
         // that was passed over would leave 1, and one that did not return would leave 10.
         EXPECT_EQ(a.GetRegister(), 11);
         EXPECT_EQ(c.GetStackDepth(), 0);
       }},
      {"20 takes the register's target", {OP_SET_REG, 1, OP_SWITCH, 3, At(7), At(9), At(11), OP_KILL, 0, OP_END, 0,
                                          OP_KILL},
       ScriptEnded, nullptr},
      {"20 out of range goes on after the targets", {OP_SET_REG, 3, OP_SWITCH, 3, At(9), At(9), At(9), OP_END, 0,
                                                     OP_KILL},
       ScriptEnded, nullptr},
      {"20 below range too", {OP_SET_REG, -1, OP_SWITCH, 3, At(9), At(9), At(9), OP_END, 0, OP_KILL}, ScriptEnded,
       nullptr},
      {"21 returns after its targets",
       {OP_SET_REG, 0, OP_GOSUB_SWITCH, 2, At(9), At(13), OP_SET_FLAG2, 9, OP_END, OP_SET_FLAG1, 4, OP_RETURN, 0,
        OP_KILL},
       ScriptEnded,
       [](CActor &a, CScriptContext &c, const Script &, CActorList &) {
         // Register 0 selects the first target, word 9, which sets flag 1. The return then lands
         // on word 6, behind the whole target table, where flag 2 is set. Returning just after the
         // chosen target would run the second target as an opcode.
         EXPECT_EQ(a.GetFlag1(), 4);
         EXPECT_EQ(a.GetFlag2(), 9);
         EXPECT_EQ(c.GetStackDepth(), 0);
       }},
      {"24 jumps when equal", {OP_SET_REG, 5, OP_JUMP_EQ, 5, At(7), OP_KILL, 0, OP_END}, ScriptEnded, nullptr},
      {"25 goes on when equal", {OP_SET_REG, 5, OP_JUMP_NE, 5, At(6), OP_END, OP_KILL}, ScriptEnded, nullptr},
      {"22 23 test zero", {OP_JUMP_NONZERO, At(7), OP_JUMP_ZERO, At(5), OP_KILL, OP_SET_REG, 1, OP_JUMP_NONZERO,
                           At(11), OP_KILL, 0, OP_END},
       ScriptEnded, nullptr},
      {"26 27 compare signed", {OP_SET_REG, -3, OP_JUMP_GT, 2, At(15), OP_JUMP_LT, -2, At(9), OP_KILL, OP_JUMP_LT, -3,
                                At(15), OP_JUMP_GT, -4, At(16), OP_KILL, OP_END},
       ScriptEnded, nullptr},
      {"28 29 30 take the low byte", {OP_SET_FLAG1, 0x1FF, OP_SET_FLAG2, 0x102, OP_SET_FLAG3, -1, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         // The flags are unsigned bytes: 0x1FF and -1 both leave 0xFF, and 0x102 leaves 2.
         EXPECT_EQ(a.GetFlag1(), 0xFF);
         EXPECT_EQ(a.GetFlag2(), 2);
         EXPECT_EQ(a.GetFlag3(), 0xFF);
       }},
      {"31 stores blue, green, red, 0", {OP_SET_COLOR, 255, 128, 0, OP_END}, ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         // The operands come as red 255, green 128, blue 0 and are stored in reverse, with a zero
         // fourth byte.
         EXPECT_EQ(std::vector<BYTE>(a.GetColor(), a.GetColor() + 4), (std::vector<BYTE>{0, 128, 255, 0}));
       }},
      {"32 ends the script", {OP_END}, ScriptEnded,
       [](CActor &, CScriptContext &c, const Script &s, CActorList &) {
         EXPECT_EQ(c.GetState(), ScriptStateEnded);
         EXPECT_EQ(c.GetCode(), s.at(0)) << "the position is not stored";
       }},
      {"33 ends the actor", {OP_SET_REG, 1, OP_KILL}, ScriptKill,
       [](CActor &, CScriptContext &c, const Script &s, CActorList &) {
         // The kill is reported by the result alone: the state stays running, and the stored
         // position stays on word 0 although OP_KILL stands in word 2.
         EXPECT_EQ(c.GetState(), ScriptRunning);
         EXPECT_EQ(c.GetCode(), s.at(0));
       }},
      {"34 35 start scripts, 37 the main script",
       {OP_START_SCRIPT, Ptr(kSpawnedScript), OP_START_NATIVE, Fn(NativeNothing), OP_SET_MAIN, Fn(NativeNothing),
        OP_END},
       ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &) {
         // A failed ASSERT leaves only this lambda, so the remaining cases still run.
         ASSERT_NE(a.GetScriptList(), nullptr);
         ASSERT_EQ(a.GetScriptList()->GetCount(), 3) << "the running script and the two it started";
         // Started scripts are added behind the running one in the order of their opcodes. Neither
         // has run yet, so the code pointer is still at the first word.
         EXPECT_EQ(a.GetScriptList()->GetContext(1)->GetCode(), kSpawnedScript);
         EXPECT_EQ(a.GetScriptList()->GetContext(2)->GetFunction(), &NativeNothing);
         // The main script is kept apart from the script list, which is why the count above stays
         // at 3 and not 4.
         ASSERT_NE(a.GetMainScript(), nullptr);
         EXPECT_EQ(a.GetMainScript()->GetFunction(), &NativeNothing);
       }},
      {"38 spawns from the table", {OP_SET_KIND, 3, OP_SET_POSITION, 10, 20, OP_SPAWN, Ptr(kTemplates), 0, OP_END},
       ScriptEnded,
       [](CActor &a, CScriptContext &, const Script &, CActorList &list) {
         // The list holds the spawning actor at index 0 and the new one at index 1.
         ASSERT_EQ(list.GetCount(), 2);
         CActor *s = list.GetActor(1);
         EXPECT_EQ(s->GetParent(), &a);
         EXPECT_EQ(s->GetTemplate(), &kTemplates[0]);
         // Kind and position are taken over from the spawning actor, whose script set them just
         // before.
         EXPECT_EQ(s->GetKind(), 3);
         // No operand gives the layer or flag 1. Both values come with the spawn.
         EXPECT_EQ(s->GetLayer(), 1);
         EXPECT_EQ(s->GetFlag1(), 1);
         EXPECT_EQ(s->GetPosition()[0], 10.0f);
         EXPECT_EQ(s->GetPosition()[1], 20.0f);
         EXPECT_EQ(s->GetSpriteSet(), nullptr);
         ASSERT_EQ(s->GetScriptList()->GetCount(), 1);
         EXPECT_EQ(s->GetScriptList()->GetContext(0)->GetCode(), kSpawnedScript);
       }},
      {"38 without a bytecode script gives the native one only", {OP_SPAWN, Ptr(kTemplates), 1, OP_END}, ScriptEnded,
       [](CActor &, CScriptContext &, const Script &, CActorList &list) {
         ASSERT_EQ(list.GetCount(), 2);
         CScriptList *scripts = list.GetActor(1)->GetScriptList();
         ASSERT_NE(scripts, nullptr);
         // The null bytecode entry adds no empty context, so the native script is the first in the
         // list.
         ASSERT_EQ(scripts->GetCount(), 1);
         EXPECT_EQ(scripts->GetContext(0)->GetFunction(), &NativeNothing);
       }},
      {"39 spawns at an offset", {OP_SET_POSITION, 10, 20, OP_SPAWN_AT, Ptr(kTemplates), 0, -4, 5, OP_END}, ScriptEnded,
       [](CActor &, CScriptContext &, const Script &, CActorList &list) {
         ASSERT_EQ(list.GetCount(), 2);
         // The offset is added to the spawning actor's position: 10 - 4 = 6 and 20 + 5 = 25.
         EXPECT_EQ(list.GetActor(1)->GetPosition()[0], 6.0f);
         EXPECT_EQ(list.GetActor(1)->GetPosition()[1], 25.0f);
       }},
      {"38 without a table fails", {OP_SPAWN, 0, 0, OP_END}, ScriptError,
       [](CActor &, CScriptContext &, const Script &, CActorList &list) { EXPECT_EQ(list.GetCount(), 1); }},
      {"19 on an empty stack fails on its word", {OP_SET_REG, 1, OP_RETURN}, ScriptError,
       [](CActor &a, CScriptContext &c, const Script &s, CActorList &) {
         // The opcodes before the fault keep their effect. Unlike OP_END and OP_KILL, an error
         // stores the position, here word 2, so the next run meets the same word again.
         EXPECT_EQ(a.GetRegister(), 1);
         EXPECT_EQ(c.GetCode(), s.at(2));
       }},
      {"16 with one word on the stack fails", {OP_GOSUB, At(2), OP_LOOP_END}, ScriptError,
       [](CActor &, CScriptContext &c, const Script &s, CActorList &) {
         // The gosub jumps to the word right behind it, leaving one return address on the stack.
         // OP_LOOP_END needs two words, and the depth of 1 shows that it took nothing before it
         // failed.
         EXPECT_EQ(c.GetCode(), s.at(2));
         EXPECT_EQ(c.GetStackDepth(), 1);
       }},
      {"a jump to address 0 fails", {OP_GOTO, 0}, ScriptError, nullptr},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new list for each case keeps the actor counts and indexes in the checks fixed: the actor
    // under test is the only one until its script spawns another.
    CActorList list;
    CActor *actor = list.CreateActor(ScriptBytecode, c.script.code(), nullptr);
    ASSERT_NE(actor, nullptr);
    // This reference is used before and after the run, so it has to stay valid while opcodes 34
    // and 35 add contexts to the same list.
    CScriptContext &context = *actor->GetScriptList()->GetContext(0);
    // The context is run directly and not through the list, so the actor is still there for its
    // check even when the script asks for its end.
    EXPECT_EQ(context.Run(&list, actor), c.result);
    if (c.check) c.check(*actor, context, c.script, list);
  }
}

// For a wait of 3 the runs give yield three times, then the register is raised and the second wait
// yields, then the script ends: five runs in all. For 1 and 0 it takes three.
TEST(Interpreter, WaitsSkipFramesAndGoOn) {
  // A wait of n executes again n frames later; 0 and 1 both mean the next frame.
  for (int wait : {3, 1, 0}) {
    SCOPED_TRACE(wait);
    Script s{OP_WAIT, wait, OP_INC_REG, OP_WAIT, 0, OP_INC_REG, OP_END};
    CActor actor;
    CScriptContext context(ScriptBytecode, s.code());
    std::vector<int> results, registers;
    // Six frames are one more than the longest case needs, so a script that waits too long shows
    // up as a wrong result list and not as an endless loop.
    for (int frame = 0; frame < 6; ++frame) {
      results.push_back(context.Run(nullptr, &actor));
      registers.push_back(actor.GetRegister());
      if (results.back() == ScriptEnded) break;
    }
    const int n = wait > 1 ? wait : 1;
    // These are the frames of the first wait, counting the one that executes OP_WAIT. The two
    // results added below belong to the second wait and to OP_END.
    std::vector<int> expected(n, ScriptYield);
    expected.push_back(ScriptYield);
    expected.push_back(ScriptEnded);
    EXPECT_EQ(results, expected);
    EXPECT_EQ(registers.back(), 2);
    // Index n - 1 is the last frame of the first wait; the first OP_INC_REG runs in the frame
    // after it.
    EXPECT_EQ(registers[n - 1], 0) << "nothing ran while waiting";
  }
}

TEST(Interpreter, StackDropsTheOverflowAndPopsMinusOneWhenEmpty) {
  CScriptContext context(ScriptBytecode, nullptr);
  EXPECT_EQ(context.Pop(), -1);
  // The numbers 0 to 127 go in, so the value on top later tells which push was the last to be
  // kept.
  for (int i = 0; i < CScriptContext::kStackWords; ++i) ASSERT_EQ(context.Push(i), 1);
  EXPECT_EQ(context.Push(1000), 0) << "the 129th push is dropped";
  // 127 and not 1000: the refused push has not overwritten the top word.
  EXPECT_EQ(context.Pop(), 127);
  EXPECT_EQ(context.GetStackDepth(), 127);
  while (context.GetStackDepth() > 0) context.Pop();
  EXPECT_EQ(context.Pop(), -1);
}

// An opcode that finds no room for what it pushes, or no address where it
// goes back to, stops the script with an error on its own word, every frame,
// and leaves the stack as it was: nothing jumps to a loop count.
TEST(Interpreter, StackFaultsStopTheScriptOnTheirWord) {
  // 64 open loops fill the stack; the gosub after them has no room for its
  // return address, and its subroutine's return would pop a loop count.
  std::vector<Word> deep;
  // Each open loop takes two stack words, so half of kStackWords loops fill the stack exactly.
  for (int i = 0; i < CScriptContext::kStackWords / 2; ++i) deep.push_back(OP_LOOP);
  const int gosub = int(deep.size());
  // The target is the OP_SET_FLAG1 three words after the gosub. Flag 1 stays 0 only if the
  // subroutine is never entered.
  deep.insert(deep.end(), {OP_GOSUB, At(gosub + 3), OP_END, OP_SET_FLAG1, 1, OP_RETURN});
  struct Case {
    const char *name;
    Script script;
    int prefill;  // numbers pushed before the run
    int at;       // the word the script stops on
    int depth;    // words on the stack after the run
  };
  // Register value 7 marks code that must not be reached. The depths show that an opcode pushes
  // all its words or none: opcode 15 with one free word leaves 127, not 128. In the last case the
  // loop's two words and the gosub's one make 3, and OP_LOOP_END must not take the return address
  // for a count.
  const Case cases[] = {
      {"a gosub after 64 open loops", Script(deep), 0, gosub, CScriptContext::kStackWords},
      {"14 on a full stack", {OP_LOOP, OP_SET_REG, 7, OP_END}, 128, 0, 128},
      {"15 with one free word", {OP_LOOP_N, 3, OP_SET_REG, 7, OP_END}, 127, 0, 127},
      {"18 on a full stack", {OP_SET_REG, 2, OP_GOSUB, At(5), OP_END, OP_RETURN}, 128, 2, 128},
      {"21 taken on a full stack", {OP_SET_REG, 0, OP_GOSUB_SWITCH, 1, At(5), OP_END}, 128, 2, 128},
      {"19 on a loop's count", {OP_LOOP, OP_RETURN}, 0, 1, 2},
      {"19 on a pushed number", {OP_RETURN}, 1, 0, 1},
      {"16 on a return address", {OP_LOOP, OP_GOSUB, At(3), OP_LOOP_END}, 0, 3, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CActor actor;
    CScriptContext context(ScriptBytecode, c.script.code());
    // The filler has to be pushed before the run, since the faults depend on how much room the
    // script finds.
    for (int i = 0; i < c.prefill; ++i) context.Push(i);
    EXPECT_EQ(context.Run(nullptr, &actor), ScriptError);
    EXPECT_EQ(context.GetCode(), c.script.at(c.at));
    EXPECT_EQ(context.GetStackDepth(), c.depth);
    EXPECT_NE(actor.GetRegister(), 7) << "nothing after the fault ran";
    EXPECT_EQ(actor.GetFlag1(), 0);
    EXPECT_EQ(context.Run(nullptr, &actor), ScriptError) << "and it stops there again";
    EXPECT_EQ(context.GetCode(), c.script.at(c.at));
  }
  // Without a taken target 21 pushes nothing and needs no room.
  Script untaken{OP_SET_REG, 5, OP_GOSUB_SWITCH, 1, At(5), OP_END};
  // This actor is used again by the nested loops below and carries its register value of 5 over to
  // them.
  CActor actor;
  CScriptContext full(ScriptBytecode, untaken.code());
  for (int i = 0; i < CScriptContext::kStackWords; ++i) full.Push(i);
  EXPECT_EQ(full.Run(nullptr, &actor), ScriptEnded);
  // 64 loops still fit: the stack's 128 words are all usable.
  std::vector<Word> nested;
  // A count of 1 lets every loop run its body once, so the nest tests the depth of the stack and
  // not the number of rounds.
  for (int i = 0; i < CScriptContext::kStackWords / 2; ++i) nested.insert(nested.end(), {OP_LOOP_N, 1});
  nested.push_back(OP_INC_REG);
  for (int i = 0; i < CScriptContext::kStackWords / 2; ++i) nested.push_back(OP_LOOP_END);
  nested.push_back(OP_END);
  Script loops(nested);
  CScriptContext deepLoops(ScriptBytecode, loops.code());
  EXPECT_EQ(deepLoops.Run(nullptr, &actor), ScriptEnded);
  // 5 left by the script before, plus one pass through the innermost body.
  EXPECT_EQ(actor.GetRegister(), 6);
  EXPECT_EQ(deepLoops.GetStackDepth(), 0);
}

TEST(Interpreter, BadOpcodesFailOnTheirWordEveryFrame) {
  // 40 lies just above the last opcode and -1 below the first. The third has only zeros in its low
  // 32 bits, so an interpreter that cut the word to an int would run it as opcode 0.
  for (ScriptWord bad : {ScriptWord(40), ScriptWord(-1), ScriptWord(1) << 40}) {
    SCOPED_TRACE(bad);
    LastBadOpcode = -1;
    Script s{OP_SET_REG, 4, Word(bad), OP_END};
    CActor actor;
    CScriptContext context(ScriptBytecode, s.code());
    EXPECT_EQ(context.Run(nullptr, &actor), ScriptError);
    EXPECT_EQ(LastBadOpcode, bad);
    EXPECT_EQ(actor.GetRegister(), 4);
    EXPECT_EQ(context.GetCode(), s.at(2));
    // None of the three bad words is 0, so the check after the second run proves that the opcode
    // was recorded again.
    LastBadOpcode = 0;
    EXPECT_EQ(context.Run(nullptr, &actor), ScriptError);
    EXPECT_EQ(LastBadOpcode, bad);
  }
}

namespace {
// A native script is a plain function without data of its own, so the test hands it the state to
// set through this variable.
SHORT nativeSets = ScriptRunning;
int SetsState(CActorList *, CActor *, CScriptContext *context) {
  context->SetState(nativeSets);
  // Adding to the delay, instead of setting it, lets the test see both a second call and a change
  // made by the interpreter.
  context->SetDelay(context->GetDelay() + 1);
  return 5;
}
}  // namespace

TEST(Interpreter, NativeScriptsReportTheStateTheySet) {
  // The result follows from the state alone: the 5 returned by SetsState appears in none of the
  // rows.
  const struct {
    SHORT state;
    int result;
  } cases[] = {{ScriptRunning, ScriptGoOn},
               {ScriptPaused, ScriptGoOn},
               {ScriptStateEnded, ScriptEnded},
               {ScriptStateKill, ScriptKill}};
  for (const auto &c : cases) {
    nativeSets = c.state;
    CScriptContext context(ScriptNative, NativeCode(SetsState));
    context.SetDelay(5);
    EXPECT_EQ(context.Run(nullptr, nullptr), c.result);
    // 5 plus the one added by SetsState. Had Run counted the delay down as it does for bytecode,
    // this would be 5.
    EXPECT_EQ(context.GetDelay(), 6) << "the delay is the native script's own";
  }
  // A native context without a function is not an error; it goes on and does nothing.
  CScriptContext none(ScriptNative, nullptr);
  EXPECT_EQ(none.Run(nullptr, nullptr), ScriptGoOn);
}

TEST(Interpreter, StatesAndDelays) {
  CScriptContext c(ScriptBytecode, nullptr);
  EXPECT_EQ(c.TickDelay(), 0);
  c.SetDelay(-3);
  EXPECT_EQ(c.TickDelay(), -3) << "0 or less is returned unchanged";
  c.SetDelay(2);
  EXPECT_EQ(c.TickDelay(), 1);
  c.Pause();
  EXPECT_EQ(c.GetState(), ScriptPaused);
  c.Resume();
  EXPECT_EQ(c.GetState(), ScriptRunning);
  c.End();
  c.Pause();
  c.Resume();
  EXPECT_EQ(c.GetState(), ScriptStateEnded) << "pause and resume touch only running and paused";
  // Ending the actor still takes effect on a script that has already ended, unlike pause and
  // resume.
  c.EndActor();
  EXPECT_EQ(c.GetState(), ScriptStateKill);
}
