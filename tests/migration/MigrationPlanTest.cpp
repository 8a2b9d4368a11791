// The three rules that turn a layout change into a migration type and the stored folders that
// files must leave, on the layouts a recorder's storage really goes through.
#include "migration/MigrationPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using mav::test::U8;

// The path is borrowed, so entries should be built from string literals or other text that
// outlives them.
struct Entry {
  const char16_t* path;
  LONG type;
};

std::vector<CStorageLocation> Locations(const std::vector<Entry>& entries) {
  std::vector<CStorageLocation> locations;
  for (const Entry& entry : entries) locations.emplace_back(entry.path, entry.type);
  return locations;
}

// Index-only means type 2 exactly, as the configurations decide it.
bool HasIndexOnly(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.type == 2) return true;
  }
  return false;
}

// Keeps the order of the list, so the expected texts also pin the order in which locations are
// planned.
std::string Show(const std::vector<CStorageLocation>& locations) {
  std::string text;
  for (const CStorageLocation& location : locations) {
    text += "(" + U8(location.path) + ", " + std::to_string(location.type) + ")";
  }
  return text;
}

// Types combine as bits: 1 is content, 2 is index, 3 is both. For a split from D: and E:, both 3,
// to D: as 2 and E: as 1, D: gives up content and E: gives up index, hence (D:, 1)(E:, 2). Without
// a split, stored index locations missing from the new layout are planned as 2, and dropped
// content matters only if no index moved.
TEST(MigrationPlan, TheRulesInTheirOrder) {
  struct Case {
    const char* why;
    std::vector<Entry> stored;
    std::vector<Entry> next;
    LONG type;
    // Order can change the type but not which locations are planned: with A: as 2 before B: as 3
    // the last one moved is shared, so the type is a shared index move; with B: first it is a
    // plain index move.
    std::string locations;
  } cases[] = {
      {"index split: the shared location keeps its content",
       {{u"D:", 3}},
       {{u"D:", 1}, {u"E:", 2}},
       MigrationTypeIndexSplit,
       "(D:, 2)"},
      {"index split: a dropped location gives up both kinds, content first",
       {{u"D:", 3}},
       {{u"E:", 2}, {u"F:", 1}},
       MigrationTypeIndexSplit,
       "(D:, 1)(D:, 2)"},
      {"index split: a location that becomes index-only gives up its content",
       {{u"D:", 3}, {u"E:", 3}},
       {{u"D:", 2}, {u"E:", 1}},
       MigrationTypeIndexSplit,
       "(D:, 1)(E:, 2)"},
      {"index split: the first target with the path decides",
       {{u"D:", 3}},
       {{u"D:", 2}, {u"D:", 1}},
       MigrationTypeIndexSplit,
       "(D:, 1)"},
      {"shared index moved off a dropped location",
       {{u"D:", 3}, {u"E:", 3}},
       {{u"D:", 3}},
       MigrationTypeSharedIndexMoved,
       "(E:, 2)"},
      {"an index-only location moved: no split, the stored layout has one",
       {{u"I:", 2}, {u"C:", 1}},
       {{u"J:", 2}, {u"C:", 1}},
       MigrationTypeIndexMoved,
       "(I:, 2)"},
      {"paths match without regard to case", {{u"D:", 3}}, {{u"d:", 3}}, MigrationTypeNone, ""},
      {"paths match without regard to case, longer paths", {{u"D:\\Rec", 3}}, {{u"d:\\rEC", 3}}, MigrationTypeNone, ""},
      {"a content location dropped: nothing is planned to move",
       {{u"C:", 1}, {u"I:", 2}},
       {{u"I:", 2}, {u"X:", 1}},
       MigrationTypeContentMoved,
       ""},
      {"content kept under another type still holds content",
       {{u"C:", 1}, {u"I:", 2}},
       {{u"I:", 2}, {u"C:", 3}},
       MigrationTypeNone,
       ""},
      {"the last index location moved decides the type",
       {{u"A:", 2}, {u"B:", 3}},
       {{u"C:", 1}},
       MigrationTypeSharedIndexMoved,
       "(A:, 2)(B:, 2)"},
      {"the last index location moved decides the type, the other way",
       {{u"B:", 3}, {u"A:", 2}},
       {{u"C:", 1}},
       MigrationTypeIndexMoved,
       "(B:, 2)(A:, 2)"},
      {"a new layout without locations", {{u"D:", 3}}, {}, MigrationTypeSharedIndexMoved, "(D:, 2)"},
      {"index moves come before dropped content",
       {{u"I:", 2}, {u"C:", 1}},
       {{u"J:", 2}},
       MigrationTypeIndexMoved,
       "(I:, 2)"},
      {"an unchanged layout", {{u"I:", 2}, {u"C:", 1}}, {{u"I:", 2}, {u"C:", 1}}, MigrationTypeNone, ""},
      {"a location added", {{u"D:", 3}}, {{u"D:", 3}, {u"E:", 3}}, MigrationTypeNone, ""},
  };
  for (const Case& c : cases) {
    std::vector<CStorageLocation> planned;
    // The flags are passed apart from the lists, so each must be worked out from the same entries
    // as its list; a mismatched flag could turn a plain index move into a split or hide one.
    const LONG type = mav::migration::PlanMigration(Locations(c.stored), HasIndexOnly(c.stored), Locations(c.next),
                                                    HasIndexOnly(c.next), planned);
    EXPECT_EQ(type, c.type) << c.why;
    // An empty text is also a check: a content move must leave the planned list empty although its
    // type is set.
    EXPECT_EQ(Show(planned), c.locations) << c.why;
  }
}

TEST(MigrationPlan, SamePathFoldsAsciiLettersOnly) {
  EXPECT_TRUE(mav::migration::SamePath(u"\\\\Server\\Share", u"\\\\SERVER\\share"));
  EXPECT_FALSE(mav::migration::SamePath(u"D:", u"D:\\"));
  EXPECT_FALSE(mav::migration::SamePath(u"D:\\\u00c4", u"D:\\\u00e4"));
  // A null path is accepted and equals an empty one, so neither argument needs a null check by the
  // caller.
  EXPECT_TRUE(mav::migration::SamePath(nullptr, u""));
}

}  // namespace
