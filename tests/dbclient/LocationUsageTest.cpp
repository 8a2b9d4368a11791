// The bytes of the recorder's files per location, and of the protected ones among them, as
// the database keeps them while file records come, go and change.
#include <algorithm>
#include <limits>
#include <map>
#include <random>

#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

using DbClientLocationUsage = DbClientTest;

// Checks the byte totals kept for each location against sums worked out by hand, against a direct
// scan of the file rows, and against each other when read one by one or many at once. Records go
// in through AddFile or AddFiles, change through RemoveFile, SetFileProtected or plain SQL, and
// the totals are then read back. Protected bytes are counted within the recorder's total, not
// beside it. Refused input must leave no rows behind, and the limit for a time, a size or a total
// is 2^63 - 1.
TEST_F(DbClientLocationUsage, TotalsFollowAddsRemovalsAndProtection) {
  LONGLONG plain = Add(u"D:\\A", 100);
  LONGLONG guarded = Add(u"D:\\A", 250, true);
  Add(u"d:\\a", 1000);  // the same location
  Add(u"D:\\B", 7);
  // 100 + 250 + 1000 = 1350, with the 250 protected bytes counted in both figures.
  ExpectUsage(u"D:\\A", 1350, 250);
  ExpectUsage(u"D:\\B", 7, 0);

  EXPECT_EQ(m_admin->RemoveFile(guarded), S_OK);
  ExpectUsage(u"D:\\A", 1100, 0);
  // Removing the same id again reports S_FALSE and must not take its 250 bytes off a second time.
  EXPECT_EQ(m_admin->RemoveFile(guarded), S_FALSE);
  ExpectUsage(u"D:\\A", 1100, 0);

  EXPECT_EQ(m_admin->SetFileProtected(plain, true), S_OK);
  // Protection moves no bytes in the recorder's total: it stays at 1100 while the file's 100 bytes
  // begin to count as protected.
  ExpectUsage(u"D:\\A", 1100, 100);
  EXPECT_EQ(m_admin->SetFileProtected(plain, true), S_OK);  // no change counts twice
  ExpectUsage(u"D:\\A", 1100, 100);
  EXPECT_EQ(m_admin->SetFileProtected(plain, false), S_OK);
  ExpectUsage(u"D:\\A", 1100, 0);
  EXPECT_EQ(m_admin->SetFileProtected(guarded, true), S_FALSE);
  ExpectUsage(u"D:\\B", 7, 0);
}

TEST_F(DbClientLocationUsage, ALocationWithoutFilesOrUnknownHasNone) {
  LONG empty = 0;
  ASSERT_EQ(m_files->GetLocationId(CComBSTR(u"D:\\Empty"), &empty, true), S_OK);
  // An unknown id is not an error: the call gives S_OK and zeros, just as for a location that has
  // no files. The outputs start at 5 so that a value left unwritten is noticed.
  for (LONG id : {empty, 9999, 0, -1}) {
    ULONGLONG recorder = 5, protectedOnes = 5;
    EXPECT_EQ(m_files->GetLocationUsage(&recorder, &protectedOnes, id, 1, 2, 3), S_OK) << id;
    EXPECT_EQ(recorder, 0u);
    EXPECT_EQ(protectedOnes, 0u);
  }
  // Both outputs start at 0, whichever is missing.
  ULONGLONG value = 5;
  EXPECT_EQ(m_files->GetLocationUsage(&value, nullptr, empty, 0, 0, 0), E_POINTER);
  EXPECT_EQ(value, 0u);
  value = 5;
  EXPECT_EQ(m_files->GetLocationUsage(nullptr, &value, empty, 0, 0, 0), E_POINTER);
  EXPECT_EQ(value, 0u);
}

// Sums of the files themselves, to hold the kept totals against.
std::map<long long, std::pair<long long, long long>> ScannedTotals(const std::string& file) {
  std::map<long long, std::pair<long long, long long>> totals;
  long long locations = QueryNumber(file, "SELECT max(id) FROM locations");
  // Walking from 1 to the largest id also covers locations that have no files left, which grouping
  // the file rows would miss.
  for (long long id = 1; id <= locations; ++id) {
    std::string where = " FROM files WHERE location = " + std::to_string(id);
    // SQLite's total() gives 0 where no row matches, while sum() would give NULL. It returns a
    // floating-point value, which is exact here because the sums stay far below 2^53.
    totals[id] = {QueryNumber(file, "SELECT total(size)" + where),
                  QueryNumber(file, "SELECT total(size)" + where + " AND protected = 1")};
  }
  return totals;
}

