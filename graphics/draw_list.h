// Draw commands and draw lists.
//
// A draw command records one draw of a frame in one drawing mode, with its
// rectangles and parameters, so that draws queued during an update can be
// carried out later in a fixed order. Its type byte is made of the bits
// 1 rectangles, 2 translucent, 4 colour, 8 luminance key, 16, 32 and 64 red,
// green and blue key, 128 shadow; only these values draw:
//   0 copy at the destination's left and top by the hot spot, unclipped
//   1 copy                     3 translucent (50 % when param1 is 50)
//   5 tint                     7 brightened (50 % when param1 is 50)
//   11 keyed on luminance      15, 23, 39, 71 brightened keyed on
//   129 shadow                    luminance, red, green, blue
// The rectangle draws take the rectangles as they stand: whoever builds a
// command gives a destination inside the surface and a source inside the
// frame. A command does not own its frame, which must outlive it.
//
// A draw list owns its commands and draws them in list order onto one
// surface, again on every DrawAll, until they are removed.
#pragma once

#include <ddraw.h>
#include <windows.h>

#include "ptrlist.h"

class CPkxImage;

class CDrawCommand {
 public:
  // Every form copies the three rectangles (a null one reads as all zero)
  // and stores the type and the frame; parameters not given are 0.
  CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image);
  CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image, BYTE param1,
               BYTE param2);
  // The colour's four bytes are copied when colour is not null.
  CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image, BYTE param1,
               const BYTE *colour);
  ~CDrawCommand() { Clear(); }
  CDrawCommand(const CDrawCommand &) = delete;
  CDrawCommand &operator=(const CDrawCommand &) = delete;

  // Forgets the frame.
  void Clear() { image_ = nullptr; }

  RECT *GetRectA() { return &rectA_; }
  RECT *GetDstRect() { return &dst_; }
  RECT *GetSrcRect() { return &src_; }
  POINT *GetPoint() { return &point_; }
  BYTE GetType() const { return type_; }
  CPkxImage *GetImage() const { return image_; }

  void SetPoint(LONG x, LONG y) { point_ = POINT{x, y}; }
  void SetType(BYTE type) { type_ = type; }
  void SetParam1(BYTE value) { param1_ = value; }  // opacity percent of the translucent types
  void SetParam2(BYTE value) { param2_ = value; }  // percent of the keyed types
  void SetParam3(BYTE value) { param3_ = value; }  // percent of the shadow
  // Copies the four colour bytes; nothing for null.
  void SetColor(const BYTE *colour);

  // Draws the frame onto the surface as the type says; nothing without a
  // frame or for a type outside the list above. The context is not used.
  void Execute(void *context, IDirectDrawSurface4 *surface);

 private:
  BYTE type_;
  BYTE param1_ = 0;
  BYTE param2_ = 0;
  BYTE param3_ = 0;
  BYTE colour_[4] = {0, 0, 0, 0};  // blue, green, red, unused
  POINT point_ = {0, 0};           // kept for the caller; Execute ignores it
  RECT rectA_;                     // likewise
  RECT dst_;
  RECT src_;
  CPkxImage *image_;
};

class CDrawList : public CPtrList {
 public:
  explicit CDrawList(void *context) : context_(context) {}
  ~CDrawList() override;

  // The new count, or -1 (the command then still belongs to the caller).
  int AddCommand(CDrawCommand *command) { return Add(command); }
  int InsertCommand(int index, CDrawCommand *command) { return InsertAt(index, command); }
  CDrawCommand *GetCommand(int index) { return static_cast<CDrawCommand *>(GetAt(index)); }
  int RemoveAt(int index) override { return RemoveAndDelete<CDrawCommand>(index); }
  void RemoveAll() override { RemoveEach(); }
  // Takes the command out of the list without deleting it; null out of
  // range. The caller owns it then.
  CDrawCommand *Detach(int index);

  // Executes the commands in list order onto the surface.
  void DrawAll(IDirectDrawSurface4 *surface);

 private:
  void *context_;
};
