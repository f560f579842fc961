/*
 * Keeps the list as node links walked from the head, so appending and finding a position take time
 * in proportion to the length. Removal by position goes through Unlink, which keeps links and
 * count in step; RemoveAt then frees the node, while DetachAt leaves that to its caller.
 */
#include "ptrlist.h"

#include <new>

// A base destructor cannot reach derived overrides, so a derived list must empty itself in its own
// destructor or its items leak.
CPtrList::~CPtrList() { CPtrList::RemoveAll(); }

int CPtrList::Add(void *item) {
  if (count_ >= kMaxEntries) return -1;
  CPtrNode *node = new (std::nothrow) CPtrNode(item);
  if (!node) return -1;
  if (!head_) {
    head_ = node;
  } else {
    CPtrNode *last = head_;
    while (last->next) last = last->next;
    last->next = node;
    node->previous = last;
  }
  return ++count_;
}

int CPtrList::InsertAt(int index, void *item) {
  // An empty list also ends up here, so the code below has a node to insert before.
  if (index >= count_) return Add(item);
  if (index < 0) index = 0;
  if (count_ >= kMaxEntries) return -1;
  CPtrNode *at = FindNode(index);
  if (!at) return -1;
  CPtrNode *node = new (std::nothrow) CPtrNode(item);
  if (!node) return -1;
  node->previous = at->previous;
  node->next = at;
  if (at->previous)
    at->previous->next = node;
  else
    head_ = node;
  at->previous = node;
  return ++count_;
}

CPtrNode *CPtrList::Unlink(int index) {
  CPtrNode *node = FindNode(index);
  if (!node) return nullptr;
  if (node->previous)
    node->previous->next = node->next;
  else
    head_ = node->next;
  if (node->next) node->next->previous = node->previous;
  --count_;
  // The node keeps its old previous and next pointers.
  return node;
}

int CPtrList::RemoveAt(int index) {
  CPtrNode *node = Unlink(index);
  if (!node) return 0;
  delete node;
  return 1;
}

CPtrNode *CPtrList::DetachAt(int index) { return Unlink(index); }

void CPtrList::RemoveAll() {
  while (head_) {
    CPtrNode *node = head_;
    head_ = node->next;
    delete node;
  }
  count_ = 0;
}

CPtrNode *CPtrList::FindNode(int index) const {
  if (index >= count_ || index < 0) return nullptr;
  CPtrNode *node = head_;
  for (int i = 0; node && i < index; ++i) node = node->next;
  return node;
}

void *CPtrList::GetAt(int index) {
  CPtrNode *node = FindNode(index);
  return node ? node->item : nullptr;
}

int CPtrList::IndexOf(void *item) {
  int i = 0;
  for (CPtrNode *node = head_; node; node = node->next, ++i)
    if (node->item == item) return i;
  return -1;
}
