// The registry, with Win32 semantics, kept in SQLite hive files under the machine state root
// ($MAV_ROOT/registry/). Every call is one transaction of its hive, so several processes can
// use a hive at once. Key and value names compare without case (ASCII letters folded).
//
// Hives: HKEY_LOCAL_MACHINE is "machine.db"; HKEY_CURRENT_USER is "user-<uid>.db".
// HKEY_CLASSES_ROOT is the merged view of HKEY_CURRENT_USER\Software\Classes over
// HKEY_LOCAL_MACHINE\Software\Classes: reads look in the user's classes first; writes go to
// the user's classes where the key exists there, else to the machine's.
//
// A hive that the process may not write refuses KEY_WRITE access with ERROR_ACCESS_DENIED.
// The setting MAV_REGISTRY_READONLY (a comma-separated list of "machine", "user", or "all")
// makes a hive read-only on purpose, so that case can be tested where the tests run as root.
// docs/registry.md has the details: files, schema, errors.
#pragma once

#include "platform/WinError.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
// The most the hive allows: KEY_ALL_ACCESS where it may be written, else KEY_READ.
#define MAXIMUM_ALLOWED 0x02000000L
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0x0
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2

struct SECURITY_ATTRIBUTES;

// Results are Win32 error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ERROR_MORE_DATA,
// ERROR_ACCESS_DENIED, ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED, ERROR_INVALID_HANDLE, ...).
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);

// A null or empty name is the key's default value. With data null and size given, the size
// is reported. With a buffer smaller than the value, ERROR_MORE_DATA and the needed size.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// Stores the bytes exactly as given: odd lengths and unterminated strings stay as they are.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);

// Deletes a key without subkeys; a key with subkeys gives ERROR_ACCESS_DENIED. An empty
// subKey deletes the handle's own key; a null one is ERROR_INVALID_PARAMETER.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes the subkey and everything below it; a null subKey empties the key itself.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// Subkeys and values in the order of their names (folded). nameLength is in units, without
// the NUL on return; ERROR_MORE_DATA when the buffer is too small; ERROR_NO_MORE_ITEMS past
// the end.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size);
