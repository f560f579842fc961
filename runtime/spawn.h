// Spawning actors from template tables, and the music cross-fade.
//
// A template table is an array of ActorTemplate entries compiled into the
// game, never copied or freed. The cross-fade is an actor of its own whose
// native script lowers the playing music, stops it, starts the next piece
// and raises it, one step per frame of the actor list.
#pragma once

#include "actor.h"
#include "sound_manager.h"

class DDisplay;
class CSpriteLibrary;

struct ActorTemplate {
  const char *spriteFile;     // PKX file of the actor's sprite set
  const char *secondFile;     // its shadow sheet for SpawnActorShared; may be null
  const ScriptWord *script;   // bytecode the actor starts with; may be null
  NativeScript nativeScript;  // started beside it; may be null
};

// The index-th entry of the table as an actor; parent may be null.
// SpawnActor loads the entry's sprite file into a set of the actor's own
// (deleted with the actor) and needs a bytecode script; SpawnActorNoSprite
// makes the actor without a set; SpawnActorShared takes the set from the
// library, which keeps it. Null when nothing could be made.
CActor *SpawnActor(DDisplay *display, CActorList *list, const ActorTemplate *table, int index, CActor *parent);
CActor *SpawnActorNoSprite(CActorList *list, const ActorTemplate *table, int index, CActor *parent);
CActor *SpawnActorShared(DDisplay *display, CSpriteLibrary *library, CActorList *list, const ActorTemplate *table,
                         int index, CActor *parent);

// Set while a cross-fade actor exists; a second fade is refused meanwhile.
extern int MusicFadeActive;

// Fades the playing music down to 25 % over `frames` frames and stops it,
// then starts `file` (when given) at 0 % and raises it from 25 % to 100 %
// over as many frames. The fade actor, or null (frames of 0 or less, a fade
// running, no manager or list, nothing to fade).
CActor *StartMusicFade(DSoundManager *manager, CActorList *list, const char *file, int frames);

// The fade actor's native script. Its state: pointer slot 0 the channel
// being faded, 1 the manager (while new music is to start), 2 the new
// music's channel once started, 3 the manager the fade works on, 4 that
// manager's serial and 5 the faded channel's sound generation (numbers);
// float slot 0 the volume percentage, 1 the step per frame, 2 the phase's
// end value; the register the frames of each phase; musicName the file
// still to start; the context's delay the frames left in the phase.
//
// The fade works only on the sounds it started with: when the game stops
// the faded music itself (and the channel may go to another sound), the
// fade-out ends there and the new music starts; when the game stops the new
// music, the fade ends; when the manager goes, the fade ends at once.
int MusicFadeScript(CActorList *list, CActor *actor, CScriptContext *context);
