// Files and folders, as the video log and the location checks use them. Paths go through
// TranslatePath. Only regular files are opened: a device, pipe or folder at the path is
// refused with ERROR_ACCESS_DENIED, so no open can block or reach a device.
#pragma once

#include "platform/WinError.h"

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_APPEND_DATA 0x0004  // writes always go to the end, whole (O_APPEND)

#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_REPARSE_POINT 0x400
// Do not follow a symbolic link at the last component (O_NOFOLLOW): a link there is refused.
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

struct SECURITY_ATTRIBUTES;

// INVALID_HANDLE_VALUE on failure, with the last error set: ERROR_FILE_EXISTS for CREATE_NEW
// on an existing file, ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND (a folder or the drive on
// the way is missing). On success the last error is ERROR_ALREADY_EXISTS when OPEN_ALWAYS or
// CREATE_ALWAYS found the file, else 0. TRUNCATE_EXISTING needs GENERIC_WRITE. Share modes
// are accepted and not enforced (Linux has none). New files get mode 0666 less the umask.
// Descriptors are closed on exec.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
// Synchronous only (overlapped must be null). Writes all of data; reads up to the end of the
// file. A handle opened without the access refuses with ERROR_ACCESS_DENIED.
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read, void* overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// What was written reaches the disk before it returns (fsync).
BOOL FlushFileBuffers(HANDLE file);

// Closes any handle of the platform layer: files and mutexes. A handle that is not open
// (null, INVALID_HANDLE_VALUE, closed already) gives FALSE with ERROR_INVALID_HANDLE, as every
// call taking a handle does.
BOOL CloseHandle(HANDLE handle);

// A folder, or a link to one, is refused with ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR path);
// Gives a file another name. Without MOVEFILE_REPLACE_EXISTING a name that is taken, by
// anything (a dangling link too), gives FALSE with ERROR_ALREADY_EXISTS and is left as it is;
// with MOVEFILE_WRITE_THROUGH the new name reaches the disk before it returns. Another volume
// gives ERROR_NOT_SAME_DEVICE: nothing is copied.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
// One level only; an existing folder gives FALSE with ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security);
// INVALID_FILE_ATTRIBUTES when the path cannot be examined; follows links (a drive is a link).
// DIRECTORY, READONLY (no write bit in the mode), or else NORMAL.
DWORD GetFileAttributesW(LPCWSTR path);
