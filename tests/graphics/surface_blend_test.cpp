// The surface blends on DirectDraw surfaces: each operation's limits, key
// tests and geometry against the model, its locks, and the calls that draw
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "blit_support.h"
#include "display.h"
#include "headless_display.h"
#include "surface_blend.h"

namespace {

// A 640 x 480 desktop in one of the two layouts. The padded pitch is asked for so that rows can
// have bytes after their last pixel; Stage marks those bytes, and a write that runs past a row
// then changes the compared data.
platform::DesktopConfig Desktop(bool is565) {
  platform::DesktopConfig c;
  c.width = 640;
  c.height = 480;
  c.rgb555 = !is565;
  c.pitch = platform::PitchPolicy::Padded;
  return c;
}

// Keeps the pitch and the raw bytes, padding included, so comparing the bytes of two snapshots
// covers more than the pixels of the work region.
oracle::Surface Read(IDirectDrawSurface4 *s) {
  const testtools::SurfaceBytes b = testtools::ReadSurface(s);
  oracle::Surface o;
  o.width = b.width;
  o.height = b.height;
  o.pitch = b.pitch;
  o.bytes = b.bytes;
  return o;
}

// Puts a snapshot back with one copy and never looks at the pitch the lock returns, so o must have
// the size and pitch of the surface, as a result of Read on it has. The ASSERT leaves only this
// function: after a failed lock the caller goes on with the old pixels.
void Write(IDirectDrawSurface4 *s, const oracle::Surface &o) {
  DDSURFACEDESC2 desc = testtools::SurfaceDesc();
  ASSERT_TRUE(SUCCEEDED(s->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)));
  std::memcpy(desc.lpSurface, o.bytes.data(), o.bytes.size());
  s->Unlock(nullptr);
}

// Both ends of the key range get the same value, so exactly one colour is the key.
void SetKey(IDirectDrawSurface4 *s, WORD key) {
  DDCOLORKEY k{key, key};
  s->SetColorKey(DDCKEY_SRCBLT, &k);
}

// A display in one layout with destination, source and aux (mask, light)
// surfaces of random pixels, a fifth of them equal to each surface's key.
// Shared: the three are one surface, so that the operations work in place.
class Stage {
 public:
  // The seed depends on the layout alone, so every Stage of one layout draws the same numbers and
  // a failure can be repeated.
  Stage(bool is565, bool keyed = true, bool shared = false)
      : is565(is565), screen(Desktop(is565)), display(screen.window, 640, 480, 16, 0) {
    std::mt19937 rng(is565 ? 1 : 2);
    for (int i = 0; i < 3; ++i) {
      // Each shared slot takes its own reference, because the destructor releases all three slots.
      // The key is copied too, so that rules which look up keys[1] or keys[2] find the key of the
      // one surface.
      if (shared && i > 0) {
        surfaces[i] = surfaces[0];
        surfaces[i]->AddRef();
        keys[i] = keys[0];
        continue;
      }
      surfaces[i] = testtools::MakeSurface(display.directDraw, 24, 10, is565 ? 16 : 15);
      // The key is drawn before the pixels, since the fill below plants it in about one pixel of
      // five; purely random 16-bit pixels would hardly ever hit it.
      keys[i] = WORD(rng());
      oracle::Surface o = Read(surfaces[i]);
      for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) o.Set(x, y, rng() % 5 == 0 ? keys[i] : WORD(rng()));
      // Everything after the 48 bytes of pixels in a row gets a fixed pattern, so that a stray
      // write into the padding shows up in the byte comparison.
      for (size_t b = 0; b < o.bytes.size(); ++b)
        if (b % o.pitch >= size_t(2 * o.width)) o.bytes[b] = 0x5A;
      Write(surfaces[i], o);
      // With keyed false the planted values stay in the pixels and in keys, but the surface itself
      // is given no colour key.
      if (keyed) SetKey(surfaces[i], keys[i]);
    }
    display.GetPixelFormat(display.primarySurface);
  }
  // The body runs before the members are destroyed, so the surfaces are released while the display
  // still exists.
  ~Stage() {
    for (IDirectDrawSurface4 *s : surfaces) s->Release();
    BackBufferCount = savedBackBuffers;
  }
  IDirectDrawSurface4 *dst() { return surfaces[0]; }
  IDirectDrawSurface4 *src() { return surfaces[1]; }
  IDirectDrawSurface4 *aux() { return surfaces[2]; }

  bool is565;
  // Must stay declared before screen and display: members are initialised in declaration order, so
  // this holds the global's value from before the display is constructed, and the destructor puts
  // that value back.
  BYTE savedBackBuffers = BackBufferCount;
  testtools::HeadlessScreen screen;
  DDisplay display;
  IDirectDrawSurface4 *surfaces[3] = {};
  WORD keys[3] = {};
};