TEST_F(DbClientLocationUsage, TotalsAgreeWithTheFilesAfterManyChanges) {
  const std::u16string paths[] = {u"D:\\0", u"D:\\1", u"E:\\2", u"\\\\server\\share\\3", u"/srv/4"};
  // The fixed seed gives the same records and changes on each run, so a failure can be repeated.
  std::mt19937 random(20240611);
  std::vector<MavDBFileRecord> records;
  for (int i = 0; i < 3000; ++i)
    records.push_back({paths[random() % 5].c_str(), static_cast<LONG>(random() % 4), 1, 1, Ticks(i), Ticks(i + 5),
                       random() % 1000000, static_cast<BOOL>(random() % 3 == 0)});
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  for (size_t i = 0; i < ids.size(); i += 3) ASSERT_EQ(m_admin->RemoveFile(ids[i]), S_OK);
  // Indices divisible by 3 were removed just above, so the call must answer S_FALSE for them: i =
  // 1 and 8 still exist, i = 15 is gone.
  for (size_t i = 1; i < ids.size(); i += 7)
    ASSERT_EQ(m_admin->SetFileProtected(ids[i], random() % 2), i % 3 == 0 ? S_FALSE : S_OK);
  // Another program's changes to the file rows keep the totals right too: a move to another
  // location, a new size, both at once.
  ExecuteSql(m_databaseFile,
             "UPDATE files SET location = 1 WHERE id % 11 = 2;"
             "UPDATE files SET size = size * 2 WHERE id % 13 = 5;"
             "UPDATE files SET location = 2, size = 3, protected = 1 - protected WHERE id % 17 = 8;"
             "DELETE FROM files WHERE id % 19 = 4;");

  // None of the client's methods ran for the SQL statements above, so a total adjusted only by
  // those methods would now differ from the scan.
  auto totals = ScannedTotals(m_databaseFile);
  // The scan makes one entry per number up to the largest id, so this also confirms that the five
  // paths hold ids 1 to 5. The updates above depend on that when they name locations 1 and 2.
  ASSERT_EQ(totals.size(), 5u);
  for (const auto& [id, expected] : totals) {
    ULONGLONG recorder = 0, protectedOnes = 0;
    EXPECT_EQ(m_files->GetLocationUsage(&recorder, &protectedOnes, static_cast<LONG>(id), 0, 0, 0), S_OK);
    EXPECT_EQ(static_cast<long long>(recorder), expected.first) << id;
    EXPECT_EQ(static_cast<long long>(protectedOnes), expected.second) << id;
  }
}

