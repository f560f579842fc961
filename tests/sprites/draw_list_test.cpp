// Draw commands and draw lists: every type value against the draw it must
// make, list order, drawing a list twice, and ownership of commands and
// frames.
#include "draw_list.h"

#include <gtest/gtest.h>
#include <platform/directdraw.h>

#include <functional>

#include "sprite_support.h"

using namespace spritetest;

namespace {

bool Corners(int x, int y) { return (x < 2 && y < 2) || (x > 8 && y > 4); }

struct Fixture {
  Fixture() : frame(screen.display(), 0), other(screen.display(), 0) {
    FrameSpec spec;
    spec.mask = Corners;
    EXPECT_EQ(LoadFromMemory(&frame, SheetFile16({spec}, true)), 1);
    spec.seed = 9;
    spec.mask = nullptr;
    EXPECT_EQ(LoadFromMemory(&other, SheetFile16({spec}, true)), 1);
    a = screen.MakeSurface(48, 32);
    b = screen.MakeSurface(48, 32);
  }
  Screen screen;
  CPkxImage frame, other;
  IDirectDrawSurface4 *a, *b;
};

// Rectangles of a command: the whole 12 x 7 frame at (20, 10), and a cut
// part of it.
const RECT kDst{20, 10, 31, 16}, kSrc{0, 0, 11, 6};
const RECT kCutDst{5, 6, 11, 9}, kCutSrc{4, 2, 10, 5};
const RECT kNoise{-1000, 77, 3, -5};
const BYTE kColour[4] = {10, 220, 140, 0};

// The draw a command of this type and these parameters must make, called
// on the frame directly; false for a type that draws nothing.
bool ExpectedDraw(CPkxImage &f, IDirectDrawSurface4 *s, int type, BYTE p1, BYTE p2, BYTE p3, const RECT *dst,
                  const RECT *src) {
  switch (type) {
    case 0: f.Draw(s, dst->left, dst->top); return true;
    case 1: f.DrawCopyRect(dst, s, src); return true;
    case 3: p1 == 50 ? f.DrawHalfRect(dst, s, src) : f.DrawAlphaRect(dst, s, src, p1); return true;
    case 5: f.DrawTintRect(dst, s, src, kColour); return true;
    case 7:
      p1 == 50 ? f.DrawHalfBrightRect(dst, s, src, kColour) : f.DrawAlphaBrightRect(dst, s, src, p1, kColour);
      return true;
    case 11: f.DrawGreyAlphaRect(dst, s, src, p2); return true;
    case 15: f.DrawGreyBrightRect(dst, s, src, kColour, p2); return true;
    case 23: f.DrawRedBrightRect(dst, s, src, kColour, p2); return true;
    case 39: f.DrawGreenBrightRect(dst, s, src, kColour, p2); return true;
    case 71: f.DrawBlueBrightRect(dst, s, src, kColour, p2); return true;
    case 129: f.DrawShadowRect(dst, s, src, p3); return true;
  }
  return false;
}

}  // namespace

TEST(CDrawCommand, EveryTypeValue) {
  Fixture fx;
  const Picture background = Screen::Read(fx.b);
  struct Params {
    BYTE p1, p2, p3;
  };
  for (const Params &p : {Params{50, 70, 80}, Params{49, 20, 40}, Params{51, 100, 100}})
    for (int type = 0; type < 256; ++type) {
      for (bool cut : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "type " << type << " param1 " << int(p.p1) << (cut ? " cut" : ""));
        const RECT *dst = cut ? &kCutDst : &kDst, *src = cut ? &kCutSrc : &kSrc;
        CDrawCommand command(BYTE(type), &kNoise, dst, src, &fx.frame, p.p1, kColour);
        command.SetParam2(p.p2);
        command.SetParam3(p.p3);
        command.SetPoint(-500, 900);
        Screen::FillPattern(fx.a);
        Screen::FillPattern(fx.b);
        command.Execute(nullptr, fx.a);
        const bool draws = ExpectedDraw(fx.frame, fx.b, type, p.p1, p.p2, p.p3, dst, src);
        const Picture want = Screen::Read(fx.b);
        EXPECT_EQ(want == background, !draws) << "the table's draws change the surface";
        EXPECT_TRUE(Screen::Read(fx.a) == want);
      }
    }
}

TEST(CDrawCommand, TypeZeroDrawsAtTheDestinationByTheHotSpot) {
  Fixture fx;
  // Only the destination's left and top count; the hot spot is (3, 5).
  const RECT dst{23, 15, -40, 1000}, src{7, 7, 2, 2};
  CDrawCommand command(0, &kNoise, &dst, &src, &fx.frame);
  command.SetPoint(99, 99);
  command.Execute(nullptr, fx.a);
  const RECT whole{20, 10, 31, 16};
  fx.frame.DrawCopyRect(&whole, fx.b, &kSrc);
  EXPECT_TRUE(Screen::Read(fx.a) == Screen::Read(fx.b));
}

