// Sprite sets and the sprite library: loading every frame, shadow sheets,
// look-up by the path as given, and ownership counted in live instances.
#include "sprite_set.h"

#include <gtest/gtest.h>
#include <platform/directdraw.h>
#include <unistd.h>

#include <functional>

#include "bmp_writer.h"
#include "pkx_writer.h"
#include "run_program.h"
#include "sprite_support.h"

using namespace spritetest;
using testtools::TempDir;
using testtools::WriteFileBytes;

namespace {

// Diagonal stripes: (0, 0), (2, 1) and (1, 2) are marked. Frames are at least 3 pixels wide, so
// every row has both marked and unmarked pixels.
bool Stripes(int x, int y) { return (x + y) % 3 == 0; }

// Frames of different sizes and hot spots, so that drawing one in place of
// another shows; base sets them apart between sheets.
std::vector<FrameSpec> Frames(int count, int base) {
  std::vector<FrameSpec> frames;
  for (int i = 0; i < count; ++i) {
    FrameSpec f;
    // Widths run from 3 to 13 and heights from 2 to 6. With base 5, frame 1 is 3 + 6 = 9 wide and
    // 2 + 7 % 5 = 4 high. The hot spot depends on the frame number alone, so it is the same in
    // sheets with different bases.
    f.width = 3 + (base + i) % 11;
    f.height = 2 + (base + 2 * i) % 5;
    f.hotX = i % 3;
    f.hotY = i % 2;
    f.seed = (base + i) % 16;
    f.mask = Stripes;
    frames.push_back(f);
  }
  return frames;
}

// A snapshot of the live instances: the initialisers read the counters when an object is created.
// A Counts kept from earlier compared with a new Counts() therefore tells whether a set or frame
// was left over or lost.
struct Counts {
  long sets = CSpriteSet::LiveCount();
  long images = CPkxImage::LiveCount();
  bool operator==(const Counts &o) const { return sets == o.sets && images == o.images; }
};

class SpriteSets : public ::testing::Test {
 protected:
  // Writes a sheet into the test's own directory and returns its path. The check is an EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  std::string Sheet(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
  }
  // Sets and libraries are locals of the test bodies, so they are destroyed before the display
  // they were given goes away with the fixture.
  Screen screen;
  TempDir dir;
};

}  // namespace

TEST_F(SpriteSets, LoadAppendsEveryFrameInOrder) {
  // One sheet is run-length and the other raw, so the flag of each loaded frame also tells which
  // file it came from.
  const std::vector<FrameSpec> first = Frames(3, 0), second = Frames(2, 5);
  const std::string a = Sheet("a.pkx", SheetFile16(first, true)), b = Sheet("b.pkx", SheetFile16(second, false));
  CSpriteSet set(screen.display(), 0);
  EXPECT_EQ(set.GetName(), nullptr);
  EXPECT_EQ(set.GetShadowStart(), -1);
  ASSERT_EQ(set.Load(a.c_str()), 1);
  // A second Load adds to the set instead of replacing its contents, and the name stays that of
  // the first file.
  ASSERT_EQ(set.Load(b.c_str()), 1);
  EXPECT_STREQ(set.GetName(), a.c_str()) << "named after the first file";
  ASSERT_EQ(set.GetCount(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Frames 0 to 2 come from the first sheet and 3 and 4 from the second, so frame 4 is
    // second[1].
    const FrameSpec &want = i < 3 ? first[size_t(i)] : second[size_t(i - 3)];
    CPkxImage *frame = set.GetFrame(i);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetFrameRecord()->width, want.width);
    EXPECT_EQ(frame->GetFrameRecord()->height, want.height);
    EXPECT_EQ(frame->GetFrameRecord()->hotX, want.hotX);
    EXPECT_EQ(frame->GetRunLengthFlag() != 0, i < 3);
    EXPECT_EQ(frame->GetDisplay(), screen.display());
  }
  // Five frames make 4 the last valid index; one past it and -1 both give null.
  EXPECT_EQ(set.GetFrame(5), nullptr);
  EXPECT_EQ(set.GetFrame(-1), nullptr);
}

