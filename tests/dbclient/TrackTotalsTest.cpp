// The bytes of a track up to a time, from the track totals, against the walk of the same files
// through FindFiles; the totals of a database of the earlier format built on opening; and the
// index that a walk of a track reads alone.
#include <atomic>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

// SQLite stores integers as signed 64-bit values, so 2^63 - 1 is the latest time a row can hold.
// Queries may still ask for later bounds, up to ~0ull.
constexpr ULONGLONG kLatestStored = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());

// The query plan SQLite picks, its lines joined.
std::string PlanOf(const std::string& databaseFile, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string plan;
  if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      // EXPLAIN QUERY PLAN gives a row for each step of the plan, with the readable text in column
      // 3. The explained query itself is not run.
      while (sqlite3_step(statement) == SQLITE_ROW)
        plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3))) + "; ";
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return plan;
}

// Gets the same number in two ways: Walked adds up file sizes through FindFiles, Totalled asks
// IMvsTrackTotals on the same object. The tests change the files by one route or another and then
// let ExpectAgreement compare the two over sets of tracks and times.
class DbClientTrackTotals : public DbClientTest {
 protected:
  // What the location manager adds up when it walks the files.
  ULONGLONG Walked(LONG track, ULONGLONG to) {
    CComPtr<IMvsFileEnum> files;
    // S_FALSE is the answer when no file is in range and leaves the sum at 0; any other result but
    // S_OK fails the test.
    HRESULT result = m_files->FindFiles(track, XV::CMavTime(), 1, 0, XV::CMavTime(Ticks(to)), MavQD_Ascending, &files);
    ULONGLONG sum = 0;
    if (result == S_OK) {
      for (const MvsFileInfo& file : Drain(files)) sum += file.size;
    } else {
      EXPECT_EQ(result, S_FALSE);
    }
    return sum;
  }

  ULONGLONG Totalled(LONG track, ULONGLONG to) {
    CComPtr<IMvsTrackTotals> totals;
    EXPECT_EQ(m_files.QueryInterface(&totals), S_OK);
    // Starts at 1 so that a call that returns S_OK without writing its output is not taken for a
    // track with no bytes.
    ULONGLONG bytes = 1;
    if (totals) {
      EXPECT_EQ(totals->GetTrackBytesUpTo(track, XV::CMavTime(Ticks(to)), &bytes), S_OK);
    }
    return bytes;
  }

  // Both answers for every track at the given times, each time also a tick either side.
  void ExpectAgreement(const std::set<LONG>& tracks, const std::set<ULONGLONG>& times) {
    for (LONG track : tracks) {
      for (ULONGLONG time : times) {
        // The arithmetic is unsigned and wraps at both ends: time 0 asks for ~0ull, 0 and 1, and
        // time ~0ull asks for ~0ull - 1, ~0ull and 0.
        for (ULONGLONG to : {time - 1, time, time + 1}) {
          SCOPED_TRACE("track " + std::to_string(track) + " up to " + std::to_string(to));
          EXPECT_EQ(Totalled(track, to), Walked(track, to));
        }
      }
    }
  }

  LONG Track(LONG channel, LONG streamType, LONG trackType) {
    LONG id = 0;
    EXPECT_EQ(m_files->FindTrackRecord(channel, streamType, trackType, &id, true), S_OK);
    return id;
  }
};

