#include "ptrlist.h"

#include <new>

CPtrList::~CPtrList() { CPtrList::RemoveAll(); }

int CPtrList::Add(void *item) {
  if (m_count >= kMaxEntries) return -1;
  CPtrNode *node = new (std::nothrow) CPtrNode(item);
  if (!node) return -1;
  if (!m_head) {
    m_head = node;
  } else {
    CPtrNode *last = m_head;
    while (last->next) last = last->next;
    last->next = node;
    node->previous = last;
  }
  return ++m_count;
}

int CPtrList::InsertAt(int index, void *item) {
  if (index >= m_count) return Add(item);
  if (index < 0) index = 0;
  if (m_count >= kMaxEntries) return -1;
  CPtrNode *at = FindNode(index);
  if (!at) return -1;
  CPtrNode *node = new (std::nothrow) CPtrNode(item);
  if (!node) return -1;
  node->previous = at->previous;
  node->next = at;
  if (at->previous)
    at->previous->next = node;
  else
    m_head = node;
  at->previous = node;
  return ++m_count;
}

CPtrNode *CPtrList::Unlink(int index) {
  CPtrNode *node = FindNode(index);
  if (!node) return nullptr;
  if (node->previous)
    node->previous->next = node->next;
  else
    m_head = node->next;
  if (node->next) node->next->previous = node->previous;
  --m_count;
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
  while (m_head) {
    CPtrNode *node = m_head;
    m_head = node->next;
    delete node;
  }
  m_count = 0;
}

CPtrNode *CPtrList::FindNode(int index) const {
  if (index >= m_count || index < 0) return nullptr;
  CPtrNode *node = m_head;
  for (int i = 0; node && i < index; ++i) node = node->next;
  return node;
}

void *CPtrList::GetAt(int index) {
  CPtrNode *node = FindNode(index);
  return node ? node->item : nullptr;
}

int CPtrList::IndexOf(void *item) {
  int i = 0;
  for (CPtrNode *node = m_head; node; node = node->next, ++i)
    if (node->item == item) return i;
  return -1;
}
