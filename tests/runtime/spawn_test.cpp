// Spawners: actors from template entries, with a sprite set of their own,
// from the sprite library, or without one.
#include <gtest/gtest.h>

#include "bmp_writer.h"
#include "pkx_writer.h"
#include "run_program.h"
#include "script_support.h"
#include "spawn.h"
#include "sprite_set.h"

using namespace scripttest;

namespace {

// Does nothing when run; the tests only compare its address with what a script context reports.
int Native(CActorList *, CActor *, CScriptContext *) { return 0; }

// Sets frame 2 and then waits, so a single RunAll is enough to see that the bytecode ran.
const ScriptWord kWalk[] = {OP_SET_FRAME, 2, OP_WAIT, 100};

// A sheet of `frames` 16-bit raw frames (they load without a display).
std::vector<uint8_t> Sheet(int frames) {
  testtools::PkxFileSpec spec;
  spec.bitsPerPixel = 16;
  for (int i = 0; i < frames; ++i) {
    testtools::PkxImageSpec image;
    image.width = 2;
    image.height = 1;
    // Two 16-bit pixels, low byte first: the frame number, then 0x7FFF. The four bytes match a 2
    // by 1 image.
    image.data = {uint8_t(i), 0, 0xFF, 0x7F};
    spec.images.push_back(image);
  }
  return testtools::MakePkx(spec);
}

class Spawners : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet = dir.File("walker.pkx");
    shadow = dir.File("shadow.pkx");
    ASSERT_TRUE(testtools::WriteFileBytes(sheet, Sheet(3)));
    ASSERT_TRUE(testtools::WriteFileBytes(shadow, Sheet(2)));
    missing = dir.File("missing.pkx");
    // Fields are the sprite file, shadow file, bytecode and native script. The entries keep
    // pointers into the fixture's strings, so those must not change once the table is filled.
    table[0] = {sheet.c_str(), shadow.c_str(), kWalk, nullptr};
    table[1] = {sheet.c_str(), nullptr, kWalk, Native};
    table[2] = {missing.c_str(), nullptr, kWalk, nullptr};
    table[3] = {sheet.c_str(), nullptr, nullptr, Native};
    // Taken as a baseline, so the tests check differences and not absolute counts.
    sets = CSpriteSet::LiveCount();
  }
  // Runs after the test body, when its local lists and libraries have been destroyed and should
  // have let their sets go.
  void TearDown() override { EXPECT_EQ(CSpriteSet::LiveCount(), sets) << "sprite sets left alive"; }

  testtools::TempDir dir;
  std::string sheet, shadow, missing;
  ActorTemplate table[4] = {};
  long sets = 0;
};

}  // namespace

TEST_F(Spawners, SpawnActorGivesTheActorASetOfItsOwn) {
  CActorList list;
  CActor parent;
  parent.SetPosition(7, 8);
  parent.SetKind(4);
  CActor *a = SpawnActor(nullptr, &list, table, 0, &parent);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->GetSpriteSet(), nullptr);
  // Only the three walker frames: this spawner leaves out the shadow sheet the entry names, which
  // would have made it five.
  EXPECT_EQ(a->GetSpriteSet()->GetCount(), 3);
  EXPECT_STREQ(a->GetSpriteSet()->GetName(), sheet.c_str());
  EXPECT_EQ(a->GetTemplate(), &table[0]);
  EXPECT_EQ(a->GetParent(), &parent);
  EXPECT_EQ(a->GetKind(), 4);
  EXPECT_EQ(a->GetPosition()[0], 7.0f);
  EXPECT_EQ(a->GetLayer(), 1);
  EXPECT_EQ(a->GetFlag1(), 1);
  // The entry has no native script, so the bytecode is the only context.
  ASSERT_EQ(a->GetScriptList()->GetCount(), 1);
  EXPECT_EQ(CSpriteSet::LiveCount(), sets + 1);
  list.RunAll();
  EXPECT_EQ(a->GetFrame(), 2);
  EXPECT_EQ(list.Remove(a), 1);
  EXPECT_EQ(CSpriteSet::LiveCount(), sets) << "the actor's own set goes with it";

  // A native script starts after the bytecode.
  CActor *b = SpawnActor(nullptr, &list, table, 1, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetScriptList()->GetCount(), 2);
  EXPECT_EQ(b->GetScriptList()->GetContext(0)->GetCode(), kWalk);
  EXPECT_EQ(b->GetScriptList()->GetContext(1)->GetFunction(), &Native);
  EXPECT_EQ(b->GetParent(), nullptr);
  // Giving the actor another set lets its own go.
  CSpriteSet other(nullptr, 0);
  b->SetSpriteSet(&other);
  // The one set above the baseline is `other`; had the actor kept its own, there would be two.
  EXPECT_EQ(CSpriteSet::LiveCount(), sets + 1);
  // `other` was declared after the list and so is destroyed before it. Emptying the list here
  // removes the actor while the set it points to still exists.
  list.RemoveAll();
}

TEST_F(Spawners, EntriesThatCannotSpawn) {
  CActorList list;
  EXPECT_EQ(SpawnActor(nullptr, &list, table, 2, nullptr), nullptr) << "the sprite file does not load";
  EXPECT_EQ(SpawnActor(nullptr, &list, table, 3, nullptr), nullptr) << "no bytecode script";
  EXPECT_EQ(SpawnActor(nullptr, &list, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(SpawnActor(nullptr, nullptr, table, 0, nullptr), nullptr);
  // A refused spawn leaves no half-made actor behind in the list.
  EXPECT_EQ(list.GetCount(), 0);
  // Without a set the same entries make actors.
  CActor *a = SpawnActorNoSprite(&list, table, 2, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetSpriteSet(), nullptr);
  CActor *b = SpawnActorNoSprite(&list, table, 3, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->GetScriptList()->GetCount(), 1) << "the native script only";
  EXPECT_EQ(b->GetScriptList()->GetContext(0)->GetFunction(), &Native);
  EXPECT_EQ(list.GetCount(), 2);
}

TEST_F(Spawners, SharedSetsStayInTheLibrary) {
  // Declared before the list so that it is destroyed after it: the actors go first, then the set
  // they share.
  CSpriteLibrary library;
  CActorList list;
  CActor *a = SpawnActorShared(nullptr, &library, &list, table, 0, nullptr);
  CActor *b = SpawnActorShared(nullptr, &library, &list, table, 0, nullptr);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->GetSpriteSet(), nullptr);
  EXPECT_EQ(a->GetSpriteSet(), b->GetSpriteSet());
  EXPECT_EQ(a->GetSpriteSet()->GetCount(), 5) << "with the shadow sheet";
  // Walker frames take indices 0 to 2 and the two shadow frames follow, so the shadows start at 3.
  EXPECT_EQ(a->GetSpriteSet()->GetShadowStart(), 3);
  EXPECT_EQ(library.GetCount(), 1);
  list.RemoveAll();
  EXPECT_EQ(library.GetCount(), 1);
  // Two actors shared the set, yet it counts once, and removing both does not free it.
  EXPECT_EQ(CSpriteSet::LiveCount(), sets + 1) << "the library keeps its set";
  // A set that will not load leaves the actor without one.
  CActor *c = SpawnActorShared(nullptr, &library, &list, table, 2, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetSpriteSet(), nullptr);
  // Without a library there is nowhere to get a shared set from, but the actor is still made.
  CActor *d = SpawnActorShared(nullptr, nullptr, &list, table, 0, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->GetSpriteSet(), nullptr);
}
