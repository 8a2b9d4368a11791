// The live handles of one kind in this process: a handle is the address of its object, and
// only a listed handle is followed, so a closed or made-up one is refused instead of crashing.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace mav::platform {

template <class Handle, class Object>
class HandleTable {
 public:
  // The one table of this kind. Never destroyed: handles may still be closed by code that
  // runs at exit, such as other libraries' static destructors.
  static HandleTable& Instance() {
    static auto* table = new HandleTable;
    return *table;
  }

  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Lists object; its handle is returned. Null, and nothing listed, when memory runs out.
  Handle Add(std::shared_ptr<Object> object) {
    Handle handle = object.get();
    try {
      std::lock_guard<std::mutex> hold(m_lock);
      m_objects.emplace(handle, std::move(object));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return handle;
  }

  // The object of a listed handle, else null. The caller's reference keeps it alive while
  // it works, even when another thread closes the handle meanwhile.
  std::shared_ptr<Object> Find(Handle handle) const {
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_objects.find(handle);
    return found == m_objects.end() ? nullptr : found->second;
  }

  // Unlists the handle; false when it was not listed. The object goes when its last user
  // lets go, here outside the lock when no one else holds it.
  bool Remove(Handle handle) {
    std::shared_ptr<Object> removed;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto found = m_objects.find(handle);
      if (found == m_objects.end()) return false;
      removed = std::move(found->second);
      m_objects.erase(found);
    }
    return true;
  }

 private:
  HandleTable() = default;

  mutable std::mutex m_lock;
  std::unordered_map<Handle, std::shared_ptr<Object>> m_objects;
};

}  // namespace mav::platform
