// Settings of the decoder filters, read from the registry.
//
// Each filter library reads DWORD values under one fixed key of its own below
// HKEY_LOCAL_MACHINE; the library names that key by defining g_SettingsKey.
#pragma once

#include <windows.h>

// The library's settings key, for example "Software\\Orvane\\DiscDeck".
extern const char g_SettingsKey[];

// The value's first four bytes (whatever its type), or defaultValue when the
// key cannot be opened or the value cannot be read.
DWORD ReadRegistryDword(LPCSTR valueName, DWORD defaultValue);
