// The layout's own operations: what AddLocation keeps of a path, what GetLocation hands out,
// and what Clear leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/MavStorageConfigBase.h"

namespace {

// Read and Commit do nothing here, so the cases work on the layout in memory and touch no store.
class CTestConfig : public CMavStorageConfigBase {
 public:
  void Read() override {}
  void Commit() override {}
};

// The cast only fits a literal into the struct's non-const path; AddLocation must neither write to
// it nor free it.
StorageLocation Location(const char16_t* path, LONG type) { return StorageLocation{const_cast<char16_t*>(path), type}; }

// Starts from a null path because GetLocation frees the string it finds there, and frees the one
// it is handed after copying it. A null path is given as "<null>", so that it cannot pass for a
// stored empty one.
std::u16string PathAt(const CMavStorageConfigBase& config, ULONG index) {
  StorageLocation out{nullptr, 0};
  EXPECT_TRUE(config.GetLocation(index, out));
  std::u16string path = out.path ? out.path : u"<null>";
  SysFreeString(out.path);
  return path;
}

TEST(MavStorageConfigBase, ANewConfigurationIsEmpty) {
  CTestConfig config;
  EXPECT_EQ(config.GetStorageFolder(), u"");
  EXPECT_EQ(config.GetLeaveSpaceFree(), 0u);
  EXPECT_EQ(config.GetLocationCount(), 0u);
  EXPECT_FALSE(config.HasIndexOnlyLocation());
}

// The lone backslash shows the order: it is not empty when tested, so it is added, and only then
// is it stripped to an empty path.
TEST(MavStorageConfigBase, AddLocationStripsTrailingBackslashesAfterTheEmptinessTest) {
  struct Case {
    const char16_t* given;
    bool added;
    const char16_t* stored;
  };
  const std::vector<Case> cases = {
      {u"", false, nullptr},
      {nullptr, false, nullptr},
      {u"E:\\Video\\\\", true, u"E:\\Video"},
      {u"\\", true, u""},
      {u"D:\\", true, u"D:"},
      {u"D:", true, u"D:"},
      {u"\\\\srv\\share\\x", true, u"\\\\srv\\share\\x"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    CTestConfig config;
    EXPECT_EQ(config.AddLocation(Location(c.given, 3)), c.added);
    ASSERT_EQ(config.GetLocationCount(), c.added ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(PathAt(config, 0), c.stored);
    }
  }
}

// "D:\" and "D:" are both kept as "D:", and the second is neither merged nor refused.
TEST(MavStorageConfigBase, LocationsKeepTheirOrderTypesAndDuplicates) {
  CTestConfig config;
  ASSERT_TRUE(config.AddLocation(Location(u"D:\\", 3)));
  ASSERT_TRUE(config.AddLocation(Location(u"E:", 1)));
  ASSERT_TRUE(config.AddLocation(Location(u"D:", 3)));
  ASSERT_EQ(config.GetLocationCount(), 3u);
  std::vector<std::pair<std::u16string, LONG>> seen;
  for (ULONG i = 0; i < 3; ++i) {
    StorageLocation out{SysAllocString(u"old"), 0};
    ASSERT_TRUE(config.GetLocation(i, out));  // frees "old"; the sanitizer would see a leak otherwise
    seen.emplace_back(out.path, out.type);
    SysFreeString(out.path);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::u16string, LONG>>{{u"D:", 3}, {u"E:", 1}, {u"D:", 3}}));
}

TEST(MavStorageConfigBase, GetLocationPastTheEndLeavesTheOutputAlone) {
  CTestConfig config;
  ASSERT_TRUE(config.AddLocation(Location(u"D:", 3)));
  BSTR kept = SysAllocString(u"kept");
  StorageLocation out{kept, 7};
  EXPECT_FALSE(config.GetLocation(1, out));
  // Compares pointers, not text: a failed call must neither replace nor free the caller's string,
  // which is freed below.
  EXPECT_EQ(out.path, kept);
  EXPECT_EQ(out.type, 7);
  SysFreeString(kept);
}

// Type 3 also has the bit of value 2 set, so a test of that bit instead of the whole value would
// already fail at the first expectation.
TEST(MavStorageConfigBase, IndexOnlyMeansTypeTwoExactly) {
  CTestConfig config;
  config.AddLocation(Location(u"D:", 3));
  config.AddLocation(Location(u"E:", 1));
  EXPECT_FALSE(config.HasIndexOnlyLocation());
  config.AddLocation(Location(u"F:", 2));
  EXPECT_TRUE(config.HasIndexOnlyLocation());
}

TEST(MavStorageConfigBase, ClearKeepsLeaveSpaceFreeAndFolderIsKeptExactly) {
  CTestConfig config;
  config.SetLeaveSpaceFree(10);
  config.SetStorageFolder(u"Video\\");
  EXPECT_EQ(config.GetStorageFolder(), u"Video\\");
  config.SetStorageFolder(u" video ");
  EXPECT_EQ(config.GetStorageFolder(), u" video ");
  config.AddLocation(Location(u"D:", 3));
  config.Clear();
  EXPECT_EQ(config.GetLeaveSpaceFree(), 10u);
  EXPECT_EQ(config.GetStorageFolder(), u"");
  EXPECT_EQ(config.GetLocationCount(), 0u);
  config.SetStorageFolder(u"x");
  // Follows a set folder, so that null is seen to empty it and not merely to leave it alone.
  config.SetStorageFolder(nullptr);
  EXPECT_EQ(config.GetStorageFolder(), u"");
}

}  // namespace
