// Surfaces that do not hold 16-bit pixels (an 8-bit palette surface here):
// every family of drawing calls leaves them as they were, and writes
// nothing past their memory (which the sanitizer build would catch: the
// frame is drawn at the surface's bottom-right corner, where two bytes per
// pixel run past the last row).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "blit.h"
#include "draw_list.h"
#include "options.h"
#include "sprite_set.h"
#include "sprite_support.h"
#include "surface_blend.h"

using namespace spritetest;

namespace {

// Each row's transparent pixels sit two columns left of those in the row above, modulo five:
// columns 0, 5 and 10 in row 0, 3 and 8 in row 1. Even the part left after clipping, columns 0..6,
// therefore has both opaque and transparent runs in every row.
bool Holes(int x, int y) { return (x + 2 * y) % 5 == 0; }

const BYTE kColour[4] = {40, 200, 120, 0};

// The frame at the corner of the 64 x 8 surface: its hot spot (3, 5) at
// (60, 7) puts it at columns 57..68, rows 2..8, cut to 57..63, 2..7.
const RECT kClip{0, 0, 63, 7};
constexpr int kX = 60, kY = 7;
// Right and bottom are inclusive, so both rectangles are 7 by 6 pixels: 57..63 against 0..6 and
// 2..7 against 0..5. Taken as 16-bit pixels, columns 57..63 would be bytes 114..127 of a row that
// has 64 one-byte pixels.
const RECT kDst{57, 2, 63, 7}, kSrc{0, 0, 6, 5};

// Raw bytes compare the same way whatever the pixel depth, so this serves for the palette surface
// and for the source.
std::vector<BYTE> Bytes(IDirectDrawSurface4 *surface) { return testtools::ReadSurface(surface).bytes; }

}  // namespace

