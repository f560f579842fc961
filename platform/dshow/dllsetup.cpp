// Registry entries of COM servers and filters, and reading them back.
#include <dllsetup.h>
#include <streams.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Writes, removes and reads back the registry entries of COM servers and filters below
// HKEY_CLASSES_ROOT. Servers live under CLSID and filters under Filter, each in a key named by its
// GUID text. Changes run inside a RegistryTransaction, and its commit result is reported when the
// key work itself succeeded. WriteFilterKeys and RegisteredFilters share one layout of key names
// and value types, so a change in one needs the same change in the other. FindFiltersForInput then
// selects and ranks what was read back.
std::string GuidText(REFGUID g) {
  // The braced text form of a GUID has 38 characters, plus one for the terminator.
  char t[39];
  GuidToString(g, t);
  return t;
}

LONG SetString(HKEY key, const char *name, const std::string &value) {
  // The stored size includes the terminator, so "Both" is written as 5 bytes.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), DWORD(value.size() + 1));
}

LONG SetDword(HKEY key, const char *name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
}

bool GetString(HKEY key, const char *name, std::string *out) {
  char buf[1024];
  // One byte is held back because a registry string may be stored without its terminator, which is
  // then added below. Data longer than 1023 bytes makes the query fail, and the function returns
  // false.
  DWORD type = 0, size = sizeof buf - 1;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  buf[size] = 0;
  *out = buf;
  return true;
}

// Leaves *out untouched unless the value exists, is a REG_DWORD and has exactly 4 bytes.
bool GetDword(HKEY key, const char *name, DWORD *out) {
  DWORD type = 0, size = 4, v = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4)
    return false;
  *out = v;
  return true;
}

// Deletes a key with everything below it.
LONG DeleteTree(HKEY parent, const std::string &name) {
  HKEY key;
  LONG rc = RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
  // A missing key counts as deleted, so removing an entry that was never registered succeeds.
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    char child[256];
    DWORD n = sizeof child;
    // The index stays 0 because each deleted child moves the next one into its place; counting up
    // would skip children. A child that can't be deleted ends the loop, which would otherwise meet
    // it again forever.
    if (RegEnumKeyExA(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    rc = DeleteTree(key, child);
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  // RegDeleteKeyA refuses a key that still has subkeys, so the children had to go first.
  return RegDeleteKeyA(parent, name.c_str());
}

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

LONG WriteServerKeys(const std::string &key, LPCWSTR name, const char *library_path) {
  HKEY k, server;
  LONG rc = RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetString(k, nullptr, WideToUtf8(name));
  if (rc == ERROR_SUCCESS) rc = RegCreateKeyA(k, "InprocServer32", &server);
  // The handle to InprocServer32 stays usable after its parent's handle is closed.
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetString(server, nullptr, library_path);
  if (rc == ERROR_SUCCESS) rc = SetString(server, "ThreadingModel", "Both");
  RegCloseKey(server);
  return rc;
}

// The keys of one filter's setup data below `key` (which is empty).
LONG WriteFilterKeys(const std::string &key, const AMOVIESETUP_FILTER *setup) {
  HKEY k;
  LONG rc = RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k);
  if (rc != ERROR_SUCCESS) return rc;
  rc = SetString(k, nullptr, WideToUtf8(setup->strName));
  if (rc == ERROR_SUCCESS) rc = SetDword(k, "Merit", setup->dwMerit);
  // The first error ends both loops, while the handles opened so far are still closed on the way
  // out.
  for (UINT p = 0; rc == ERROR_SUCCESS && p < setup->nPins; ++p) {
    const AMOVIESETUP_PIN &pin = setup->lpPin[p];
    char pinKey[32];
    // Pins and types are numbered from 0 without gaps, because the reader stops at the first
    // number it can't open. The second type of the first pin ends up in Pins\0\Types\1.
    // RegCreateKeyA also creates the intermediate Pins and Types keys.
    std::snprintf(pinKey, sizeof pinKey, "Pins\\%u", p);
    HKEY pk;
    rc = RegCreateKeyA(k, pinKey, &pk);
    if (rc != ERROR_SUCCESS) break;
    rc = SetString(pk, "Name", WideToUtf8(pin.strName));
    if (rc == ERROR_SUCCESS) rc = SetDword(pk, "Output", pin.bOutput ? 1 : 0);
    if (rc == ERROR_SUCCESS) rc = SetDword(pk, "Rendered", pin.bRendered ? 1 : 0);
    if (rc == ERROR_SUCCESS) rc = SetDword(pk, "Zero", pin.bZero ? 1 : 0);
    if (rc == ERROR_SUCCESS) rc = SetDword(pk, "Many", pin.bMany ? 1 : 0);
    // A null class pointer is stored as GUID_NULL, so the value is present either way.
    if (rc == ERROR_SUCCESS)
      rc = SetString(pk, "ConnectsToFilter", GuidText(pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : GUID_NULL));
    if (rc == ERROR_SUCCESS) rc = SetString(pk, "ConnectsToPin", WideToUtf8(pin.strConnectsToPin));
    for (UINT t = 0; rc == ERROR_SUCCESS && t < pin.nMediaTypes; ++t) {
      char typeKey[32];
      std::snprintf(typeKey, sizeof typeKey, "Types\\%u", t);
      HKEY tk;
      rc = RegCreateKeyA(pk, typeKey, &tk);
      if (rc != ERROR_SUCCESS) break;
      const AMOVIESETUP_MEDIATYPE &mt = pin.lpMediaType[t];
      rc = SetString(tk, "Major", GuidText(mt.clsMajorType ? *mt.clsMajorType : GUID_NULL));
      // A minor type stored as GUID_NULL acts as a wildcard in FindFiltersForInput.
      if (rc == ERROR_SUCCESS) rc = SetString(tk, "Minor", GuidText(mt.clsMinorType ? *mt.clsMinorType : GUID_NULL));
      RegCloseKey(tk);
    }
    RegCloseKey(pk);
  }
  RegCloseKey(k);
  return rc;
}

}  // namespace

