// The fixed-width Win32 names the system's code is written in, mapped onto Linux types.
// Widths are those of Windows, whatever the width of long here.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t BOOL;  // 4 bytes, as on Windows; not bool
typedef char CHAR;
typedef char16_t WCHAR;  // UTF-16 code unit; wchar_t is 32-bit here and never crosses an interface
typedef char16_t OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef DWORD LCID;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;

#define TRUE 1
#define FALSE 0

static_assert(sizeof(BOOL) == 4, "BOOL is a 4-byte integer");
static_assert(sizeof(WCHAR) == 2, "WCHAR is a UTF-16 code unit");

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split as Windows lays it out.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

// Broken-down time, as the video log's line prefix needs it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