// The work region: 13 x 4 at (3, 2) of the destination (and of the aux
// surface), read from (1, 5) of the source.
const RECT kDst{3, 2, 15, 5}, kSrc{1, 5, 13, 8};
// The right and bottom edges of these rectangles belong to them: 15 - 3 + 1 = 13 columns and 5 - 2
// + 1 = 4 rows. The source gives the same, 13 - 1 + 1 and 8 - 5 + 1.
const int kRows = 4, kCols = 13;

// Model of one operation: given the source pixel at the same offset (s), the
// destination (d) and the aux pixel (a) at region coordinates (x, y), the
// pixel written, or false to leave it.
typedef std::function<bool(WORD s, WORD d, WORD a, int x, int y, WORD *o)> Rule;

// One call under test together with its model. The rule is built per stage because it needs the
// stage's layout and keys; it holds the stage by reference and must not outlive it. The src
// snapshot is there for rules that read the source at another offset than the pixel being written,
// as the light does.
struct Op {
  const char *name;
  std::function<void(Stage &)> call;
  std::function<Rule(const Stage &, const oracle::Surface &src)> rule;
};

const BYTE kColour[4] = {200, 40, 90, 0};
const BYTE kBlack[4] = {0, 0, 0, 0};
// The pitch of 31 differs from the 24 pixels of a row, so an operation that stepped through the
// map by the surface's width would read the wrong bytes.
BYTE gMap[10 * 31];  // one byte per pixel of a 24 x 10 surface, rows 31 apart

