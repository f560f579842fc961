// The audio decoder's registry reader.
#include "audio_registry.h"

#include <winreg.h>

namespace ovaudio {

const char kRegistryKey[] = "Software\\Orvane\\DiscDeck\\OVAudio";

DWORD ReadRegistryDword(const char *name, DWORD fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, kRegistryKey, &key) != ERROR_SUCCESS) return fallback;
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof data, type = 0;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, data, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return fallback;
  return DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
}

}  // namespace ovaudio
