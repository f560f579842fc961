// CBaseObject, CUnknown, the class factory and module helpers.
#include <streams.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

// Both counters are static and atomic, so all objects and factories in the module share them
// across threads.
std::atomic<LONG> CBaseObject::m_cObjects{0};
std::atomic<LONG> CClassFactory::m_cLocked{0};

// Without an outer object the identity is the object's own m_inner. The count starts at zero, so
// the creator has to take the first reference.
CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *)
    : CBaseObject(pName), m_cRef(0), m_inner(this), m_pUnknown(pUnk ? pUnk : &m_inner) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  // Answers with m_inner rather than the delegating identity, so an outer object gets a pointer
  // that controls this object itself.
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ULONG(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG r = --m_cRef;
  if (r == 0) {
    m_cRef = 1;  // a Release from the destructor must not delete again
    delete this;
    return 0;
  }
  // Zero is returned only after the deletion above; a negative count is reported as 1.
  return ULONG(r > 0 ? r : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

CClassFactory::CClassFactory(const CFactoryTemplate *pTemplate)
    : CBaseObject("class factory"), m_pTemplate(pTemplate), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
  ULONG r = --m_cRef;
  if (r == 0) delete this;
  return r;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  // An aggregating outer object may only ask for the inner IUnknown.
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown *obj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
  if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete obj;
    return hr;
  }
  // Holds the object during the query. On success the count goes 1, 2, 1; if the query fails it
  // drops from 1 to 0 and the object is deleted.
  obj->NonDelegatingAddRef();
  hr = obj->NonDelegatingQueryInterface(riid, pv);
  obj->NonDelegatingRelease();  // the object lives on through *pv, or goes
  return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
  if (fLock)
    ++m_cLocked;
  else
    --m_cLocked;
  return S_OK;
}

namespace platform {
HMODULE ModuleOfAddress(const void *address) {
  Dl_info info;
  // dladdr returns zero on failure, the reverse of many C calls.
  if (!dladdr(address, &info)) return nullptr;
  return reinterpret_cast<HMODULE>(info.dli_fbase);
}

bool ModulePath(const void *address, char *path, size_t size) {
  Dl_info info;
  if (!dladdr(address, &info) || !info.dli_fname || !size) return false;
  char resolved[PATH_MAX];
  // Falls back to the loader's own name when the path cannot be resolved.
  const char *name = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  // The size has to include the terminator: a path of 10 characters needs 11 bytes. The check must
  // come before strcpy, which has no bound.
  if (std::strlen(name) + 1 > size) return false;
  std::strcpy(path, name);
  return true;
}
}  // namespace platform
