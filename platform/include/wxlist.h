// The generic list of the base classes: a list of pointers with a cache of
// spare nodes so that steady use allocates nothing.
#pragma once

#include "windef.h"

typedef void *POSITION;
#define DEFAULTCACHE 10

class CBaseList {
 public:
  explicit CBaseList(const char *pName = nullptr, int cItems = DEFAULTCACHE);
  ~CBaseList();
  CBaseList(const CBaseList &) = delete;
  CBaseList &operator=(const CBaseList &) = delete;

  int GetCount() const { return m_Count; }
  BOOL IsEmpty() const { return m_Count == 0; }
  POSITION GetHeadPosition() const { return m_pFirst; }
  POSITION GetTailPosition() const { return m_pLast; }
  // Returns the item at *rp and moves *rp on (null after the tail).
  void *GetNextI(POSITION &rp) const;
  void *GetI(POSITION p) const;
  // Null when a node cannot be allocated.
  POSITION AddTailI(void *pObj);
  POSITION AddHeadI(void *pObj);
  void *RemoveHeadI();
  void *RemoveTailI();
  void *RemoveI(POSITION p);
  void RemoveAll();  // drops the nodes; the items are the caller's

 private:
  struct CNode {
    CNode *pPrev;
    CNode *pNext;
    void *pObject;
  };
  CNode *NewNode();
  void FreeNode(CNode *n);
  CNode *m_pFirst = nullptr;
  CNode *m_pLast = nullptr;
  int m_Count = 0;
  CNode *m_pCache = nullptr;  // spare nodes
  int m_cCache = 0;
  int m_cCacheMax;
};

template <class OBJECT>
class CGenericList : public CBaseList {
 public:
  explicit CGenericList(const char *pName = nullptr, int cItems = DEFAULTCACHE) : CBaseList(pName, cItems) {}
  OBJECT *GetNext(POSITION &rp) const { return static_cast<OBJECT *>(GetNextI(rp)); }
  OBJECT *Get(POSITION p) const { return static_cast<OBJECT *>(GetI(p)); }
  OBJECT *GetHead() const { return Get(GetHeadPosition()); }
  POSITION AddTail(OBJECT *pObj) { return AddTailI(pObj); }
  POSITION AddHead(OBJECT *pObj) { return AddHeadI(pObj); }
  OBJECT *RemoveHead() { return static_cast<OBJECT *>(RemoveHeadI()); }
  OBJECT *RemoveTail() { return static_cast<OBJECT *>(RemoveTailI()); }
  OBJECT *Remove(POSITION p) { return static_cast<OBJECT *>(RemoveI(p)); }
};
