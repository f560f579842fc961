/*
 * Carries out the script language: CScriptContext::Run finds a handler in ScriptOpcodeTable by
 * opcode and calls it, and the handlers act on the actor, the context or the actor list.
 * ScriptGoOn keeps Run in its loop, while another result ends that run. A handler's reads fix the
 * operand layout of its opcode, so their number and order must stay as scripts were written. Loops
 * and subroutines share the context's one stack, whose words are marked as address or not, which
 * lets OpLoopEnd and OpReturn tell a count from a place to go.
 */
#include "opcodes.h"

#include "actor.h"
#include "spawn.h"

namespace {

// Points at Run's own position variable, so a write through it moves the script itself.
typedef const ScriptWord **Position;

ScriptWord Next(Position p) { return *(*p)++; }
// An integer operand: its low 32 bits, signed.
LONG Int(ScriptWord w) { return LONG(uint32_t(uintptr_t(w))); }
// Operands are whole numbers converted by value, not the bits of a float: the word 5 gives 5.0f.
float Float(ScriptWord w) { return float(Int(w)); }
const ScriptWord *Address(ScriptWord w) { return reinterpret_cast<const ScriptWord *>(w); }

// Conditional jumps: the target when taken, else on past it.
int JumpIf(bool taken, Position p) {
  // The target is read even when the jump is not taken; otherwise the script would go on at the
  // target word and take it for an opcode.
  const ScriptWord target = Next(p);
  if (taken) *p = Address(target);
  return ScriptGoOn;
}

// An opcode that cannot use the stack stops the script with an error on its
// own word: a push that finds no room (a dropped loop start or return
// address would later send the script to a count), or a pop that finds
// fewer words than it needs, or a count where it needs an address. `opcode`
// is the opcode's word; the next run stops there again.
int StackFault(Position p, const ScriptWord *opcode) {
  *p = opcode;
  return ScriptError;
}

// The switch table after the count: n targets. The word after them, and
// the target for the register when it is in range (else null).
const ScriptWord *SwitchTarget(CActor *actor, Position p, const ScriptWord **after) {
  // With n = 3 and register 1 the target is table[1] and `after` is table + 3. A negative count is
  // taken as an empty table, so `after` is then the word following the count.
  LONG n = Int(Next(p));
  if (n < 0) n = 0;
  const ScriptWord *table = *p;
  *after = table + n;
  const LONG r = actor->GetRegister();
  return r >= 0 && r < n ? Address(table[r]) : nullptr;
}

// Opcodes 38 and 39: a new actor from the table's entry, at this actor's
// position with its kind; null when there is no entry or no actor.
CActor *SpawnFromOperands(CActorList *list, CActor *actor, Position p) {
  // Both operands are read before the null checks, so a failed spawn still leaves the position
  // past them. Unlike a stack fault, it does not go back to the opcode.
  const ActorTemplate *table = reinterpret_cast<const ActorTemplate *>(Next(p));
  const LONG index = Int(Next(p));
  if (!table || !list) return nullptr;
  const ActorTemplate *entry = table + index;
  CActor *spawned = list->CreateActor(ScriptBytecode, entry->script, actor);
  if (!spawned) return nullptr;
  // The entry's bytecode script is already in the list from CreateActor, so the native one comes
  // after it in running order.
  if (entry->nativeScript) spawned->AddScript(ScriptNative, NativeCode(entry->nativeScript));
  spawned->SetTemplate(entry);
  spawned->SetKind(actor->GetKind());
  return spawned;
}

}  // namespace

int OpSetTemplate(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetTemplate(reinterpret_cast<const ActorTemplate *>(Next(p)));
  return ScriptGoOn;
}

int OpSetFrame(CActorList *, CActor *actor, CScriptContext *, Position p) {
  // The cut to 16 bits keeps the sign: 0xFFFF becomes -1, the frame a new actor starts with.
  actor->SetFrame(SHORT(Int(Next(p))));
  return ScriptGoOn;
}

int OpSetFrameWait(CActorList *, CActor *actor, CScriptContext *context, Position p) {
  actor->SetFrame(SHORT(Int(Next(p))));
  // The delay is counted down at the start of each later run: with w = 3 the next two runs yield
  // and the third goes on with the following opcode.
  context->SetDelay(Int(Next(p)));
  return ScriptYield;
}

int OpSetPosition(CActorList *, CActor *actor, CScriptContext *, Position p) {
  // x is read in a statement of its own because C++ does not fix the order in which call arguments
  // are evaluated; two reads inside one call could swap x and y.
  const float x = Float(Next(p));
  actor->SetPosition(x, Float(Next(p)));
  return ScriptGoOn;
}

int OpSetVelocity(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const float x = Float(Next(p));
  actor->SetVelocity(x, Float(Next(p)));
  return ScriptGoOn;
}

int OpSetAccel(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const float x = Float(Next(p));
  actor->SetAccel(x, Float(Next(p)));
  return ScriptGoOn;
}