TEST_F(SpriteSets, FilesThatDoNotLoad) {
  testtools::PkxFileSpec none;
  none.bitsPerPixel = 16;
  testtools::PkxImageSpec pixel;
  pixel.width = pixel.height = 1;
  pixel.data = {1, 0};
  testtools::PkxFileSpec huge = none;  // a count far beyond the file's table
  huge.imageCount = 0xFFFFFFFFu;
  huge.images.push_back(pixel);
  testtools::PkxFileSpec full = none;  // a real table of more frames than a set holds
  full.imageCount = 65536;
  full.images.push_back(pixel);
  std::vector<uint8_t> fullFile = testtools::MakePkx(full);
  // The writer put a single 24-byte record at byte 20, so the pixel data begins at 44. Room for
  // the other 65535 records goes in there and moves the data back, giving a table as long as the
  // count claims.
  fullFile.insert(fullFile.begin() + 44, size_t(65535) * 24, 0);
  // Every further record becomes a copy of record 0, so all 65536 describe the same one-pixel
  // image and the table itself is complete. That leaves the number of frames as the thing to
  // refuse.
  for (size_t i = 1; i < 65536; ++i) std::memcpy(&fullFile[20 + 24 * i], &fullFile[20], 24);
  std::vector<uint8_t> brokenThird = SheetFile16(Frames(3, 0), true);
  // The three bytes come off the end of the last frame's data; the first two frames are whole.
  brokenThird.resize(brokenThird.size() - 3);

  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    // How many frames the set still holds after ReadFrames has returned 0.
    int framesLeft;
  };
  const Case cases[] = {
      {"no frames", testtools::MakePkx(none), 0},
      {"image count beyond the file", testtools::MakePkx(huge), 0},
      {"more frames than a set holds", fullFile, 0},
      {"third frame cut short", brokenThird, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Counts before;
    {
      // The set lives in an inner block so that its destructor has run before the counts are
      // compared again.
      CSpriteSet set(screen.display(), 0);
      PkxMemorySource source(c.file.data(), c.file.size());
      EXPECT_EQ(set.ReadFrames(&source), 0);
      EXPECT_EQ(set.GetCount(), c.framesLeft) << "the frames before the failure stay";
      // The live images must equal the frames in the set: the object for the frame that failed has
      // to be deleted, since no set owns it.
      EXPECT_EQ(CPkxImage::LiveCount(), before.images + c.framesLeft) << "no frame left behind";
    }
    EXPECT_TRUE(Counts() == before);
  }
  CSpriteSet set(screen.display(), 0);
  // Neither a path without a file nor a null path loads.
  EXPECT_EQ(set.Load(dir.File("missing.pkx").c_str()), 0);
  EXPECT_EQ(set.Load(nullptr), 0);
}