TEST_F(DbClientTrackTotals, TheTotalsGiveWhatTheWalkAddsUpAfterEveryKindOfChange) {
  const ULONGLONG now = TicksOf(XV::CMavTime(true).FileTime());
  std::mt19937_64 random(20261224);
  const std::u16string locations[] = {u"D:\\Events", u"E:\\Events", u"F:\\Video"};
  struct Key {
    LONG channel, streamType, trackType;
  };
  // The last three keys each differ from the first in one part alone, channel, track type or
  // stream type, so bytes booked to a neighbouring track make a difference.
  const Key keys[] = {{1, MavStm_Event, MavTrk_EventIndex},
                      {2, MavStm_Event, MavTrk_EventIndex},
                      {1, MavStm_Event, 1},
                      {1, 1, MavTrk_EventIndex}};
  std::set<LONG> tracks = {0, 999};  // none, and one not there: both have no bytes
  for (const Key& key : keys) tracks.insert(Track(key.channel, key.streamType, key.trackType));
  // Few distinct times, so that many files share one; the present, the future, and both ends
  // of what can be stored among them.
  const ULONGLONG starts[] = {0,       1,        now - 2000,           now - 1000,        now - 10,     now,
                              now + 1, now + 10, now + 36000000000ull, kLatestStored - 1, kLatestStored};
  std::set<ULONGLONG> times(std::begin(starts), std::end(starts));
  // Neither bound fits a signed 64-bit column: the first is 2^63, one past the latest stored time.
  // Taken as signed they would be negative and match no file.
  times.insert({kLatestStored + 1, ~0ull});

  std::vector<LONGLONG> ids;
  auto addBatch = [&](size_t count) {
    std::vector<MavDBFileRecord> records(count);
    for (MavDBFileRecord& record : records) {
      const Key& key = keys[random() % std::size(keys)];
      const ULONGLONG start = starts[random() % std::size(starts)];
      // About one size in five is 0, for files that count without adding bytes. The rest stay
      // below 2^40, so even all 400 files together stay under 2^49, far from the limit on a track.
      const ULONGLONG size = random() % 5 == 0 ? 0 : random() % (1ull << 40);
      // The record holds a bare pointer to the location text, valid because the locations array
      // outlives the call. The end is one tick after the start, except at kLatestStored, where one
      // more tick could not be stored.
      record = {locations[random() % std::size(locations)].c_str(),
                key.channel,
                key.streamType,
                key.trackType,
                Ticks(start),
                Ticks(start + (start < kLatestStored ? 1 : 0)),
                size,
                random() % 3 == 0};
    }
    std::vector<LONGLONG> added(count);
    ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(count), added.data()), S_OK);
    ids.insert(ids.end(), added.begin(), added.end());
  };

  addBatch(300);
  ExpectAgreement(tracks, times);

  // Removed and protected through the client; a batch refused whole changes nothing.
  for (size_t i = 0; i < ids.size(); i += 4) EXPECT_EQ(m_admin->RemoveFile(ids[i]), S_OK);
  // Odd positions only, so none of these ids was removed by the loop above, which took 0, 4, 8 and
  // so on. Positions 3 and 9 become protected, 1, 5 and 7 unprotected.
  for (size_t i = 1; i < ids.size(); i += 2) EXPECT_EQ(m_admin->SetFileProtected(ids[i], i % 3 == 0), S_OK);
  MavDBFileRecord refused[] = {{u"D:\\Events", 1, MavStm_Event, MavTrk_EventIndex, Ticks(now), Ticks(now), 5, FALSE},
                               {u"D:\\Events", 1, MavStm_Event, MavTrk_EventIndex, Ticks(5), Ticks(4), 5, FALSE}};
  EXPECT_EQ(m_admin->AddFiles(refused, 2, nullptr), E_INVALIDARG);
  addBatch(100);
  ExpectAgreement(tracks, times);

  // Rows changed by hand, as an administrator may: sizes, tracks, times and removals.
  const LONG first = *std::next(tracks.begin(), 1);
  // These statements go past the client, so the totals can follow them only through triggers in
  // the database itself. They run in order and overlap: file 77, if still there, first grows by 7
  // bytes and then moves with its new size. The target is the second entry of the ordered set, the
  // first real track after 0.
  ExecuteSql(m_databaseFile,
             "UPDATE files SET size = size + 7 WHERE id % 7 = 0;"
             "UPDATE files SET track = " +
                 std::to_string(first) +
                 " WHERE id % 11 = 0;"
                 "UPDATE files SET start_time = " +
                 std::to_string(now) +
                 " WHERE id % 13 = 0;"
                 "UPDATE files SET protected = 1 - protected WHERE id % 5 = 0;"
                 "DELETE FROM files WHERE id % 17 = 0;");
  ExpectAgreement(tracks, times);
  // Counts the totals rows that differ from a fresh sum and count over files. Without coalesce a
  // track emptied of files would give NULL, and a comparison with NULL is never true, so wrong
  // bytes there could go unseen.
  EXPECT_EQ(QueryNumber(m_databaseFile,
                        "SELECT count(*) FROM track_usage AS u WHERE u.bytes != (SELECT coalesce(sum(size), 0) "
                        "FROM files WHERE track = u.track) OR u.file_count != (SELECT count(*) FROM files "
                        "WHERE track = u.track)"),
            0);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientTrackTotals, ATrackThatWouldPassTwoToTheSixtyThirdIsRefused) {
  // Each location stays below the limit; the track they share would not.
  const ULONGLONG huge = kLatestStored / 2 + 1;
  // In whole numbers huge is (2^63 - 1) / 2 + 1, which is 2^62. One such file fits, but two on one
  // track make 2^63, one more than a signed 64-bit total can hold.
  MavDBFileRecord records[] = {{u"D:\\A", 1, MavStm_Event, MavTrk_EventIndex, Ticks(1), Ticks(2), huge, FALSE},
                               {u"D:\\B", 1, MavStm_Event, MavTrk_EventIndex, Ticks(1), Ticks(2), huge, FALSE}};
  EXPECT_EQ(m_admin->AddFiles(records, 2, nullptr), E_INVALIDARG);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM files"), 0);
  ASSERT_EQ(m_admin->AddFiles(records, 1, nullptr), S_OK);
  const LONG track = Track(1, MavStm_Event, MavTrk_EventIndex);
  EXPECT_EQ(Totalled(track, ~0ull), huge);
  EXPECT_EQ(Walked(track, ~0ull), huge);
}

