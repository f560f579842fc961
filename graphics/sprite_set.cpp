/*
 * Fills sprite sets from sheet files, finds them again by path and forwards draw calls to single
 * frames. On a miss GetOrLoad runs Load, which opens the file and has ReadFrames build and append
 * one image per frame; a second Load on the same set puts the shadow frames behind the first ones.
 * Drawing goes from a frame index through GetFrame to the image.
 */
#include "sprite_set.h"

#include <climits>
#include <new>

long CSpriteSet::live_ = 0;

CSpriteSet::CSpriteSet(DDisplay *display, BYTE option) : display_(display), option_(option) { ++live_; }

CSpriteSet::~CSpriteSet() {
  if (name) LocalFree(name);
  name = nullptr;
  // This must run while the object is still a CSpriteSet: RemoveEach calls RemoveAt virtually, and
  // the base destructor would free only the nodes and leak the frames.
  RemoveAll();
  --live_;
}

int CSpriteSet::Load(const char *path) {
  if (!path) return 0;
  // The name is stored before the file is opened, so it stays even when the open fails. A later
  // Load, as for a shadow sheet, leaves it alone.
  if (!name) {
    name = static_cast<char *>(LocalAlloc(LPTR, SIZE_T(lstrlenA(path)) + 1));
    if (!name) return 0;
    lstrcpyA(name, path);
  }
  PkxFileSource file;
  if (!file.Open(path)) return 0;
  return ReadFrames(&file) ? 1 : 0;
}

int CSpriteSet::ReadFrames(PkxSource *file) {
  // Used only to read the header and its frame count; each frame gets an image of its own below.
  CPkxImage *scratch = new (std::nothrow) CPkxImage(display_, option_);
  if (!scratch) return 0;
  // Stays 0 when the header fails, the count does not fit or the sheet has no frames, as the loop
  // then never sets it.
  int result = 0;
  // The header's count is checked against the file's length by the reader;
  // a count the list cannot hold fails before anything is allocated.
  if (scratch->ReadHeader(file) && scratch->GetFrameCount() <= DWORD(kMaxEntries - GetCount())) {
    const int count = int(scratch->GetFrameCount());
    for (int i = 0; i < count; ++i) {
      CPkxImage *frame = new (std::nothrow) CPkxImage(display_, option_);
      result = frame && frame->LoadFrame(file, i) && AddFrame(frame) >= 0;
      if (!result) {
        // Whichever step failed, the list has not taken the frame, so it is still owned here. It
        // may be null, which delete accepts.
        delete frame;
        break;
      }
    }
  }
  delete scratch;
  return result;
}

int CSpriteLibrary::Find(const char *name) {
  if (!name) return -1;
  // One walk along the links rather than a walk from the head per index.
  int index = 0;
  for (CPtrNode *node = head_; node; node = node->next, ++index) {
    const CSpriteSet *set = static_cast<const CSpriteSet *>(node->GetItem());
    // Null entries and unnamed sets are passed over but still counted, so index stays the position
    // that GetSet expects.
    if (set && set->GetName() && lstrcmpA(name, set->GetName()) == 0) return index;
  }
  return -1;
}

CSpriteSet *CSpriteLibrary::GetOrLoad(DDisplay *display, const char *path, const char *shadowPath) {
  if (!path) return nullptr;
  const int found = Find(path);
  // A hit returns the set as it stands; display and shadowPath are not looked at.
  if (found >= 0) return GetSet(found);
  CSpriteSet *set = new (std::nothrow) CSpriteSet(display, 0);
  if (!set) return nullptr;
  bool ok = set->Load(path) != 0;
  if (ok && shadowPath) {
    // The shadow frames' start must fit the 16-bit field.
    const int first = set->GetCount();
    ok = first <= SHRT_MAX && set->Load(shadowPath) != 0;
    // With 120 main frames the start is 120, so frame 5 has its shadow at 125. A start too large
    // for SHORT is never used, because ok is then false and the set is deleted below.
    set->SetShadowStart(SHORT(first));
  }
  // A set the library cannot keep would belong to no one.
  if (!ok || AddSet(set) < 0) {
    // Deleting the set also deletes the frames that loaded before the failure.
    delete set;
    return nullptr;
  }
  return set;
}

void CSpriteSet::Draw(IDirectDrawSurface4 *surface, int frame, int x, int y) {
  // GetFrame gives null both for an index out of range and for a null entry, so this one test
  // covers both; the wrappers below work the same way.
  if (CPkxImage *image = GetFrame(frame)) image->Draw(surface, x, y);
}

void CSpriteSet::DrawCopy(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawCopy(surface, x, y, clip);
}

void CSpriteSet::DrawHalf(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawHalf(surface, x, y, clip);
}

void CSpriteSet::DrawAlpha(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, BYTE level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawAlpha(surface, x, y, clip, level);
}

void CSpriteSet::DrawGreyAlpha(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawGreyAlpha(surface, x, y, clip, level);
}

void CSpriteSet::DrawLightMask(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawLightMask(surface, x, y, clip, level);
}

void CSpriteSet::DrawTint(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, const BYTE *colour) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawTint(surface, x, y, clip, colour);
}

void CSpriteSet::DrawHalfBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip,
                                const BYTE *colour) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawHalfBright(surface, x, y, clip, colour);
}

void CSpriteSet::DrawAlphaBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level,
                                 const BYTE *colour) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawAlphaBright(surface, x, y, clip, level, colour);
}

// Colour comes before level here and in the red, green and blue variants, while DrawAlphaBright
// takes level first.
void CSpriteSet::DrawGreyBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip,
                                const BYTE *colour, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawGreyBright(surface, x, y, clip, colour, level);
}

void CSpriteSet::DrawRedBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip,
                               const BYTE *colour, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawRedBright(surface, x, y, clip, colour, level);
}

void CSpriteSet::DrawGreenBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip,
                                 const BYTE *colour, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawGreenBright(surface, x, y, clip, colour, level);
}

void CSpriteSet::DrawBlueBright(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip,
                                const BYTE *colour, int level) {
  if (CPkxImage *image = GetFrame(frame)) image->DrawBlueBright(surface, x, y, clip, colour, level);
}

void CSpriteSet::DrawShadow(IDirectDrawSurface4 *surface, int frame, int x, int y, const RECT *clip, int level) {
  // Without this test the -1 would act as an offset, and frame 1 would draw frame 0 as its shadow.
  if (firstShadowFrame_ == -1) return;
  // The sum is made in 64 bits so that a huge frame index cannot overflow; it is narrowed to int
  // only after the range check.
  const int64_t shadow = int64_t(frame) + firstShadowFrame_;
  if (shadow < 0 || shadow >= GetCount()) return;
  if (CPkxImage *image = GetFrame(int(shadow))) image->DrawShadow(surface, x, y, clip, level);
}
