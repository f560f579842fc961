/*
 * Holds one script's state and runs it: a native script is one function call per run, while
 * bytecode goes through the opcode handlers until one yields, ends or fails. The position is kept
 * between runs, and the stack and delay that handlers set live here too.
 */
#include "script.h"

#include "actor.h"
#include "opcodes.h"
#include "spawn.h"

ScriptWord LastBadOpcode = -1;

CScriptContext::CScriptContext(SHORT type, const void *code) : type_(type) {
  if (type_ == ScriptNative)
    code_.function = reinterpret_cast<NativeScript>(const_cast<void *>(code));
  else
    code_.position = static_cast<const ScriptWord *>(code);
}

CScriptContext::~CScriptContext() {
  // The cross-fade is over once its script is gone, however it went.
  if (type_ == ScriptNative && code_.function == MusicFadeScript) MusicFadeActive = 0;
  code_.position = nullptr;
}

LONG CScriptContext::TickDelay() {
  if (delay_ > 0) --delay_;
  return delay_;
}

// The stack grows downwards, so stackFree_ is both the number of free words and the index of the
// top one.
int CScriptContext::PushWord(ScriptWord word, bool address) {
  if (stackFree_ == 0) return 0;
  --stackFree_;
  stack_[stackFree_] = word;
  isAddress_[stackFree_] = address;
  return 1;
}

bool CScriptContext::IsAddressOnStack(int below) const {
  const int slot = stackFree_ + below;
  return below >= 0 && slot < kStackWords && isAddress_[slot];
}

// An empty stack gives -1, which is also an endless loop's count, so callers check the depth
// first.
ScriptWord CScriptContext::Pop() {
  if (stackFree_ >= kStackWords) return -1;
  return stack_[stackFree_++];
}

int CScriptContext::Run(CActorList *list, CActor *actor) {
  // What the script removes (this context, its actor) lives until it has
  // returned.
  CActorList::Hold actors(list);
  CScriptList::Hold scripts(actor ? actor->GetScriptList() : nullptr);
  if (type_ == ScriptNative) {
    if (code_.function) code_.function(list, actor, this);
    return state_ == ScriptStateEnded ? ScriptEnded : state_ == ScriptStateKill ? ScriptKill : ScriptGoOn;
  }
  // Only bytecode waits; a native script is called on every run whatever its delay.
  if (TickDelay() > 0) return ScriptYield;
  const ScriptWord *position = code_.position;
  int result = ScriptGoOn;
  while (result == ScriptGoOn) {
    // A jump to address 0 would leave the script nowhere to go.
    if (!position) {
      result = ScriptError;
      break;
    }
    const ScriptWord opcode = *position;
    if (opcode < 0 || opcode >= OP_COUNT) {
      LastBadOpcode = opcode;
      result = ScriptError;
      break;
    }
    // Moved on only after the check, so a bad opcode stays the current word and the next run stops
    // there again.
    ++position;
    result = ScriptOpcodeTable[opcode](list, actor, this, &position);
  }
  if (result != ScriptEnded && result != ScriptKill) code_.position = position;
  return result;
}