TEST_F(DbClientTrackTotals, BadArgumentsAreRefused) {
  CComPtr<IMvsTrackTotals> totals;
  ASSERT_EQ(m_files.QueryInterface(&totals), S_OK);
  EXPECT_EQ(totals->GetTrackBytesUpTo(1, XV::CMavTime(true), nullptr), E_POINTER);
  // The same object, by either interface.
  CComPtr<IUnknown> viaTotals, viaFiles;
  ASSERT_EQ(totals.QueryInterface(&viaTotals), S_OK);
  ASSERT_EQ(m_files.QueryInterface(&viaFiles), S_OK);
  // COM requires each interface of one object to give the same IUnknown pointer, so comparing the
  // raw pointers settles whether the two are one object.
  EXPECT_EQ(viaTotals.p, viaFiles.p);
}

// A file of the earlier format, as its client left it: no track totals, the narrower index.
void MakeFormat1(const std::string& databaseFile) {
  // SQLite drops a trigger by itself only along with the table it is attached to, so the triggers
  // are dropped by name; one left behind that still wrote to track_usage would make later inserts
  // fail. The tests release their clients before calling this.
  ExecuteSql(databaseFile,
             "DROP TRIGGER track_added; DROP TRIGGER track_removed; DROP TRIGGER file_added_to_track;"
             "DROP TRIGGER file_removed_from_track; DROP TRIGGER file_changed_in_track;"
             "DROP TABLE track_usage; DROP INDEX files_of_track;"
             "CREATE INDEX files_by_track_start ON files (track, start_time);"
             "PRAGMA user_version = 1;");
}

TEST_F(DbClientTrackTotals, ADatabaseOfTheEarlierFormatGetsItsTotalsOnOpeningAndKeepsEveryRow) {
  const ULONGLONG now = TicksOf(XV::CMavTime(true).FileTime());
  for (int i = 0; i < 40; ++i)
    Add(i % 2 ? u"D:\\Events" : u"E:\\Events", 1000 + i, i % 3 == 0, now - 100 + i * 5, i % 4);
  m_files.Release();
  m_admin.Release();
  MakeFormat1(m_databaseFile);
  // Written by the earlier client meanwhile: a track and files its totals never saw.
  ExecuteSql(m_databaseFile,
             "INSERT INTO tracks (channel, stream_type, track_type) VALUES (9, 2, 2);"
             "INSERT INTO files (track, location, start_time, end_time, size, protected)"
             " SELECT max(t.id), 1, 500, 600, 77, 0 FROM tracks AS t;"
             "DELETE FROM files WHERE id = 3;");
  const long long files = QueryNumber(m_databaseFile, "SELECT count(*) FROM files");
  const long long bytes = QueryNumber(m_databaseFile, "SELECT sum(size) FROM files");
  const long long locationBytes = QueryNumber(m_databaseFile, "SELECT sum(recorder_bytes) FROM location_usage");
  // The 40 files added, plus the one inserted by hand, less the one deleted.
  EXPECT_EQ(files, 40);

  m_admin = NewClient();
  EXPECT_EQ(m_admin->CreateDatabase(), S_FALSE);  // ours, so kept, and brought up to date
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(m_admin.QueryInterface(&client), S_OK);
  ASSERT_EQ(client->GetMvsFilesG2(&m_files), S_OK);
  EXPECT_EQ(QueryNumber(m_databaseFile, "PRAGMA user_version"), 2);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM files"), files);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT sum(size) FROM files"), bytes);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT sum(recorder_bytes) FROM location_usage"), locationBytes);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT sum(bytes) FROM track_usage"), bytes);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM track_usage"),
            QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"));
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM sqlite_master WHERE name = 'files_by_track_start'"), 0);

  std::set<LONG> tracks;
  for (LONG channel = 0; channel < 4; ++channel) tracks.insert(Track(channel, MavStm_Event, MavTrk_EventIndex));
  tracks.insert(Track(9, 2, 2));
  std::set<ULONGLONG> times = {0, 500, now - 100, now - 50, now, now + 95, ~0ull};
  ExpectAgreement(tracks, times);
  // And the totals follow later changes.
  Add(u"D:\\Events", 5, false, now - 1, 9, 2, 2);
  // The new file adds 5 bytes from now - 1 on, so the track of channel 9 gives 77 at now - 50 and
  // 82 at now.
  ExpectAgreement(tracks, times);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientTrackTotals, OpeningForFilesAloneUpgradesAsWell) {
  Add(u"D:\\Events", 10, false, 100, 1);
  m_files.Release();
  m_admin.Release();
  MakeFormat1(m_databaseFile);
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(client.CoCreateInstance(CLSID_MavDBClient), S_OK);
  ASSERT_EQ(client->GetMvsFilesG2(&m_files), S_OK);
  EXPECT_EQ(QueryNumber(m_databaseFile, "PRAGMA user_version"), 2);
  // The file starts at 100 and the bound is inclusive, so it counts up to 100 and not up to 99.
  EXPECT_EQ(Totalled(Track(1, MavStm_Event, MavTrk_EventIndex), 100), 10u);
  EXPECT_EQ(Totalled(Track(1, MavStm_Event, MavTrk_EventIndex), 99), 0u);
}

