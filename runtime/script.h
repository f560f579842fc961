// Action scripts: script contexts and the interpreter.
//
// A bytecode script is an array of words compiled into the game: an opcode
// word followed by its operand words. Operands are integers (their low 32
// bits, signed) or absolute addresses: of another word of a script (jump and
// call targets, scripts to start), of a function (native code to call or to
// start as a script), or of a spawn template table. Words are pointer-sized
// so that addresses fit. The engine never copies, changes or frees a script.
//
// A context is one running script: bytecode walked opcode by opcode until an
// opcode yields, or a native function called once per frame.
#pragma once

#include <windows.h>

#include <cstdint>

typedef intptr_t ScriptWord;

class CActor;
class CActorList;
class CScriptContext;
template <class>
class CRunningList;

// A native script: called once per frame; its result is not used. It ends
// itself by setting its context's state to 2 (end the script) or 3 (end the
// actor).
typedef int (*NativeScript)(CActorList *list, CActor *actor, CScriptContext *context);
// An opcode handler, and a function that opcodes 12 and 13 call: the
// position points past what the interpreter has read; a function may read
// further inline words by moving it. A handler's result drives the run.
typedef int (*ScriptHandler)(CActorList *list, CActor *actor, CScriptContext *context, const ScriptWord **position);

// Results of running a context or an opcode.
enum ScriptResult {
  ScriptGoOn = 0,
  ScriptYield = 1,  // until the next frame
  ScriptEnded = 2,  // the context is removed
  ScriptKill = 3,   // the actor is removed
  ScriptError = 4,  // bad opcode or failed spawn: the actor list stops its pass
};

enum ScriptState : SHORT {
  ScriptRunning = 0,
  ScriptPaused = 1,
  ScriptStateEnded = 2,
  ScriptStateKill = 3,
};

enum ScriptType : SHORT {
  ScriptBytecode = 0,
  ScriptNative = 1,
};

// Words for writing scripts in C++.
inline ScriptWord ScriptAddress(const void *p) { return reinterpret_cast<ScriptWord>(p); }
inline ScriptWord ScriptAddress(NativeScript f) { return reinterpret_cast<ScriptWord>(f); }
inline ScriptWord ScriptAddress(ScriptHandler f) { return reinterpret_cast<ScriptWord>(f); }
// The code pointer of a native context.
inline const void *NativeCode(NativeScript f) { return reinterpret_cast<const void *>(f); }

// The last opcode outside 0-39 that the interpreter met; -1 at start.
extern ScriptWord LastBadOpcode;

class CScriptContext {
 public:
  static constexpr int kStackWords = 128;

  // type 0: code is the first word of a bytecode script; type 1: code is a
  // NativeScript.
  CScriptContext(SHORT type, const void *code);
  ~CScriptContext();
  CScriptContext(const CScriptContext &) = delete;
  CScriptContext &operator=(const CScriptContext &) = delete;

  // One frame of the script: the result of the opcode that stopped it, or
  // for a native script 2 or 3 when it set that state, else 0. Results 2 and
  // 3 leave the position where it was; the caller removes the context or
  // the actor. The actor list and the actor's script list are held
  // meanwhile: what the script removes from them is deleted once it has
  // returned (and the lists' outer holds have ended).
  int Run(CActorList *list, CActor *actor);

  // Counts a positive delay down; returns the delay after that.
  LONG TickDelay();
  // 1, or 0 (the word dropped) when the stack is full. Push keeps a number
  // (a loop count), PushAddress a place in a script to go back to (a loop
  // start, a return address): only those are ever jumped to.
  int Push(ScriptWord word) { return PushWord(word, false); }
  int PushAddress(const ScriptWord *address) { return PushWord(reinterpret_cast<ScriptWord>(address), true); }
  // The last word pushed, or -1 when the stack is empty.
  ScriptWord Pop();
  // Words on the stack, and room for more.
  int GetStackDepth() const { return kStackWords - stackFree_; }
  int GetStackFree() const { return stackFree_; }
  // Whether the word `below` places under the top (0: the top) was pushed as
  // an address; false when the stack holds no such word.
  bool IsAddressOnStack(int below) const;

  void SetDelay(LONG n) { delay_ = n; }
  LONG GetDelay() const { return delay_; }
  SHORT GetState() const { return state_; }
  void SetState(SHORT state) { state_ = state; }
  SHORT GetType() const { return type_; }
  // Bytecode: the next word to execute. Native: null (see GetFunction).
  const ScriptWord *GetCode() const { return type_ == ScriptBytecode ? code_.position : nullptr; }
  NativeScript GetFunction() const { return type_ == ScriptNative ? code_.function : nullptr; }
  void End() { state_ = ScriptStateEnded; }
  void EndActor() { state_ = ScriptStateKill; }
  void Pause() {
    if (state_ == ScriptRunning) state_ = ScriptPaused;
  }
  void Resume() {
    if (state_ == ScriptPaused) state_ = ScriptRunning;
  }

  // Removed from its script list while the list was held (a run of it or of
  // another context of the actor): it runs no more and is deleted when the
  // last hold ends.
  bool IsRemoved() const { return removed_; }

 private:
  template <class>
  friend class CRunningList;

  int PushWord(ScriptWord word, bool address);

  SHORT state_ = ScriptRunning;
  SHORT type_;
  union {
    const ScriptWord *position;
    NativeScript function;
  } code_;
  LONG delay_ = 0;
  SHORT stackFree_ = kStackWords;
  ScriptWord stack_[kStackWords];
  bool isAddress_[kStackWords] = {};  // the word was pushed as an address
  bool removed_ = false;
};