TEST_F(SpriteSets, LibraryFindsSetsByThePathAsGiven) {
  const std::string path = Sheet("walker.pkx", SheetFile16(Frames(4, 0), true));
  // Another spelling of the same file: the library cannot know it is one.
  const std::string other = dir.File("Walker.pkx");
  // Both names lead to the same bytes, so the second load can succeed and differ only in its key.
  // This needs a case-sensitive file system; elsewhere the link could not be made beside
  // walker.pkx and the test would stop here.
  ASSERT_EQ(symlink(path.c_str(), other.c_str()), 0);
  const Counts before;
  {
    CSpriteLibrary library;
    EXPECT_EQ(library.Find(path.c_str()), -1) << "empty library";
    CSpriteSet *set = library.GetOrLoad(screen.display(), path.c_str(), nullptr);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetCount(), 4);
    // The same pointer and an unchanged count show that the sheet was not loaded a second time.
    EXPECT_EQ(library.GetOrLoad(screen.display(), path.c_str(), nullptr), set) << "a hit";
    EXPECT_EQ(library.GetCount(), 1);
    CSpriteSet *second = library.GetOrLoad(screen.display(), other.c_str(), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, set) << "a path differing in case is another key";
    EXPECT_EQ(library.Find(path.c_str()), 0);
    EXPECT_EQ(library.Find(other.c_str()), 1);
    EXPECT_EQ(library.GetOrLoad(screen.display(), dir.File("WALKER.PKX").c_str(), nullptr), nullptr)
        << "a spelling that names no file";
    // The load that failed added no entry.
    EXPECT_EQ(library.GetCount(), 2);
    EXPECT_EQ(library.RemoveAt(-1), 0);
    // With two sets in the library, 2 is one past the end.
    EXPECT_EQ(library.RemoveAt(2), 0);
    EXPECT_EQ(CSpriteSet::LiveCount(), before.sets + 2);
    // Removing an entry deletes its set and that set's four frames, so set points to a dead object
    // from here on and must not be used.
    EXPECT_EQ(library.RemoveAt(0), 1);
    EXPECT_EQ(CSpriteSet::LiveCount(), before.sets + 1);
    EXPECT_EQ(CPkxImage::LiveCount(), before.images + 4);
    // The entries behind the removed one move down, so an index from an earlier Find does not
    // survive a removal.
    EXPECT_EQ(library.Find(other.c_str()), 0);
    ASSERT_NE(library.GetOrLoad(screen.display(), path.c_str(), nullptr), nullptr) << "loaded again";
    // Four frames of the remaining set and four of the newly loaded one.
    EXPECT_EQ(CPkxImage::LiveCount(), before.images + 8);
  }
  EXPECT_TRUE(Counts() == before) << "deleting the library deletes every set and frame";
}

TEST_F(SpriteSets, ShadowSheets) {
  const std::vector<FrameSpec> main = Frames(10, 0), shadows = Frames(10, 7);
  const std::string path = Sheet("main.pkx", SheetFile16(main, true));
  const std::string shadowPath = Sheet("shadow.pkx", SheetFile16(shadows, true));
  // Ten bytes are fewer than the 20-byte header, so this shadow sheet cannot load.
  const std::string broken = Sheet("broken.pkx", std::vector<uint8_t>(10, 0));
  CSpriteLibrary library;
  const Counts before;
  EXPECT_EQ(library.GetOrLoad(screen.display(), path.c_str(), broken.c_str()), nullptr);
  EXPECT_EQ(library.GetCount(), 0) << "a shadow sheet that fails leaves the library unchanged";
  // The main sheet is good, so this also shows that none of its frames outlive the failed call.
  EXPECT_TRUE(Counts() == before);

  CSpriteSet *set = library.GetOrLoad(screen.display(), path.c_str(), shadowPath.c_str());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetCount(), 20);
  // The shadow frames follow the ten main frames in the same set, so the shadow of frame i is
  // frame 10 + i.
  EXPECT_EQ(set->GetShadowStart(), 10);
  EXPECT_STREQ(set->GetName(), path.c_str());
  EXPECT_EQ(library.Find(path.c_str()), 0);
  // Only the main path is a key. A shadow sheet cannot be found by its own path, and a later
  // request for the main path returns this set whatever shadow path it gives.
  EXPECT_EQ(library.Find(shadowPath.c_str()), -1);
  EXPECT_EQ(library.GetOrLoad(screen.display(), path.c_str(), nullptr), set) << "the shadow path is not in the key";

  // Frame 3's shadow is frame 13 drawn in the shadow mode.
  IDirectDrawSurface4 *viaSet = screen.MakeSurface(64, 48), *direct = screen.MakeSurface(64, 48);
  const RECT clip{0, 0, 63, 47};
  set->DrawShadow(viaSet, 3, 20, 20, &clip, 70);
  set->GetFrame(13)->DrawShadow(direct, 20, 20, &clip, 70);
  const Picture shadow = Screen::Read(direct);
  EXPECT_TRUE(Screen::Read(viaSet) == shadow);
  Screen::FillPattern(direct);
  // Frame 3 is 6 x 3 and its shadow frame 13 is 13 x 5, so the two cannot leave the same shape.
  set->GetFrame(3)->DrawShadow(direct, 20, 20, &clip, 70);
  EXPECT_FALSE(Screen::Read(direct) == shadow) << "frame 3's own shape differs";

  // Without a shadow sheet, or past the set's end, nothing is drawn.
  CSpriteLibrary plain;
  // Here the shadow sheet is loaded as an ordinary one, giving a set of ten frames without
  // shadows.
  CSpriteSet *alone = plain.GetOrLoad(screen.display(), shadowPath.c_str(), nullptr);
  ASSERT_NE(alone, nullptr);
  Screen::FillPattern(viaSet);
  const Picture background = Screen::Read(viaSet);
  // Logging starts after the background has been drawn and read, so those surface calls stay out
  // of the log. An empty log means that the rejected draws did not even lock the surface.
  platform::StartCallLog();
  // A set without shadows has a shadow start of -1, and simply adding 3 would select frame 2,
  // which exists. The missing shadow sheet therefore has to be tested for.
  alone->DrawShadow(viaSet, 3, 20, 20, &clip, 70);
  // 10 + 10 = 20 is one past the last frame, and in the next call 10 - 11 = -1 falls just before
  // the first.
  set->DrawShadow(viaSet, 10, 20, 20, &clip, 70);
  set->DrawShadow(viaSet, -11, 20, 20, &clip, 70);
  set->DrawCopy(viaSet, 20, 20, 20, &clip);
  set->DrawCopy(viaSet, -1, 20, 20, &clip);
  EXPECT_TRUE(platform::LoggedMethods().empty());
  platform::StopCallLog();
  EXPECT_TRUE(Screen::Read(viaSet) == background);
}

