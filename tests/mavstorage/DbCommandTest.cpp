// mavstorage db add-file and db list against the real database component.
#include <gtest/gtest.h>

#include "SiteTest.h"

namespace mav::test {
namespace {

class MavstorageDb : public SiteTest {};

// Adds one record with every option and one with the required options alone, then reads both back
// through db list.
TEST_F(MavstorageDb, AddedFilesAreListedWithWhatWasGiven) {
  // The new rows are expected behind those already there, at files[before] and files[before + 1].
  const size_t before = RunJson({"db", "list"})["files"].size();
  const std::string index = Site() + "/storage/index";
  ToolResult added =
      RunTool({"db", "add-file", "--location", index, "--stream", "2", "--track", "2", "--size", "1099511627776",
               "--protected", "--channel", "3", "--start", "132000000000000000", "--end", "132000000600000000"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  ToolResult plain =
      RunTool({"db", "add-file", "--location", "E:\\New", "--stream", "1", "--track", "1", "--size", "0"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;

  Json files = RunJson({"db", "list"})["files"];
  ASSERT_EQ(files.size(), before + 2);
  const Json& first = files[before];
  EXPECT_EQ(first.Keys(), (std::vector<std::string>{"fileId", "trackId", "locationId", "locationPath", "startTime",
                                                    "endTime", "streamType", "flags", "size"}));
  // The id that add-file printed must be the id that the list shows.
  EXPECT_NE(added.out.find("file " + std::to_string(first["fileId"].AsInt64()) + ":"), std::string::npos) << added.out;
  EXPECT_EQ(first["locationPath"].AsString(), index);
  EXPECT_EQ(first["streamType"].AsInt64(), 2);
  // --protected shows as bit 0 of the flags.
  EXPECT_EQ(first["flags"].AsUInt64(), 1u);
  // 2 to the power of 40, which a size cut to 32 bits would turn into 0.
  EXPECT_EQ(first["size"].AsUInt64(), 1099511627776u);
  EXPECT_EQ(first["startTime"].AsUInt64(), 132000000000000000u);
  EXPECT_EQ(first["endTime"].AsUInt64(), 132000000600000000u);

  // The index folder keeps its location id; the new path gets one of its own.
  Json locations = RunJson({"locations"})["locations"];
  EXPECT_EQ(first["locationId"].AsInt64(), locations[0]["locationId"].AsInt64());
  const Json& second = files[before + 1];
  EXPECT_EQ(second["locationPath"].AsString(), "E:\\New");
  EXPECT_EQ(second["flags"].AsUInt64(), 0u);
  EXPECT_EQ(second["size"].AsUInt64(), 0u);
  // Without --start and --end the two times are equal, whatever they are.
  EXPECT_EQ(second["startTime"].AsUInt64(), second["endTime"].AsUInt64());
  for (const Json& location : locations.AsArray())
    EXPECT_NE(location["locationId"].AsInt64(), second["locationId"].AsInt64());

  ToolResult text = RunTool({"db", "list"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("E:\\New"), std::string::npos) << text.out;
}

// Each refusal must end with exit code 2, which is kept apart from the 3 of a failing component,
// and must leave the database as it was.
TEST_F(MavstorageDb, RefusesRecordsItCannotStore) {
  // Complete but for the size, so a case that gives a good size is refused for its other words
  // alone.
  const std::vector<std::string> base = {"db", "add-file", "--location", "D:", "--stream", "1", "--track", "1"};
  // The sizes are a negative one, 2 to the power of 63, which is one more than a signed 64-bit
  // number holds, and one with a unit. Among the times, an end of 99 lies before a start of 100.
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
  const size_t before = RunJson({"db", "list"})["files"].size();
  for (const auto& extra : cases) {
    std::vector<std::string> words = base;
    words.insert(words.end(), extra.begin(), extra.end());
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << words.back() << "\n" << run.err;
  }
  // The location is the one required option that the base above cannot leave out.
  EXPECT_EQ(RunTool({"db", "add-file", "--stream", "1", "--track", "1", "--size", "1"}).exitCode, 2);
  // One count after all the runs is enough: a single stored record would raise it.
  EXPECT_EQ(RunJson({"db", "list"})["files"].size(), before);
}

// A fresh folder as MAV_ROOT has no components registered, so both commands fail with 3. With
// --json the result code still comes on standard output.
TEST(MavstorageWithoutComponents, DbAnswersClassNotRegistered) {
  TempFolder root;
  ToolResult run = RunTool({"db", "list", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(Json::Parse(run.out)["result"].AsString(), "0x80040154");
  ToolResult add = RunTool({"db", "add-file", "--location", "D:", "--stream", "1", "--track", "1", "--size", "1"},
                           {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(add.exitCode, 3);
  EXPECT_NE(add.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << add.err;
}

}  // namespace
}  // namespace mav::test
