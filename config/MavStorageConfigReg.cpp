#include "config/MavStorageConfigReg.h"

#include <string>

#include "diag/XvEx.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"

namespace {

constexpr const WCHAR* kStorageFolder = u"StorageFolder";
constexpr const WCHAR* kLeaveSpaceFree = u"LeaveSpaceFree";
constexpr const WCHAR* kIndexLocation = u"IndexLocation";
constexpr const WCHAR* kLocation = u"Location";

// prefix directly followed by the decimal index: Location0, Location10.
std::u16string ListValueName(const WCHAR* prefix, DWORD index) {
  std::u16string name(prefix);
  for (char digit : std::to_string(index)) name.push_back(static_cast<char16_t>(digit));
  return name;
}

// A path value as the layout stores it: a REG_SZ or REG_EXPAND_SZ (taken literally) of whole
// code units that ends in a NUL and fits in kStoredPathUnits units with it; no data is the empty
// string. False for anything else.
bool ReadPathValue(const CRegKey& key, const WCHAR* name, std::u16string& text) {
  WCHAR buffer[kStoredPathUnits];
  DWORD type = REG_NONE;
  DWORD size = sizeof(buffer);
  if (key.QueryValue(name, &type, buffer, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  if (size % sizeof(WCHAR) != 0) return false;
  DWORD units = size / sizeof(WCHAR);
  if (units == 0) {
    text.clear();
    return true;
  }
  if (units > kStoredPathUnits || buffer[units - 1] != u'\0') return false;
  // The text ends at its first NUL, as the string buffer would be read.
  text.assign(buffer);
  return true;
}

// Reads prefix0, prefix1, ... up to the first unreadable value; returns how many were read.
DWORD ReadList(const CRegKey& key, const WCHAR* prefix, LONG type, CMavStorageConfigBase& config) {
  DWORD count = 0;
  std::u16string path;
  while (ReadPathValue(key, ListValueName(prefix, count).c_str(), path)) {
    // An empty path is refused but still counts as read.
    config.AddLocation(StorageLocation{const_cast<WCHAR*>(path.c_str()), type});
    ++count;
  }
  return count;
}

// A value that is not there needs no deleting; any other failure is the commit's.
LSTATUS DeleteIfThere(CRegKey& key, const WCHAR* name) {
  LSTATUS status = key.DeleteValue(name);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

// Deletes prefix0, prefix1, ... up to the first that is missing.
LSTATUS DeleteList(CRegKey& key, const WCHAR* prefix) {
  for (DWORD index = 0;; ++index) {
    LSTATUS status = key.DeleteValue(ListValueName(prefix, index).c_str());
    if (status != ERROR_SUCCESS) return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
  }
}

// Whether the key holds any value the commit of an empty layout would delete: the lists are
// deleted up to their first gap, so only their first entries count. A read, so that it can be
// answered where the hive may not be written.
bool HoldsALayout() {
  bool holds = true;
  RegRunReadTransaction(HKEY_LOCAL_MACHINE, [&holds]() -> LSTATUS {
    CRegKey key;
    LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_QUERY_VALUE);
    if (status == ERROR_FILE_NOT_FOUND) {
      holds = false;
      return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) return status;
    holds = false;
    for (const std::u16string& name : {ListValueName(kLocation, 0), ListValueName(kIndexLocation, 0),
                                       std::u16string(kStorageFolder), std::u16string(kLeaveSpaceFree)}) {
      DWORD type = REG_NONE;
      status = key.QueryValue(name.c_str(), &type, nullptr, nullptr);
      if (status == ERROR_FILE_NOT_FOUND) continue;
      // Anything but a plain absence is left to the write transaction to find out.
      holds = true;
      break;
    }
    return ERROR_SUCCESS;
  });
  return holds;
}

// Whether a text written as a path value reads back whole: it is written up to its first
// NUL, and read only when it fits the read's buffer with that NUL.
bool ReadsBack(const WCHAR* text) { return std::char_traits<WCHAR>::length(text ? text : u"") < kStoredPathUnits; }

}  // namespace

CMavStorageConfigReg::CMavStorageConfigReg() {
  CRegKey key;
  key.Create(HKEY_LOCAL_MACHINE, kStorageConfigKey, kStorageConfigAccess);
}

void CMavStorageConfigReg::Read() {
  Clear();
  // One read transaction, so that a commit in another process is seen whole or not at all.
  RegRunReadTransaction(HKEY_LOCAL_MACHINE, [this]() -> LSTATUS {
    CRegKey key;
    LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, kStorageConfigAccess);
    if (status != ERROR_SUCCESS) return status;
    std::u16string folder;
    if (ReadPathValue(key, kStorageFolder, folder)) m_storageFolder = folder;
    DWORD leaveSpaceFree = 0;
    if (key.QueryDWORDValue(kLeaveSpaceFree, leaveSpaceFree) == ERROR_SUCCESS) m_leaveSpaceFree = leaveSpaceFree;
    DWORD indexCount = ReadList(key, kIndexLocation, 2, *this);
    ReadList(key, kLocation, indexCount > 0 ? 1 : 3, *this);
    return ERROR_SUCCESS;
  });
}

void CMavStorageConfigReg::Commit() {
  // A path the read cannot take back would vanish from the stored layout, and the rest of its
  // list with it: refused before anything is written. The folder is written only with
  // locations.
  bool readsBack = m_locations.empty() || ReadsBack(m_storageFolder.c_str());
  for (const CStorageLocation& entry : m_locations) readsBack = readsBack && ReadsBack(entry.path);
  if (!readsBack) XV_CHECK(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  // Removing a layout that is not stored changes nothing, so it asks for no write: a hive that
  // may not be written still commits it.
  if (m_locations.empty() && !HoldsALayout()) return;

  // One transaction around the deletes and the writes: a process that dies in between, or a
  // reader in another process, must never find the stored layout emptied. A write that fails
  // rolls the whole rewrite back, so the old layout stays whole.
  LSTATUS written = RegRunTransaction(HKEY_LOCAL_MACHINE, [this]() -> LSTATUS {
    CRegKey key;
    LSTATUS status = key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, kStorageConfigAccess);
    // Without the key there is nothing stored to remove.
    if (status == ERROR_FILE_NOT_FOUND && m_locations.empty()) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    if ((status = DeleteList(key, kLocation)) != ERROR_SUCCESS) return status;
    if ((status = DeleteList(key, kIndexLocation)) != ERROR_SUCCESS) return status;
    if ((status = DeleteIfThere(key, kStorageFolder)) != ERROR_SUCCESS) return status;
    if ((status = DeleteIfThere(key, kLeaveSpaceFree)) != ERROR_SUCCESS) return status;
    if (m_locations.empty()) return ERROR_SUCCESS;
    if ((status = key.SetStringValue(kStorageFolder, m_storageFolder.c_str())) != ERROR_SUCCESS) return status;
    if ((status = key.SetDWORDValue(kLeaveSpaceFree, m_leaveSpaceFree)) != ERROR_SUCCESS) return status;
    DWORD contentIndex = 0;
    DWORD indexOnlyIndex = 0;
    for (const CStorageLocation& entry : m_locations) {
      std::u16string name = (entry.type & 1) != 0 ? ListValueName(kLocation, contentIndex++)
                                                  : ListValueName(kIndexLocation, indexOnlyIndex++);
      status = key.SetStringValue(name.c_str(), entry.path ? entry.path : u"");
      if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
  });
  // A commit that could not write says so: callers must not take the old layout for the new.
  XV_CHECK(HRESULT_FROM_WIN32(static_cast<unsigned long>(written)));
}
