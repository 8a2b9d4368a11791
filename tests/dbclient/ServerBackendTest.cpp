// What only the server backend has: several recorders on one database, a connection string
// that is checked and never shown, and a server that is away or restarts.
#include <atomic>
#include <chrono>
#include <thread>

#include <libpq-fe.h>

#include "BackendFixture.h"
#include "support/WaitingFiles.h"

namespace mav::test {
namespace {

constexpr HRESULT kRefused = static_cast<HRESULT>(0x800704C9);     // ERROR_CONNECTION_REFUSED
constexpr HRESULT kBadSetting = static_cast<HRESULT>(0x8007064A);  // ERROR_BAD_CONFIGURATION

// A database on the test server, the registry pointing at it, nothing made in it yet.
class DbClientServer : public DbClientMachine {
 protected:
  void SetUp() override {
    DbClientMachine::SetUp();
    std::string reason;
    m_connection = UseNewServerDatabase(m_server, reason);
    if (m_connection.empty()) GTEST_SKIP() << reason;
  }
  void TearDown() override {
    ForgetServer();
    DbClientMachine::TearDown();
  }

  static CComPtr<IMvsFilesG2> FilesOf(IMavDBAdmin* admin, HRESULT expected = S_OK) {
    CComPtr<IMavDBClient> client;
    EXPECT_EQ(CComPtr<IMavDBAdmin>(admin).QueryInterface(&client), S_OK);
    CComPtr<IMvsFilesG2> files;
    EXPECT_EQ(client->GetMvsFilesG2(&files), expected);
    return files;
  }
  // The diagnostic lines so far, none of which may hold the connection string.
  std::string AllLines() {
    std::string all;
    for (const std::string& line : Lines()) all += line + "\n";
    EXPECT_EQ(all.find(m_connection), std::string::npos) << all;
    return all;
  }

  PostgresServer* m_server = nullptr;
  std::string m_connection;
};

LONG LocationOf(IMvsFilesG2* files, const WCHAR* path, HRESULT expected = S_OK) {
  LONG id = -1;
  EXPECT_EQ(files->GetLocationId(CComBSTR(path), &id, false), expected) << U8(path);
  return id;
}

TEST_F(DbClientServer, TwoRecordersWithTheSamePathsSeeOnlyTheirOwn) {
  CComPtr<IMavDBAdmin> first = NewClient();
  ASSERT_EQ(first->CreateDatabase(), S_OK);
  LONGLONG firstFile = 0;
  ASSERT_EQ(first->AddFile(CComBSTR(u"D:\\Video"), 1, 1, 1, Ticks(5), Ticks(6), 100, false, &firstFile), S_OK);
  CComPtr<IMvsFilesG2> firstFiles = FilesOf(first);

  SetProductValue(u"RecorderId", u"recorder-b");
  CComPtr<IMavDBAdmin> second = NewClient();
  EXPECT_EQ(second->CreateDatabase(), S_FALSE);  // made already, by the first
  CComPtr<IMvsFilesG2> secondFiles = FilesOf(second);
  EXPECT_EQ(LocationOf(secondFiles, u"D:\\Video", S_FALSE), 0);
  LONGLONG secondFile = 0;
  ASSERT_EQ(second->AddFile(CComBSTR(u"d:\\video"), 1, 1, 1, Ticks(5), Ticks(6), 7, true, &secondFile), S_OK);

  const LONG mine = LocationOf(firstFiles, u"D:\\Video"), theirs = LocationOf(secondFiles, u"D:\\Video");
  EXPECT_GT(mine, 0);
  EXPECT_GT(theirs, 0);
  EXPECT_NE(mine, theirs);
  ULONGLONG bytes = 1, guarded = 1;
  EXPECT_EQ(firstFiles->GetLocationUsage(&bytes, &guarded, mine, 0, 0, 0), S_OK);
  EXPECT_EQ(bytes, 100u);
  EXPECT_EQ(guarded, 0u);
  // Another recorder's ids read as unknown ones.
  EXPECT_EQ(firstFiles->GetLocationUsage(&bytes, &guarded, theirs, 0, 0, 0), S_OK);
  EXPECT_EQ(bytes + guarded, 0u);
  CComBSTR path;
  EXPECT_EQ(first->GetLocationPath(theirs, &path), S_FALSE);
  EXPECT_EQ(first->RemoveFile(secondFile), S_FALSE);
  EXPECT_EQ(first->SetFileProtected(secondFile, false), S_FALSE);
  LONG theirTrack = 0;
  ASSERT_EQ(secondFiles->FindTrackRecord(1, 1, 1, &theirTrack, false), S_OK);
  LONG myTrack = 0;
  ASSERT_EQ(firstFiles->FindTrackRecord(1, 1, 1, &myTrack, false), S_OK);
  EXPECT_NE(myTrack, theirTrack);
  CComPtr<IMvsFileEnum> walk;
  EXPECT_EQ(firstFiles->FindFiles(theirTrack, XV::CMavTime(Ticks(0)), 0, 0, XV::CMavTime(Ticks(~0ull >> 1)),
                                  MavQD_Ascending, &walk),
            S_FALSE);
  CComPtr<IMvsTrackTotals> totals;
  ASSERT_EQ(firstFiles.QueryInterface(&totals), S_OK);
  EXPECT_EQ(totals->GetTrackBytesUpTo(theirTrack, XV::CMavTime(Ticks(~0ull >> 1)), &bytes), S_OK);
  EXPECT_EQ(bytes, 0u);
  CComPtr<IMvsFileEnum> listed;
  ASSERT_EQ(first->ListFiles(&listed), S_OK);
  EXPECT_EQ(IdsOf(Drain(listed)), std::vector<LONGLONG>{firstFile});
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM recorders"), 2);
}

TEST_F(DbClientServer, TotalsFollowBatchesAndRowsChangedByHand) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  // More files than one statement of a batch takes, over three locations and two tracks.
  const WCHAR* paths[] = {u"D:\\A", u"D:\\B", u"E:\\C"};
  std::vector<MavDBFileRecord> records;
  for (int i = 0; i < 2500; ++i)
    records.push_back(
        {paths[i % 3], i % 2, 1, 1, Ticks(i), Ticks(i + 1), static_cast<ULONGLONG>(1000 + i), i % 7 == 0});
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  CComPtr<IMvsFileEnum> listed;
  ASSERT_EQ(admin->ListFiles(&listed), S_OK);
  EXPECT_EQ(IdsOf(Drain(listed)), ids);  // each record's own id, in the order given