HRESULT RegisterServerEntry(REFCLSID clsid, LPCWSTR name, const char *library_path, bool bRegister) {
  std::string key = "CLSID\\" + GuidText(clsid);
  // Registration needs an absolute path starting with a slash; removal ignores the path and the
  // name.
  if (bRegister && (!library_path || library_path[0] != '/')) return E_INVALIDARG;
  RegistryTransaction whole;
  LONG rc = bRegister ? WriteServerKeys(key, name, library_path) : DeleteTree(HKEY_CLASSES_ROOT, key);
  LONG written = whole.Commit();
  // An error from the key work takes precedence over one from the commit.
  return FromRegistry(rc != ERROR_SUCCESS ? rc : written);
}

HRESULT RegisterFilterData(const AMOVIESETUP_FILTER *setup, bool bRegister) {
  if (!setup || !setup->clsID) return E_POINTER;
  std::string key = "Filter\\" + GuidText(*setup->clsID);
  RegistryTransaction whole;                     // no other writer between the removal and the new keys
  // Without the removal, replacing a three-pin filter by a two-pin one would leave Pins\2 behind
  // and the reader would still report it.
  LONG rc = DeleteTree(HKEY_CLASSES_ROOT, key);  // a new registration replaces an old one
  if (bRegister && rc == ERROR_SUCCESS) rc = WriteFilterKeys(key, setup);
  LONG written = whole.Commit();
  return FromRegistry(rc != ERROR_SUCCESS ? rc : written);
}

// Returns the entries that could be read completely. One with a missing or malformed value is left
// out without affecting the others, and no Filter key at all gives an empty list.
std::vector<RegisteredFilter> RegisteredFilters() {
  std::vector<RegisteredFilter> out;
  HKEY filters;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Filter", 0, KEY_READ, &filters) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD n = sizeof name;
    if (RegEnumKeyExA(filters, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    RegisteredFilter f;
    HKEY fk;
    // If either test fails, fk was not opened, so there is nothing to close before moving on.
    if (!StringToGuid(name, &f.clsid) || RegOpenKeyExA(filters, name, 0, KEY_READ, &fk) != ERROR_SUCCESS) continue;
    bool ok = GetString(fk, nullptr, &f.name) && GetDword(fk, "Merit", &f.merit);
    // Leaving this loop with ok still true means the pins ran out; ok false means the entry is
    // damaged and the whole filter is dropped.
    for (DWORD p = 0; ok; ++p) {
      char pinKey[32];
      std::snprintf(pinKey, sizeof pinKey, "Pins\\%u", p);
      HKEY pk;
      if (RegOpenKeyExA(fk, pinKey, 0, KEY_READ, &pk) != ERROR_SUCCESS) break;
      RegisteredPin pin;
      DWORD output = 0, rendered = 0, zero = 0, many = 0;
      ok = GetString(pk, "Name", &pin.name) && GetDword(pk, "Output", &output) && GetDword(pk, "Rendered", &rendered) &&
           GetDword(pk, "Zero", &zero) && GetDword(pk, "Many", &many);
      pin.output = output != 0;
      pin.rendered = rendered != 0;
      pin.zero = zero != 0;
      pin.many = many != 0;
      for (DWORD t = 0; ok; ++t) {
        char typeKey[32];
        std::snprintf(typeKey, sizeof typeKey, "Types\\%u", t);
        HKEY tk;
        if (RegOpenKeyExA(pk, typeKey, 0, KEY_READ, &tk) != ERROR_SUCCESS) break;
        std::string major, minor;
        RegisteredMediaType mt;
        ok = GetString(tk, "Major", &major) && GetString(tk, "Minor", &minor) &&
             StringToGuid(major.c_str(), &mt.major) && StringToGuid(minor.c_str(), &mt.minor);
        RegCloseKey(tk);
        if (ok) pin.types.push_back(mt);
      }
      RegCloseKey(pk);
      if (ok) f.pins.push_back(pin);
    }
    RegCloseKey(fk);
    if (ok) out.push_back(f);
  }
  RegCloseKey(filters);
  return out;
}

// Finds filters with an input pin that accepts the given type, highest merit first. The major type
// must match exactly.
std::vector<RegisteredFilter> FindFiltersForInput(REFGUID major, REFGUID minor) {
  std::vector<RegisteredFilter> found;
  for (const RegisteredFilter &f : RegisteredFilters()) {
    bool match = false;
    for (const RegisteredPin &p : f.pins) {
      if (p.output) continue;
      // A pin registered with the right major type and a GUID_NULL minor type matches whatever
      // minor type is asked for.
      for (const RegisteredMediaType &t : p.types)
        if (t.major == major && (t.minor == GUID_NULL || t.minor == minor)) match = true;
    }
    if (match) found.push_back(f);
  }
  // The sort is stable, so filters of equal merit keep their registry order: merits 2, 5, 2 become
  // 5 and then the two 2s as they were found.
  std::stable_sort(found.begin(), found.end(),
                   [](const RegisteredFilter &a, const RegisteredFilter &b) { return a.merit > b.merit; });
  return found;
}

}  // namespace platform
