// The seam between the platform layer and the operating system: every call that the platform
// layer and the migration walk make to the kernel or the loader, and that can fail, is reached
// through this one table (calls that cannot fail, such as getpid or clock_gettime, and the calls
// SQLite and Boost.Filesystem make inside their own libraries are not). Tests replace entries
// (for instance to fail the N-th allocation) and restore them after. An entry behaves as the
// call it stands for: retrying after EINTR is its callers' part.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace mav::platform {

struct SystemCalls {
  void* (*allocate)(size_t size);                 // malloc: task memory and BSTRs
  void* (*reallocate)(void* block, size_t size);  // realloc
  int (*open)(const char* path, int flags, mode_t mode);
  int (*statvfs)(const char* path, struct statvfs* result);
  int (*lstat)(const char* path, struct stat* result);
  int (*stat)(const char* path, struct stat* result);  // follows links: a drive is a link
  int (*mkdir)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  ssize_t (*getrandom)(void* buffer, size_t length, unsigned int flags);  // rand_s

  // Descriptors.
  ssize_t (*read)(int fd, void* buffer, size_t count);                 // ReadFile
  ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);  // a hive file's header
  ssize_t (*write)(int fd, const void* buffer, size_t count);          // WriteFile, the debugger output
  off_t (*lseek)(int fd, off_t offset, int whence);                    // SetFilePointerEx
  int (*fsync)(int fd);                                                // FlushFileBuffers
  int (*close)(int fd);                                                // every descriptor of ours
  int (*fstat)(int fd, struct stat* result);                           // an opened file or lock file, a hive's stamp
  int (*fcntl)(int fd, int command, int argument);                     // F_GETFL and F_SETFL of a new file handle
  int (*flock)(int fd, int operation);                                 // named mutexes, a hive's writer lock
  int (*ioctl)(int fd, unsigned long request, void* argument);         // a btrfs file system's id
  int (*fchmod)(int fd, mode_t mode);                                  // the machine hive kept from other users

  // Paths.
  int (*openat)(int folder, const char* name, int flags, mode_t mode);           // the migration walk
  int (*fstatat)(int folder, const char* name, struct stat* result, int flags);  // the migration walk
  ssize_t (*getdents64)(int folder, void* buffer, size_t size);                  // the migration walk's listings
  int (*statfs)(const char* path, struct statfs* result);            // the file system type: btrfs, the walk
  int (*access)(const char* path, int mode);                         // whether a hive may be written
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);  // the executable's path
  char* (*realpath)(const char* path, char* resolved);               // a folder's own path, for its mount
  int (*renameat2)(int oldFolder, const char* oldName, int newFolder, const char* newName,
                   unsigned int flags);                // MoveFileExW
  int (*link)(const char* path, const char* newPath);  // MoveFileExW where a rename cannot refuse a taken name

  // The loader.
  void* (*dlopen)(const char* path, int flags);            // COM server libraries, a module's own symbols
  void* (*dlsym)(void* handle, const char* name);          // DllGetClassObject and the like, version resources
  int (*dlclose)(void* handle);                            // unloading servers, letting go of a lookup's handle
  char* (*dlerror)();                                      // the loader's text for CO_E_DLLNOTFOUND
  int (*dlinfo)(void* handle, int request, void* result);  // whose symbol dlsym found
  int (*dladdr)(const void* address, Dl_info* info);       // the module of an address
  int (*dladdr1)(const void* address, Dl_info* info, void** extra, int flags);  // a module's link map
};

// The live table. Changing it is for tests, while no other thread uses the platform layer.
SystemCalls& Sys();

// The table as the platform layer starts with it.
const SystemCalls& DefaultSystemCalls();

}  // namespace mav::platform
