#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "KernelObject.h"
#include "platform/Paths.h"
#include "platform/SystemCalls.h"
#include "platform/WideString.h"

using mav::platform::DescriptorObject;
using mav::platform::FindHandleOf;
using mav::platform::MakeDescriptorObject;
using mav::platform::SetLastErrorFromErrno;
using mav::platform::Sys;

namespace {

// One claim on a named mutex: an flock(2) on the name's lock file through a descriptor of
// its own. The kernel drops the lock when the descriptor closes, also when the process dies.
class MutexObject : public DescriptorObject {
 public:
  static constexpr Kind kKind = Kind::Mutex;
  explicit MutexObject(int fd) : DescriptorObject(kKind, fd) {}

  std::atomic<bool> held{false};
  void* syncPoint = nullptr;  // stands for the kernel's lock under ThreadSanitizer
};

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

// The kernel's lock orders its holders, which ThreadSanitizer cannot see; one address per lock
// file tells it.
void* SyncPointFor(const std::string& path) {
  static std::mutex guard;
  static auto* points = new std::map<std::string, char>;
  std::lock_guard<std::mutex> hold(guard);
  return &(*points)[path];
}
void Acquired(void* point) { __tsan_acquire(point); }
void Releasing(void* point) { __tsan_release(point); }
#else
void* SyncPointFor(const std::string&) { return nullptr; }
void Acquired(void*) {}
void Releasing(void*) {}
#endif

// Any name becomes one safe file name, and two names never the same one: letters, digits
// and "._-" stay, every other UTF-8 byte is %XX. A leading dot is escaped, so neither "."
// nor ".." nor a hidden file can come out.
std::string LockFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                (c == '.' && i > 0);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool EnsureFolder(const std::string& path) {
  if (Sys().mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  SetLastErrorFromErrno();
  return false;
}

int OpenLockFile(const std::string& path, int extraFlags) {
  int fd;
  do {
    fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | extraFlags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

DWORD Acquire(MutexObject& mutex, DWORD timeoutMilliseconds) {
  if (mutex.held) return WAIT_OBJECT_0;
  if (timeoutMilliseconds == INFINITE) {
    while (Sys().flock(mutex.fd(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        SetLastErrorFromErrno();
        return WAIT_FAILED;
      }
    }
  } else {
    // flock has no timeout: poll, sleeping briefly at first so a short hold costs little.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    Clock::duration pause = std::chrono::microseconds(50);
    const Clock::duration longestPause = std::chrono::milliseconds(2);
    while (Sys().flock(mutex.fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        SetLastErrorFromErrno();
        return WAIT_FAILED;
      }
      auto now = Clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::min(pause, deadline - now));
      pause = std::min(pause * 2, longestPause);
    }
  }
  mutex.held = true;
  Acquired(mutex.syncPoint);
  return WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* /*security*/, BOOL initialOwner, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string root = mav::platform::MachineRoot();
  std::string folder = root + "/locks";
  if (!EnsureFolder(root) || !EnsureFolder(folder)) return nullptr;
  std::string path = folder + "/" + LockFileName(mav::platform::Utf16ToUtf8(name));

  bool existed = true;
  int fd = OpenLockFile(path, 0);
  if (fd < 0 && errno == ENOENT) {
    existed = false;
    fd = OpenLockFile(path, O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
      existed = true;
      fd = OpenLockFile(path, 0);
    }
  }
  if (fd < 0) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  struct stat status;
  if (Sys().fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    Sys().close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }

  std::shared_ptr<MutexObject> object = MakeDescriptorObject<MutexObject>(fd);
  if (!object) return nullptr;
  object->syncPoint = SyncPointFor(path);
  std::shared_ptr<MutexObject> mutex = object;
  HANDLE handle = mav::platform::RegisterHandle(std::move(object));
  if (!handle) return nullptr;
  if (initialOwner && Acquire(*mutex, INFINITE) != WAIT_OBJECT_0) {
    DWORD error = GetLastError();
    mav::platform::CloseListedHandle(handle);
    SetLastError(error);
    return nullptr;
  }
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMilliseconds) {
  auto mutex = FindHandleOf<MutexObject>(handle);
  if (!mutex) return WAIT_FAILED;
  return Acquire(*mutex, timeoutMilliseconds);
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = FindHandleOf<MutexObject>(handle);
  if (!mutex) return FALSE;
  if (!mutex->held.exchange(false)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  Releasing(mutex->syncPoint);
  Sys().flock(mutex->fd(), LOCK_UN);
  return TRUE;
}