  // Another program's changes: a move to another location, a resize, a protection, removals.
  ASSERT_EQ(m_server->Execute(m_connection,
                              "UPDATE files SET location = (SELECT min(id) FROM locations), size = size * 2 "
                              "WHERE id % 5 = 0;"
                              "UPDATE files SET protected = 1 - protected WHERE id % 11 = 0;"
                              "UPDATE files SET track = (SELECT max(id) FROM tracks) WHERE id % 13 = 0;"
                              "DELETE FROM files WHERE id % 17 = 0"),
            "");
  for (const char* check : {
           "SELECT count(*) FROM location_usage AS u LEFT JOIN (SELECT location, count(*) AS c, sum(size) AS s, "
           "sum(size * protected) AS p FROM files GROUP BY location) AS f ON f.location = u.location "
           "WHERE u.file_count <> coalesce(f.c, 0) OR u.recorder_bytes <> coalesce(f.s, 0) "
           "OR u.protected_bytes <> coalesce(f.p, 0)",
           "SELECT count(*) FROM track_usage AS u LEFT JOIN (SELECT track, count(*) AS c, sum(size) AS s FROM files "
           "GROUP BY track) AS f ON f.track = u.track WHERE u.file_count <> coalesce(f.c, 0) "
           "OR u.bytes <> coalesce(f.s, 0)",
       })
    EXPECT_EQ(m_server->QueryNumber(m_connection, check), 0) << check;
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM location_usage"), 3);
}

TEST_F(DbClientServer, AStringWithAPasswordIsRefusedWithoutShowingIt) {
  const std::string folder = m_server->Folder();
  const std::string cases[] = {
      "host=" + folder + " dbname=video1 user=mav password=Sesame-4711",
      "postgresql://mav:Sesame-4711@localhost/video1", "host=" + folder + " sslpassword=Sesame-4711",
      "host=" + folder + " dbname='Sesame-4711",  // not a string libpq takes
  };
  for (const std::string& text : cases) {
    SetProductValue(u"DatabaseServer", U16(text));
    CComPtr<IMavDBAdmin> admin = NewClient();
    EXPECT_EQ(admin->CreateDatabase(), kBadSetting) << text;
    FilesOf(admin, kBadSetting);
    CComBSTR shown;
    EXPECT_EQ(admin->GetDatabasePath(&shown), kBadSetting);
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 12u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Sesame"), std::string::npos) << line;
    EXPECT_EQ(line.find("Video database DatabaseServer: "), 0u) << line;
  }
}

TEST_F(DbClientServer, TheDatabaseIsNamedByHostAndDatabaseOnly) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  CComBSTR shown;
  ASSERT_EQ(admin->GetDatabasePath(&shown), S_OK);
  const std::string name = U8(std::u16string(shown.m_str, shown.Length()));
  EXPECT_EQ(name.find("server " + m_server->Folder()), 0u) << name;
  EXPECT_NE(name.find(" database video"), std::string::npos) << name;
  EXPECT_EQ(name.find("user="), std::string::npos) << name;
}

