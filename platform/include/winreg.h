// The registry: keys and typed values, kept in a text file.
//
// The file is $OV_REGISTRY when that is set, else
// $XDG_CONFIG_HOME/tarnveil/registry (~/.config/tarnveil/registry). Every
// change is written at once, atomically (a temporary file, flushed to the
// disk, renamed over the old one), under a lock shared with other processes.
// A file that another process changed is read again before the next access.
// A change that cannot be made safely fails, with a message on standard
// error, and leaves the file as it was: ERROR_ACCESS_DENIED when the lock
// file or the registry may not be opened or written by the user,
// ERROR_CANTOPEN when the registry is a folder, device or pipe (which is not
// read either). A registry that is a symbolic link is written at its target.
// Key and value names compare without regard to ASCII case.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

// The largest value the registry keeps (bigger ones are refused).
#define REG_MAX_VALUE_BYTES (1u << 20)

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
LONG RegCloseKey(HKEY key);
// Fails with ERROR_ACCESS_DENIED while the key has sub-keys.
LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LONG RegDeleteValueA(HKEY key, LPCSTR value_name);
LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_bytes);
LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE *data, DWORD data_bytes);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_chars, LPDWORD reserved, LPSTR key_class,
                   LPDWORD class_chars, void *last_write_time);
#define RegOpenKeyEx RegOpenKeyExA
#define RegOpenKey RegOpenKeyA
#define RegCreateKeyEx RegCreateKeyExA
#define RegCreateKey RegCreateKeyA
#define RegDeleteKey RegDeleteKeyA
#define RegDeleteValue RegDeleteValueA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegEnumKeyEx RegEnumKeyExA

namespace platform {
// The file the registry is read from and written to now.
const char *RegistryPath();
// The first line of the registry file that its last load skipped as
// malformed: 0 when the file was read whole (or does not exist). While there
// is one, every change fails with ERROR_REGISTRY_CORRUPT and the file stays
// as it is.
int RegistryMalformedLine();

// Holds the registry's lock, across processes, until Commit (or the end of
// the object): the calls made meanwhile on this thread see the file as it is,
// no other writer comes between them, and their changes are written at once
// at the end, so a change made of several calls (a registration that
// replaces old keys) lands whole or not at all. Commit returns the result of
// that write (ERROR_CANTWRITE: the file is as it was and memory follows it);
// a transaction inside another one leaves the writing to the outer one.
class RegistryTransaction {
 public:
  RegistryTransaction();
  ~RegistryTransaction();
  LONG Commit();
  RegistryTransaction(const RegistryTransaction &) = delete;
  RegistryTransaction &operator=(const RegistryTransaction &) = delete;

 private:
  bool done_ = false;
};
}  // namespace platform
