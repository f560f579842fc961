// The forty opcodes of the action-script language.
//
// Each handler is called with the position just past its opcode word, reads
// its operands (moving the position past them) or sets the position to a
// jump target, and returns a ScriptResult. Integer operands are taken as
// their low 32 bits, signed; "low 16 bits" and "low byte" operands as that
// part of the word. The actor's fields are set through its accessors; the
// stack operations are the context's.
#pragma once

#include "script.h"

enum ScriptOpcode : ScriptWord {
  OP_SET_TEMPLATE = 0,    // template address
  OP_SET_FRAME = 1,       // n
  OP_SET_FRAME_WAIT = 2,  // n, w: yields
  OP_SET_POSITION = 3,    // x, y
  OP_SET_VELOCITY = 4,    // x, y
  OP_SET_ACCEL = 5,       // x, y
  OP_SET_KIND = 6,        // n
  OP_STOP_MOTION = 7,
  OP_WAIT = 8,  // w: yields
  OP_SET_REG = 9,
  OP_INC_REG = 10,
  OP_DEC_REG = 11,
  OP_CALL = 12,       // function
  OP_WAIT_CALL = 13,  // function, w: yields
  OP_LOOP = 14,
  OP_LOOP_N = 15,  // n
  OP_LOOP_END = 16,
  OP_GOTO = 17,   // target
  OP_GOSUB = 18,  // target
  OP_RETURN = 19,
  OP_SWITCH = 20,        // n, n targets
  OP_GOSUB_SWITCH = 21,  // n, n targets
  OP_JUMP_ZERO = 22,     // target
  OP_JUMP_NONZERO = 23,  // target
  OP_JUMP_EQ = 24,       // n, target
  OP_JUMP_NE = 25,       // n, target
  OP_JUMP_LT = 26,       // n, target
  OP_JUMP_GT = 27,       // n, target
  OP_SET_FLAG1 = 28,     // n
  OP_SET_FLAG2 = 29,     // n
  OP_SET_FLAG3 = 30,     // n
  OP_SET_COLOR = 31,     // r, g, b
  OP_END = 32,
  OP_KILL = 33,
  OP_START_SCRIPT = 34,  // script
  OP_START_NATIVE = 35,  // function
  OP_JUMP = 36,          // target
  OP_SET_MAIN = 37,      // function
  OP_SPAWN = 38,         // table, index
  OP_SPAWN_AT = 39,      // table, index, dx, dy
  OP_COUNT = 40,
};

// The handler of every opcode, indexed by the opcode.
extern const ScriptHandler ScriptOpcodeTable[OP_COUNT];

int OpSetTemplate(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetFrame(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetFrameWait(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetPosition(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetVelocity(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetAccel(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetKind(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpStopMotion(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpWait(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetReg(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpIncReg(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpDecReg(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpCall(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpWaitCall(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpLoop(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpLoopN(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpLoopEnd(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpGoto(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpGosub(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpReturn(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSwitch(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpGosubSwitch(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpZero(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpNonZero(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpEq(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpNe(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpLt(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJumpGt(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetFlag1(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetFlag2(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetFlag3(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetColor(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpEnd(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpKill(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpStartScript(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpStartNative(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpJump(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSetMain(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSpawn(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
int OpSpawnAt(CActorList *, CActor *, CScriptContext *, const ScriptWord **);
