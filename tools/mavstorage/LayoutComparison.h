// The stored layout and the new one side by side, location by location, as the migration
// manager reads them, with what changed between them.
#pragma once

#include <string>
#include <vector>

#include "JsonWriter.h"
#include "MavStorageMgr.h"
#include "storage/StorageLocation.h"

namespace mavstorage {

// One location path with its type in each layout; 0 where that layout does not have it.
struct ComparedLocation {
  std::u16string path;
  LONG storedType = 0;
  LONG newType = 0;
};

struct LayoutComparison {
  std::u16string storedFolder;
  std::u16string newFolder;
  // The stored locations in their order, then those only the new layout has, in its order.
  std::vector<ComparedLocation> locations;
};

// As the plan compares the folders: exactly, and an empty stored folder never counts as changed.
bool StorageFolderChanged(const LayoutComparison& comparison);

// "added", "removed", "type changed", or "" for a location both layouts have alike.
const char* LocationChange(const ComparedLocation& location);

// Paths are one location when they are equal without regard to ASCII case; a path a layout
// lists twice is compared by its first entry, as the plan does.
LayoutComparison CompareLayouts(const std::vector<CStorageLocation>& stored, const std::u16string& storedFolder,
                                const std::vector<CStorageLocation>& fresh, const std::u16string& newFolder);

// The stored layout (the registry) and the settings layout, read as the migration manager
// reads them. On failure, step names what could not be read.
HRESULT ReadStoredAndSettingsLayouts(LayoutComparison& comparison, std::string& step);

// "storedLayout" and "newLayout": {"storageFolder", "locations": [{"path", "type"}]},
// "storageFolderChanged", and "layoutChanges": [{"path", "storedType", "newType", "change"}]
// for the locations that changed.
void WriteLayoutMembers(JsonWriter& json, const LayoutComparison& comparison);

// The two storage folders, then a table of every location: its type in each layout and the change.
void PrintLayouts(std::ostream& out, const LayoutComparison& comparison);

}  // namespace mavstorage
