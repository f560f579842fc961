// The generic list with its node cache.
#include <wxlist.h>

#include <new>

// A cItems of zero or less turns the cache off, so FreeNode then deletes each node it gets.
CBaseList::CBaseList(const char *, int cItems) : m_cCacheMax(cItems > 0 ? cItems : 0) {}

// RemoveAll has to run first: it hands nodes to FreeNode, which may put them in the cache, and the
// loop then empties that cache.
CBaseList::~CBaseList() {
  RemoveAll();
  while (m_pCache) {
    CNode *n = m_pCache;
    m_pCache = n->pNext;
    delete n;
  }
}

CBaseList::CNode *CBaseList::NewNode() {
  if (m_pCache) {
    CNode *n = m_pCache;
    m_pCache = n->pNext;
    --m_cCache;
    return n;
  }
  return new (std::nothrow) CNode;
}

void CBaseList::FreeNode(CNode *n) {
  if (m_cCache < m_cCacheMax) {
    n->pNext = m_pCache;
    m_pCache = n;
    ++m_cCache;
  } else {
    delete n;
  }
}

// Moves rp on before returning, so the node just returned can be removed without harming the walk;
// rp is null after the last node.
void *CBaseList::GetNextI(POSITION &rp) const {
  if (!rp) return nullptr;
  CNode *n = static_cast<CNode *>(rp);
  rp = n->pNext;
  return n->pObject;
}

void *CBaseList::GetI(POSITION p) const { return p ? static_cast<CNode *>(p)->pObject : nullptr; }

POSITION CBaseList::AddTailI(void *pObj) {
  CNode *n = NewNode();
  if (!n) return nullptr;
  n->pObject = pObj;
  n->pNext = nullptr;
  n->pPrev = m_pLast;
  if (m_pLast)
    m_pLast->pNext = n;
  else
    m_pFirst = n;
  m_pLast = n;
  ++m_Count;
  return n;
}

POSITION CBaseList::AddHeadI(void *pObj) {
  CNode *n = NewNode();
  if (!n) return nullptr;
  n->pObject = pObj;
  n->pPrev = nullptr;
  n->pNext = m_pFirst;
  if (m_pFirst)
    m_pFirst->pPrev = n;
  else
    m_pLast = n;
  m_pFirst = n;
  ++m_Count;
  return n;
}

void *CBaseList::RemoveI(POSITION p) {
  if (!p) return nullptr;
  CNode *n = static_cast<CNode *>(p);
  if (n->pPrev)
    n->pPrev->pNext = n->pNext;
  else
    m_pFirst = n->pNext;
  if (n->pNext)
    n->pNext->pPrev = n->pPrev;
  else
    m_pLast = n->pPrev;
  // Read out first, because FreeNode may delete the node. The object itself is not deleted, only
  // handed back.
  void *obj = n->pObject;
  FreeNode(n);
  --m_Count;
  return obj;
}

void *CBaseList::RemoveHeadI() { return RemoveI(m_pFirst); }
void *CBaseList::RemoveTailI() { return RemoveI(m_pLast); }

void CBaseList::RemoveAll() {
  while (m_pFirst) RemoveI(m_pFirst);
}