// Builds the table of calls and rules for each flag and parameter value. The inner lambdas copy
// the loop's values, since they run long after the loop has moved on.
std::vector<Op> Ops() {
  using namespace oracle;
  std::vector<Op> ops;
  for (DWORD flags : {0u, 1u, 2u, 3u}) {
    // Bit 0 of the flags turns on the source key test and bit 1 the destination key test.
    const bool sk = flags & 1, dk = flags & 2;
    ops.push_back({"half", [=](Stage &st) { SurfaceBlendHalf(&st.display, &kDst, st.dst(), &kSrc, st.src(), flags); },
                   [=](const Stage &st, const oracle::Surface &) -> Rule {
                     return [=, &st](WORD s, WORD d, WORD, int, int, WORD *o) {
                       // The source key is tested first: where both keys match, the destination
                       // pixel stays. Where only the destination matches, the source pixel is
                       // written unblended.
                       if (sk && s == st.keys[1]) return false;
                       *o = dk && d == st.keys[0] ? s : SurfHalf(s, d, st.is565);
                       return true;
                     };
                   }});
    for (int opacity : {0, 37, 100, 250}) {
      // Percent to a level of 0 to 31, with 100 and above treated as 99: 37 gives 1184 / 100 = 11,
      // and both 100 and 250 give 3168 / 100 = 31.
      const int level = std::min(opacity, 99) * 32 / 100;
      ops.push_back({"alpha", [=](Stage &st) { SurfaceBlendAlpha(&kDst, st.dst(), &kSrc, st.src(), opacity, flags); },
                     [=](const Stage &st, const oracle::Surface &) -> Rule {
                       return [=, &st](WORD s, WORD d, WORD, int, int, WORD *o) {
                         if (sk && s == st.keys[1]) return false;
                         *o = dk && d == st.keys[0] ? s : SurfAlpha(level, s, d, st.is565);
                         return true;
                       };
                     }});
    }
    for (int brightness : {-5, 0, 60, 100}) {
      // Brightness is clamped to 0..99 here, so -5 acts as 0 and 100 as 99. The 22 in the rule
      // below is the level of the fixed opacity 70: 70 * 32 / 100 = 22.
      const int b = brightness < 0 ? 0 : std::min(brightness, 99);
      ops.push_back({"blend brightened",
                     [=](Stage &st) {
                       SurfaceBlendBrightened(&st.display, &kDst, st.dst(), &kSrc, st.src(), brightness, 70, flags);
                     },
                     [=](const Stage &st, const oracle::Surface &) -> Rule {
                       return [=, &st](WORD s, WORD d, WORD, int, int, WORD *o) {
                         if (sk && s == st.keys[1]) return false;
                         *o = dk && d == st.keys[0] ? s : SurfBrightened(22, b, s, d, st.is565);
                         return true;
                       };
                     }});
    }
    ops.push_back(
        {"blend tinted",
         [=](Stage &st) { SurfaceBlendTinted(&st.display, &kDst, st.dst(), &kSrc, st.src(), kColour, 100, flags); },
         [=](const Stage &st, const oracle::Surface &) -> Rule {
           // Level 31 is what the opacity of 100 in the call comes to after the cap at 99.
           return [=, &st](WORD s, WORD d, WORD, int, int, WORD *o) {
             if (sk && s == st.keys[1]) return false;
             *o = dk && d == st.keys[0] ? s : SurfTinted(31, kColour, s, d, st.is565);
             return true;
           };
         }});
  }
  for (DWORD flags : {0u, 1u, 2u}) {  // bit 1 means nothing to these
    const bool sk = flags & 1;
    // The lambdas keep only the pointer, which stays valid because both colours are arrays at
    // namespace scope. Black covers the colour whose channels are all zero.
    for (const BYTE *colour : {kColour, kBlack}) {
      ops.push_back({"by mask",
                     [=](Stage &st) {
                       SurfaceBlendByMask(&st.display, &kDst, st.dst(), &kSrc, st.src(), st.aux(), colour, flags);
                     },
                     [=](const Stage &st, const oracle::Surface &) -> Rule {
                       return [=, &st](WORD s, WORD d, WORD m, int, int, WORD *o) {
                         if (sk && s == st.keys[1]) return false;
                         *o = SurfByMask(s, d, m, colour, st.is565);
                         return true;
                       };
                     }});
      ops.push_back({"tint",
                     [=](Stage &st) { SurfaceTint(&st.display, &kDst, st.dst(), &kSrc, st.src(), colour, flags); },
                     [=](const Stage &st, const oracle::Surface &) -> Rule {
                       return [=, &st](WORD s, WORD, WORD, int, int, WORD *o) {
                         if (sk && s == st.keys[1]) return false;
                         *o = SurfTint(s, colour, st.is565);
                         return true;
                       };
                     }});
    }
    for (int brightness : {-20, 0, 45, 100, 180}) {
      // Unlike the brightness of the brightened blend, 100 is a value of its own here: 180 acts as
      // 100, not as 99.
      const int b = std::max(0, std::min(brightness, 100));
      ops.push_back(
          {"brighten",
           [=](Stage &st) { SurfaceBrighten(&st.display, &kDst, st.dst(), &kSrc, st.src(), brightness, flags); },
           [=](const Stage &st, const oracle::Surface &) -> Rule {
             return [=, &st](WORD s, WORD, WORD, int, int, WORD *o) {
               if (sk && s == st.keys[1]) return false;
               *o = SurfBrighten(s, b, st.is565);
               return true;
             };
           }});
    }
    ops.push_back({"add", [=](Stage &st) { SurfaceAdd(&st.display, &kDst, st.dst(), &kSrc, st.src(), flags); },
                   [=](const Stage &st, const oracle::Surface &) -> Rule {
                     return [=, &st](WORD s, WORD d, WORD, int, int, WORD *o) {
                       if (sk && s == st.keys[1]) return false;
                       *o = SurfAdd(s, d, st.is565);
                       return true;
                     };
                   }});
  }
  // The light: the sub-rectangle in destination coordinates, partly outside
  // the region; the source read from its own top-left corner.
  const RECT sub{6, 1, 11, 3};
  for (DWORD flags : {0u, 1u, 4u, 5u}) {
    // Bit 2 tests the key of the light surface. The destination key takes no part in this
    // operation.
    const bool sk = flags & 1, lk = flags & 4;
    ops.push_back({"add light",
                   [=](Stage &st) {
                     SurfaceAddLight(&st.display, &sub, &kDst, st.dst(), &kSrc, st.src(), st.aux(), kColour, flags);
                   },
                   [=](const Stage &st, const oracle::Surface &src) -> Rule {
                     return [=, &st](WORD, WORD d, WORD l, int x, int y, WORD *o) {
                       // A keyed light pixel leaves the destination alone, inside the
                       // sub-rectangle as well as outside.
                       if (lk && l == st.keys[2]) return false;
                       // The sub-rectangle is given in destination coordinates, so the region's x
                       // and y are moved there before the test.
                       const int dx = kDst.left + x, dy = kDst.top + y;
                       if (dx < sub.left || dx > sub.right || dy < sub.top || dy > sub.bottom) {
                         *o = SurfAdd(l, d, st.is565);
                         return true;
                       }
                       // The source's corner belongs to the part of the sub-rectangle inside the
                       // region. Its top, 1, lies above the region's first row, 2, so row 2 reads
                       // the first source row: destination (6, 2) reads source (1, 5), and (11, 3)
                       // reads (6, 6). A source pixel equal to its key counts as absent, and the
                       // light is added as outside.
                       const WORD s = src.Get(kSrc.left + dx - 6, kSrc.top + dy - 2);
                       *o = sk && s == st.keys[1] ? SurfAdd(l, d, st.is565) : SurfLightMix(l, s, d, kColour, st.is565);
                       return true;
                     };
                   }});
  }
  for (int brightness : {0, 50, 100}) {
    // The levels tested are 0, 16 and 31.
    const int level = std::min(brightness, 99) * 32 / 100;
    ops.push_back({"fade", [=](Stage &st) { SurfaceFade(&kDst, st.dst(), &kSrc, st.src(), brightness); },
                   [=](const Stage &st, const oracle::Surface &) -> Rule {
                     return [=, &st](WORD s, WORD, WORD, int, int, WORD *o) {
                       *o = SurfFade(level, s, st.is565);
                       return true;
                     };
                   }});
    ops.push_back({"fade pairs", [=](Stage &st) { SurfaceFadePairs(&kDst, st.dst(), &kSrc, st.src(), brightness); },
                   [=](const Stage &st, const oracle::Surface &) -> Rule {
                     return [=, &st](WORD s, WORD, WORD, int x, int, WORD *o) {
                       // The column at x = 12 has no partner and keeps its destination pixel.
                       if (x == kCols - 1) return false;  // 13 columns: six pairs
                       *o = SurfFade(level, s, st.is565);
                       return true;
                     };
                   }});
  }
  // The map pointer passed in belongs to the region's first pixel, not to the surface's corner: 2
  // rows of 31 bytes and 3 bytes in. Region pixel (4, 1) therefore uses byte 3 * 31 + 7 = 100.
  ops.push_back({"darken by map",
                 [](Stage &st) { SurfaceDarkenByMap(&kDst, st.dst(), nullptr, gMap + 2 * 31 + 3, 31); },
                 [](const Stage &st, const oracle::Surface &) -> Rule {
                   return [&st](WORD, WORD d, WORD, int x, int y, WORD *o) {
                     *o = SurfDarken(gMap[(2 + y) * 31 + 3 + x], d, st.is565);
                     return true;
                   };
                 }});
  ops.push_back({"lighten by map",
                 [](Stage &st) { SurfaceLightenByMap(&kDst, st.dst(), nullptr, gMap + 2 * 31 + 3, 31); },
                 [](const Stage &st, const oracle::Surface &) -> Rule {
                   return [&st](WORD, WORD d, WORD, int x, int y, WORD *o) {
                     *o = SurfLighten(gMap[(2 + y) * 31 + 3 + x], d, st.is565);
                     return true;
                   };
                 }});
  return ops;
}

