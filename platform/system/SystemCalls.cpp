/*
 * Routes a set of libc calls through a table of function pointers, so that an entry can be
 * replaced for callers that go through Sys(). The defaults forward straight to libc and stay
 * constant; Sys() hands out one shared, writable copy of them, and DefaultSystemCalls() gives the
 * originals.
 */
#include "platform/SystemCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace mav::platform {

namespace {

// Wrappers rather than the libc symbols themselves: open is variadic, and the others may be
// macros or inline functions under fortification.
void* DefaultAllocate(size_t size) { return std::malloc(size); }
void* DefaultReallocate(void* block, size_t size) { return std::realloc(block, size); }
int DefaultOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int DefaultStatvfs(const char* path, struct statvfs* result) { return ::statvfs(path, result); }
int DefaultLstat(const char* path, struct stat* result) { return ::lstat(path, result); }
int DefaultStat(const char* path, struct stat* result) { return ::stat(path, result); }
int DefaultMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int DefaultUnlink(const char* path) { return ::unlink(path); }
ssize_t DefaultGetrandom(void* buffer, size_t length, unsigned int flags) { return ::getrandom(buffer, length, flags); }

// Entries are positional: their order must match the members of SystemCalls.
const SystemCalls kDefaults = {DefaultAllocate, DefaultReallocate, DefaultOpen, DefaultStatvfs,
                               DefaultLstat,    DefaultStat,       DefaultMkdir, DefaultUnlink,
                               DefaultGetrandom};

}  // namespace

SystemCalls& Sys() {
  // The copy is made once, on the first call, even when threads race; later writes to its entries
  // take no lock.
  static SystemCalls table = kDefaults;
  return table;
}

const SystemCalls& DefaultSystemCalls() { return kDefaults; }

}  // namespace mav::platform
