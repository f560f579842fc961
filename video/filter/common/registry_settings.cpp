/*
 * Each call opens the settings key, queries one value and closes the key again, so no handle or
 * cached value outlives it.
 */
#include "registry_settings.h"

#include <winreg.h>

DWORD ReadRegistryDword(LPCSTR valueName, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, g_SettingsKey, &key) != ERROR_SUCCESS) return defaultValue;
  DWORD value = 0, bytes = sizeof value, type = 0;
  LONG result = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE *>(&value), &bytes);
  RegCloseKey(key);
  return result == ERROR_SUCCESS ? value : defaultValue;
}
