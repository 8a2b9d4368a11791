#include "migration/MigrationPlan.h"

#include "platform/WideString.h"

namespace mav::migration {

namespace {

using Locations = std::vector<CStorageLocation>;

constexpr LONG kContentBit = 1;
constexpr LONG kIndexBit = 2;
constexpr LONG kContentFiles = 1;
constexpr LONG kIndexFiles = 2;

const CStorageLocation* FirstWithPath(const Locations& locations, const WCHAR* path) {
  for (const CStorageLocation& location : locations) {
    if (SamePath(location.path, path)) return &location;
  }
  return nullptr;
}

bool HasPathWithBit(const Locations& locations, const WCHAR* path, LONG bit) {
  for (const CStorageLocation& location : locations) {
    if (SamePath(location.path, path) && (location.type & bit) != 0) return true;
  }
  return false;
}

// Index files get locations of their own: every stored location gives up the kind of files
// its counterpart no longer takes, or both kinds when it has none.
LONG PlanIndexSplit(const Locations& sources, const Locations& targets, Locations& migrationLocations) {
  for (const CStorageLocation& source : sources) {
    const CStorageLocation* target = FirstWithPath(targets, source.path);
    if (target && (target->type & kContentBit) != 0) {
      migrationLocations.emplace_back(source.path, kIndexFiles);
    } else if (target) {
      migrationLocations.emplace_back(source.path, kContentFiles);
    } else {
      migrationLocations.emplace_back(source.path, kContentFiles);
      migrationLocations.emplace_back(source.path, kIndexFiles);
    }
  }
  return MigrationTypeIndexSplit;
}

// Index files leave every stored index location that no longer takes them; the last such
// location decides whether they shared it with content files. 0 when none does.
LONG PlanIndexMoves(const Locations& sources, const Locations& targets, Locations& migrationLocations) {
  LONG type = MigrationTypeNone;
  for (const CStorageLocation& source : sources) {
    if ((source.type & kIndexBit) == 0 || HasPathWithBit(targets, source.path, kIndexBit)) continue;
    migrationLocations.emplace_back(source.path, kIndexFiles);
    type = (source.type & kContentBit) != 0 ? MigrationTypeSharedIndexMoved : MigrationTypeIndexMoved;
  }
  return type;
}

// A stored content location that the new layout drops; its files are not planned to move.
LONG CheckContentLocations(const Locations& sources, const Locations& targets) {
  for (const CStorageLocation& source : sources) {
    if ((source.type & kContentBit) != 0 && !HasPathWithBit(targets, source.path, kContentBit)) {
      return MigrationTypeContentMoved;
    }
  }
  return MigrationTypeNone;
}

}  // namespace

bool SamePath(const WCHAR* a, const WCHAR* b) { return platform::CompareNoCase(a ? a : u"", b ? b : u"") == 0; }

LONG PlanMigration(const Locations& sources, bool sourceHasIndexOnly, const Locations& targets, bool targetHasIndexOnly,
                   Locations& migrationLocations) {
  if (targetHasIndexOnly && !sourceHasIndexOnly) return PlanIndexSplit(sources, targets, migrationLocations);
  const LONG type = PlanIndexMoves(sources, targets, migrationLocations);
  if (type != MigrationTypeNone) return type;
  return CheckContentLocations(sources, targets);
}

}  // namespace mav::migration