TEST_F(SpriteSets, DrawWrappersForwardToTheFrame) {
  const std::string path = Sheet("w.pkx", SheetFile16(Frames(3, 2), true));
  CSpriteSet set(screen.display(), 0);
  ASSERT_EQ(set.Load(path.c_str()), 1);
  IDirectDrawSurface4 *viaSet = screen.MakeSurface(40, 30), *direct = screen.MakeSurface(40, 30);
  const RECT clip{2, 3, 37, 26};
  const BYTE colour[4] = {200, 30, 90, 0};
  using S = IDirectDrawSurface4 *;
  // The same drawing made twice: wrapper goes through the set with a frame number, entry calls the
  // frame directly.
  struct Pair {
    const char *name;
    std::function<void(S)> wrapper, entry;
  };
  // The set owns this frame, so the pointer holds only while the set lives and keeps its frames.
  CPkxImage *f = set.GetFrame(2);
  // Argument order differs between the modes: alpha bright takes its strength before the colour,
  // the grey, red, green and blue ones after it.
  const Pair pairs[] = {
      {"draw", [&](S s) { set.Draw(s, 2, 11, 12); }, [&](S s) { f->Draw(s, 11, 12); }},
      {"copy", [&](S s) { set.DrawCopy(s, 2, 11, 12, &clip); }, [&](S s) { f->DrawCopy(s, 11, 12, &clip); }},
      {"half", [&](S s) { set.DrawHalf(s, 2, 11, 12, &clip); }, [&](S s) { f->DrawHalf(s, 11, 12, &clip); }},
      {"alpha", [&](S s) { set.DrawAlpha(s, 2, 11, 12, &clip, 30); }, [&](S s) { f->DrawAlpha(s, 11, 12, &clip, 30); }},
      {"grey alpha", [&](S s) { set.DrawGreyAlpha(s, 2, 11, 12, &clip, 30); },
       [&](S s) { f->DrawGreyAlpha(s, 11, 12, &clip, 30); }},
      {"light mask", [&](S s) { set.DrawLightMask(s, 2, 11, 12, &clip, -20); },
       [&](S s) { f->DrawLightMask(s, 11, 12, &clip, -20); }},
      {"tint", [&](S s) { set.DrawTint(s, 2, 11, 12, &clip, colour); },
       [&](S s) { f->DrawTint(s, 11, 12, &clip, colour); }},
      {"half bright", [&](S s) { set.DrawHalfBright(s, 2, 11, 12, &clip, colour); },
       [&](S s) { f->DrawHalfBright(s, 11, 12, &clip, colour); }},
      {"alpha bright", [&](S s) { set.DrawAlphaBright(s, 2, 11, 12, &clip, 45, colour); },
       [&](S s) { f->DrawAlphaBright(s, 11, 12, &clip, 45, colour); }},
      {"grey bright", [&](S s) { set.DrawGreyBright(s, 2, 11, 12, &clip, colour, 45); },
       [&](S s) { f->DrawGreyBright(s, 11, 12, &clip, colour, 45); }},
      {"red bright", [&](S s) { set.DrawRedBright(s, 2, 11, 12, &clip, colour, 45); },
       [&](S s) { f->DrawRedBright(s, 11, 12, &clip, colour, 45); }},
      {"green bright", [&](S s) { set.DrawGreenBright(s, 2, 11, 12, &clip, colour, 45); },
       [&](S s) { f->DrawGreenBright(s, 11, 12, &clip, colour, 45); }},
      {"blue bright", [&](S s) { set.DrawBlueBright(s, 2, 11, 12, &clip, colour, 45); },
       [&](S s) { f->DrawBlueBright(s, 11, 12, &clip, colour, 45); }},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(p.name);
    // Both surfaces get the same pattern before every pair, so modes that mix with what is already
    // there start from equal pixels.
    Screen::FillPattern(viaSet);
    Screen::FillPattern(direct);
    const Picture background = Screen::Read(direct);
    p.wrapper(viaSet);
    p.entry(direct);
    const Picture want = Screen::Read(direct);
    // Without this check a pair in which neither call drew anything would pass as equal.
    EXPECT_FALSE(want == background);
    EXPECT_TRUE(Screen::Read(viaSet) == want);
  }
}

