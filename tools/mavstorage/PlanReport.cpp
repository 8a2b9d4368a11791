/*
 * Reads the plan out of a migration manager into plain values and shows it as JSON or as a table.
 * ReadMigrationPlan copies the paths, so the two writers need no COM object and work on the
 * MigrationPlan alone.
 */
#include "PlanReport.h"

#include "MigrationNames.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

const char* LeavingFiles(LONG type) {
  switch (type) {
    case 1:
      return "content files";
    case 2:
      return "index files";
    default:
      return "-";
  }
}

}  // namespace

// The manager must have planned already. Locations are appended, so plan should come in empty, and
// after a failure it may hold part of them. step is set ahead of each call, so it names the one
// that failed.
HRESULT ReadMigrationPlan(IMavStorageMigrationManager* manager, MigrationPlan& plan, std::string& step) {
  step = "GetMigrationType";
  HRESULT hr = manager->GetMigrationType(&plan.migrationType);
  if (FAILED(hr)) return hr;
  step = "GetMigrationLocations";
  CComPtr<IMavStorageLocationSet> set;
  hr = manager->GetMigrationLocations(&set);
  if (FAILED(hr)) return hr;
  ULONG count = 0;
  step = "GetCount";
  hr = set->GetCount(&count);
  // Testing hr here covers a failed GetCount as well as a failed item.
  for (ULONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
    step = "GetStorageLocation";
    StorageLocation location{nullptr, 0};
    hr = set->GetStorageLocation(i, &location);
    if (SUCCEEDED(hr)) plan.locations.push_back({location.path ? location.path : u"", location.type});
    // The path is the caller's to free, after a failed call too; SysFreeString accepts the null it
    // starts with.
    SysFreeString(location.path);
  }
  return hr;
}

void WritePlanMembers(JsonWriter& json, const MigrationPlan& plan) {
  json.Key("migrationType").Number(plan.migrationType);
  json.Key("migrationLocations").BeginArray();
  for (const PlannedLocation& location : plan.locations) {
    json.BeginObject();
    json.Key("path").String(location.path.c_str());
    json.Key("type").Number(location.type);
    json.EndObject();
  }
  json.EndArray();
}

void PrintPlan(std::ostream& out, const MigrationPlan& plan) {
  out << "migration type:      " << MigrationTypeText(plan.migrationType) << '\n'
      << "                     " << MigrationTypeMeaning(plan.migrationType) << '\n';
  out << "migration locations: " << plan.locations.size() << '\n';
  if (plan.locations.empty()) return;
  std::vector<std::vector<std::string>> rows = {{"type", "must leave", "path"}};
  for (const PlannedLocation& location : plan.locations)
    rows.push_back({std::to_string(location.type), LeavingFiles(location.type),
                    PrintableText(mav::platform::Utf16ToUtf8(location.path))});
  out << '\n';
  PrintTable(out, rows, "  ");
}

}  // namespace mavstorage
