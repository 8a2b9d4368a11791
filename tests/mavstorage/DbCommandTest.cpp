// mavstorage db add-file and db list against the real database component.
#include <gtest/gtest.h>

#include "SiteTest.h"

namespace mav::test {
namespace {

// Runs db add-file and db list as a user would on a sample site and checks that each given field
// comes back in the listing. The fixture's tests count the files first and judge the result
// against that count, so they do not depend on what the site's database already holds. Arguments
// that cannot be stored must end with exit code 2 and leave the count alone. The last test does
// without the fixture and runs on an empty root, where no component is registered and the exit
// code is 3.
class MavstorageDb : public SiteTest {};

TEST_F(MavstorageDb, AddedFilesAreListedWithWhatWasGiven) {
  const size_t before = RunJson({"db", "list"}).at("files").size();
  const std::string index = Site() + "/storage/index";
  // The size is 2 to the power 40, so a field cut to 32 bits would show up as 0. The times are in
  // units of 100 ns: they differ by 600000000, which is one minute, hence 18:40:00 and 18:41:00
  // below.
  ToolResult added =
      RunTool({"db", "add-file", "--location", index, "--stream", "2", "--track", "2", "--size", "1099511627776",
               "--protected", "--channel", "3", "--start", "132000000000000000", "--end", "132000000600000000"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  ToolResult plain =
      RunTool({"db", "add-file", "--location", "E:\\New", "--stream", "1", "--track", "1", "--size", "0"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;

  Json files = RunJson({"db", "list"}).at("files");
  ASSERT_EQ(files.size(), before + 2);
  const Json& first = files.at(before);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(Keys(first),
            (std::vector<std::string>{"fileId", "trackId", "locationId", "locationPath", "startTime", "endTime",
                                      "streamType", "flags", "size", "channel", "startTimeUtc", "endTimeUtc"}));
  EXPECT_NE(added.out.find("file " + std::to_string(first.at("fileId").get<int64_t>()) + ":"), std::string::npos)
      << added.out;
  EXPECT_EQ(first.at("locationPath").get<std::string>(), index);
  EXPECT_EQ(first.at("streamType").get<int64_t>(), 2);
  EXPECT_EQ(first.at("flags").get<uint64_t>(), 1u);
  EXPECT_EQ(first.at("size").get<uint64_t>(), 1099511627776u);
  EXPECT_EQ(first.at("startTime").get<uint64_t>(), 132000000000000000u);
  EXPECT_EQ(first.at("endTime").get<uint64_t>(), 132000000600000000u);
  EXPECT_EQ(first.at("channel").get<int64_t>(), 3);
  EXPECT_EQ(first.at("startTimeUtc").get<std::string>(), "2019-04-17T18:40:00Z");
  EXPECT_EQ(first.at("endTimeUtc").get<std::string>(), "2019-04-17T18:41:00Z");

  // The index folder keeps its location id; the new path gets one of its own.
  Json locations = RunJson({"locations"}).at("locations");
  EXPECT_EQ(first.at("locationId").get<int64_t>(), locations.at(0).at("locationId").get<int64_t>());
  const Json& second = files.at(before + 1);
  EXPECT_EQ(second.at("locationPath").get<std::string>(), "E:\\New");
  EXPECT_EQ(second.at("flags").get<uint64_t>(), 0u);
  EXPECT_EQ(second.at("size").get<uint64_t>(), 0u);
  // Added without --start and --end, so the record has no length: both times are the same,
  // whatever they are.
  EXPECT_EQ(second.at("startTime").get<uint64_t>(), second.at("endTime").get<uint64_t>());
  // The locations were read after both files were added, so the id of the new path must not
  // collide with any of them.
  for (const Json& location : locations)
    EXPECT_NE(location.at("locationId").get<int64_t>(), second.at("locationId").get<int64_t>());

  ToolResult text = RunTool({"db", "list"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("E:\\New"), std::string::npos) << text.out;
}

TEST_F(MavstorageDb, RefusesRecordsItCannotStore) {
  const std::vector<std::string> base = {"db", "add-file", "--location", "D:", "--stream", "1", "--track", "1"};
  // Each case is appended to base, which lacks only the size. 9223372036854775808 is one more than
  // a signed 64-bit number holds, and channel -2 lies just below -1, the lowest channel taken.
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "-1"},
      {"--size", "9223372036854775808"},
      {"--size", "1k"},
      {"--size", "1", "--stream", "2"},  // given twice
      {"--size", "1", "--channel", "-2"},
      {"--size", "1", "--start", "100", "--end", "99"},
      {"--size", "1", "--start", "now"},
      {},  // no size
  };
  const size_t before = RunJson({"db", "list"}).at("files").size();
  for (const auto& extra : cases) {
    std::vector<std::string> words = base;
    words.insert(words.end(), extra.begin(), extra.end());
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << words.back() << "\n" << run.err;
  }
  // The other way round: a size but no location.
  EXPECT_EQ(RunTool({"db", "add-file", "--stream", "1", "--track", "1", "--size", "1"}).exitCode, 2);
  EXPECT_EQ(RunJson({"db", "list"}).at("files").size(), before);
}

TEST(MavstorageWithoutComponents, DbAnswersClassNotRegistered) {
  TempFolder root;
  ToolResult run = RunTool({"db", "list", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(ParseJson(run.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
  ToolResult add = RunTool({"db", "add-file", "--location", "D:", "--stream", "1", "--track", "1", "--size", "1"},
                           {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(add.exitCode, 3);
  EXPECT_NE(add.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << add.err;
}

}  // namespace
}  // namespace mav::test
