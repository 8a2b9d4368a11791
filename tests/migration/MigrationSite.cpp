/*
 * Prepares the machine state that the migration manager reads and turns its answers into plain
 * values that tests can compare. Drives become symbolic links, and the stored layout is written to
 * and read back from one registry key, bypassing the manager. Objects are created through COM
 * after the module has been registered, so drives, settings and stored values must be in place
 * before a manager is initialised. The remaining helpers call the manager or a set, free the
 * strings they receive and return text or small structs.
 */
#include "MigrationSite.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "platform/DebugOutput.h"
#include "platform/Paths.h"
#include "platform/RegKey.h"

namespace mav::test {

namespace {

const char16_t kStorageConfigKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4\\StorageConfig";

// The index is appended in decimal: prefix Location with 1 gives Location1.
std::u16string Numbered(const char16_t* prefix, int index) { return prefix + U16(std::to_string(index)); }

}  // namespace

void RegisterModule() {
  static std::once_flag once;
  // A failed assertion only returns from the lambda, so the registration counts as done and is not
  // tried again; later object creation then fails in its own test. The handle is never closed,
  // which keeps the module loaded for the whole process.
  std::call_once(once, [] {
    void* handle = dlopen(MAV_MODULE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  });
}

void MapDrive(char letter, const std::string& folder) {
  const std::string devices = platform::MachineRoot() + "/dosdevices";
  std::filesystem::create_directories(devices);
  const std::string link = devices + "/" + letter + ":";
  // Creating a link fails where one exists, and each test maps the same letters to a new folder.
  // Only the link is removed, not the folder it points to.
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(folder, link);
}

void WriteStoredLayout(const std::u16string& folder, DWORD leaveSpaceFree, const std::vector<Entry>& locations) {
  // Deleting the key first keeps a shorter list from inheriting numbered values of a longer one.
  // The result is ignored because the key may not exist yet.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStorageConfigKey);
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kStorageConfigKey), ERROR_SUCCESS);
  // With no locations the key stays but has no values, and folder and leaveSpaceFree are not used.
  if (locations.empty()) return;
  ASSERT_EQ(key.SetStringValue(u"StorageFolder", folder.c_str()), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(u"LeaveSpaceFree", leaveSpaceFree), ERROR_SUCCESS);
  int content = 0;
  int index = 0;
  for (const Entry& entry : locations) {
    // The two kinds are numbered separately from 0: I: as 2, D: as 1 and E: as 1 become
    // IndexLocation0, Location0 and Location1. Types 1 and 3 are written alike, so the registry
    // does not record which it was.
    const std::u16string name =
        entry.type == 2 ? Numbered(u"IndexLocation", index++) : Numbered(u"Location", content++);
    ASSERT_EQ(key.SetStringValue(name.c_str(), entry.path.c_str()), ERROR_SUCCESS);
  }
}

std::vector<std::string> StoredValues() {
  std::vector<std::string> lines;
  CRegKey key;
  // A missing key and a key without values both give an empty list.
  if (key.Open(HKEY_LOCAL_MACHINE, kStorageConfigKey, KEY_READ) != ERROR_SUCCESS) return lines;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // The call overwrites both lengths with the actual sizes, so they are set again for every
    // value.
    DWORD nameLength = 256;
    DWORD type = 0;
    BYTE data[1024];
    DWORD size = sizeof data;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string text;
    if (type == REG_DWORD) {
      DWORD value = 0;
      std::copy(data, data + sizeof value, reinterpret_cast<BYTE*>(&value));
      text = std::to_string(value);
    } else {
      // NOLINTNEXTLINE(readability-redundant-string-cstr): the text ends at its terminator
      text = U8(std::u16string(reinterpret_cast<const char16_t*>(data), size / 2).c_str());
    }
    lines.push_back(U8(std::u16string(name, nameLength)) + "=" + text);
  }
  // Registry enumeration promises no order, so sorting is what lets tests compare with a fixed
  // list.
  std::sort(lines.begin(), lines.end());
  return lines;
}

CComPtr<IMavStorageMigrationManager> NewMigrationManager() {
  RegisterModule();
  CComPtr<IMavStorageMigrationManager> manager;
  EXPECT_EQ(manager.CoCreateInstance(CLSID_MavStorageMigrationManager), S_OK);
  if (manager && manager->Initialize() != S_OK) {
    ADD_FAILURE() << "Initialize failed";
    // Dropping the reference makes the returned pointer null, which is what callers test before
    // going on.
    manager.Release();
  }
  return manager;
}

CComPtr<IMavStorageLocationSet> MakeSet(const std::vector<Entry>& entries) {
  RegisterModule();
  CComPtr<IMavStorageLocationSet> set;
  EXPECT_EQ(set.CoCreateInstance(CLSID_MavStorageLocationSet), S_OK);
  for (const Entry& entry : entries) {
    StorageLocation location{const_cast<char16_t*>(entry.path.c_str()), entry.type};
    // A refused entry is a test failure here, so a test that expects a refusal has to call the set
    // itself.
    EXPECT_EQ(set->SetStorageLocation(&location), S_OK);
  }
  return set;
}

std::string Show(IMavStorageLocationSet* set) {
  std::string text;
  ULONG count = 0;
  EXPECT_EQ(set->GetCount(&count), S_OK);
  for (ULONG i = 0; i < count; ++i) {
    StorageLocation location{nullptr, 0};
    EXPECT_EQ(set->GetStorageLocation(i, &location), S_OK);
    text += "(" + U8(location.path) + ", " + std::to_string(location.type) + ")";
    // The path returned for each entry belongs to the caller and is freed once it has been copied
    // into the text.
    SysFreeString(location.path);
  }
  return text;
}

Plan PlanOf(IMavStorageMigrationManager* manager) {
  Plan plan{S_OK, -1, ""};
  // The first failing call ends the reading: a type left at -1 was not written, and if only the
  // locations fail, the type is still filled in.
  if ((plan.result = manager->GetMigrationType(&plan.type)) != S_OK) return plan;
  CComPtr<IMavStorageLocationSet> set;
  if ((plan.result = manager->GetMigrationLocations(&set)) != S_OK) return plan;
  plan.locations = Show(set);
  return plan;
}

Verdict CheckOf(IMavStorageMigrationManager* manager) {
  // The starting values are ones no test expects as an answer, so an output left alone stays
  // recognisable; a null message also leaves "(unwritten)".
  Verdict verdict{S_OK, -99, u"(unwritten)"};
  BSTR message = nullptr;
  verdict.result = manager->CheckFeasibility(&verdict.code, &message);
  if (message) verdict.message = message;
  SysFreeString(message);
  return verdict;
}

DebugLines::DebugLines() {
  // The sink keeps a raw pointer to m_lines, so the object must stay where it is and clear the
  // sink before it dies. The destructor sets no sink rather than an earlier one, so these scopes
  // should not be nested.
  platform::SetDebugOutputSink(
      [](const WCHAR* text, void* context) { static_cast<std::vector<std::u16string>*>(context)->emplace_back(text); },
      &m_lines);
}

DebugLines::~DebugLines() { platform::SetDebugOutputSink(nullptr, nullptr); }

bool DebugLines::Contains(const std::u16string& part) const {
  for (const std::u16string& line : m_lines) {
    if (line.find(part) != std::u16string::npos) return true;
  }
  return false;
}

}  // namespace mav::test
