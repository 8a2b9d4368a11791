// A recorder site for the migration manager's tests: the module and the components registered
// in the test's machine (the manager is reached as a client reaches it), drives mapped to
// folders, the stored layout written into the registry, and the manager's answers as values.
#pragma once

#include <string>
#include <vector>

#include "MavStorageMgr.h"
#include "support/TestSupport.h"

namespace mav::test {

// Registers the storage manager module once per process (the site of the location manager's
// tests registers the components).
void RegisterModule();

// Drive letter (e.g. 'd') now stands for folder.
void MapDrive(char letter, const std::string& folder);

struct Entry {
  std::u16string path;
  LONG type;
};

// The stored layout, written value by value as the registry keeps it; index-only entries
// (type 2) become IndexLocationN, the others LocationN. An empty list removes the values.
void WriteStoredLayout(const std::u16string& folder, DWORD leaveSpaceFree, const std::vector<Entry>& locations);
// Every value of the stored layout's key, as "name=data" lines, sorted.
std::vector<std::string> StoredValues();

// A manager made through the registry, initialised; null (and a test failure) when it is not.
CComPtr<IMavStorageMigrationManager> NewMigrationManager();
// A location set made through the registry with the given entries.
CComPtr<IMavStorageLocationSet> MakeSet(const std::vector<Entry>& entries);
// The set's entries as "(path, type)" text.
std::string Show(IMavStorageLocationSet* set);

struct Plan {
  HRESULT result;
  LONG type;
  std::string locations;  // as Show gives them
};
Plan PlanOf(IMavStorageMigrationManager* manager);

struct Verdict {
  HRESULT result;
  LONG code;
  std::u16string message;
};
Verdict CheckOf(IMavStorageMigrationManager* manager);

// Debugger output lines for a scope.
class DebugLines {
 public:
  DebugLines();
  ~DebugLines();
  DebugLines(const DebugLines&) = delete;
  DebugLines& operator=(const DebugLines&) = delete;
  bool Contains(const std::u16string& part) const;
  size_t Count() const { return m_lines.size(); }

 private:
  std::vector<std::u16string> m_lines;
};

}  // namespace mav::test