TEST_F(DbClientServer, AServerThatCannotBeReachedFailsWithOneLineNamingIt) {
  const std::string away = "host=" + m_server->Folder() + "/away dbname=video9 user=mav";
  SetProductValue(u"DatabaseServer", U16(away));
  CComPtr<IMavDBAdmin> admin = NewClient();
  // The object is had, to go on with what it remembers of the server; this one remembers nothing.
  CComPtr<IMvsFilesG2> files = FilesOf(admin);
  LocationOf(files, u"D:\\A", kRefused);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("Video database server " + m_server->Folder() + "/away database video9: could not connect"),
            0u)
      << lines[0];
  EXPECT_EQ(lines[0].find(away), std::string::npos);
  EXPECT_NE(lines[0].find("(0x800704c9)"), std::string::npos) << lines[0];
}

TEST_F(DbClientServer, NoLineRepeatsAValueOfTheStringButTheHostAndDatabase) {
  struct Case {
    std::string extra;   // added to a working string
    std::string secret;  // what no line may show
  };
  const Case cases[] = {
      {" sslmode=bogusmode-SECRET", "SECRET"},
      {" options='-c no_such_setting=SECRETVALUE'", "SECRETVALUE"},
      {" options='-c work_mem=SECRETVALUE'", "SECRETVALUE"},
      {" user=nosuchrole_SECRET", "SECRET"},
      {" dbname='postgresql://u:SECRET@h/db'", "SECRET"},
      {" password=SECRET password=", "SECRET"},
  };
  for (const Case& test : cases) {
    SetProductValue(u"DatabaseServer", U16(m_connection + test.extra));
    CComPtr<IMavDBAdmin> admin = NewClient();
    EXPECT_TRUE(FAILED(admin->CreateDatabase())) << test.extra;
  }
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    EXPECT_NE(line.find("Video database "), std::string::npos) << line;
  }
}

TEST_F(DbClientServer, ADatabaseWithoutTheSchemaOrWithALaterOneIsNotUsed) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  LONGLONG id = 0;
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 3, false, &id),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  FilesOf(NewClient(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(admin->CreateDatabase(), S_OK);
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 3, false, &id), S_OK);

  ASSERT_EQ(m_server->Execute(m_connection, "UPDATE mav_schema SET version = 3"), "");
  FilesOf(NewClient(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(NewClient()->CreateDatabase(), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 1);  // left as it was
  EXPECT_NE(AllLines().find("schema version 3"), std::string::npos);
}

TEST_F(DbClientServer, AnOlderSchemaIsUpgradedByTheFirstClientThatOpensIt) {
  ASSERT_EQ(NewClient()->CreateDatabase(), S_OK);
  CComPtr<IMavDBAdmin> before = NewClient();
  ASSERT_EQ(before->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 3, false, nullptr), S_OK);
  before.Release();
  // The first version: files without the identity their recorder gave them.
  ASSERT_EQ(m_server->Execute(m_connection, "ALTER TABLE files DROP COLUMN origin; UPDATE mav_schema SET version = 1"),
            "");

  CComPtr<IMavDBAdmin> admin = NewClient();
  CComPtr<IMvsFilesG2> files = FilesOf(admin);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT version FROM mav_schema"), 2);
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(3), Ticks(4), 5, false, nullptr), S_OK);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files WHERE origin IS NULL"), 1);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT recorder_bytes FROM location_usage"), 8);
}