TEST_F(DbClientLocationUsage, ABatchIsAddedWholeOrNotAtAll) {
  // 2^62. The first and third records of each batch bring D:\A to 2^62 + 2^62 - 1 = 2^63 - 1, the
  // largest total allowed, so a fourth record of a single byte is already too much.
  const ULONGLONG huge = 1ull << 62;
  struct Case {
    const char* name;
    MavDBFileRecord bad;
  } cases[] = {
      {"null location", {nullptr, 0, 1, 1, Ticks(1), Ticks(2), 10, FALSE}},
      {"channel below -1", {u"D:\\A", -2, 1, 1, Ticks(1), Ticks(2), 10, FALSE}},
      {"end before start", {u"D:\\A", 0, 1, 1, Ticks(5), Ticks(4), 10, FALSE}},
      {"start past 2^63", {u"D:\\A", 0, 1, 1, Ticks(1ull << 63), Ticks(~0ull), 10, FALSE}},
      {"size past 2^63", {u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), 1ull << 63, FALSE}},
      // Each size fits, but the location's total would pass 2^63 - 1.
      {"total past 2^63", {u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), 1, FALSE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad record comes last, after three good ones that need two new locations and two new
    // tracks, so there is earlier work to undo. The cases share one database, and each relies on
    // the one before having left nothing.
    MavDBFileRecord records[] = {{u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), huge, TRUE},
                                 {u"D:\\New", 3, 9, 9, Ticks(1), Ticks(2), huge, FALSE},
                                 {u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), huge - 1, FALSE},
                                 c.bad};
    LONGLONG ids[4] = {1, 1, 1, 1};
    EXPECT_EQ(m_admin->AddFiles(records, 4, ids), E_INVALIDARG);
    // The ids of the three good records are cleared too, so a caller cannot take them for stored
    // files.
    for (LONGLONG id : ids) EXPECT_EQ(id, 0);
    CComPtr<IMvsFileEnum> files;
    EXPECT_EQ(m_admin->ListFiles(&files), S_FALSE);
    // Locations and tracks made on the way must vanish along with the files, or a refused batch
    // would leave rows that nothing refers to.
    EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations"), 0);
    EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"), 0);
  }

  // The upper edge that is still accepted: a size of 2^63 - 1, with an end equal to the start. It
  // also shows that the refused batches added nothing to the total of D:\A, since one byte left
  // over would push it past the limit.
  MavDBFileRecord good[] = {{u"D:\\A", 0, 1, 1, Ticks(1), Ticks(1), std::numeric_limits<int64_t>::max(), TRUE}};
  LONGLONG id = 0;
  EXPECT_EQ(m_admin->AddFiles(good, 1, &id), S_OK);
  EXPECT_GT(id, 0);
  ExpectUsage(u"D:\\A", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max());
  // A null array is fine as long as the count is 0.
  EXPECT_EQ(m_admin->AddFiles(nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(m_admin->AddFiles(nullptr, 1, nullptr), E_POINTER);
}

TEST_F(DbClientLocationUsage, AddFileRefusesWhatTheDatabaseWouldNotKeep) {
  CComBSTR path(u"D:\\A");
  struct Case {
    const char* name;
    BSTR location;
    LONG channel;
    ULONGLONG start, end, size;
  } cases[] = {
      {"null location", nullptr, 0, 1, 2, 10},  {"channel below -1", path, -2, 1, 2, 10},
      {"end before start", path, 0, 5, 4, 10},  {"end past 2^63", path, 0, 5, 1ull << 63, 10},
      {"size past 2^63", path, 0, 1, 2, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LONGLONG id = 1;
    EXPECT_EQ(m_admin->AddFile(c.location, c.channel, 1, 1, Ticks(c.start), Ticks(c.end), c.size, false, &id),
              E_INVALIDARG);
    EXPECT_EQ(id, 0);
  }
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM files"), 0);
  // The id is optional.
  EXPECT_EQ(m_admin->AddFile(path, -1, 1, 1, Ticks(0), Ticks(0), 0, false, nullptr), S_OK);
  EXPECT_TRUE(Lines().empty());
}

// The totals of many locations in one call are those each location gives by itself, for any
// list of ids: unknown ones, 0, repeated ones, in any order.
TEST_F(DbClientLocationUsage, TotalsOfManyLocationsAtOnceAreEachLocationsOwn) {
  const std::u16string paths[] = {u"D:\\0", u"D:\\1", u"E:\\2", u"\\\\server\\share\\3", u"/srv/4", u"F:\\5"};
  std::mt19937 random(20261224);
  std::vector<MavDBFileRecord> records;
  // The modulo 5 leaves out the sixth path, which stays without files. The generator yields 32-bit
  // values, so a size can come close to 2^32, and a few hundred files take a location's total well
  // past 32 bits.
  for (int i = 0; i < 2000; ++i)
    records.push_back({paths[random() % 5].c_str(), static_cast<LONG>(random() % 4), 1, 1, Ticks(i), Ticks(i + 5),
                       random() % 100000000000ull, static_cast<BOOL>(random() % 3 == 0)});
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  for (size_t i = 0; i < ids.size(); i += 5) ASSERT_EQ(m_admin->RemoveFile(ids[i]), S_OK);
  // Every fifth file was removed above, so i = 20 expects S_FALSE while i = 2 and 11 expect S_OK.
  for (size_t i = 2; i < ids.size(); i += 9)
    ASSERT_EQ(m_admin->SetFileProtected(ids[i], random() % 2), i % 5 == 0 ? S_FALSE : S_OK);
  LONG empty = 0;
  ASSERT_EQ(m_files->GetLocationId(CComBSTR(paths[5].c_str()), &empty, true), S_OK);

  std::vector<LONG> asked;
  for (const std::u16string& path : paths) asked.push_back(LocationId(path));
  // The braced list copies its values before the vector grows, so reading asked[2] and asked[0]
  // here is sound.
  asked.insert(asked.end(), {9999, 0, -1, asked[2], asked[0], empty});
  // The first three ids stay in place and the other nine are turned round, so the list is in no
  // sorted order and position 0 remains D:\0, which the checks after the loop need. Results are
  // matched by position, so a repeated id must get its totals at each place it appears.
  std::reverse(asked.begin() + 3, asked.end());
  CComPtr<IMvsLocationTotals> totals;
  ASSERT_EQ(m_files.QueryInterface(&totals), S_OK);
  std::vector<ULONGLONG> recorder(asked.size(), 5), protectedOnes(asked.size(), 5);
  ASSERT_EQ(totals->GetLocationTotals(static_cast<ULONG>(asked.size()), asked.data(), 1, 3, 1, recorder.data(),
                                      protectedOnes.data()),
            S_OK);
  for (size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(asked[i]);
    ULONGLONG oneRecorder = 5, oneProtected = 5;
    ASSERT_EQ(m_files->GetLocationUsage(&oneRecorder, &oneProtected, asked[i], 1, 3, 1), S_OK);
    EXPECT_EQ(recorder[i], oneRecorder);
    EXPECT_EQ(protectedOnes[i], oneProtected);
  }
  // Without these two checks the comparison would also pass if both calls gave nothing but zeros.
  EXPECT_GT(recorder[0], 0u);
  EXPECT_GT(protectedOnes[0], 0u);

  // No ids is nothing to read; a missing array is the caller's fault, and the outputs given
  // are cleared all the same.
  EXPECT_EQ(totals->GetLocationTotals(0, nullptr, 1, 3, 1, nullptr, nullptr), S_OK);
  recorder.assign(2, 5);
  // Two pointers are missing here, the ids and the protected totals. The count alone tells how
  // many entries of the remaining array to clear.
  EXPECT_EQ(totals->GetLocationTotals(2, nullptr, 1, 3, 1, recorder.data(), nullptr), E_POINTER);
  EXPECT_EQ(recorder, (std::vector<ULONGLONG>{0, 0}));
  protectedOnes.assign(2, 5);
  EXPECT_EQ(totals->GetLocationTotals(2, asked.data(), 1, 3, 1, nullptr, protectedOnes.data()), E_POINTER);
  EXPECT_EQ(protectedOnes, (std::vector<ULONGLONG>{0, 0}));
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace mav::test
