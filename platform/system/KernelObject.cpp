#include "KernelObject.h"

#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/WinError.h"

namespace mav::platform {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
};

// Never destroyed: handles may still be closed by other libraries' static destructors.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  HANDLE handle = object.get();
  try {
    std::lock_guard<std::mutex> guard(Table().lock);
    Table().objects.emplace(handle, std::move(object));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return handle;
}

std::shared_ptr<KernelObject> FindHandle(HANDLE handle, KernelObject::Kind kind) {
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = Table().objects.find(handle);
    if (found != Table().objects.end() && found->second->kind() == kind) return found->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

BOOL CloseListedHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard<std::mutex> guard(Table().lock);
    auto found = Table().objects.find(handle);
    if (found != Table().objects.end()) {
      object = std::move(found->second);
      Table().objects.erase(found);
    }
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // the object is released here, outside the table's lock
}

}  // namespace mav::platform
