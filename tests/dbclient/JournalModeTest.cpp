// The video database keeps a write-ahead log: readers go on reading while a writer holds the
// file, a file kept with a rollback journal is turned over when the client opens it, and the
// log files the client leaves let a reader that may not make files in the folder read too.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DbClientTestSupport.h"
#include "support/SqlFile.h"

namespace mav::test {
namespace {

std::string JournalMode(const std::string& file) { return RunSql(file, "PRAGMA journal_mode"); }

// A connection of another program that writes without committing until told to: it holds the
// whole file (an exclusive lock), as a writer does while it commits.
class HeldWriter {
 public:
  explicit HeldWriter(const std::string& file) {
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    Exec("BEGIN EXCLUSIVE");
  }
  ~HeldWriter() { sqlite3_close(m_db); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }

 private:
  sqlite3* m_db = nullptr;
};

using DbClientJournal = DbClientTest;

TEST_F(DbClientJournal, ANewDatabaseKeepsAWriteAheadLog) { EXPECT_EQ(JournalMode(m_databaseFile), "wal"); }

TEST_F(DbClientJournal, ReadersGoOnWhileAWriterHoldsTheFile) {
  Add(u"D:\\A", 100, false, 1000);
  const LONG location = LocationId(u"D:\\A");
  CComPtr<IMvsLocationTotals> totals;
  ASSERT_EQ(m_files.QueryInterface(&totals), S_OK);
  LONG track = 0;
  ASSERT_EQ(m_files->FindTrackRecord(-1, MavStm_Event, MavTrk_EventIndex, &track, false), S_OK);
  {
    HeldWriter writer(m_databaseFile);
    writer.Exec("INSERT INTO files (track, location, start_time, end_time, size, protected) VALUES (" +
                std::to_string(track) + ", " + std::to_string(location) + ", 2000, 2010, 50, 1)");
    // Each read answers at once, from the last commit.
    ExpectUsage(u"D:\\A", 100, 0);
    ULONGLONG recorder = 0, protectedOnes = 0;
    EXPECT_EQ(totals->GetLocationTotals(1, &location, 1, 3, 1, &recorder, &protectedOnes), S_OK);
    EXPECT_EQ(recorder, 100u);
    CComPtr<IMvsFileEnum> files;
    ASSERT_EQ(m_files->FindFiles(track, XV::CMavTime(), 1, 0, XV::CMavTime(true), MavQD_Ascending, &files), S_OK);
    EXPECT_EQ(Drain(files).size(), 1u);
    writer.Exec("COMMIT");
  }
  ExpectUsage(u"D:\\A", 150, 50);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientMachine, ADatabaseKeptWithARollbackJournalIsTurnedOverWhenOpened) {
  {
    CComPtr<IMavDBAdmin> admin = NewClient();
    ASSERT_EQ(admin->CreateDatabase(), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 77, false, nullptr), S_OK);
  }
  ExecuteSql(m_databaseFile, "PRAGMA journal_mode = DELETE");
  ASSERT_EQ(JournalMode(m_databaseFile), "delete");

  CComPtr<IMavDBClient> client;
  ASSERT_EQ(NewClient().QueryInterface(&client), S_OK);
  CComPtr<IMvsFilesG2> files;
  ASSERT_EQ(client->GetMvsFilesG2(&files), S_OK);
  EXPECT_EQ(JournalMode(m_databaseFile), "wal");
  LONG id = 0;
  ASSERT_EQ(files->GetLocationId(CComBSTR(u"D:\\A"), &id, false), S_OK);
  ULONGLONG recorder = 0, protectedOnes = 0;
  EXPECT_EQ(files->GetLocationUsage(&recorder, &protectedOnes, id, 1, 3, 1), S_OK);
  EXPECT_EQ(recorder, 77u);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
}

// Reads the location totals as the user nobody, in a child process: its exit status is 0 when
// they are those expected.
int ReadAsNobody(const std::string& file, long long expected) {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    sqlite3* db = nullptr;
    long long total = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT sum(recorder_bytes) FROM location_usage", -1, &statement, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(statement) == SQLITE_ROW)
        total = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    _exit(total == expected ? 0 : total == -1 ? 2 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DbClientMachine, AReaderThatMayNotMakeFilesInTheFolderStillReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  // A folder others may pass through and read but not write, outside the test's private root.
  std::string folder = "/tmp/mav-readonly-db.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  struct Removal {
    const std::string& folder;
    ~Removal() { std::filesystem::remove_all(folder); }
  } removal{folder};
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string file = folder + "/MavVideo.db";
  SetDatabasePath(U16(file));
  {
    CComPtr<IMavDBAdmin> admin = NewClient();
    ASSERT_EQ(admin->CreateDatabase(), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 100, false, nullptr), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\B"), 1, 1, 1, Ticks(1), Ticks(2), 23, true, nullptr), S_OK);
  }
  // The client's connections closed, the log and its index stay beside the file, the log empty.
  struct stat log {
  }, index{};
  ASSERT_EQ(stat((file + "-wal").c_str(), &log), 0);
  EXPECT_EQ(log.st_size, 0);
  ASSERT_EQ(stat((file + "-shm").c_str(), &index), 0);
  EXPECT_EQ(ReadAsNobody(file, 123), 0);
  // And while a client has the file open.
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\B"), 1, 1, 1, Ticks(1), Ticks(2), 7, true, nullptr), S_OK);
  EXPECT_EQ(ReadAsNobody(file, 130), 0);
}

}  // namespace
}  // namespace mav::test
