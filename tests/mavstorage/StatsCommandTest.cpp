// mavstorage stats on a sample site: the location manager's measurement of a path, and a
// volume that cannot be read as a negative answer rather than a failure.
#include <gtest/gtest.h>

#include "SiteTest.h"
#include "platform/FileTime.h"

namespace mav::test {
namespace {

// The current time as one 64-bit count of 100-nanosecond steps, comparable with lastFailureTime.
// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// For example, high 1 and low 5 give 4294967301.
uint64_t Now() {
  FILETIME now{};
  CoFileTimeNow(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Compared as a whole vector, so the order of the fields counts as well as their names.
const std::vector<std::string> kRecordFields = {"result", "locationId", "path", "type", "selectionCount",
                                                "weight", "usableBytes", "freeBytes", "lastFailureTime"};

class MavstorageStats : public SiteTest {};

TEST_F(MavstorageStats, MeasuresAFolderThatExists) {
  const std::string folder = Site() + "/storage/content1";
  Json stats = RunJson({"stats", folder});
  EXPECT_EQ(stats.Keys(), kRecordFields);
  EXPECT_EQ(stats["result"].AsString(), "0x00000000");
  EXPECT_EQ(stats["path"].AsString(), folder);
  // Neither --type nor --id was given, so type 3 and id 0 are what the command fills in by itself.
  // The drive below shows given values coming back unchanged.
  EXPECT_EQ(stats["type"].AsInt64(), 3);
  EXPECT_EQ(stats["locationId"].AsInt64(), 0);
  EXPECT_GT(stats["usableBytes"].AsUInt64(), 0u);
  EXPECT_GT(stats["freeBytes"].AsUInt64(), 0u);
  EXPECT_EQ(stats["lastFailureTime"].AsUInt64(), 0u);
  EXPECT_EQ(stats["selectionCount"].AsUInt64(), 0u);

  // A drive letter is measured through its link, here the same volume.
  Json drive = RunJson({"stats", "D:", "--type", "1", "--id", "7"});
  EXPECT_EQ(drive["type"].AsInt64(), 1);
  EXPECT_EQ(drive["locationId"].AsInt64(), 7);
  EXPECT_EQ(drive["path"].AsString(), "D:");
  EXPECT_GT(drive["freeBytes"].AsUInt64(), 0u);

  ToolResult text = RunTool({"stats", folder});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("path:          " + folder + "\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("usable:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" bytes)"), std::string::npos) << "exact counts beside the rounded ones\n" << text.out;
  EXPECT_EQ(text.out.find("could not be read"), std::string::npos) << text.out;
}

TEST_F(MavstorageStats, CountsTheRecordersFilesOnlyForTheLocationIdGiven) {
  // A terabyte of unprotected recordings is space the recorder may overwrite: it counts as
  // usable for the location that holds it, far beyond what the disk changes meanwhile.
  const std::string folder = Site() + "/storage/content1";
  constexpr uint64_t kTebibyte = 1ull << 40;
  ToolResult added = RunTool({"db", "add-file", "--location", folder, "--stream", "1", "--track", "1", "--size",
                              std::to_string(kTebibyte)});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  int64_t id = 0;
  const Json listed = RunJson({"locations"});
  // The id stays 0 if no listed path equals the folder. The assertion below stops the test then,
  // since 0 is also the id used when none is given and both measurements would be the same.
  for (const Json& location : listed["locations"].AsArray())
    if (location["path"].AsString() == folder) id = location["locationId"].AsInt64();
  ASSERT_NE(id, 0);

  // The two runs differ only in the id. The first measures the folder without tying it to a
  // location, so the added file does not count.
  const uint64_t alone = RunJson({"stats", folder})["usableBytes"].AsUInt64();
  const uint64_t withFiles = RunJson({"stats", folder, "--id", std::to_string(id)})["usableBytes"].AsUInt64();
  // The gain must be 2^40 bytes give or take 2^30, which leaves room for other writes to the disk
  // between the two runs. Adding the tebibyte before subtracting keeps the unsigned sum from
  // wrapping, even if alone were 0.
  EXPECT_GT(withFiles, alone + kTebibyte - (1ull << 30));
  EXPECT_LT(withFiles, alone + kTebibyte + (1ull << 30));
}

TEST_F(MavstorageStats, AVolumeThatCannotBeReadIsANegativeAnswer) {
  // Three ways to be unreadable: a drive letter the site does not have, a missing folder on a
  // drive it does have, and a missing absolute path.
  for (const std::string& path : {std::string("Q:\\Video"), std::string("D:\\No such folder"), Site() + "/nope"}) {
    SCOPED_TRACE(path);
    // The clock is read on both sides of the command, so the reported failure time must lie
    // between the two readings. The bounds are inclusive because the clock may not advance in
    // between.
    const uint64_t before = Now();
    // Exit code 1 is the negative answer: the manager was reached and replied, unlike exit code 3,
    // where the command itself failed.
    Json stats = RunJson({"stats", path}, 1);
    const uint64_t after = Now();
    EXPECT_EQ(stats.Keys(), kRecordFields);
    EXPECT_EQ(stats["result"].AsString(), "0x00000000") << "the call itself succeeds";
    EXPECT_EQ(stats["path"].AsString(), path);
    EXPECT_EQ(stats["usableBytes"].AsUInt64(), 0u);
    EXPECT_EQ(stats["freeBytes"].AsUInt64(), 0u);
    EXPECT_EQ(stats["weight"].AsDouble(), 0.0);
    const uint64_t failed = stats["lastFailureTime"].AsUInt64();
    EXPECT_GE(failed, before);
    EXPECT_LE(failed, after);

    ToolResult text = RunTool({"stats", path});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("could not be read"), std::string::npos) << text.out;
    // A dash stands for no failure on record, so here a time has to appear in its place.
    EXPECT_EQ(text.out.find("last failure:  -"), std::string::npos) << text.out;
  }
}

TEST_F(MavstorageStats, RefusesRecordsItCannotMake) {
  // Type 4 is one past the default of 3, and id 2147483648 is one past the signed 32-bit maximum.
  // The last case ends in an option without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"stats"},
      {"stats", ""},
      {"stats", "D:", "E:"},
      {"stats", "D:", "--type", "4"},
      {"stats", "D:", "--type", "-1"},
      {"stats", "D:", "--type", "index"},
      {"stats", "D:", "--id", "-1"},
      {"stats", "D:", "--id", "2147483648"},
      {"stats", "D:", "--id"},
  };
  for (const auto& words : cases) {
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << words.size() << " words, last " << words.back() << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A plain TEST with an empty folder as the root, because the SiteTest fixture would run init and
// leave the components registered.
TEST(MavstorageStatsWithoutComponents, IsAFailureWithTheRecordAsGiven) {
  TempFolder root;
  ToolResult run = RunTool({"stats", "D:", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  Json json = Json::Parse(run.out);
  EXPECT_EQ(json["result"].AsString(), "0x80040154");
  EXPECT_EQ(json["path"].AsString(), "D:");
  // No measurement took place, so the time stays 0. A volume that was tried and could not be read
  // gets the time of the attempt instead.
  EXPECT_EQ(json["lastFailureTime"].AsUInt64(), 0u);
  EXPECT_NE(run.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mav::test
