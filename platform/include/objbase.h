// COM: task memory, wide strings, GUID strings, class objects and
// CoCreateInstance.
//
// An in-process server is a shared library exporting DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer. Its
// registration records the library's path under
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (unnamed value)
// and CoCreateInstance loads it from there with dlopen.
#pragma once

#include "unknwn.h"
#include "winbase.h"
#include "winreg.h"

#include <string>

typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;

namespace platform {
template <size_t N>
struct WideLiteral {
  WCHAR text[N];
};
template <size_t N>
constexpr WideLiteral<N> MakeWideLiteral(const char16_t (&s)[N]) {
  WideLiteral<N> w{};
  for (size_t i = 0; i < N; ++i) w.text[i] = static_cast<WCHAR>(s[i]);
  return w;
}
}  // namespace platform

// OLESTR("text"): a wide (16-bit) string literal with static storage.
#define OLESTR(s)                                                               \
  ([]() -> const WCHAR * {                                                      \
    static constexpr auto ov_wide_literal = ::platform::MakeWideLiteral(u"" s); \
    return ov_wide_literal.text;                                                \
  }())

// Wide strings.
int lstrlenW(LPCWSTR s);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);  // ASCII letters without regard to case
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_chars);  // always terminates

namespace platform {
// UTF-8 from and to wide strings (UTF-16). Bad sequences become U+FFFD.
std::string WideToUtf8(LPCWSTR s);
std::basic_string<WCHAR> Utf8ToWide(const char *s);

// GUID in registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (39 bytes with the terminator).
void GuidToString(REFGUID guid, char out[39]);
// Parses the registry form (hex digits of either case); false on anything else.
bool StringToGuid(const char *text, GUID *guid);
}  // namespace platform

// Task memory.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID mem, SIZE_T bytes);
void CoTaskMemFree(LPVOID mem);

// GUID strings (wide).
int StringFromGUID2(REFGUID guid, LPOLESTR out, int chars);  // characters written with the terminator, 0 if short
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR *out);      // CoTaskMemAlloc'd
#define StringFromIID StringFromCLSID
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);  // CO_E_CLASSSTRING when malformed
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

// Apartment calls, kept for the callers' sake: the stand-in has no apartments.
#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
void CoUninitialize();

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define REGCLS_SINGLEUSE 0u
#define REGCLS_MULTIPLEUSE 1u

// Finds the class object: first among those registered in the process with
// CoRegisterClassObject, then through the registry (the library is loaded
// once and kept until CoFreeUnusedLibraries finds it idle).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID riid, LPVOID *ppv);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID *ppv);
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD context, DWORD flags, LPDWORD cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// Unloads the loaded libraries whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The four exports of an in-process server.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID *);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();
#define OV_DLL_EXPORT extern "C" __attribute__((visibility("default")))
OV_DLL_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
OV_DLL_EXPORT HRESULT DllCanUnloadNow();
OV_DLL_EXPORT HRESULT DllRegisterServer();
OV_DLL_EXPORT HRESULT DllUnregisterServer();