TEST_F(DbClientServer, SixteenClientsStartingAtOnceOnAnOlderSchemaUpgradeItOnce) {
  ASSERT_EQ(NewClient()->CreateDatabase(), S_OK);
  ASSERT_EQ(m_server->Execute(m_connection, "ALTER TABLE files DROP COLUMN origin; UPDATE mav_schema SET version = 1"),
            "");
  constexpr int kRecorders = 16;  // clients, each with its own connections
  std::atomic<int> ready{0}, opened{0}, added{0};
  std::vector<std::thread> recorders;
  for (int i = 0; i < kRecorders; ++i)
    recorders.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        CComPtr<IMavDBAdmin> admin = NewClient();
        ++ready;
        while (ready < kRecorders) std::this_thread::yield();
        CComPtr<IMavDBClient> client;
        CComPtr<IMvsFilesG2> files;
        if (admin && admin.QueryInterface(&client) == S_OK && client->GetMvsFilesG2(&files) == S_OK) ++opened;
        if (admin && admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 1, false, nullptr) == S_OK)
          ++added;
      }
      CoUninitialize();
    });
  for (std::thread& recorder : recorders) recorder.join();
  EXPECT_EQ(opened.load(), kRecorders);
  EXPECT_EQ(added.load(), kRecorders);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT version FROM mav_schema"), 2);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM mav_schema"), 1);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files WHERE origin IS NOT NULL"), kRecorders);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"), kRecorders);
}

TEST_F(DbClientServer, ARestartFailsNoCallAndEveryRecordIsStoredOnce) {
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  CComPtr<IMvsFilesG2> files = FilesOf(admin);
  CComPtr<IMvsLocationTotals> totals;
  ASSERT_EQ(files.QueryInterface(&totals), S_OK);

  // A run of additions, each followed by the read a choice makes; the server restarts midway.
  // The batch the restart cuts waits in the local queue, as do those after it until the
  // connection is made again; the reads answer with them counted.
  ULONGLONG added = 0;
  int waited = 0;
  LONG ids[2] = {};
  for (int i = 0; i < 40; ++i) {
    if (i == 20) {
      ASSERT_TRUE(m_server->Restart());
    }
    MavDBFileRecord batch[] = {{u"D:\\A", 1, 1, 1, Ticks(i), Ticks(i + 1), 10, FALSE},
                               {u"D:\\B", 1, 1, 1, Ticks(i), Ticks(i + 1), 1, FALSE}};
    const HRESULT hr = admin->AddFiles(batch, 2, nullptr);
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << i << " " << std::hex << hr;
    added += 1;
    waited += hr == S_FALSE;
    ids[0] = LocationOf(files, u"D:\\A");
    ids[1] = LocationOf(files, u"D:\\B");
    ULONGLONG bytes[2] = {}, guarded[2] = {};
    ASSERT_EQ(totals->GetLocationTotals(2, ids, 0, 0, 0, bytes, guarded), S_OK) << i;
    // Never one file of a batch without the other, nor totals ahead of the files.
    EXPECT_EQ(bytes[0], added * 10) << i;
    EXPECT_EQ(bytes[1], added) << i;
  }
  EXPECT_GE(waited, 1);
  EXPECT_EQ(SendAllWaiting(admin), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), static_cast<long long>(added * 2));
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(DISTINCT origin) FROM files"),
            static_cast<long long>(added * 2));
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"),
            static_cast<long long>(added * 11));
  const std::string lines = AllLines();
  EXPECT_NE(lines.find("until it answers, choices use the totals last read"), std::string::npos) << lines;
  EXPECT_NE(lines.find("the server answers again"), std::string::npos) << lines;
}

