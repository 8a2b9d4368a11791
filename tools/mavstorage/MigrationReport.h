// The plan of a migration made into a report people can act on: what must leave each
// migration location counted in files and bytes, the stored and the new layout side by side,
// the recordings a dropped content location keeps, and what the feasibility check covers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "JsonWriter.h"
#include "LayoutComparison.h"
#include "PlanReport.h"
#include "migration/MigrationFileMeasurement.h"

namespace mavstorage {

// The files of one folder that a walk found; counted is false where the walk failed, as the
// check's measurement would (an unreachable folder, an unreadable size). notes names the
// folders below it that the walk passed over, and why it failed.
struct CountedFiles {
  std::u16string path;
  LONG type = 0;  // the kind counted: 1 content, 2 index
  bool counted = false;
  MigrationFileTally tally;
  MigrationWalkNotes notes;
};

struct MigrationReport {
  MigrationPlan plan;
  LayoutComparison layouts;
  std::vector<CountedFiles> leaving;  // one for each migration location, in the plan's order
  // The stored content locations that the new layout takes no content to and that nothing
  // plans to empty: their recordings stay where they are.
  std::vector<CountedFiles> staying;
};

// Fills report from its plan: reads both layouts and counts the files, with the walk and the
// stored storage folder that the check measures by, while a progress line on a terminal
// counts along. On failure, step names what failed.
HRESULT CompleteMigrationReport(MigrationReport& report, std::string& step);

// What the feasibility check weighs for a migration of type 4 or 5, and what it leaves out;
// "" for the other types.
std::string CheckCoverage(const MigrationReport& report);

// The folders passed over below the migration locations: files there are not counted, and the
// verdict of the check does not cover them.
size_t PassedOverFolders(const MigrationReport& report);

// "migrationType", "migrationLocations" ({"path", "type", "counted", "files", "bytes",
// "passedOver", "walkError"}), "toMove", the layouts' members, "staying" and "checkCoverage".
void WriteReportMembers(JsonWriter& json, const MigrationReport& report);

void PrintReport(std::ostream& out, const MigrationReport& report);

}  // namespace mavstorage
