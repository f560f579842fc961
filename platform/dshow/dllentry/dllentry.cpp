// The exports every filter module shares: DllGetClassObject, DllCanUnloadNow
// and the registration of the module's classes. Compiled into each module
// (it refers to that module's g_Templates).
#include <dllsetup.h>
#include <streams.h>

#include <limits.h>

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate *t = &g_Templates[i];
    if (!t->IsClassID(rclsid)) continue;
    CClassFactory *factory = new (std::nothrow) CClassFactory(t);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow() { return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK; }

HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  char path[PATH_MAX];
  if (!platform::ModulePath(reinterpret_cast<const void *>(&DllGetClassObject), path, sizeof path)) return E_FAIL;
  HRESULT result = S_OK;
  // The whole registration at once: another process registering meanwhile
  // waits instead of replacing keys halfway through ours.
  platform::RegistryTransaction whole;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate &t = g_Templates[i];
    HRESULT hr = platform::RegisterServerEntry(*t.m_ClsID, t.m_Name, path, bRegister != FALSE);
    if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter)
      hr = platform::RegisterFilterData(t.m_pAMovieSetup_Filter, bRegister != FALSE);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    if (FAILED(hr) && bRegister) break;
  }
  LONG written = whole.Commit();
  if (written != ERROR_SUCCESS && SUCCEEDED(result)) result = HRESULT_FROM_WIN32(written);
  return result;
}
