/*
 * Adds up the bytes a migration must move, one location after another. Each location's path is
 * joined with the storage folder, translated to a native path and walked, with the matching files
 * added to a running tally. Index and content tallies stay separate, and the first location that
 * fails ends the measurement.
 */
#include "migration/MigrationFileMeasurement.h"

#include <memory>
#include <utility>

#include "migration/MigrationNamePattern.h"
#include "migration/MigrationWalk.h"
#include "migration/MigrationWalkCall.h"
#include "platform/Paths.h"

namespace {

constexpr LONG kContentFiles = 1;
constexpr LONG kIndexFiles = 2;

}  // namespace

std::u16string JoinMigrationFolder(const WCHAR* locationPath, const WCHAR* storageFolder) {
  std::u16string joined = locationPath ? locationPath : u"";
  if (joined.empty() || joined[0] != u'\\') joined += u'\\';
  if (storageFolder) joined += storageFolder;
  return joined;
}

bool CountMigrationFiles(const WCHAR* storageFolder, const CStorageLocation& location, MigrationFileTally* tally,
                         const MigrationTallyObserver& observer, MigrationWalkNotes* notes) {
  if (!tally) return false;
  if (location.type != kIndexFiles && location.type != kContentFiles) return true;  // nothing of this kind leaves
  const std::u16string folder = JoinMigrationFolder(location.path, storageFolder);
  std::string native = mav::platform::TranslatePath(folder.c_str());
  // The first question, whether the folder is there, is asked of the location's own folder:
  // a location that does not answer is then refused at once to every other question about it.
  const std::u16string locationPath = location.path ? location.path : u"";
  // With an empty location path, the key falls back to the walked folder itself.
  std::string key = locationPath.empty() ? native : mav::platform::TranslatePath((locationPath + u'\\').c_str());
  // The walk starts from *tally, so copying its tally back adds to earlier locations: 3 files
  // before and 2 found here give 5.
  auto walk = std::make_unique<MigrationWalk>(std::move(native), std::move(key),
                                              MigrationNamePattern::ForType(location.type), *tally, observer);
  WalkUnderBound(walk);
  *tally = walk->Tally();
  if (notes) {
    notes->failure = walk->Failure();
    notes->failedAt = walk->FailedAt();
    notes->passedOver = walk->PassedOver();
  }
  // Folders passed over still give true; only a failed walk gives false.
  return walk->Counted();
}

bool MeasureMigrationFiles(const WCHAR* storageFolder, const std::vector<CStorageLocation>& locations,
                           MigrationFileSizes* sizes) {
  if (!sizes) return false;
  MigrationFileTally content;
  MigrationFileTally index;
  for (const CStorageLocation& location : locations) {
    // Types other than 1 and 2 also pick content here, but CountMigrationFiles returns before
    // adding anything for them.
    MigrationFileTally* tally = location.type == kIndexFiles ? &index : &content;
    if (!CountMigrationFiles(storageFolder, location, tally, {})) return false;
  }
  // Written only once every location has succeeded, so a failure leaves *sizes untouched.
  sizes->contentBytes = content.bytes;
  sizes->indexBytes = index.bytes;
  return true;
}
