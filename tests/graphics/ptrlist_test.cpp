/*
 * Checks a doubly linked list of void pointers, addressed by index, whose Add and InsertAt return
 * the new count. The plain list owns its nodes but not its items; CTrackedList overrides the
 * removal methods so that the items are deleted too. Walk compares links and count after changes,
 * while Tracked items write their ids to a shared vector that shows what was deleted, how often
 * and in what order. A node taken out with DetachAt belongs to the caller, as does its item.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ptrlist.h"

namespace {

// Items that record their deletion.
struct Tracked {
  Tracked(int id, std::vector<int> *deleted) : id(id), deleted(deleted) {}
  virtual ~Tracked() { deleted->push_back(id); }
  int id;
  std::vector<int> *deleted;
};

// A list that owns its items, built the way every list of the engine is.
class CTrackedList : public CPtrList {
 public:
  // The derived destructor has to empty the list itself: once the base destructor runs, these
  // overrides are no longer in effect and only the nodes would be freed.
  ~CTrackedList() override { RemoveAll(); }
  int RemoveAt(int index) override { return RemoveAndDelete<Tracked>(index); }
  void RemoveAll() override { RemoveEach(); }
};

// The list's links agree with each other and with the count; returns the
// items from head to tail.
std::vector<void *> Walk(const CPtrList &list) {
  // Requires a null previous link at the head and, at each later node, a link back to the one just
  // visited. An empty list gives no node and an empty result.
  std::vector<void *> items;
  const CPtrNode *previous = nullptr;
  for (const CPtrNode *node = list.FindNode(0); node; node = node->next) {
    EXPECT_EQ(node->previous, previous);
    items.push_back(node->GetItem());
    previous = node;
  }
  EXPECT_EQ(items.size(), list.GetCount());
  return items;
}

// Only the addresses of these slots are used, as distinct item pointers.
int slots[8];
void *Item(int i) { return &slots[i]; }

}  // namespace

TEST(CPtrList, AddAndInsertAt) {
  CPtrList list;
  EXPECT_EQ(list.InsertAt(0, Item(1)), 1) << "index 0 on an empty list appends";
  EXPECT_EQ(list.Add(Item(2)), 2);
  EXPECT_EQ(list.InsertAt(2, Item(3)), 3) << "index = count appends";
  EXPECT_EQ(Walk(list), (std::vector<void *>{Item(1), Item(2), Item(3)}));
  EXPECT_EQ(list.InsertAt(-7, Item(4)), 4) << "a negative index is 0";
  EXPECT_EQ(list.InsertAt(1, Item(5)), 5);
  EXPECT_EQ(list.InsertAt(99, Item(6)), 6);
  EXPECT_EQ(Walk(list), (std::vector<void *>{Item(4), Item(5), Item(1), Item(2), Item(3), Item(6)}));
}

TEST(CPtrList, OutOfRangeChangesNothing) {
  CPtrList list;
  EXPECT_EQ(list.DetachAt(0), nullptr);
  EXPECT_EQ(list.RemoveAt(0), 0);
  EXPECT_EQ(list.IndexOf(nullptr), -1) << "empty list";
  list.Add(Item(1));
  list.Add(Item(2));
  // With two entries, 2 is the first index out of range. These methods reject a bad index, whereas
  // InsertAt clamps it to the nearest end.
  for (int index : {-1, 2, 1000, INT32_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(list.RemoveAt(index), 0);
    EXPECT_EQ(list.GetAt(index), nullptr);
    EXPECT_EQ(list.DetachAt(index), nullptr);
    EXPECT_EQ(list.FindNode(index), nullptr);
  }
  EXPECT_EQ(Walk(list), (std::vector<void *>{Item(1), Item(2)}));
}

TEST(CPtrList, RemoveAndDetachRelink) {
  CPtrList list;
  for (int i = 0; i < 5; ++i) list.Add(Item(i));
  // Indices move up after each removal: without item 0 the last item is at index 3, and in the
  // remaining 1, 2, 3 index 1 is item 2.
  EXPECT_EQ(list.RemoveAt(0), 1) << "head";
  EXPECT_EQ(list.RemoveAt(3), 1) << "last";
  EXPECT_EQ(list.RemoveAt(1), 1) << "middle";
  EXPECT_EQ(Walk(list), (std::vector<void *>{Item(1), Item(3)}));
  EXPECT_EQ(list.FindNode(1)->next, nullptr);

  CPtrNode *node = list.DetachAt(0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetItem(), Item(1));
  delete node;  // the caller owns a detached node
  EXPECT_EQ(Walk(list), (std::vector<void *>{Item(3)}));
}

TEST(CPtrList, GetAtAndIndexOf) {
  CPtrList list;
  list.Add(Item(1));
  list.Add(nullptr);
  list.Add(Item(2));
  list.Add(Item(1));
  list.Add(nullptr);
  // GetAt also returns null for an index out of range, so the result alone does not show whether
  // an entry exists.
  EXPECT_EQ(list.GetAt(1), nullptr) << "a null item";
  EXPECT_EQ(list.GetAt(2), Item(2));
  EXPECT_EQ(list.IndexOf(Item(1)), 0) << "the lower of two positions";
  EXPECT_EQ(list.IndexOf(nullptr), 1);
  EXPECT_EQ(list.IndexOf(Item(7)), -1);
}

TEST(CPtrList, HoldsAtMost65535Entries) {
  CPtrList list;
  for (int i = 0; i < CPtrList::kMaxEntries; ++i) ASSERT_EQ(list.InsertAt(0, Item(i % 8)), i + 1);
  // A full list answers -1 and stays as it is; removing one entry below makes room for one more.
  EXPECT_EQ(list.Add(Item(0)), -1);
  EXPECT_EQ(list.InsertAt(0, Item(0)), -1);
  EXPECT_EQ(list.InsertAt(5, Item(0)), -1);
  EXPECT_EQ(list.GetCount(), 65535);
  EXPECT_EQ(list.RemoveAt(0), 1);
  EXPECT_EQ(list.Add(Item(3)), 65535);
}

TEST(CPtrList, BaseListNeverDeletesItems) {
  std::vector<int> deleted;
  // These items live on the stack, so a list that deleted them would corrupt the program. They are
  // declared after the vector because their destructors still write to it.
  Tracked a(1, &deleted), b(2, &deleted);
  {
    CPtrList list;
    list.Add(&a);
    list.Add(&b);
    list.RemoveAt(0);
    list.Add(&a);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetAt(0), nullptr);
    list.Add(&a);
    list.Add(&b);
  }  // the destructor frees the nodes only
  EXPECT_TRUE(deleted.empty());
}

TEST(CPtrList, DerivedListDeletesEachItemOnceInOrder) {
  std::vector<int> deleted;
  {
    CTrackedList list;
    for (int i = 1; i <= 4; ++i) list.Add(new Tracked(i, &deleted));
    // Index 2 holds item 3, leaving 1, 2, 4, so index 3 is now out of range. DetachAt then takes
    // item 1 out, and RemoveAll deletes only 2 and 4.
    EXPECT_EQ(list.RemoveAt(2), 1);
    EXPECT_EQ(deleted, (std::vector<int>{3}));
    EXPECT_EQ(list.RemoveAt(3), 0) << "out of range deletes nothing";
    EXPECT_EQ(list.RemoveAt(-1), 0);
    CPtrNode *node = list.DetachAt(0);  // a detached item is the caller's
    Tracked *kept = static_cast<Tracked *>(node->GetItem());
    delete node;
    list.RemoveAll();
    EXPECT_EQ(deleted, (std::vector<int>{3, 2, 4}));
    EXPECT_EQ(list.GetCount(), 0);
    delete kept;
    for (int i = 5; i <= 7; ++i) list.Add(new Tracked(i, &deleted));
    CPtrList *base = &list;
    base->RemoveAll();  // through the virtual table
    EXPECT_EQ(deleted, (std::vector<int>{3, 2, 4, 1, 5, 6, 7}));
    // Items 8 and 9 stay in the list so that its destructor has something to delete.
    for (int i = 8; i <= 9; ++i) list.Add(new Tracked(i, &deleted));
  }
  EXPECT_EQ(deleted, (std::vector<int>{3, 2, 4, 1, 5, 6, 7, 8, 9}));

  deleted.clear();
  CPtrList *owned = new CTrackedList;
  owned->Add(new Tracked(1, &deleted));
  // Deleting through the base pointer reaches CTrackedList only because the base destructor is
  // virtual.
  delete owned;  // the deleting destructor of the derived list
  EXPECT_EQ(deleted, (std::vector<int>{1}));
}

TEST(CPtrList, DerivedListRemovesNullEntries) {
  std::vector<int> deleted;
  CTrackedList list;
  list.Add(nullptr);
  list.Add(new Tracked(1, &deleted));
  list.Add(nullptr);
  EXPECT_EQ(list.RemoveAt(2), 1) << "a null entry goes, deleting nothing";
  EXPECT_TRUE(deleted.empty());
  list.RemoveAll();  // must finish with a null entry at the head
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(deleted, (std::vector<int>{1}));
}
