// Sprite sets, the sprite library and the named list.
//
// A sprite set holds every frame of one PKX sheet as CPkxImage objects, in
// file order, optionally followed by the frames of a second sheet holding
// their shadows: frame i's shadow is frame i + firstShadowFrame. It owns its
// frames and its name (the path of the first file loaded into it).
//
// The sprite library caches sets by file name: GetOrLoad returns the set
// already loaded under that path or loads, keeps and returns a new one. The
// key is the path exactly as given (compared case-sensitively), so two
// spellings of one file are two sets. The library owns its sets; a caller
// that gets one must not delete it.
#pragma once

#include <windows.h>

#include "pkx_image.h"
#include "ptrlist.h"

class DDisplay;

class CSpriteSet : public CPtrList {
 public:
  // The option byte goes to every frame image (which ignores it).
  CSpriteSet(DDisplay *display, BYTE option);
  ~CSpriteSet() override;

  // Appends the frames of the PKX file at path; 1 when every frame loaded.
  // The set keeps the name of the first file loaded into it. On failure the
  // frames loaded before it stay in the set.
  int Load(const char *path);
  // Appends every frame of an open PKX file; 1 or 0 as Load. A file of no
  // frames, or of more than the set can hold, does not load.
  int ReadFrames(PkxSource *file);

  int AddFrame(CPkxImage *frame) { return Add(frame); }
  int InsertFrame(int index, CPkxImage *frame) { return InsertAt(index, frame); }
  int RemoveAt(int index) override { return RemoveAndDelete<CPkxImage>(index); }
  void RemoveAll() override { RemoveEach(); }

  CPkxImage *GetFrame(int index) { return static_cast<CPkxImage *>(GetAt(index)); }
  const char *GetName() const { return name; }
  SHORT GetShadowStart() const { return firstShadowFrame_; }
  void SetShadowStart(SHORT index) { firstShadowFrame_ = index; }

  // Draw wrappers: the frame's entry point of the same mode with the same
  // arguments; a frame index outside the set draws nothing.
  void Draw(IDirectDrawSurface4 *surface, int frame, int x, int y);
  void DrawCopy(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip);
  void DrawHalf(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip);
  void DrawAlpha(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, BYTE level);
  void DrawGreyAlpha(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level);
  void DrawLightMask(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level);
  void DrawTint(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour);
  void DrawHalfBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour);
  void DrawAlphaBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level,
                       const BYTE *colour);
  void DrawGreyBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour,
                      int level);
  void DrawRedBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour,
                     int level);
  void DrawGreenBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour,
                       int level);
  void DrawBlueBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour,
                      int level);
  // Draws the frame's shadow (frame + firstShadowFrame) in the shadow mode;
  // nothing for a set without a shadow sheet.
  void DrawShadow(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level);

  // Sets alive in the process.
  static long LiveCount() { return live_; }

 private:
  char *name = nullptr;  // local heap
  DDisplay *display_;
  BYTE option_;
  SHORT firstShadowFrame_ = -1;

  static long live_;
};

// Objects with a virtual destructor, for which the list keeps a name it
// neither copies nor frees.
class CNamedObject {
 public:
  virtual ~CNamedObject() = default;
};

class CNamedList : public CPtrList {
 public:
  explicit CNamedList(const char *name) : name(name) {}
  ~CNamedList() override { RemoveAll(); }

  int AddItem(CNamedObject *item) { return Add(item); }
  int InsertItem(int index, CNamedObject *item) { return InsertAt(index, item); }
  CNamedObject *GetItem(int index) { return static_cast<CNamedObject *>(GetAt(index)); }
  int RemoveAt(int index) override { return RemoveAndDelete<CNamedObject>(index); }
  void RemoveAll() override { RemoveEach(); }
  const char *GetName() const { return name; }

 private:
  const char *name;
};

class CSpriteLibrary : public CPtrList {
 public:
  CSpriteLibrary() = default;
  ~CSpriteLibrary() override { RemoveAll(); }

  int AddSet(CSpriteSet *set) { return Add(set); }
  int InsertSet(int index, CSpriteSet *set) { return InsertAt(index, set); }
  int RemoveAt(int index) override { return RemoveAndDelete<CSpriteSet>(index); }
  void RemoveAll() override { RemoveEach(); }

  CSpriteSet *GetSet(int index) { return static_cast<CSpriteSet *>(GetAt(index)); }
  // The index of the first set named exactly name (case-sensitive), or -1.
  int Find(const char *name);
  // The set loaded from path, loading it (and the shadow sheet, when
  // shadowPath is not null) on a miss. Null when a file does not load or
  // the library cannot keep the set; the library is then unchanged. The
  // shadow path is not part of the key.
  CSpriteSet *GetOrLoad(DDisplay *display, const char *path, const char *shadowPath);
};
