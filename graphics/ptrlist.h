// The engine's one container: a doubly linked list of untyped item
// pointers, addressed by position, with a 16-bit count and no tail pointer.
//
// The base list owns its nodes, never its items. Every list class of the
// engine derives from it and replaces the destructor, RemoveAt and
// RemoveAll so that removing an entry deletes its item:
//
//   class CThingList : public CPtrList {
//    public:
//     ~CThingList() override { RemoveAll(); }
//     int RemoveAt(int index) override { return RemoveAndDelete<CThing>(index); }
//     void RemoveAll() override { RemoveEach(); }
//   };
//
// A derived list may hold a null entry (the base Add takes any pointer):
// removing it deletes nothing and succeeds, so RemoveAll always finishes.
#pragma once

#include <windows.h>

// One entry. The node never looks at its item.
class CPtrNode {
 public:
  explicit CPtrNode(void *item) : item(item) {}
  ~CPtrNode() { item = previous = next = nullptr; }
  CPtrNode(const CPtrNode &) = delete;
  CPtrNode &operator=(const CPtrNode &) = delete;

  void *GetItem() const { return item; }

  void *item;
  CPtrNode *previous = nullptr;  // null for the first node
  CPtrNode *next = nullptr;      // null for the last node
};

class CPtrList {
 public:
  // The count is 16 bits wide: a list holds at most this many entries.
  static constexpr int kMaxEntries = 0xFFFF;

  CPtrList() = default;
  CPtrList(const CPtrList &) = delete;
  CPtrList &operator=(const CPtrList &) = delete;

  // The eight operations, in this order.
  virtual ~CPtrList();                          // frees the nodes (the base RemoveAll), never the items
  virtual int Add(void *item);                  // appends; the new count, or -1 (no node, or the list is full)
  virtual int InsertAt(int index, void *item);  // before position index (< 0: 0; >= count: Add)
  virtual int RemoveAt(int index);              // 1 when an entry was removed, else 0; keeps the item
  virtual CPtrNode *DetachAt(int index);        // unlinks and hands over the node; null out of range
  virtual void RemoveAll();                     // frees every node, keeps the items
  virtual void *GetAt(int index);               // the item, or null out of range
  virtual int IndexOf(void *item);              // the first position holding item, or -1

  WORD GetCount() const { return count_; }
  // The node at a position, or null out of range.
  CPtrNode *FindNode(int index) const;

 protected:
  // For derived lists: removes the entry at index and deletes its item as a
  // T (through its virtual destructor, if T has one). 0 when out of range.
  template <class T>
  int RemoveAndDelete(int index) {
    T *item = static_cast<T *>(GetAt(index));
    if (!CPtrList::RemoveAt(index)) return 0;
    delete item;
    return 1;
  }
  // For derived lists: RemoveAt (through the virtual table) of the first
  // entry until the list is empty, so items go in list order.
  void RemoveEach() {
    while (count_ != 0 && RemoveAt(0)) {
    }
  }

  CPtrNode *head_ = nullptr;
  WORD count_ = 0;

 private:
  CPtrNode *Unlink(int index);
};
