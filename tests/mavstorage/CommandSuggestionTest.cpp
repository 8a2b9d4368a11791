// The "did you mean" of a mistyped command: the edit distance and the nearest name it picks.
#include <gtest/gtest.h>

#include "CommandSuggestion.h"

namespace mavstorage {
namespace {

TEST(MavstorageEditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
  struct Case {
    const char* from;
    const char* to;
    size_t distance;
  };
  const Case cases[] = {
      {"", "", 0},           {"", "stats", 5},      {"stats", "", 5},
      {"stats", "stats", 0}, {"stat", "stats", 1},  {"statss", "stats", 1},
      {"stars", "stats", 1}, {"sttas", "stats", 1}, {"lcoations", "locations", 1},
      {"ab", "ba", 1},       {"abc", "ca", 3},      {"index", "init", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditDistance(c.from, c.to), c.distance) << c.from << " -> " << c.to;
    EXPECT_EQ(EditDistance(c.to, c.from), c.distance) << c.to << " -> " << c.from;
  }
}

TEST(MavstorageNearestName, NamesASlipButNotAGuess) {
  const std::vector<std::string> names = {"setup",  "init",  "locations", "check",     "stats",
                                          "select", "index", "migration", "reg",       "db",
                                          "volume", "drive", "register",  "unregister"};
  struct Case {
    const char* typed;
    const char* nearest;  // "" for none
  };
  const Case cases[] = {
      {"lcoations", "locations"},
      {"locaitons", "locations"},
      {"stast", "stats"},
      {"slect", "select"},
      {"indx", "index"},
      {"migraton", "migration"},
      {"rge", "reg"},
      {"dirve", "drive"},
      {"registr", "register"},
      {"unregster", "unregister"},
      {"chek", "check"},
      {"dbx", "db"},
      {"status", "stats"},
      {"x", ""},           // one letter is no slip of any name
      {"statistics", ""},  // more edits than a third of what was typed
      {"qqqqqqqq", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NearestName(c.typed, names), c.nearest) << c.typed;
  // Two names equally near: neither is offered.
  EXPECT_EQ(NearestName("ab", {"aa", "bb"}), "");
  EXPECT_EQ(NearestName("ab", {"aa", "ab", "bb"}), "ab");
}

}  // namespace
}  // namespace mavstorage