// Each drawing call is wrapped in a named closure, run against the same target for both frame
// forms, and followed by a comparison with snapshots taken once at the start. The surfaces are not
// refilled between calls, so a stray write also fails the calls after it: the first name reported
// is the one to look at.
TEST(EightBitTargets, EveryDrawingFamilyLeavesThemAsTheyWere) {
  Screen screen;
  DDisplay *display = screen.display();
  IDirectDrawSurface4 *target = testtools::MakeSurface(display->directDraw, 64, 8, 8);
  ASSERT_NE(target, nullptr);
  // The same size as the target, so a difference in size cannot be why CopySurface refuses below.
  IDirectDrawSurface4 *source = screen.MakeSurface(64, 8);
  ASSERT_EQ(display->CreateFonts(0, 10, 1, 0, 0, "\xBC\xD0\xB7\xA2\xC5\xE9"), 1);  // the Kai face, for smoothed text
  // A fill other than zero, so that a stray write of black shows too.
  testtools::FillBytes(target, 0x5A);
  const std::vector<BYTE> before = Bytes(target), sourceBefore = Bytes(source);
  const BYTE map[8 * 8] = {};

  for (bool runLength : {true, false}) {
    FrameSpec spec;
    spec.mask = Holes;
    CPkxImage frame(display, 0);
    ASSERT_EQ(LoadFromMemory(&frame, SheetFile16({spec}, runLength)), 1);
    // Both pointers borrow the frame's own storage, and end is one past its last stored word, so
    // the frame has to outlive the calls below.
    const WORD *pixels = frame.GetPixels(), *end = pixels + frame.GetPixelCount();
    const int width = frame.GetFrameRecord()->width;
    const BYTE flag = runLength ? 1 : 0;
    CSpriteSet set(display, 0);

    struct Call {
      std::string name;
      std::function<void()> draw;
    };
    // The closures capture this iteration's locals by reference, so the list is rebuilt for each
    // frame form and must not be kept beyond the loop body.
    std::vector<Call> calls = {
        // The dispatchers and through them every worker.
        {"BlitCopy", [&] { BlitCopy(display, &kDst, target, &kSrc, pixels, width, flag, end); }},
        {"BlitHalf", [&] { BlitHalf(display, &kDst, target, &kSrc, pixels, width, flag, end); }},
        {"BlitAlpha", [&] { BlitAlpha(display, &kDst, target, &kSrc, pixels, 60, width, flag, end); }},
        {"BlitGreyAlpha", [&] { BlitGreyAlpha(display, &kDst, target, &kSrc, pixels, 60, width, flag, end); }},
        {"BlitLightMask", [&] { BlitLightMask(display, &kDst, target, &kSrc, pixels, 10, width, flag, end); }},
        {"BlitTint", [&] { BlitTint(display, &kDst, target, &kSrc, pixels, kColour, width, flag, end); }},
        {"BlitHalfBright", [&] { BlitHalfBright(display, &kDst, target, &kSrc, pixels, kColour, width, flag, end); }},
        {"BlitAlphaBright",
         [&] { BlitAlphaBright(display, &kDst, target, &kSrc, pixels, 60, kColour, width, flag, end); }},
        {"BlitGreyBright",
         [&] { BlitGreyBright(display, &kDst, target, &kSrc, pixels, kColour, 60, width, flag, end); }},
        {"BlitRedBright", [&] { BlitRedBright(display, &kDst, target, &kSrc, pixels, kColour, 60, width, flag, end); }},
        {"BlitGreenBright",
         [&] { BlitGreenBright(display, &kDst, target, &kSrc, pixels, kColour, 60, width, flag, end); }},
        {"BlitBlueBright",
         [&] { BlitBlueBright(display, &kDst, target, &kSrc, pixels, kColour, 60, width, flag, end); }},
        {"BlitHalfRleNoKey", [&] { BlitHalfRleNoKey(display, &kDst, target, &kSrc, pixels, width, end); }},
        {"BlitShadow", [&] { BlitShadow(display, &kDst, target, &kSrc, pixels, width, 60, end); }},
        // The frame's entry points.
        {"DrawCopy", [&] { frame.DrawCopy(target, kX, kY, &kClip); }},
        {"DrawHalf", [&] { frame.DrawHalf(target, kX, kY, &kClip); }},
        {"DrawAlpha", [&] { frame.DrawAlpha(target, kX, kY, &kClip, 60); }},
        {"DrawGreyAlpha", [&] { frame.DrawGreyAlpha(target, kX, kY, &kClip, 60); }},
        {"DrawLightMask", [&] { frame.DrawLightMask(target, kX, kY, &kClip, 10); }},
        {"DrawTint", [&] { frame.DrawTint(target, kX, kY, &kClip, kColour); }},
        {"DrawHalfBright", [&] { frame.DrawHalfBright(target, kX, kY, &kClip, kColour); }},
        {"DrawAlphaBright", [&] { frame.DrawAlphaBright(target, kX, kY, &kClip, 60, kColour); }},
        {"DrawGreyBright", [&] { frame.DrawGreyBright(target, kX, kY, &kClip, kColour, 60); }},
        {"DrawRedBright", [&] { frame.DrawRedBright(target, kX, kY, &kClip, kColour, 60); }},
        {"DrawGreenBright", [&] { frame.DrawGreenBright(target, kX, kY, &kClip, kColour, 60); }},
        {"DrawBlueBright", [&] { frame.DrawBlueBright(target, kX, kY, &kClip, kColour, 60); }},
        {"DrawShadow", [&] { frame.DrawShadow(target, kX, kY, &kClip, 60); }},
        {"Draw", [&] { frame.Draw(target, kX, kY); }},
        {"DrawCopyNoHotSpot", [&] { frame.DrawCopyNoHotSpot(target, 57, 2, &kClip); }},
        // A sprite set's wrappers.
        {"CSpriteSet::DrawCopy",
         [&] {
           // The closure runs twice, once for each UseMmx value, and the set outlives both runs,
           // so the frame is added the first time only.
           if (set.GetCount() == 0) {
             CPkxImage *own = new CPkxImage(display, 0);
             // A failed ASSERT returns from this closure, not from the test, which then skips the
             // two draws through the set.
             ASSERT_EQ(LoadFromMemory(own, SheetFile16({spec}, runLength)), 1);
             ASSERT_GT(set.AddFrame(own), 0);
           }
           set.DrawCopy(target, 0, kX, kY, &kClip);
           set.DrawAlpha(target, 0, kX, kY, &kClip, 60);
         }},
        // Draw commands of every type that draws.
        {"CDrawCommand",
         [&] {
           // Type 0 takes the hot spot off the destination's corner: (57, 2) becomes (54, -3), so
           // that draw crosses the top and right edges instead of the bottom one.
           for (BYTE type : {0, 1, 3, 5, 7, 11, 15, 23, 39, 71, 129}) {
             // With 50 here, types 3 and 7 would take their half blends; 60 sends them through the
             // alpha ones.
             CDrawCommand command(type, &kDst, &kDst, &kSrc, &frame, 60, kColour);
             command.SetParam2(60);
             command.SetParam3(60);
             command.Execute(nullptr, target);
           }
         }},
        // The display's own drawing.
        {"DrawSmoothString", [&] { display->DrawSmoothString(target, 40, 0, kColour, "AB"); }},
        {"CopySurface",
         [&] {
           // Both directions must be refused with 0, as either surface could be the one damaged.
           EXPECT_EQ(display->CopySurface(target, source), 0);
           EXPECT_EQ(display->CopySurface(source, target), 0);
         }},
        // The surface blends.
        {"SurfaceBlendHalf", [&] { SurfaceBlendHalf(display, &kDst, target, &kSrc, source, 0); }},
        {"SurfaceBlendAlpha", [&] { SurfaceBlendAlpha(&kDst, target, &kSrc, source, 60, 0); }},
        {"SurfaceTint", [&] { SurfaceTint(display, &kDst, target, &kSrc, source, kColour, 0); }},
        {"SurfaceAdd", [&] { SurfaceAdd(display, &kDst, target, &kSrc, source, 0); }},
        {"SurfaceFade", [&] { SurfaceFade(&kDst, target, &kSrc, source, 60); }},
        {"SurfaceBlendByMask, an 8-bit mask",
         [&] { SurfaceBlendByMask(display, &kDst, source, &kSrc, source, target, kColour, 0); }},
        {"SurfaceDarkenByMap", [&] { SurfaceDarkenByMap(&kDst, target, nullptr, map, 8); }},
    };
    for (const Call &call : calls) {
      SCOPED_TRACE(call.name + (runLength ? ", run-length" : ", raw"));
      for (int mmx : {0, 1}) {
        // A global switch, so it is set before each run and put back to 0 afterwards; otherwise
        // later tests in the process would inherit it.
        UseMmx = mmx;
        call.draw();
      }
      UseMmx = 0;
      EXPECT_EQ(Bytes(target), before);
      // The source matters as well: CopySurface and SurfaceBlendByMask are both given it as a
      // destination.
      EXPECT_EQ(Bytes(source), sourceBefore);
    }
  }
  // The test made this surface itself and drops its reference while the screen still exists; the
  // source came from the screen and is not released here.
  target->Release();
}
