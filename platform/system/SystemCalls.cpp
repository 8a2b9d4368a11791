#include "platform/SystemCalls.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace mav::platform {

namespace {

// Wrappers rather than the libc symbols themselves: open, openat, fcntl and ioctl are variadic,
// and the others may be macros or inline functions under fortification.
void* DefaultAllocate(size_t size) { return std::malloc(size); }
void* DefaultReallocate(void* block, size_t size) { return std::realloc(block, size); }
int DefaultOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int DefaultStatvfs(const char* path, struct statvfs* result) { return ::statvfs(path, result); }
int DefaultLstat(const char* path, struct stat* result) { return ::lstat(path, result); }
int DefaultStat(const char* path, struct stat* result) { return ::stat(path, result); }
int DefaultMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int DefaultUnlink(const char* path) { return ::unlink(path); }
ssize_t DefaultGetrandom(void* buffer, size_t length, unsigned int flags) { return ::getrandom(buffer, length, flags); }

ssize_t DefaultRead(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t DefaultPread(int fd, void* buffer, size_t count, off_t offset) { return ::pread(fd, buffer, count, offset); }
ssize_t DefaultWrite(int fd, const void* buffer, size_t count) { return ::write(fd, buffer, count); }
off_t DefaultLseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int DefaultFsync(int fd) { return ::fsync(fd); }
int DefaultClose(int fd) { return ::close(fd); }
int DefaultFstat(int fd, struct stat* result) { return ::fstat(fd, result); }
int DefaultFcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int DefaultFlock(int fd, int operation) { return ::flock(fd, operation); }
int DefaultIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
int DefaultFchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int DefaultOpenat(int folder, const char* name, int flags, mode_t mode) { return ::openat(folder, name, flags, mode); }
int DefaultFstatat(int folder, const char* name, struct stat* result, int flags) {
  return ::fstatat(folder, name, result, flags);
}
ssize_t DefaultGetdents64(int folder, void* buffer, size_t size) { return ::getdents64(folder, buffer, size); }
int DefaultStatfs(const char* path, struct statfs* result) { return ::statfs(path, result); }
int DefaultAccess(const char* path, int mode) { return ::access(path, mode); }
ssize_t DefaultReadlink(const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); }
char* DefaultRealpath(const char* path, char* resolved) { return ::realpath(path, resolved); }
int DefaultRenameat2(int oldFolder, const char* oldName, int newFolder, const char* newName, unsigned int flags) {
  return ::renameat2(oldFolder, oldName, newFolder, newName, flags);
}
int DefaultLink(const char* path, const char* newPath) { return ::link(path, newPath); }

void* DefaultDlopen(const char* path, int flags) { return ::dlopen(path, flags); }
void* DefaultDlsym(void* handle, const char* name) { return ::dlsym(handle, name); }
int DefaultDlclose(void* handle) { return ::dlclose(handle); }
char* DefaultDlerror() { return ::dlerror(); }
int DefaultDlinfo(void* handle, int request, void* result) { return ::dlinfo(handle, request, result); }
int DefaultDladdr(const void* address, Dl_info* info) { return ::dladdr(address, info); }
int DefaultDladdr1(const void* address, Dl_info* info, void** extra, int flags) {
  return ::dladdr1(address, info, extra, flags);
}

const SystemCalls kDefaults = {
    DefaultAllocate, DefaultReallocate, DefaultOpen,      DefaultStatvfs,   DefaultLstat,      DefaultStat,
    DefaultMkdir,    DefaultUnlink,     DefaultGetrandom, DefaultRead,      DefaultPread,      DefaultWrite,
    DefaultLseek,    DefaultFsync,      DefaultClose,     DefaultFstat,     DefaultFcntl,      DefaultFlock,
    DefaultIoctl,    DefaultFchmod,     DefaultOpenat,    DefaultFstatat,   DefaultGetdents64, DefaultStatfs,
    DefaultAccess,   DefaultReadlink,   DefaultRealpath,  DefaultRenameat2, DefaultLink,       DefaultDlopen,
    DefaultDlsym,    DefaultDlclose,    DefaultDlerror,   DefaultDlinfo,    DefaultDladdr,     DefaultDladdr1};

}  // namespace

SystemCalls& Sys() {
  // The copy is made once, on the first call, even when threads race; later writes to its entries
  // take no lock.
  static SystemCalls table = kDefaults;
  return table;
}

const SystemCalls& DefaultSystemCalls() { return kDefaults; }

}  // namespace mav::platform