int OpSetKind(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetKind(WORD(Int(Next(p))));
  return ScriptGoOn;
}

int OpStopMotion(CActorList *, CActor *actor, CScriptContext *, Position) {
  // Only the velocity is cleared; the acceleration keeps its value.
  actor->SetVelocity(0, 0);
  return ScriptGoOn;
}

int OpWait(CActorList *, CActor *, CScriptContext *context, Position p) {
  context->SetDelay(Int(Next(p)));
  return ScriptYield;
}

int OpSetReg(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetRegister(Int(Next(p)));
  return ScriptGoOn;
}

int OpIncReg(CActorList *, CActor *actor, CScriptContext *, Position) {
  // The sum is made unsigned because signed overflow is undefined; 2147483647 wraps to
  // -2147483648.
  actor->SetRegister(LONG(uint32_t(actor->GetRegister()) + 1u));
  return ScriptGoOn;
}

int OpDecReg(CActorList *, CActor *actor, CScriptContext *, Position) {
  actor->SetRegister(LONG(uint32_t(actor->GetRegister()) - 1u));
  return ScriptGoOn;
}

int OpCall(CActorList *list, CActor *actor, CScriptContext *context, Position p) {
  const ScriptHandler function = reinterpret_cast<ScriptHandler>(Next(p));
  // The function gets the position too, so it can read operands of its own after its address or
  // move the script elsewhere. Its result is dropped and cannot stop the script.
  if (function) function(list, actor, context, p);
  return ScriptGoOn;
}

int OpWaitCall(CActorList *list, CActor *actor, CScriptContext *context, Position p) {
  const ScriptHandler function = reinterpret_cast<ScriptHandler>(Next(p));
  // The delay word comes before any operands the function reads itself. It is set before the call,
  // so a delay the function sets on the context stands.
  context->SetDelay(Int(Next(p)));
  if (function) function(list, actor, context, p);
  return ScriptYield;
}

int OpLoop(CActorList *, CActor *, CScriptContext *context, Position p) {
  if (context->GetStackFree() < 2) return StackFault(p, *p - 1);
  context->PushAddress(*p);
  // The count -1 means endless: OpLoopEnd never lowers it. A jump out of the loop leaves the start
  // and count on the stack.
  context->Push(-1);
  return ScriptGoOn;
}

int OpLoopN(CActorList *, CActor *, CScriptContext *context, Position p) {
  const ScriptWord *opcode = *p - 1;
  if (context->GetStackFree() < 2) return StackFault(p, opcode);
  const ScriptWord n = Int(Next(p));
  // Pushed after n is read, so the loop start is the first word of the body and n is not read
  // again on later rounds.
  context->PushAddress(*p);
  context->Push(n);
  return ScriptGoOn;
}

int OpLoopEnd(CActorList *, CActor *, CScriptContext *context, Position p) {
  // A loop's count on top, its start under it.
  if (context->GetStackDepth() < 2 || context->IsAddressOnStack(0) || !context->IsAddressOnStack(1))
    return StackFault(p, *p - 1);
  ScriptWord count = context->Pop();
  const ScriptWord *start = Address(context->Pop());
  // A count of 1 means the round just finished was the last, and both words stay popped. With n =
  // 3 the count goes 3, 2, 1, so the body runs three times.
  if (count == 1) return ScriptGoOn;
  if (count != -1) --count;
  // The two words just popped left room for these, so neither push can fail.
  context->PushAddress(start);
  context->Push(count);
  *p = start;
  return ScriptGoOn;
}

int OpGoto(CActorList *, CActor *, CScriptContext *, Position p) {
  *p = Address(**p);
  return ScriptGoOn;
}

int OpGosub(CActorList *, CActor *, CScriptContext *context, Position p) {
  const ScriptWord *opcode = *p - 1;
  if (context->GetStackFree() < 1) return StackFault(p, opcode);
  const ScriptWord target = Next(p);
  // The target has been read by now, so the address pushed is that of the opcode after it, where
  // OpReturn resumes.
  context->PushAddress(*p);
  *p = Address(target);
  return ScriptGoOn;
}

int OpReturn(CActorList *, CActor *, CScriptContext *context, Position p) {
  // Only a return address: a loop's count on top is no place to go.
  if (!context->IsAddressOnStack(0)) return StackFault(p, *p - 1);
  *p = Address(context->Pop());
  return ScriptGoOn;
}

int OpSwitch(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const ScriptWord *after = nullptr;
  const ScriptWord *target = SwitchTarget(actor, p, &after);
  *p = target ? target : after;
  return ScriptGoOn;
}

int OpGosubSwitch(CActorList *, CActor *actor, CScriptContext *context, Position p) {
  const ScriptWord *opcode = *p - 1;
  const ScriptWord *after = nullptr;
  const ScriptWord *target = SwitchTarget(actor, p, &after);
  // Nothing is pushed when the register is out of range or its entry is 0: no subroutine is
  // entered, and the script goes on after the table.
  if (target && !context->PushAddress(after)) return StackFault(p, opcode);
  *p = target ? target : after;
  return ScriptGoOn;
}

