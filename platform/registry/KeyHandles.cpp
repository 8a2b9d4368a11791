#include "KeyHandles.h"

#include <mutex>
#include <unordered_map>

#include "HivePool.h"
#include "RegistryError.h"

namespace mav::platform::registry {

namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<HKEY, std::shared_ptr<HKEY__>> open;
};

// Never destroyed: a handle closed by code running at exit must still find the table.
HandleTable& Table() {
  static auto* table = new HandleTable;
  return *table;
}

KeySide RootSide(HiveKind kind, std::vector<RegName> below = {}) {
  return KeySide{CurrentHive(kind), kRootKey, FileIdentity{}, std::move(below)};
}

KeyRef Predefined(HKEY handle) {
  auto key = std::make_shared<HKEY__>();
  key->access = KEY_ALL_ACCESS;
  key->predefined = true;
  if (handle == HKEY_LOCAL_MACHINE) {
    key->sides.push_back(RootSide(HiveKind::Machine));
  } else if (handle == HKEY_CURRENT_USER) {
    key->sides.push_back(RootSide(HiveKind::User));
  } else if (handle == HKEY_CLASSES_ROOT) {
    std::vector<RegName> classes = KeyPath(u"Software\\Classes");
    key->sides.push_back(RootSide(HiveKind::User, classes));
    key->sides.push_back(RootSide(HiveKind::Machine, classes));
  } else {
    return nullptr;
  }
  return key;
}

}  // namespace

KeyRef LookupKey(HKEY handle) {
  if (KeyRef key = Predefined(handle)) return key;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.open.find(handle);
  if (found == table.open.end()) throw RegistryError(ERROR_INVALID_HANDLE);
  return found->second;
}

HKEY AddKeyHandle(HKEY__ key) {
  auto owned = std::make_shared<HKEY__>(std::move(key));
  HKEY handle = owned.get();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  table.open.emplace(handle, std::move(owned));
  return handle;
}

LSTATUS CloseKeyHandle(HKEY handle) {
  if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  std::shared_ptr<HKEY__> closing;  // freed outside the lock
  HandleTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  auto found = table.open.find(handle);
  if (found == table.open.end()) return ERROR_INVALID_HANDLE;
  closing = std::move(found->second);
  table.open.erase(found);
  return ERROR_SUCCESS;
}

}  // namespace mav::platform::registry
