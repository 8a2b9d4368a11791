// `mavstorage db add-file` killed with SIGKILL at random moments, over and over, some of the
// times while it turns a database kept with a rollback journal over to its write-ahead log:
// the file stays whole, every record of a run that ended by itself is there, and every record
// there is whole, with its location's totals following it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "SiteTest.h"
#include "support/SqlFile.h"

namespace mav::test {
namespace {

// About 5 s here, 20 s under the sanitizers.
constexpr int kRounds = 300;
// Every so many rounds the file goes back to a rollback journal first.
constexpr int kTurnOverEvery = 10;

struct Record {
  std::string location;
  int channel;
  unsigned long long size;  // unique: names the record
  bool isProtected;
};

Record RecordOfRound(int round) {
  return Record{"D:\\Kill" + std::to_string(round % 3), round % 5, 1000000ull + static_cast<unsigned>(round),
                round % 4 == 0};
}

std::vector<std::string> AddFileWords(const Record& record) {
  std::vector<std::string> words = {"db",         "add-file",
                                    "--location", record.location,
                                    "--stream",   "1",
                                    "--track",    "1",
                                    "--size",     std::to_string(record.size),
                                    "--channel",  std::to_string(record.channel)};
  if (record.isProtected) words.push_back("--protected");
  return words;
}

long long Number(const std::string& file, const std::string& sql) { return std::stoll(RunSql(file, sql)); }

// Rows with the record's size, and how many of them are the record whole.
std::pair<long long, long long> Rows(const std::string& file, const Record& record) {
  const std::string size = std::to_string(record.size);
  return {
      Number(file, "SELECT count(*) FROM files WHERE size = " + size),
      Number(file,
             "SELECT count(*) FROM files AS f JOIN tracks AS t ON t.id = f.track JOIN locations AS l ON "
             "l.id = f.location WHERE f.size = " +
                 size + " AND l.path = '" + record.location + "' AND t.channel = " + std::to_string(record.channel) +
                 " AND t.stream_type = 1 AND t.track_type = 1 AND f.protected = " + (record.isProtected ? "1" : "0"))};
}

class MavstorageDbWriterKill : public SiteTest {};

TEST_F(MavstorageDbWriterKill, AKilledWriterLeavesTheDatabaseWholeWithEveryCommittedRecord) {
  const std::string database = Site() + "/config/MavVideo.db";
  ASSERT_TRUE(PathExists(database));
  const long long before = Number(database, "SELECT count(*) FROM files");

  // How long a whole run takes here, from the records 0 to 4.
  constexpr int kTimed = 5;
  std::vector<double> runSeconds;
  for (int round = 0; round < kTimed; ++round) {
    const auto start = std::chrono::steady_clock::now();
    ToolResult added = RunTool(AddFileWords(RecordOfRound(round)));
    runSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_EQ(added.exitCode, 0) << added.err;
  }
  std::sort(runSeconds.begin(), runSeconds.end());
  const double runTime = runSeconds[runSeconds.size() / 2];
  ASSERT_EQ(RunSql(database, "PRAGMA journal_mode"), "wal");

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pause(0, static_cast<int>(runTime * 1.25e6));
  int finished = 0, killedBefore = 0, killedAfter = 0, turnedOver = 0;
  std::vector<Record> expected;  // every record that must be there
  for (int round = kTimed; round < kTimed + kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if ((round - kTimed) % kTurnOverEvery == 0) {
      ASSERT_EQ(RunSql(database, "PRAGMA journal_mode = DELETE"), "delete");
      ++turnedOver;
    }
    const Record record = RecordOfRound(round);
    const pid_t writer = StartTool(AddFileWords(record));
    usleep(static_cast<useconds_t>(pause(random)));
    ::kill(writer, SIGKILL);
    const int exitCode = WaitChild(writer);

    ASSERT_EQ(RunSql(database, "PRAGMA integrity_check"), "ok");
    const auto [rows, whole] = Rows(database, record);
    ASSERT_LE(rows, 1);
    ASSERT_EQ(whole, rows) << "a record that is not as it was given";
    if (exitCode == 0) {
      ASSERT_EQ(rows, 1) << "a run that ended by itself lost its record";
      ++finished;
    } else {
      ASSERT_EQ(exitCode, 128 + SIGKILL);
      ++(rows ? killedAfter : killedBefore);
    }
    if (rows) expected.push_back(record);
  }

  // Nothing lost on the way, nothing added twice, and the totals follow the files.
  for (const Record& record : expected) EXPECT_EQ(Rows(database, record), std::make_pair(1ll, 1ll)) << record.size;
  EXPECT_EQ(Number(database, "SELECT count(*) FROM files"), before + kTimed + static_cast<long long>(expected.size()));
  EXPECT_EQ(Number(database,
                   "SELECT count(*) FROM location_usage AS u WHERE u.file_count <> (SELECT count(*) FROM files "
                   "WHERE location = u.location) OR u.recorder_bytes <> (SELECT total(size) FROM files WHERE "
                   "location = u.location) OR u.protected_bytes <> (SELECT total(size) FROM files WHERE location = "
                   "u.location AND protected = 1)"),
            0);
  // The next writer finds the file in the mode the kills left it in and keeps its log.
  ToolResult last = RunTool(AddFileWords(RecordOfRound(kTimed + kRounds)));
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_EQ(RunSql(database, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(RunSql(database, "PRAGMA integrity_check"), "ok");

  // The kills fell before and after the moment of the commit.
  EXPECT_GT(killedBefore, 0);
  EXPECT_GT(killedAfter, 0);
  RecordProperty("finished", finished);
  RecordProperty("killedBefore", killedBefore);
  RecordProperty("killedAfter", killedAfter);
  RecordProperty("turnedOver", turnedOver);
}

}  // namespace
}  // namespace mav::test
