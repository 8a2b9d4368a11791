/*
 * Turns handles into keys: the predefined ones are built on the spot, others come from a
 * process-wide table. LookupKey hands out shared ownership, so a key in use outlives the closing
 * of its handle.
 */
#include "KeyHandles.h"

#include "HivePool.h"
#include "RegistryError.h"
#include "core/HandleTable.h"

namespace mav::platform::registry {

namespace {

using KeyHandleTable = HandleTable<HKEY, HKEY__>;

// An empty below means the hive's top key itself.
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
    // The user's side must come first, because ItemAtIndex lets an earlier side hide equal names
    // in a later one.
    key->sides.push_back(RootSide(HiveKind::User, classes));
    key->sides.push_back(RootSide(HiveKind::Machine, classes));
  } else {
    // Null sends LookupKey on to the table.
    return nullptr;
  }
  return key;
}

}  // namespace

KeyRef LookupKey(HKEY handle) {
  if (KeyRef key = Predefined(handle)) return key;
  if (KeyRef key = KeyHandleTable::Instance().Find(handle)) return key;
  throw RegistryError(ERROR_INVALID_HANDLE);
}

HKEY AddKeyHandle(HKEY__ key) {
  HKEY handle = KeyHandleTable::Instance().Add(std::make_shared<HKEY__>(std::move(key)));
  if (!handle) throw RegistryError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

LSTATUS CloseKeyHandle(HKEY handle) {
  // These are the handles Predefined knows; they are never in the table, so Remove would not find
  // them.
  if (handle == HKEY_LOCAL_MACHINE || handle == HKEY_CURRENT_USER || handle == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
  return KeyHandleTable::Instance().Remove(handle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace mav::platform::registry