// Also with source, mask and light the destination surface itself (an
// in-place fade): the source rows read lie below the destination's or are
// read before they are written, so the model reads the pixels as they were.
TEST(SurfaceBlend, EveryOperationMatchesTheModel) {
  std::mt19937 rng(4);
  // A third of the bytes come from 0, 16, 32 and 48, so that the values at which the map's effect
  // changes turn up often among the random ones.
  for (BYTE &b : gMap) b = BYTE(rng() % 3 == 0 ? (rng() % 4) * 16 : rng());
  // Variants 0 and 1 use three separate surfaces in 565 and 555; 2 and 3 repeat both layouts with
  // one shared surface.
  for (int variant = 0; variant < 4; ++variant) {
    const bool is565 = variant % 2 == 0, shared = variant >= 2;
    Stage st(is565, true, shared);
    // Taken once, before any operation runs. In the shared variants the three snapshots are equal,
    // and the model keeps reading them although the real surface changes under the operation.
    const oracle::Surface dst0 = Read(st.dst()), src0 = Read(st.src()), aux0 = Read(st.aux());
    for (const Op &op : Ops()) {
      // Starts as a full copy, so pixels a rule declines, pixels outside the region and the
      // padding are all expected to stay unchanged.
      oracle::Surface expected = dst0;
      const Rule rule = op.rule(st, src0);
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x) {
          // Set only when the rule returns true; otherwise it is not read.
          WORD o;
          if (rule(src0.Get(kSrc.left + x, kSrc.top + y), dst0.Get(kDst.left + x, kDst.top + y),
                   aux0.Get(kDst.left + x, kDst.top + y), x, y, &o))
            expected.Set(kDst.left + x, kDst.top + y, o);
        }
      for (int mmx : {0, 1}) {
        SCOPED_TRACE(std::string(op.name) + (is565 ? " 565" : " 555") + (mmx ? " mmx" : " plain") +
                     (shared ? " in place" : ""));
        blittest::ScopedMmx scoped(mmx);
        // Each pass needs the original pixels back, as the pass before has drawn over them. In
        // place, this restores the source and aux pixels too.
        Write(st.dst(), dst0);
        op.call(st);
        ASSERT_EQ(Read(st.dst()).bytes, expected.bytes);
        // In place the source and the aux surface are the destination, so they are meant to have
        // changed.
        if (shared) continue;
        ASSERT_EQ(Read(st.src()).bytes, src0.bytes);
        ASSERT_EQ(Read(st.aux()).bytes, aux0.bytes);
      }
    }
  }
}

