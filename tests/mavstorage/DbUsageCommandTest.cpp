// mavstorage db usage and the choices and times of db list, on a database of known files.
#include <gtest/gtest.h>

#include "SiteTest.h"

namespace mav::test {
namespace {

// Checks the sums of db usage and the filters of db list against figures worked out by hand. The
// fixture gives the site a fresh database and adds four files through the tool itself, so ids,
// sums and time spans are known in advance. Usage is read both as JSON and as a text table; the
// listing is read mostly as ids, which are then compared with the ones expected. Times are counts
// of 100 ns, and the UTC texts in the answers must match them.
constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";
// 24 times kHour, in units of 100 ns.
constexpr uint64_t kDay = 864000000000;
// 2026-12-14T10:00:00Z, 2026-12-20T00:00:00Z and 2026-12-24T10:00:00Z.
constexpr uint64_t kDec14 = 134417160000000000, kDec20 = 134421984000000000, kDec24 = 134425800000000000;
constexpr uint64_t kHour = 36000000000;

// A database of its own, with four files on two locations:
//   1 D:\Video channel 1, 100 B,             Dec 14 10:00 .. 11:00
//   2 D:\Video channel 1, 200 B, protected,  Dec 24 10:00 .. 11:00
//   3 D:\Video channel 2, 50 B,              Dec 20 00:00, no length
//   4 E:\Other the track of any channel, 7 B, Dec 24 10:00 .. 11:00
class MavstorageDbUsage : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    if (HasFatalFailure()) return;
    // The new path must be set before db create, which makes the database there. Files of the
    // sample site's own database then play no part in the sums.
    ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabasePath", "--data", Site() + "/usage.db"}).exitCode, 0);
    ASSERT_EQ(RunTool({"db", "create"}).exitCode, 0);
    // The order of these calls matters: the new database numbers its files from 1 as they are
    // added, and the tests name them by those ids.
    Add("D:\\Video", "1", "1", 100, kDec14, kDec14 + kHour);
    Add("D:\\Video", "1", "1", 200, kDec24, kDec24 + kHour, true);
    Add("D:\\Video", "2", "1", 50, kDec20, kDec20);
    Add("E:\\Other", "-1", "9", 7, kDec24, kDec24 + kHour);
  }

  // Returns void because ASSERT_EQ can only be used in a function that does. The track is 2 for
  // every file; stream and channel vary.
  static void Add(const std::string& location, const std::string& channel, const std::string& stream, uint64_t size,
                  uint64_t start, uint64_t end, bool isProtected = false) {
    std::vector<std::string> words = {
        "db",    "add-file",         "--location",         location,    "--stream", stream,    "--track",
        "2",     "--size",           std::to_string(size), "--channel", channel,    "--start", std::to_string(start),
        "--end", std::to_string(end)};
    if (isProtected) words.push_back("--protected");
    ToolResult added = RunTool(words);
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }

  // Keeps the order of the listing, so comparing the result with a vector checks the order too.
  static std::vector<int64_t> ListedIds(const std::vector<std::string>& options) {
    std::vector<std::string> words = {"db", "list"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<int64_t> ids;
    const Json listed = RunJson(words);
    for (const Json& file : listed.at("files")) ids.push_back(file.at("fileId").get<int64_t>());
    return ids;
  }
};

void ExpectFigures(const Json& figures, uint64_t files, uint64_t bytes, uint64_t protectedBytes, uint64_t oldest,
                   uint64_t newest, const std::string& oldestText, const std::string& newestText) {
  EXPECT_EQ(figures.at("files").get<uint64_t>(), files) << figures;
  EXPECT_EQ(figures.at("bytes").get<uint64_t>(), bytes) << figures;
  EXPECT_EQ(figures.at("protectedBytes").get<uint64_t>(), protectedBytes) << figures;
  EXPECT_EQ(figures.at("oldestTime").get<uint64_t>(), oldest) << figures;
  EXPECT_EQ(figures.at("newestTime").get<uint64_t>(), newest) << figures;
  EXPECT_EQ(figures.at("oldestTimeUtc").get<std::string>(), oldestText) << figures;
  EXPECT_EQ(figures.at("newestTimeUtc").get<std::string>(), newestText) << figures;
  // Days are worked out from the expected times: ten days and an hour are 8676000000000 units, and
  // divided by kDay that is about 10.04. The cast makes it a division of doubles; whole numbers
  // would give 10.
  EXPECT_DOUBLE_EQ(figures.at("days").get<double>(), static_cast<double>(newest - oldest) / kDay) << figures;
}

TEST_F(MavstorageDbUsage, SumsEachLocationAndChannelWithTheDaysTheyReach) {
  Json usage = RunJson({"db", "usage"});
  EXPECT_EQ(Keys(usage), (std::vector<std::string>{"version", "result", "databasePath", "files", "bytes",
                                                   "protectedBytes", "waitingFiles", "locations"}));
  EXPECT_EQ(usage.at("databasePath").get<std::string>(), Site() + "/usage.db");
  EXPECT_EQ(usage.at("files").get<uint64_t>(), 4u);
  // 100 + 200 + 50 + 7, of which only the 200 of file 2 are protected.
  EXPECT_EQ(usage.at("bytes").get<uint64_t>(), 357u);
  EXPECT_EQ(usage.at("protectedBytes").get<uint64_t>(), 200u);
  const Json& locations = usage.at("locations");
  ASSERT_EQ(locations.size(), 2u);

  const Json& video = locations.at(0);
  EXPECT_EQ(Keys(video),
            (std::vector<std::string>{"locationId", "locationPath", "files", "bytes", "protectedBytes", "oldestTime",
                                      "newestTime", "oldestTimeUtc", "newestTimeUtc", "days", "channels"}));
  EXPECT_EQ(video.at("locationPath").get<std::string>(), "D:\\Video");
  // The channels add up to the location: its oldest start is channel 1's first file, its
  // newest end channel 1's second, ten days and an hour later.
  ExpectFigures(video, 3, 350, 200, kDec14, kDec24 + kHour, "2026-12-14T10:00:00Z", "2026-12-24T11:00:00Z");
  EXPECT_DOUBLE_EQ(video.at("days").get<double>(), 10 + 1.0 / 24);
  ASSERT_EQ(video.at("channels").size(), 2u);
  EXPECT_EQ(video.at("channels").at(0).at("channel").get<int64_t>(), 1);
  ExpectFigures(video.at("channels").at(0), 2, 300, 200, kDec14, kDec24 + kHour, "2026-12-14T10:00:00Z",
                "2026-12-24T11:00:00Z");
  EXPECT_EQ(video.at("channels").at(1).at("channel").get<int64_t>(), 2);
  // The only file of channel 2 has no length, so oldest and newest are the same and the days are
  // 0.
  ExpectFigures(video.at("channels").at(1), 1, 50, 0, kDec20, kDec20, "2026-12-20T00:00:00Z", "2026-12-20T00:00:00Z");

  const Json& other = locations.at(1);
  EXPECT_EQ(other.at("locationPath").get<std::string>(), "E:\\Other");
  EXPECT_GT(other.at("locationId").get<int64_t>(), video.at("locationId").get<int64_t>());
  ASSERT_EQ(other.at("channels").size(), 1u);
  // The -1 given to add-file comes back as a number here; the text table below writes it as "any".
  EXPECT_EQ(other.at("channels").at(0).at("channel").get<int64_t>(), -1);
  ExpectFigures(other, 1, 7, 0, kDec24, kDec24 + kHour, "2026-12-24T10:00:00Z", "2026-12-24T11:00:00Z");

  ToolResult text = RunTool({"db", "usage"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("files:     4, 357 B (200 B protected)\nlocations: 2\n"), std::string::npos) << text.out;
  const std::vector<std::string> rows = {
      "D:\\Video  all      3      350 B  200 B      2026-12-14T10:00:00Z  2026-12-24T11:00:00Z  10.0\n",
      "D:\\Video  1        2      300 B  200 B      2026-12-14T10:00:00Z  2026-12-24T11:00:00Z  10.0\n",
      "D:\\Video  2        1      50 B   0 B        2026-12-20T00:00:00Z  2026-12-20T00:00:00Z  0.0\n",
      "E:\\Other  any      1      7 B    0 B        2026-12-24T10:00:00Z  2026-12-24T11:00:00Z  0.0\n",
  };
  // Each search starts where the row before was found, so the rows must come in this order. Once a
  // row is missing, the position is npos and the later rows fail as well; the first message is the
  // one to read. Days are shown with one decimal: 10.04 as 10.0, and the single hour of E:\Other,
  // 0.04 days, as 0.0.
  size_t at = 0;
  for (const std::string& row : rows) {
    at = text.out.find(row, at);
    EXPECT_NE(at, std::string::npos) << row << text.out;
  }
}

TEST_F(MavstorageDbUsage, AnEmptyDatabaseHoldsNothing) {
  // Takes the place of the path that SetUp set, so the four files added there are out of sight.
  ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabasePath", "--data", Site() + "/empty.db"}).exitCode, 0);
  ASSERT_EQ(RunTool({"db", "create"}).exitCode, 0);
  Json usage = RunJson({"db", "usage"});
  EXPECT_EQ(usage.at("files").get<uint64_t>(), 0u);
  EXPECT_TRUE(usage.at("locations").empty());
  ToolResult text = RunTool({"db", "usage"});
  EXPECT_EQ(text.exitCode, 0);
  // "locations: 0" and its newline are 13 characters, so this line must be the last of the output,
  // with no table after it.
  EXPECT_EQ(text.out.find("locations: 0\n"), text.out.size() - 13) << text.out;
  EXPECT_EQ(RunTool({"db", "usage", "extra"}).exitCode, 2);
}

TEST_F(MavstorageDbUsage, ListChoosesFilesByLocationChannelAndTime) {
  // File 2 ends at 11:00:00 on Dec 24: --from at that second still finds it, one second later does
  // not. A date alone means midnight UTC, so --from 2026-12-20 together with --to at that same
  // instant leaves just file 3, which has no length. 12:00 at +02:00 is 10:00 UTC, which files 2
  // and 4 reach, and channel 1 keeps file 2.
  const std::vector<std::pair<std::vector<std::string>, std::vector<int64_t>>> cases = {
      {{}, {1, 2, 3, 4}},
      {{"--channel", "1"}, {1, 2}},
      {{"--channel", "-1"}, {4}},
      {{"--channel", "7"}, {}},
      {{"--location", "d:\\VIDEO"}, {1, 2, 3}},  // matched as the database matches paths
      {{"--location", "X:\\Nowhere"}, {}},
      {{"--location", "D:\\Video", "--channel", "2"}, {3}},
      // A recording counts when any of it lies between the times, both ends included.
      {{"--from", "2026-12-24T10:30:00Z"}, {2, 4}},
      {{"--from", "2026-12-24T11:00:00Z"}, {2, 4}},
      {{"--from", "2026-12-24T11:00:01Z"}, {}},
      {{"--to", "2026-12-14T10:00:00Z"}, {1}},
      {{"--to", "2026-12-14T09:59:59Z"}, {}},
      {{"--from", "2026-12-20", "--to", "2026-12-20T00:00:00Z"}, {3}},
      {{"--from", "2026-12-24T12:00:00+02:00", "--channel", "1"}, {2}},
  };
  for (const auto& [options, ids] : cases) EXPECT_EQ(ListedIds(options), ids) << ::testing::PrintToString(options);
}

TEST_F(MavstorageDbUsage, ListRefusesChoicesItCannotRead) {
  // 2026 is not a leap year, so it has no February 29. The long number is kDec24, a form that
  // add-file takes for --start but list does not take for --to. The pair of times is refused
  // because it ends one second before it begins. The last case gives an option without its value.
  const std::vector<std::vector<std::string>> cases = {
      {"--from", "2026-12-24T10:00:00"},  // no zone
      {"--from", "2026-02-29"},
      {"--to", "yesterday"},
      {"--to", "134425800000000000"},
      {"--from", ""},
      {"--from", "2026-12-24T10:00:01Z", "--to", "2026-12-24T10:00:00Z"},
      {"--channel", "-2"},
      {"--channel", "one"},
      {"--location", ""},
      {"--location"},
  };
  for (const auto& options : cases) {
    std::vector<std::string> words = {"db", "list"};
    words.insert(words.end(), options.begin(), options.end());
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << ::testing::PrintToString(words) << run.err;
    // A refused choice must print nothing on standard output, so that it cannot be read as a
    // listing without files.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST_F(MavstorageDbUsage, ListShowsChannelsAndUtcTimes) {
  // Channel -1 picks file 4 alone, the one recorded for any channel; it does not mean files of
  // every channel.
  Json file = RunJson({"db", "list", "--channel", "-1"}).at("files").at(0);
  EXPECT_EQ(file.at("channel").get<int64_t>(), -1);
  EXPECT_EQ(file.at("startTime").get<uint64_t>(), kDec24);
  EXPECT_EQ(file.at("startTimeUtc").get<std::string>(), "2026-12-24T10:00:00Z");
  EXPECT_EQ(file.at("endTimeUtc").get<std::string>(), "2026-12-24T11:00:00Z");

  ToolResult text = RunTool({"db", "list", "--location", "E:\\Other"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The 3 under track is the id the database gave, not the --track value, which is 2 for every
  // file here. The text is matched with its spaces, so a change of column width or heading breaks
  // this test.
  EXPECT_NE(text.out.find("  id  channel  track  stream  size  protected  start                 end                 "
                          "  location\n"
                          "  4   any      3      9       7 B   no         2026-12-24T10:00:00Z  2026-12-24T11:00:00Z  "
                          "E:\\Other\n"),
            std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace mav::test