int OpJumpZero(CActorList *, CActor *actor, CScriptContext *, Position p) {
  return JumpIf(actor->GetRegister() == 0, p);
}

int OpJumpNonZero(CActorList *, CActor *actor, CScriptContext *, Position p) {
  return JumpIf(actor->GetRegister() != 0, p);
}

int OpJumpEq(CActorList *, CActor *actor, CScriptContext *, Position p) {
  // The number to compare with comes before the target, so it must be read before JumpIf takes the
  // next word.
  const LONG n = Int(Next(p));
  return JumpIf(actor->GetRegister() == n, p);
}

int OpJumpNe(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const LONG n = Int(Next(p));
  return JumpIf(actor->GetRegister() != n, p);
}

int OpJumpLt(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const LONG n = Int(Next(p));
  return JumpIf(actor->GetRegister() < n, p);
}

int OpJumpGt(CActorList *, CActor *actor, CScriptContext *, Position p) {
  const LONG n = Int(Next(p));
  return JumpIf(actor->GetRegister() > n, p);
}

int OpSetFlag1(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetFlag1(BYTE(Next(p)));
  return ScriptGoOn;
}

int OpSetFlag2(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetFlag2(BYTE(Next(p)));
  return ScriptGoOn;
}

int OpSetFlag3(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetFlag3(BYTE(Next(p)));
  return ScriptGoOn;
}

int OpSetColor(CActorList *, CActor *actor, CScriptContext *, Position p) {
  // Declarators in one declaration are evaluated left to right, so the operands arrive as r, g, b;
  // the actor stores them as blue, green, red.
  const BYTE r = BYTE(Next(p)), g = BYTE(Next(p)), b = BYTE(Next(p));
  const BYTE colour[4] = {b, g, r, 0};
  actor->SetColor(colour);
  return ScriptGoOn;
}

int OpEnd(CActorList *, CActor *, CScriptContext *context, Position) {
  // Run does not look at the state of a bytecode context, so the ScriptEnded result is what stops
  // its loop.
  context->End();
  return ScriptEnded;
}

int OpKill(CActorList *, CActor *, CScriptContext *, Position) { return ScriptKill; }

int OpStartScript(CActorList *, CActor *actor, CScriptContext *, Position p) {
  // The result is not checked: this script goes on even when no context could be made.
  actor->AddScript(ScriptBytecode, Address(Next(p)));
  return ScriptGoOn;
}

int OpStartNative(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->AddScript(ScriptNative, reinterpret_cast<const void *>(Next(p)));
  return ScriptGoOn;
}

int OpJump(CActorList *list, CActor *actor, CScriptContext *context, Position p) {
  return OpGoto(list, actor, context, p);
}

int OpSetMain(CActorList *, CActor *actor, CScriptContext *, Position p) {
  actor->SetMainScript(reinterpret_cast<NativeScript>(Next(p)));
  return ScriptGoOn;
}

int OpSpawn(CActorList *list, CActor *actor, CScriptContext *, Position p) {
  CActor *spawned = SpawnFromOperands(list, actor, p);
  if (!spawned) return ScriptError;
  spawned->SetLayer(1);
  spawned->SetFlag1(1);
  return ScriptGoOn;
}

int OpSpawnAt(CActorList *list, CActor *actor, CScriptContext *, Position p) {
  CActor *spawned = SpawnFromOperands(list, actor, p);
  // Read before the check, so the position is past all four operands on failure too.
  const float dx = Float(Next(p)), dy = Float(Next(p));
  if (!spawned) return ScriptError;
  const float *at = actor->GetPosition();
  spawned->SetPosition(at[0] + dx, at[1] + dy);
  return ScriptGoOn;
}

// The order must match the values of ScriptOpcode, as Run indexes by opcode. Rows hold eight
// handlers, so OpWait opens the second row as opcode 8.
const ScriptHandler ScriptOpcodeTable[OP_COUNT] = {
    OpSetTemplate, OpSetFrame, OpSetFrameWait, OpSetPosition, OpSetVelocity, OpSetAccel,    OpSetKind,  OpStopMotion,
    OpWait,        OpSetReg,   OpIncReg,       OpDecReg,      OpCall,        OpWaitCall,    OpLoop,     OpLoopN,
    OpLoopEnd,     OpGoto,     OpGosub,        OpReturn,      OpSwitch,      OpGosubSwitch, OpJumpZero, OpJumpNonZero,
    OpJumpEq,      OpJumpNe,   OpJumpLt,       OpJumpGt,      OpSetFlag1,    OpSetFlag2,    OpSetFlag3, OpSetColor,
    OpEnd,         OpKill,     OpStartScript,  OpStartNative, OpJump,        OpSetMain,     OpSpawn,    OpSpawnAt,
};
