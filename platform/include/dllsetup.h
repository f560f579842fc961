// Registration of filters: the setup data a module describes its filters
// with, and the registry entries made from it.
//
// For every class of g_Templates, AMovieDllRegisterServer2(TRUE) writes
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                    @ = class name
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32     @ = this library's path,
//                                                      ThreadingModel = Both
// and for every class with setup data
//   HKEY_CLASSES_ROOT\Filter\{clsid}                   @ = filter name, Merit
//   ...\Filter\{clsid}\Pins\<n>                        Name, Output, Rendered,
//                                                      Zero, Many, ConnectsToFilter,
//                                                      ConnectsToPin
//   ...\Filter\{clsid}\Pins\<n>\Types\<m>              Major, Minor
// AMovieDllRegisterServer2(FALSE) removes those keys again.
#pragma once

#include "combase.h"
#include "strmif.h"

#include <string>
#include <vector>

#define MERIT_PREFERRED 0x800000u
#define MERIT_NORMAL 0x600000u
#define MERIT_UNLIKELY 0x400000u
#define MERIT_DO_NOT_USE 0x200000u

struct AMOVIESETUP_MEDIATYPE {
  const CLSID *clsMajorType;
  const CLSID *clsMinorType;  // &GUID_NULL (or null) for any subtype
};

struct AMOVIESETUP_PIN {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID *clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const AMOVIESETUP_MEDIATYPE *lpMediaType;
};

struct AMOVIESETUP_FILTER {
  const CLSID *clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN *lpPin;
};
typedef const AMOVIESETUP_FILTER *LPAMOVIESETUP_FILTER;

// Registers (TRUE) or removes (FALSE) every class of the calling module.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

namespace platform {

// Writes or removes the entries of one class (the library path is used when
// registering only).
HRESULT RegisterServerEntry(REFCLSID clsid, LPCWSTR name, const char *library_path, bool bRegister);
HRESULT RegisterFilterData(const AMOVIESETUP_FILTER *setup, bool bRegister);

// The filter registration data as read back from the registry.
struct RegisteredMediaType {
  GUID major;
  GUID minor;
};
struct RegisteredPin {
  std::string name;
  bool output = false;
  bool rendered = false;
  bool zero = false;
  bool many = false;
  std::vector<RegisteredMediaType> types;
};
struct RegisteredFilter {
  CLSID clsid;
  std::string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};
// Every registered filter (entries that do not read back whole are skipped).
std::vector<RegisteredFilter> RegisteredFilters();
// The registered filters with an input pin for (major, minor), highest merit
// first; GUID_NULL in the registration matches any subtype.
std::vector<RegisteredFilter> FindFiltersForInput(REFGUID major, REFGUID minor);

}  // namespace platform