TEST_F(DbClientTrackTotals, ClientsOpeningAnOldDatabaseAtOnceUpgradeItOnce) {
  for (int i = 0; i < 20; ++i) Add(u"D:\\Events", 10 + i, false, 100 + i, 1);
  m_files.Release();
  m_admin.Release();
  MakeFormat1(m_databaseFile);
  constexpr int kThreads = 6;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // COM is set up per thread. A failed CoInitializeEx must not be paired with CoUninitialize,
      // so this path returns at once.
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        ++failures;
        return;
      }
      {
        // The inner block ends the life of the smart pointers before CoUninitialize, which must
        // come after the last release.
        CComPtr<IMavDBClient> client;
        CComPtr<IMvsFilesG2> files;
        CComPtr<IMvsTrackTotals> totals;
        LONG track = 0;
        ULONGLONG bytes = 0;
        // Stops at the first step that fails, so a thread counts at most one failure. The track is
        // looked up without create, so the upgrade must have kept it. The 20 sizes from 10 to 29
        // add up to 390.
        if (client.CoCreateInstance(CLSID_MavDBClient) != S_OK || client->GetMvsFilesG2(&files) != S_OK ||
            files.QueryInterface(&totals) != S_OK ||
            files->FindTrackRecord(1, MavStm_Event, MavTrk_EventIndex, &track, false) != S_OK ||
            totals->GetTrackBytesUpTo(track, XV::CMavTime(Ticks(~0ull)), &bytes) != S_OK || bytes != 390)
          ++failures;
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(QueryNumber(m_databaseFile, "PRAGMA user_version"), 2);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT sum(bytes) FROM track_usage"), 390);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientTrackTotals, AWalkOfATrackAndTheFilesAfterATimeReadTheIndexAlone) {
  Add(u"D:\\Events", 10, false, 100, 1);
  // The shapes of the client's queries: a page of a track's files after a cursor, and the
  // bytes after a time.
  const std::string page =
      "SELECT f.id, f.track, f.location, f.start_time, f.end_time, (SELECT stream_type FROM tracks WHERE id = 1), "
      "f.protected, f.size FROM files AS f "
      "WHERE f.track = 1 AND f.start_time >= 5 AND f.start_time <= 500 AND (f.start_time, f.id) > (5, 0) "
      "ORDER BY f.start_time, f.id LIMIT 256";
  const std::string after = "SELECT coalesce(sum(size), 0) FROM files WHERE track = 1 AND start_time > 500";
  for (const std::string& sql : {page, after}) {
    const std::string plan = PlanOf(m_databaseFile, sql);
    // SQLite writes COVERING INDEX when it takes all needed columns from the index and never reads
    // the table. So files_of_track has to hold each files column these queries name, and a column
    // added to the page alone makes this fail.
    EXPECT_NE(plan.find("COVERING INDEX files_of_track"), std::string::npos) << plan;
    // A TEMP B-TREE step would mean that rows are gathered and sorted first. Without one the index
    // gives them in order, so a page can stop after 256 rows.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

}  // namespace
}  // namespace mav::test