TEST(CDrawCommand, ConstructorsSettersAndNoImage) {
  Fixture fx;
  CDrawCommand plain(5, &kNoise, &kDst, &kSrc, &fx.frame);
  EXPECT_EQ(plain.GetType(), 5);
  EXPECT_EQ(plain.GetRectA()->left, kNoise.left);
  EXPECT_EQ(plain.GetDstRect()->right, kDst.right);
  EXPECT_EQ(plain.GetSrcRect()->bottom, kSrc.bottom);
  EXPECT_EQ(plain.GetPoint()->x, 0);
  // A tint by a zero colour, then SetColor(null) keeps the colour it has.
  plain.SetColor(kColour);
  plain.SetColor(nullptr);
  plain.Execute(nullptr, fx.a);
  fx.frame.DrawTintRect(&kDst, fx.b, &kSrc, kColour);
  EXPECT_TRUE(Screen::Read(fx.a) == Screen::Read(fx.b));

  // The third form with a null colour leaves the colour zero.
  CDrawCommand zero(5, nullptr, &kDst, &kSrc, &fx.frame, BYTE(0), static_cast<const BYTE *>(nullptr));
  const BYTE black[4] = {0, 0, 0, 0};
  zero.Execute(nullptr, fx.a);
  fx.frame.DrawTintRect(&kDst, fx.b, &kSrc, black);
  EXPECT_TRUE(Screen::Read(fx.a) == Screen::Read(fx.b));

  CDrawCommand nothing(1, nullptr, &kDst, &kSrc, nullptr);
  CDrawCommand cleared(1, nullptr, &kDst, &kSrc, &fx.frame);
  cleared.Clear();
  EXPECT_EQ(cleared.GetImage(), nullptr);
  platform::StartCallLog();
  nothing.Execute(nullptr, fx.a);
  cleared.Execute(nullptr, fx.a);
  EXPECT_TRUE(platform::LoggedMethods().empty());
  platform::StopCallLog();
}

TEST(CDrawList, DrawsInOrderAndAgain) {
  Fixture fx;
  const Picture background = Screen::Read(fx.a);
  CDrawList empty(nullptr);
  empty.DrawAll(fx.a);
  EXPECT_TRUE(Screen::Read(fx.a) == background);

  // Two copies at one place, the later on top (the first frame has
  // transparent corners, the other none), then a 50 % draw, which drawing
  // the list again blends once more.
  const long images = CPkxImage::LiveCount();
  {
    int context = 0;
    CDrawList list(&context);
    EXPECT_EQ(list.AddCommand(new CDrawCommand(1, nullptr, &kCutDst, &kCutSrc, &fx.frame)), 1);
    EXPECT_EQ(list.InsertCommand(0, new CDrawCommand(1, nullptr, &kCutDst, &kCutSrc, &fx.other)), 2);
    EXPECT_EQ(list.AddCommand(new CDrawCommand(3, nullptr, &kDst, &kSrc, &fx.frame, 50, BYTE(0))), 3);
    EXPECT_EQ(list.AddCommand(new CDrawCommand(2, nullptr, &kDst, &kSrc, &fx.frame)), 4) << "draws nothing";
    Picture previous = background;
    for (int pass = 1; pass <= 2; ++pass) {
      SCOPED_TRACE(pass);
      list.DrawAll(fx.a);
      fx.other.DrawCopyRect(&kCutDst, fx.b, &kCutSrc);
      fx.frame.DrawCopyRect(&kCutDst, fx.b, &kCutSrc);
      fx.frame.DrawHalfRect(&kDst, fx.b, &kSrc);
      const Picture now = Screen::Read(fx.a);
      EXPECT_TRUE(now == Screen::Read(fx.b));
      EXPECT_FALSE(now == previous);
      previous = now;
    }
    EXPECT_EQ(list.GetCount(), 4) << "drawing keeps the commands";
  }
  EXPECT_EQ(CPkxImage::LiveCount(), images) << "deleting a list never deletes frames";
  EXPECT_NE(fx.frame.GetPixels(), nullptr);
}

TEST(CDrawList, RemoveAndDetach) {
  Fixture fx;
  CDrawList *list = new CDrawList(nullptr);
  CDrawCommand *first = new CDrawCommand(1, nullptr, &kDst, &kSrc, &fx.frame);
  CDrawCommand *second = new CDrawCommand(1, nullptr, &kCutDst, &kCutSrc, &fx.other);
  list->AddCommand(first);
  list->AddCommand(second);
  list->AddCommand(new CDrawCommand(129, nullptr, &kDst, &kSrc, &fx.frame));
  for (int index : {-1, 3, 70000}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list->RemoveAt(index), 0);
    EXPECT_EQ(list->Detach(index), nullptr);
    EXPECT_EQ(list->GetCommand(index), nullptr);
  }
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->Detach(0), first);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetCommand(0), second);
  EXPECT_EQ(list->IndexOf(first), -1);
  EXPECT_EQ(list->RemoveAt(1), 1);
  delete list;  // deletes the command still in it, not the detached one
  first->Execute(nullptr, fx.a);
  fx.frame.DrawCopyRect(&kDst, fx.b, &kSrc);
  EXPECT_TRUE(Screen::Read(fx.a) == Screen::Read(fx.b));
  delete first;
}
