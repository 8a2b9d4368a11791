// The objects behind the platform layer's HANDLEs. A HANDLE is the address of one; only
// handles listed in the table are accepted, so a stale or made-up handle gives
// ERROR_INVALID_HANDLE instead of a crash.
#pragma once

#include <unistd.h>

#include <memory>
#include <new>

#include "platform/SystemCalls.h"
#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace mav::platform {

class KernelObject {
 public:
  enum class Kind { File, Mutex };

  explicit KernelObject(Kind kind) : m_kind(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  Kind kind() const { return m_kind; }

 private:
  Kind m_kind;
};

// A kernel object that owns an open file descriptor, closed when the object goes.
class DescriptorObject : public KernelObject {
 public:
  DescriptorObject(Kind kind, int fd) : KernelObject(kind), m_fd(fd) {}
  ~DescriptorObject() override { Sys().close(m_fd); }

  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// A new T made from fd and the rest, owning fd from then on. Null, with fd closed and
// ERROR_NOT_ENOUGH_MEMORY as the last error, when memory runs out.
template <class T, class... Args>
std::shared_ptr<T> MakeDescriptorObject(int fd, const Args&... args) {
  try {
    return std::make_shared<T>(fd, args...);
  } catch (const std::bad_alloc&) {
    Sys().close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Lists the object; its HANDLE is returned. Null (and nothing listed) when memory runs out.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object of a listed handle of that kind, or null with ERROR_INVALID_HANDLE as the last
// error. A caller keeps the object alive while it works, even if another thread closes it.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle, KernelObject::Kind kind);

template <class T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  return std::static_pointer_cast<T>(FindHandle(handle, T::kKind));
}

// Unlists the handle; the object goes when its last user lets go. FALSE with
// ERROR_INVALID_HANDLE for a handle that is not listed.
BOOL CloseListedHandle(HANDLE handle);

}  // namespace mav::platform
