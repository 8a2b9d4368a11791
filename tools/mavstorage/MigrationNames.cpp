/*
 * Turns migration types and feasibility codes into text by searching two constant tables from
 * front to back. The tables are filled through macros that take number and name from the same
 * identifier. A number that is in neither table still gives printable text, so callers need no
 * check of their own.
 */
#include "MigrationNames.h"

namespace mavstorage {

namespace {

struct Named {
  LONG value;
  const char* name;
  const char* meaning;  // for the types
};
// #value spells the identifier as it is written, so the printed name cannot differ from the
// constant whose number stands beside it.
#define MAV_NAMED(value, meaning) \
  { value, #value, meaning }
// Leaves meaning null. That is allowed for the feasibility codes because MigrationTypeMeaning, the
// one reader of meaning, searches the type table only.
#define MAV_CODE(value) \
  { value, #value, nullptr }

const Named kMigrationTypes[] = {
    MAV_NAMED(MigrationTypeNone, "nothing has to move"),
    MAV_NAMED(MigrationTypeFolderChanged, "the storage folder itself changed"),
    MAV_NAMED(MigrationTypeIndexSplit, "the index files get locations of their own"),
    MAV_NAMED(MigrationTypeIndexMoved, "index files leave a location that held only index files"),
    MAV_NAMED(MigrationTypeContentMoved, "a location that holds recordings is no longer a content location"),
    MAV_NAMED(MigrationTypeSharedIndexMoved, "index files leave a location that holds both kinds"),
};

const Named kFeasibilityCodes[] = {
    MAV_CODE(FeasibilityNotDetermined),          MAV_CODE(FeasibilityOk),
    MAV_CODE(FeasibilityFolderChanged),          MAV_CODE(SourceLocationInaccessible),
    MAV_CODE(SourceIndexLocationInaccessible),   MAV_CODE(SourceContentLocationInaccessible),
    MAV_CODE(TargetLocationInaccessible),        MAV_CODE(TargetIndexLocationInaccessible),
    MAV_CODE(TargetContentLocationInaccessible), MAV_CODE(InsufficientIndexSpace),
    MAV_CODE(InsufficientContentSpace),
};

#undef MAV_NAMED
#undef MAV_CODE

// Taking the table by reference lets the compiler deduce N, so an added row is searched without a
// count to update.
template <size_t N>
const Named* Find(const Named (&table)[N], LONG value) {
  for (const Named& named : table)
    if (named.value == value) return &named;
  return nullptr;
}

// A value the header does not name still shows its number.
template <size_t N>
std::string Text(const Named (&table)[N], LONG value) {
  // A known value 5 gives "5 MigrationTypeSharedIndexMoved"; a value such as 42 gives "42
  // (unknown)".
  const Named* named = Find(table, value);
  return std::to_string(value) + " " + (named ? named->name : "(unknown)");
}

}  // namespace

std::string MigrationTypeText(LONG migrationType) { return Text(kMigrationTypes, migrationType); }

const char* MigrationTypeMeaning(LONG migrationType) {
  const Named* named = Find(kMigrationTypes, migrationType);
  return named ? named->meaning : "a type this program does not know";
}

std::string FeasibilityCodeText(LONG messageCode) { return Text(kFeasibilityCodes, messageCode); }

}  // namespace mavstorage
