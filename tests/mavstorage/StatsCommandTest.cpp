// mavstorage stats on a sample site: the location manager's measurement of a path, and a
// volume that cannot be read as a negative answer rather than a failure.
#include <gtest/gtest.h>

#include "SiteTest.h"
#include "platform/FileTime.h"

namespace mav::test {
namespace {

// The current time as one FILETIME number, counted in 100 ns ticks since 1601 in UTC, so it
// compares directly with the lastFailureTime a record carries.
uint64_t Now() {
  FILETIME now{};
  CoFileTimeNow(&now);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Compared whole with Keys(), so a field added, dropped or moved fails the test. A measured path
// and one that cannot be read are both held to this same list.
const std::vector<std::string> kRecordFields = {"version",   "result",          "locationId", "path",
                                                "type",      "selectionCount",  "weight",     "usableBytes",
                                                "freeBytes", "lastFailureTime", "volume"};

class MavstorageStats : public SiteTest {};

TEST_F(MavstorageStats, MeasuresAFolderThatExists) {
  const std::string folder = Site() + "/storage/content1";
  Json stats = RunJson({"stats", folder});
  EXPECT_EQ(Keys(stats), kRecordFields);
  EXPECT_EQ(stats.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(stats.at("path").get<std::string>(), folder);
  // Without --type and --id the record takes type 3 and location id 0; the drive below sets both
  // and must get them back.
  EXPECT_EQ(stats.at("type").get<int64_t>(), 3);
  EXPECT_EQ(stats.at("locationId").get<int64_t>(), 0);
  EXPECT_GT(stats.at("usableBytes").get<uint64_t>(), 0u);
  EXPECT_GT(stats.at("freeBytes").get<uint64_t>(), 0u);
  // Zero stands for no failure; a failed measurement puts the time of the failure here.
  EXPECT_EQ(stats.at("lastFailureTime").get<uint64_t>(), 0u);
  EXPECT_EQ(stats.at("selectionCount").get<uint64_t>(), 0u);

  // A drive letter is measured through its link, here the same volume.
  Json drive = RunJson({"stats", "D:", "--type", "1", "--id", "7"});
  EXPECT_EQ(drive.at("type").get<int64_t>(), 1);
  EXPECT_EQ(drive.at("locationId").get<int64_t>(), 7);
  EXPECT_EQ(drive.at("path").get<std::string>(), "D:");
  EXPECT_GT(drive.at("freeBytes").get<uint64_t>(), 0u);

  ToolResult text = RunTool({"stats", folder});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  // The needle holds the label's padding and the line's end, so neither a shifted column nor text
  // after the path passes.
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
  ToolResult added = RunTool(
      {"db", "add-file", "--location", folder, "--stream", "1", "--track", "1", "--size", std::to_string(kTebibyte)});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // Zero stands for not found. It is also the id that stats uses when none is given, so going on
  // with it would compare two like measurements.
  int64_t id = 0;
  // Held in a variable because the loop walks a reference into it; a temporary would be gone
  // before the first pass.
  const Json listed = RunJson({"locations"});
  for (const Json& location : listed.at("locations"))
    if (location.at("path").get<std::string>() == folder) id = location.at("locationId").get<int64_t>();
  ASSERT_NE(id, 0);

  // The disk may change between the two runs, hence a margin of 1 GiB either way: the gain must
  // lie between 1023 and 1025 GiB.
  const uint64_t alone = RunJson({"stats", folder}).at("usableBytes").get<uint64_t>();
  const uint64_t withFiles = RunJson({"stats", folder, "--id", std::to_string(id)}).at("usableBytes").get<uint64_t>();
  EXPECT_GT(withFiles, alone + kTebibyte - (1ull << 30));
  EXPECT_LT(withFiles, alone + kTebibyte + (1ull << 30));
}

// The call succeeds, but the answer is no: the exit code is 1 and the result says why the
// volume could not be read, never S_OK.
TEST_F(MavstorageStats, AVolumeThatCannotBeReadIsANegativeAnswerWithItsCause) {
  // One cause for four paths: a bare drive letter, a folder under it, a missing folder on D:, and
  // a missing path of the host.
  const std::string kNotFound = "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)";
  for (const std::string& path :
       {std::string("Q:"), std::string("Q:\\Video"), std::string("D:\\No such folder"), Site() + "/nope"}) {
    SCOPED_TRACE(path);
    // Taken on both sides of the run, so the failure time must have been stamped during it; a
    // fixed or stale value falls outside.
    const uint64_t before = Now();
    Json stats = RunJson({"stats", path}, 1);
    const uint64_t after = Now();
    EXPECT_EQ(Keys(stats), kRecordFields);
    EXPECT_EQ(stats.at("result").get<std::string>(), kNotFound);
    EXPECT_EQ(stats.at("path").get<std::string>(), path);
    EXPECT_EQ(stats.at("usableBytes").get<uint64_t>(), 0u);
    EXPECT_EQ(stats.at("freeBytes").get<uint64_t>(), 0u);
    EXPECT_EQ(stats.at("weight").get<double>(), 0.0);
    const uint64_t failed = stats.at("lastFailureTime").get<uint64_t>();
    EXPECT_GE(failed, before);
    EXPECT_LE(failed, after);

    ToolResult text = RunTool({"stats", path});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_NE(text.out.find("could not be read (" + kNotFound + ")"), std::string::npos) << text.out;
    // A time of zero prints as a dash, so a dash here would mean the text form lost the failure
    // time.
    EXPECT_EQ(text.out.find("last failure:  -"), std::string::npos) << text.out;
  }
}

TEST_F(MavstorageStats, RefusesRecordsItCannotMake) {
  // Too few or too many paths, an empty one, a type just past either end or not a number, and an
  // id below 0 or one past the largest signed 32-bit value, 2147483647.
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
    // No case may be empty here, since back() on an empty vector is undefined.
    EXPECT_EQ(run.exitCode, 2) << words.size() << " words, last " << words.back() << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Runs on an empty state root instead of a sample site, so no class is registered. That is a
// failure with exit code 3, unlike the negative answer's 1, yet the record is still printed, with
// its failure time at zero.
TEST(MavstorageStatsWithoutComponents, IsAFailureWithTheRecordAsGiven) {
  TempFolder root;
  ToolResult run = RunTool({"stats", "D:", "--json"}, {{"MAV_ROOT", root.path()}});
  EXPECT_EQ(run.exitCode, 3);
  Json json = ParseJson(run.out);
  EXPECT_EQ(json.at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
  EXPECT_EQ(json.at("path").get<std::string>(), "D:");
  EXPECT_EQ(json.at("lastFailureTime").get<uint64_t>(), 0u);
  EXPECT_NE(run.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mav::test
