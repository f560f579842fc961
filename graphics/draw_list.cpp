/*
 * Queues draws and replays them later. Each command keeps its own copies of the rectangles and
 * parameters it was built with, so the caller's may change or vanish before the draw. DrawAll
 * walks the list and hands one surface to each command's Execute, which turns the type byte into
 * at most one CPkxImage call. Drawing leaves both commands and list unchanged.
 */
#include "draw_list.h"

#include <cstring>

#include "pkx_image.h"

namespace {

RECT Copy(const RECT *rect) { return rect ? *rect : RECT{0, 0, 0, 0}; }

}  // namespace

CDrawCommand::CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image)
    : type_(type), rectA_(Copy(rectA)), dst_(Copy(dst)), src_(Copy(src)), image_(image) {}

// A bare literal 0 as last argument converts equally well to param2 and to the colour pointer of
// the next form, so the compiler rejects it; pass a BYTE.
CDrawCommand::CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image,
                           BYTE param1, BYTE param2)
    : CDrawCommand(type, rectA, dst, src, image) {
  param1_ = param1;
  param2_ = param2;
}

CDrawCommand::CDrawCommand(BYTE type, const RECT *rectA, const RECT *dst, const RECT *src, CPkxImage *image,
                           BYTE param1, const BYTE *colour)
    : CDrawCommand(type, rectA, dst, src, image) {
  param1_ = param1;
  SetColor(colour);
}

void CDrawCommand::SetColor(const BYTE *colour) {
  // Null keeps the bytes already stored, which are zeros in a newly built command.
  if (colour) std::memcpy(colour_, colour, sizeof colour_);
}

void CDrawCommand::Execute(void *, IDirectDrawSurface4 *surface) {
  if (!image_) return;
  const RECT *dst = &dst_, *src = &src_;
  switch (type_) {
    case 0: image_->Draw(surface, dst_.left, dst_.top); break;
    case 1: image_->DrawCopyRect(dst, surface, src); break;
    case 3:
      // Only exactly 50 takes the half routine; other percentages, 0 and 100 included, go to the
      // general one.
      if (param1_ == 50)
        image_->DrawHalfRect(dst, surface, src);
      else
        image_->DrawAlphaRect(dst, surface, src, param1_);
      break;
    case 5: image_->DrawTintRect(dst, surface, src, colour_); break;
    case 7:
      if (param1_ == 50)
        image_->DrawHalfBrightRect(dst, surface, src, colour_);
      else
        image_->DrawAlphaBrightRect(dst, surface, src, param1_, colour_);
      break;
    // 11 is 1 + 2 + 8, without the colour bit 4, so no colour is passed; 15 adds that bit.
    case 11: image_->DrawGreyAlphaRect(dst, surface, src, param2_); break;
    case 15: image_->DrawGreyBrightRect(dst, surface, src, colour_, param2_); break;
    case 23: image_->DrawRedBrightRect(dst, surface, src, colour_, param2_); break;
    case 39: image_->DrawGreenBrightRect(dst, surface, src, colour_, param2_); break;
    case 71: image_->DrawBlueBrightRect(dst, surface, src, colour_, param2_); break;
    case 129: image_->DrawShadowRect(dst, surface, src, param3_); break;
    default: break;
  }
}

CDrawList::~CDrawList() {
  context_ = nullptr;
  // Must run here: once the base destructor runs, virtual calls no longer reach this class's
  // overrides, which know the entries are CDrawCommand.
  RemoveAll();
}

CDrawCommand *CDrawList::Detach(int index) {
  CDrawCommand *command = GetCommand(index);
  if (!command) return nullptr;
  // The command was fetched first because its node is deleted here.
  CPtrNode *node = DetachAt(index);
  if (!node) return nullptr;
  delete node;
  return command;
}

void CDrawList::DrawAll(IDirectDrawSurface4 *surface) {
  for (int i = 0; i < GetCount(); ++i)
    if (CDrawCommand *command = GetCommand(i)) command->Execute(context_, surface);
}
