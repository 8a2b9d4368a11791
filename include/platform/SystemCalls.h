// The seam between the platform layer and the operating system: every system call that a
// test may need to fail or to answer with fixed figures is reached through this one table.
// Tests replace entries (for instance to fail the N-th allocation) and restore them after.
#pragma once

#include <sys/stat.h>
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
};

// The live table. Changing it is for tests, while no other thread uses the platform layer.
SystemCalls& Sys();

// The table as the platform layer starts with it.
const SystemCalls& DefaultSystemCalls();

}  // namespace mav::platform
