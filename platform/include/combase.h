// COM base of the DirectShow base classes: object counting, CUnknown with
// aggregation, class-factory templates.
#pragma once

#include "objbase.h"
#include "wxutil.h"

#include <atomic>

typedef char TCHAR;
typedef const char *LPCTSTR;
#ifndef NAME
#define NAME(x) (x)
#endif

// Counts the live objects of a module (DllCanUnloadNow answers S_OK at 0).
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR pName) : m_pName(pName) { ++m_cObjects; }
  virtual ~CBaseObject() { --m_cObjects; }
  CBaseObject(const CBaseObject &) = delete;
  CBaseObject &operator=(const CBaseObject &) = delete;
  static LONG ObjectsActive() { return m_cObjects.load(); }

 protected:
  LPCTSTR m_pName;  // for diagnostics

 private:
  static std::atomic<LONG> m_cObjects;
};

// The object's own IUnknown, which an aggregating outer object holds.
interface INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown *PNDUNKNOWN;

// An object with a reference count that may be aggregated: its interfaces'
// IUnknown methods go to the owner (the outer object, or its own
// non-delegating IUnknown when it stands alone).
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr = nullptr);
  virtual ~CUnknown() = default;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

 protected:
  std::atomic<LONG> m_cRef;

 private:
  // Presents the non-delegating methods as an IUnknown.
  struct Inner : public IUnknown {
    explicit Inner(CUnknown *owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
      return m_owner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->NonDelegatingRelease(); }
    CUnknown *m_owner;
  };
  Inner m_inner;
  LPUNKNOWN const m_pUnknown;
};

// Returns pUnk in *ppv with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void **ppv);

// The IUnknown methods of a class derived from CUnknown, routed to its owner.
#define DECLARE_IUNKNOWN                                                                                          \
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// ---------------------------------------------------------------------------
// Class factories: a module lists its classes in g_Templates.

struct AMOVIESETUP_FILTER;
typedef CUnknown *(WINAPI *LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
typedef void(WINAPI *LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

class CFactoryTemplate {
 public:
  const WCHAR *m_Name;
  const CLSID *m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by every filter module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class factory the module's DllGetClassObject hands out.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate *pTemplate);
  STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **pv) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
  static BOOL IsLocked() { return m_cLocked.load() > 0; }

 private:
  const CFactoryTemplate *const m_pTemplate;
  std::atomic<ULONG> m_cRef;
  static std::atomic<LONG> m_cLocked;
};

// The module a function or object lives in (its handle, as dladdr knows it)
// and that module's path.
namespace platform {
HMODULE ModuleOfAddress(const void *address);
bool ModulePath(const void *address, char *path, size_t size);
}  // namespace platform
