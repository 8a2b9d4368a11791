// The objects behind the platform layer's HANDLEs. A HANDLE is the address of one; only
// handles listed in the table are accepted, so a stale or made-up handle gives
// ERROR_INVALID_HANDLE instead of a crash.
#pragma once

#include <memory>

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
