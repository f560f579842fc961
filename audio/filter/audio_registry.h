// The settings of the audio decoder in the registry.
//
// Declared here until the registry reader and registration helpers that
// both decoder libraries share are in place; this is the one place the
// audio decoder reads the registry.
#pragma once

#include <windows.h>

namespace ovaudio {

// The key under HKEY_LOCAL_MACHINE that holds the audio decoder's values.
extern const char kRegistryKey[];

// The DWORD value `name` of the key, or `fallback` when the key or the value
// is missing or cannot be read. The value's type is not checked: up to four
// bytes are read little-endian and zero-extended; a longer value gives the
// fallback.
DWORD ReadRegistryDword(const char *name, DWORD fallback);

}  // namespace ovaudio