TEST_F(SpriteSets, LibraryThatCannotKeepASetDeletesIt) {
  const std::string path = Sheet("x.pkx", SheetFile16(Frames(2, 0), true));
  CSpriteLibrary library;
  // Null entries fill the list to its limit without creating sets, so the counts taken next are
  // not affected.
  for (int i = 0; i < CPtrList::kMaxEntries; ++i) ASSERT_GT(library.InsertAt(0, nullptr), 0);
  const Counts before;
  // A set that does not fit in the list has no owner, so GetOrLoad has to delete it with its
  // frames and return null.
  EXPECT_EQ(library.GetOrLoad(screen.display(), path.c_str(), nullptr), nullptr);
  EXPECT_TRUE(Counts() == before);
}

TEST(CNamedList, OwnsItsItemsNotItsName) {
  struct Item : CNamedObject {
    // Each item adds to the test's counter when it is destroyed, so the test can see when the list
    // deletes it. The counter is declared outside the list's block because the list's destructor
    // still writes to it.
    explicit Item(int *deleted) : deleted(deleted) {}
    ~Item() override { ++*deleted; }
    int *deleted;
  };
  int deleted = 0;
  const char name[] = "effects";
  {
    CNamedList list(name);
    // This compares pointers, not text: the list keeps the caller's pointer, so the name has to
    // outlive the list.
    EXPECT_EQ(list.GetName(), name);
    EXPECT_EQ(list.AddItem(new Item(&deleted)), 1);
    // Adding and inserting both return the new number of items, here 2 after an insertion at the
    // front.
    EXPECT_EQ(list.InsertItem(0, new Item(&deleted)), 2);
    EXPECT_EQ(list.AddItem(new Item(&deleted)), 3);
    EXPECT_NE(list.GetItem(2), nullptr);
    // Three items make 2 the last index, so 3 is refused and deletes nothing.
    EXPECT_EQ(list.RemoveAt(3), 0);
    EXPECT_EQ(list.RemoveAt(1), 1);
    EXPECT_EQ(deleted, 1);
  }
  // One item went with RemoveAt, the other two with the list's destructor.
  EXPECT_EQ(deleted, 3);
}