// A surface without a colour key has no key: black source pixels are not
// taken for the key, whatever the flags say.
TEST(SurfaceBlend, ASurfaceWithoutAKeyNeverMatches) {
  // No surface of this stage has a colour key, neither source nor destination, so both bits of
  // flags 3 ask for a test that has no key to match.
  Stage st(true, false);
  oracle::Surface src = Read(st.src());
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) src.Set(x, y, 0);
  Write(st.src(), src);
  const oracle::Surface dst0 = Read(st.dst());
  for (DWORD flags : {1u, 3u}) {
    Write(st.dst(), dst0);
    // Adding black changes nothing, so the blend after it still starts from the original pixels.
    SurfaceAdd(&st.display, &kDst, st.dst(), &kSrc, st.src(), flags);
    SurfaceBlendAlpha(&kDst, st.dst(), &kSrc, st.src(), 50, flags);
    const oracle::Surface after = Read(st.dst());
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x) {
        // Opacity 50 is level 50 * 32 / 100 = 16. Black blended at that level darkens the
        // destination; had black been taken for a key, the pixel would have kept its value d.
        const WORD d = dst0.Get(kDst.left + x, kDst.top + y);
        EXPECT_EQ(after.Get(kDst.left + x, kDst.top + y), oracle::SurfAlpha(16, 0, d, true)) << x << "," << y;
      }
  }
  // The counterpart: with a real key of 0 the same source must be skipped entirely, which shows
  // that the flag does work once a key is set.
  SetKey(st.src(), 0);
  Write(st.dst(), dst0);
  SurfaceBlendAlpha(&kDst, st.dst(), &kSrc, st.src(), 50, 1);
  EXPECT_EQ(Read(st.dst()).bytes, dst0.bytes) << "with a key of 0, black is skipped";
}

// Reduces the call log to its locks and unlocks, in order, as text of object, method and detail
// that can be compared with a list.
std::vector<std::string> Locks() {
  std::vector<std::string> out;
  for (const platform::DDLogEntry &e : platform::CallLog())
    if (e.method == "Lock" || e.method == "Unlock") out.push_back(e.object + " " + e.method + " " + e.detail);
  return out;
}