TEST_F(DbClientServer, AClientStartedWhileTheServerIsAwayGoesOnWithWhatItRemembers) {
  LONG ids[2] = {};
  {
    CComPtr<IMavDBAdmin> admin = NewClient();
    ASSERT_EQ(admin->CreateDatabase(), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 100, true, nullptr), S_OK);
    ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\B"), 1, 1, 1, Ticks(1), Ticks(2), 7, false, nullptr), S_OK);
    CComPtr<IMvsFilesG2> files = FilesOf(admin);
    CComPtr<IMvsLocationTotals> totals;
    ASSERT_EQ(files.QueryInterface(&totals), S_OK);
    ids[0] = LocationOf(files, u"D:\\A");
    ids[1] = LocationOf(files, u"D:\\B");
    ULONGLONG bytes[2] = {}, guarded[2] = {};
    ASSERT_EQ(totals->GetLocationTotals(2, ids, 0, 0, 0, bytes, guarded), S_OK);
  }
  // Every object of the first run is gone with what it knew in memory, as with a process that ended.
  ASSERT_TRUE(m_server->Stop());
  CComPtr<IMavDBAdmin> admin = NewClient();
  CComPtr<IMvsFilesG2> files = FilesOf(admin);
  CComPtr<IMvsLocationTotals> totals;
  ASSERT_EQ(files.QueryInterface(&totals), S_OK);
  EXPECT_EQ(LocationOf(files, u"d:\\a"), ids[0]);
  LONG made = 0;
  EXPECT_EQ(files->GetLocationId(CComBSTR(u"D:\\B"), &made, true), S_OK);
  EXPECT_EQ(made, ids[1]);
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\B"), 1, 1, 1, Ticks(3), Ticks(4), 20, false, nullptr), S_FALSE);
  ULONGLONG bytes[2] = {}, guarded[2] = {};
  ASSERT_EQ(totals->GetLocationTotals(2, ids, 0, 0, 0, bytes, guarded), S_OK);
  EXPECT_EQ(bytes[0], 100u);
  EXPECT_EQ(guarded[0], 100u);
  EXPECT_EQ(bytes[1], 27u);  // the remembered 7 and the 20 waiting in the queue
  // A location it never knew cannot be answered for.
  LONG unknown = -1;
  EXPECT_EQ(files->GetLocationId(CComBSTR(u"D:\\C"), &unknown, true), kRefused);

  ASSERT_TRUE(m_server->Start());
  EXPECT_EQ(SendAllWaiting(admin), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"), 127);
}

TEST_F(DbClientServer, AnAdditionAfterALongOutageSendsTheQueueForOneWriteDeadlineAtMost) {
  SetProductNumber(u"DatabaseWriteTimeout", 200);
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  ASSERT_TRUE(m_server->Stop());
  constexpr int kBatches = 30, kBatch = 1000;
  std::vector<MavDBFileRecord> batch(kBatch, {u"D:\\A", 1, 1, 1, Ticks(1), Ticks(2), 1, FALSE});
  for (int i = 0; i < kBatches; ++i) ASSERT_EQ(admin->AddFiles(batch.data(), kBatch, nullptr), S_FALSE);
  ASSERT_TRUE(m_server->Start());

  // The connection is made again on the way; then batches of the queue until the deadline.
  ULONGLONG waiting = 0;
  for (int tries = 0; tries < 100; ++tries) {
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(3), Ticks(4), 1, false, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200 + 1000));
    ASSERT_EQ(admin->GetWaitingFiles(&waiting), S_OK);
    if (hr == S_FALSE && waiting < kBatches * kBatch) break;  // some sent, some left
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(waiting, 0u);
  EXPECT_EQ(SendAllWaiting(admin), 0u);
  EXPECT_GE(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), kBatches * kBatch + 1);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"),
            m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"));
  SetProductNumber(u"DatabaseWriteTimeout", 0);
}

TEST_F(DbClientServer, AWriteThatPassesItsDeadlineIsCancelledOnTheServerAndWaitsInTheQueue) {
  SetProductNumber(u"DatabaseWriteTimeout", 300);
  CComPtr<IMavDBAdmin> admin = NewClient();
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  ASSERT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(1), Ticks(2), 3, false, nullptr), S_OK);

  // Another session holds the files, as a long piece of maintenance would.
  std::unique_ptr<PGconn, decltype(&PQfinish)> holder(PQconnectdb(m_connection.c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(holder.get()), CONNECTION_OK);
  PQclear(PQexec(holder.get(), "BEGIN; LOCK TABLE files IN ACCESS EXCLUSIVE MODE"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, Ticks(3), Ticks(4), 5, false, nullptr), S_FALSE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300 + 100));

  // Left alone, the abandoned insert would wait for the lock as long as it is held.
  const std::string waiting =
      "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'MavDBClient' AND wait_event_type = 'Lock'";
  long long stillWaiting = -1;
  for (int tries = 0; tries < 100 && stillWaiting != 0; ++tries) {
    stillWaiting = m_server->QueryNumber(m_connection, waiting);
    if (stillWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(stillWaiting, 0);
  PQclear(PQexec(holder.get(), "ROLLBACK"));

  EXPECT_EQ(SendAllWaiting(admin), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 2);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"), 8);
  EXPECT_NE(AllLines().find("the server did not answer within 300 ms"), std::string::npos) << AllLines();
  SetProductNumber(u"DatabaseWriteTimeout", 0);
}

}  // namespace
}  // namespace mav::test