TEST(SurfaceBlend, LocksTheDestinationFirstAndUnlocksItLast) {
  Stage st(true);
  const std::string d = platform::ObjectName(st.dst()), s = platform::ObjectName(st.src()),
                    m = platform::ObjectName(st.aux());
  // Logging starts after the stage is built and the names are fetched, because Read and Write lock
  // surfaces themselves.
  platform::StartCallLog();
  SurfaceBlendByMask(&st.display, &kDst, st.dst(), &kSrc, st.src(), st.aux(), kColour, 0);
  platform::StopCallLog();
  // The log shows rectangles with exclusive right and bottom edges, so the region (3, 2, 15, 5)
  // appears as (3,2,16,6). The mask is locked over the destination's rectangle, and the unlocks
  // come in reverse order.
  const std::vector<std::string> expected = {d + " Lock (3,2,16,6)", s + " Lock (1,5,14,9)", m + " Lock (3,2,16,6)",
                                             m + " Unlock null",     s + " Unlock null",     d + " Unlock null"};
  EXPECT_EQ(Locks(), expected);

  // A lock that fails leaves the surfaces already locked unlocked again and
  // the destination as it was.
  const oracle::Surface before = Read(st.dst());
  // The last argument lets one lock through, so the destination's succeeds and the source's fails.
  // The failed attempt is still logged, but no unlock follows for it.
  platform::FailNextCall(platform::DDCall::Lock, DDERR_GENERIC, 1);
  platform::StartCallLog();
  SurfaceBlendHalf(&st.display, &kDst, st.dst(), &kSrc, st.src(), 0);
  platform::StopCallLog();
  const std::vector<std::string> failed = {d + " Lock (3,2,16,6)", s + " Lock (1,5,14,9)", d + " Unlock null"};
  EXPECT_EQ(Locks(), failed);
  EXPECT_EQ(Read(st.dst()).bytes, before.bytes);
}

// One surface given as destination, source and mask is locked once, over
// both rectangles.
TEST(SurfaceBlend, LocksOneSurfaceOnce) {
  Stage one(true, true, true);
  const std::string o = platform::ObjectName(one.dst());
  platform::StartCallLog();
  SurfaceBlendByMask(&one.display, &kDst, one.dst(), &kSrc, one.src(), one.aux(), kColour, 0);
  platform::StopCallLog();
  // The union of (3,2,16,6) and (1,5,14,9): the smaller left and top, the larger right and bottom.
  const std::vector<std::string> once = {o + " Lock (1,2,16,9)", o + " Unlock null"};
  EXPECT_EQ(Locks(), once);
}

// Calls that draw nothing and lock nothing.
TEST(SurfaceBlend, NothingDrawnNothingLocked) {
  Stage st(true);
  const oracle::Surface before = Read(st.dst());
  // With inclusive edges, 4 - 5 + 1 makes the first rectangle zero columns wide. The second has 12
  // columns, one fewer than the destination needs.
  const RECT empty{5, 5, 4, 9}, small{1, 5, 12, 8};
  struct Case {
    const char *what;
    std::function<void()> call;
  };
  // Kept so that the last case can clear the global pointer and put it back for whatever runs
  // later.
  PixelFormat *const saved = PixelFormatPtr;
  const Case cases[] = {
      {"empty rectangle", [&] { SurfaceBlendHalf(&st.display, &empty, st.dst(), &kSrc, st.src(), 0); }},
      {"empty rectangle, map", [&] { SurfaceDarkenByMap(&empty, st.dst(), nullptr, gMap, 31); }},
      {"negative opacity", [&] { SurfaceBlendAlpha(&kDst, st.dst(), &kSrc, st.src(), -1, 0); }},
      {"negative opacity, brightened",
       [&] { SurfaceBlendBrightened(&st.display, &kDst, st.dst(), &kSrc, st.src(), 50, -1, 0); }},
      {"negative opacity, tinted",
       [&] { SurfaceBlendTinted(&st.display, &kDst, st.dst(), &kSrc, st.src(), kColour, -1, 0); }},
      {"negative fade", [&] { SurfaceFade(&kDst, st.dst(), &kSrc, st.src(), -1); }},
      {"negative fade, pairs", [&] { SurfaceFadePairs(&kDst, st.dst(), &kSrc, st.src(), -1); }},
      {"no display", [&] { SurfaceTint(nullptr, &kDst, st.dst(), &kSrc, st.src(), kColour, 0); }},
      {"source smaller than the destination", [&] { SurfaceAdd(&st.display, &kDst, st.dst(), &small, st.src(), 0); }},
      {"no map", [&] { SurfaceLightenByMap(&kDst, st.dst(), nullptr, nullptr, 31); }},
      {"no process pixel format",
       [&] {
         // These two calls take no display, so the process-wide format is the one they depend on.
         PixelFormatPtr = nullptr;
         SurfaceFade(&kDst, st.dst(), &kSrc, st.src(), 50);
         SurfaceDarkenByMap(&kDst, st.dst(), nullptr, gMap, 31);
         PixelFormatPtr = saved;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    platform::StartCallLog();
    c.call();
    platform::StopCallLog();
    // Checked before the Read on the next line, which locks the surface itself.
    EXPECT_TRUE(Locks().empty());
    EXPECT_EQ(Read(st.dst()).bytes, before.bytes);
  }
}

}  // namespace
