// The answers of the client's interfaces, the same whichever backend keeps the database: each
// case runs on the SQLite file and on a database server.
#include <limits>

#include "BackendFixture.h"

namespace mav::test {
namespace {

using DbClientBackend = DbClientBackendTest;

// The id starts at -1, so a 0 coming back shows that the client wrote it. A wrong result code is
// recorded and the test goes on.
LONG Location(IMvsFilesG2* files, const WCHAR* path, bool create, HRESULT expected) {
  LONG id = -1;
  EXPECT_EQ(files->GetLocationId(CComBSTR(path), &id, create), expected) << U8(path);
  return id;
}

// Like Location, starts from -1 to tell a written 0 from an untouched output.
LONG Track(IMvsFilesG2* files, LONG channel, LONG stream, LONG track, bool create, HRESULT expected) {
  LONG id = -1;
  EXPECT_EQ(files->FindTrackRecord(channel, stream, track, &id, create), expected) << channel;
  return id;
}

// Collects the files of a track whose start lies between the two times. S_FALSE stands for no
// match and must leave the enumerator null; any other code than S_OK is recorded as a failure, so
// an empty result never hides an error.
std::vector<MvsFileInfo> Found(IMvsFilesG2* files, LONG track, ULONGLONG from, ULONGLONG to, LONG direction) {
  CComPtr<IMvsFileEnum> walk;
  HRESULT hr = files->FindFiles(track, XV::CMavTime(Ticks(from)), 0, 0, XV::CMavTime(Ticks(to)), direction, &walk);
  if (hr == S_FALSE) {
    EXPECT_FALSE(walk);
    return {};
  }
  EXPECT_EQ(hr, S_OK);
  return walk ? Drain(walk) : std::vector<MvsFileInfo>{};
}

TEST_P(DbClientBackend, LocationsCompareAsWindowsPathsAndKeepTheirFirstSpelling) {
  LONG id = Location(m_files, u"D:\\Video", true, S_OK);
  EXPECT_GT(id, 0);
  EXPECT_EQ(Location(m_files, u"d:\\VIDEO", true, S_OK), id);
  EXPECT_EQ(Location(m_files, u"E:\\Other", false, S_FALSE), 0);
  // A trailing backslash makes a different location; it is not trimmed here.
  EXPECT_NE(Location(m_files, u"D:\\Video\\", true, S_OK), id);
  LONG accented = Location(m_files, u"D:\\Vid\u00e9o", true, S_OK);
  EXPECT_NE(Location(m_files, u"D:\\VID\u00c9O", true, S_OK), accented);
  EXPECT_EQ(Location(m_files, u"", true, S_OK) > 0, true);  // the empty text is a path too
  // Half of a surrogate pair is not valid UTF-16, so the path is refused even with create set, and
  // the id comes back as 0.
  const WCHAR lone[] = {u'D', 0xD800, 0};
  EXPECT_EQ(Location(m_files, lone, true, E_INVALIDARG), 0);

  CComBSTR path;
  EXPECT_EQ(m_admin->GetLocationPath(accented, &path), S_OK);
  EXPECT_EQ(std::u16string(path.m_str, path.Length()), u"D:\\Vid\u00e9o");
  CComBSTR none;
  EXPECT_EQ(m_admin->GetLocationPath(99999, &none), S_FALSE);
  EXPECT_FALSE(none);

  // Another client object sees the same rows.
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(NewClient().QueryInterface(&client), S_OK);
  CComPtr<IMvsFilesG2> other;
  ASSERT_EQ(client->GetMvsFilesG2(&other), S_OK);
  EXPECT_EQ(Location(other, u"D:\\VIDEO", false, S_OK), id);
  // The five rows are the plain path, the one with the trailing backslash, the two accented
  // spellings and the empty path. The failed lookup and the refused path added none.
  EXPECT_EQ(Count("SELECT count(*) FROM locations"), 5);
}

TEST_P(DbClientBackend, UsageFollowsEveryChangeOfAFile) {
  LONGLONG plain = Add(u"D:\\A", 100);
  LONGLONG guarded = Add(u"D:\\A", 250, true);
  Add(u"d:\\a", 1000);
  Add(u"D:\\B", 7);
  // 100 + 250 + 1000 = 1350, as the lower-case spelling counts towards the same location. The
  // first figure includes the protected bytes.
  ExpectUsage(u"D:\\A", 1350, 250);
  ExpectUsage(u"D:\\B", 7, 0);
  EXPECT_EQ(m_admin->RemoveFile(guarded), S_OK);
  EXPECT_EQ(m_admin->RemoveFile(guarded), S_FALSE);
  EXPECT_EQ(m_admin->SetFileProtected(plain, true), S_OK);
  // Protecting a file twice succeeds but must count its bytes once. With the guarded file gone,
  // 1350 - 250 = 1100 remain, 100 of them protected.
  EXPECT_EQ(m_admin->SetFileProtected(plain, true), S_OK);
  EXPECT_EQ(m_admin->SetFileProtected(guarded, true), S_FALSE);
  ExpectUsage(u"D:\\A", 1100, 100);

  // Totals come back in the order of the ids asked for, and ids without a location give 0 instead
  // of failing the whole call.
  const LONG ids[] = {LocationId(u"D:\\B"), 9999, 0, -1, LocationId(u"D:\\A")};
  ULONGLONG recorder[5], protectedOnes[5];
  CComPtr<IMvsLocationTotals> totals;
  ASSERT_EQ(m_files.QueryInterface(&totals), S_OK);
  ASSERT_EQ(totals->GetLocationTotals(5, ids, 0, 0, 0, recorder, protectedOnes), S_OK);
  const ULONGLONG expectedRecorder[] = {7, 0, 0, 0, 1100}, expectedProtected[] = {0, 0, 0, 0, 100};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(recorder[i], expectedRecorder[i]) << i;
    EXPECT_EQ(protectedOnes[i], expectedProtected[i]) << i;
  }
  // Both start at 5, so the zero sum shows that the call overwrote them for an unknown location.
  ULONGLONG unknown = 5, unknownProtected = 5;
  EXPECT_EQ(m_files->GetLocationUsage(&unknown, &unknownProtected, 9999, 1, 2, 3), S_OK);
  EXPECT_EQ(unknown + unknownProtected, 0u);
}

TEST_P(DbClientBackend, TracksAreFoundByTheirTypesAndAnyChannel) {
  EXPECT_EQ(Track(m_files, 3, 1, 2, false, S_FALSE), 0);
  LONG three = Track(m_files, 3, 1, 2, true, S_OK);
  LONG one = Track(m_files, 1, 1, 2, true, S_OK);
  EXPECT_GT(three, 0);
  EXPECT_NE(one, three);
  EXPECT_EQ(Track(m_files, 3, 1, 2, true, S_OK), three);
  // In a lookup, channel -1 matches every channel, and the lowest id decides between several
  // tracks.
  EXPECT_EQ(Track(m_files, -1, 1, 2, false, S_OK), std::min(one, three));  // the lowest id
  EXPECT_EQ(Track(m_files, -1, 1, 5, false, S_FALSE), 0);
  LONG any = Track(m_files, -1, 1, 5, true, S_OK);  // made with channel -1
  EXPECT_EQ(Track(m_files, -1, 1, 5, false, S_OK), any);
  // The reverse does not hold: a track stored with channel -1 is not found by asking for channel
  // 0.
  EXPECT_EQ(Track(m_files, 0, 1, 5, false, S_FALSE), 0);
  EXPECT_EQ(Track(m_files, -2, 1, 2, true, E_INVALIDARG), 0);
}

TEST_P(DbClientBackend, FilesOfATrackComeInOrderPageAfterPage) {
  // More than two pages, with equal start times that order by id.
  std::vector<MavDBFileRecord> records;
  // Halving i gives files 0 and 1 the start 1000, files 2 and 3 the start 1001, and so on up to
  // 1299.
  for (int i = 0; i < 600; ++i)
    records.push_back({u"D:\\V", 2, MavStm_Event, MavTrk_EventIndex, Ticks(1000 + i / 2), Ticks(2000 + i),
                       static_cast<ULONGLONG>(i), i % 5 == 0});
  // Its start lies inside the range searched below, but it is on another channel and so must not
  // show up in that track's results.
  records.push_back({u"D:\\W", 3, MavStm_Event, MavTrk_EventIndex, Ticks(1100), Ticks(1200), 1, FALSE});
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  LONG track = Track(m_files, 2, MavStm_Event, MavTrk_EventIndex, false, S_OK);

  std::vector<MvsFileInfo> up = Found(m_files, track, 1010, 1289, MavQD_Ascending);
  ASSERT_EQ(up.size(), 560u);  // start times 1010..1289, both ends inclusive, two files each
  for (size_t i = 0; i < up.size(); ++i) {
    // The first start in range, 1010, belongs to records 20 and 21, since 1000 + 20 / 2 = 1010.
    const size_t record = 20 + i;
    EXPECT_EQ(up[i].fileId, ids[record]) << i;
    EXPECT_EQ(TicksOf(up[i].startTime), 1000 + record / 2);
    EXPECT_EQ(TicksOf(up[i].endTime), 2000 + record);
    EXPECT_EQ(up[i].size, record);
    EXPECT_EQ(up[i].flags, record % 5 == 0 ? MvsFile_Protected : 0) << i;
    EXPECT_EQ(up[i].trackId, track);
    EXPECT_EQ(up[i].streamType, MavStm_Event);
    EXPECT_EQ(up[i].locationId, LocationId(u"D:\\V"));
    if (HasFailure()) break;
  }
  std::vector<MvsFileInfo> down = Found(m_files, track, 0, ~0ull, MavQD_Descending);
  ASSERT_EQ(down.size(), 600u);
  // Descending order is the exact reverse, so files with equal starts come with the higher id
  // first.
  for (size_t i = 0; i < down.size(); ++i) ASSERT_EQ(down[i].fileId, ids[599 - i]) << i;

  // The files run past 1400 by their end times, but none starts after 1299: the range is compared
  // with start times alone.
  EXPECT_TRUE(Found(m_files, track, 1400, 1500, MavQD_Ascending).empty());
  // A range that ends before it starts is an empty result, not an error.
  EXPECT_TRUE(Found(m_files, track, 1200, 1100, MavQD_Ascending).empty());
  EXPECT_TRUE(Found(m_files, 9999, 0, ~0ull, MavQD_Ascending).empty());
  CComPtr<IMvsFileEnum> none;
  EXPECT_EQ(m_files->FindFiles(track, XV::CMavTime(Ticks(0)), 0, 0, XV::CMavTime(Ticks(9)), 7, &none), E_INVALIDARG);

  CComPtr<IMvsFileEnum> all;
  ASSERT_EQ(m_admin->ListFiles(&all), S_OK);
  EXPECT_EQ(IdsOf(Drain(all)), ids);
}

TEST_P(DbClientBackend, TrackBytesUpToATimeAreTheWalkOfItsFiles) {
  ULONGLONG walked = 0;
  // The sizes run from 10 to 59 with no repeats, so one file too many or too few at a bound
  // changes the sum.
  for (ULONGLONG start = 0; start < 50; ++start) Add(u"D:\\T", 10 + start, start % 3 == 0, start * 100);
  LONG track = Track(m_files, 0, MavStm_Event, MavTrk_EventIndex, false, S_OK);
  CComPtr<IMvsTrackTotals> totals;
  ASSERT_EQ(m_files.QueryInterface(&totals), S_OK);
  for (ULONGLONG to : {0ull, 99ull, 100ull, 2550ull, 4900ull, ~0ull}) {
    walked = 0;
    for (const MvsFileInfo& file : Found(m_files, track, 0, to, MavQD_Ascending)) walked += file.size;
    ULONGLONG bytes = 1;
    EXPECT_EQ(totals->GetTrackBytesUpTo(track, XV::CMavTime(Ticks(to)), &bytes), S_OK);
    EXPECT_EQ(bytes, walked) << to;
  }
  ULONGLONG unknown = 1;
  // An unknown track has zero bytes and still gives S_OK, unlike FindFiles, which answers S_FALSE.
  EXPECT_EQ(totals->GetTrackBytesUpTo(9999, XV::CMavTime(Ticks(5)), &unknown), S_OK);
  EXPECT_EQ(unknown, 0u);
  EXPECT_EQ(totals->GetTrackBytesUpTo(track, XV::CMavTime(Ticks(5)), nullptr), E_POINTER);
}

TEST_P(DbClientBackend, ABatchIsAddedWholeOrNotAtAll) {
  // The last case needs this file: its 5 bytes plus 2^63 - 3 exceed the limit of 2^63 - 1.
  Add(u"D:\\A", 5);
  constexpr ULONGLONG kLargest = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    MavDBFileRecord bad;
    HRESULT expected;
  } cases[] = {
      {"end before start", {u"D:\\A", 0, 1, 1, Ticks(10), Ticks(9), 1, FALSE}, E_INVALIDARG},
      {"size of 2^63", {u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), kLargest + 1, FALSE}, E_INVALIDARG},
      {"channel below -1", {u"D:\\A", -2, 1, 1, Ticks(1), Ticks(2), 1, FALSE}, E_INVALIDARG},
      // Each file fits, their location's sum does not.
      {"total past 2^63 - 1", {u"D:\\A", 0, 1, 1, Ticks(1), Ticks(2), kLargest - 2, FALSE}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // The good record comes first, so refusing the second has to undo the first as well, including
    // the new location it would have made.
    MavDBFileRecord records[] = {{u"D:\\New", 0, 1, 1, Ticks(1), Ticks(2), 3, FALSE}, c.bad};
    LONGLONG ids[2] = {-1, -1};
    EXPECT_EQ(m_admin->AddFiles(records, 2, ids), c.expected) << c.name;
    EXPECT_EQ(ids[0], 0) << c.name;
    EXPECT_EQ(ids[1], 0) << c.name;
    EXPECT_EQ(Location(m_files, u"D:\\New", false, S_FALSE), 0) << c.name;
    ExpectUsage(u"D:\\A", 5, 0);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM files"), 1);
  // An empty batch succeeds, and its pointers may then be null.
  EXPECT_EQ(m_admin->AddFiles(nullptr, 0, nullptr), S_OK);
}

TEST_P(DbClientBackend, MakingTheDatabaseAgainKeepsIt) {
  LONGLONG id = Add(u"D:\\A", 5);
  EXPECT_EQ(m_admin->CreateDatabase(), S_FALSE);
  EXPECT_EQ(NewClient()->CreateDatabase(), S_FALSE);
  ExpectUsage(u"D:\\A", 5, 0);
  EXPECT_EQ(m_admin->RemoveFile(id), S_OK);
  CComPtr<IMvsFileEnum> none;
  // Removing the last file leaves an empty list, reported as S_FALSE with a null enumerator.
  EXPECT_EQ(m_admin->ListFiles(&none), S_FALSE);
  EXPECT_FALSE(none);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbClientBackend, ::testing::Values(Backend::File, Backend::Server), BackendName);

}  // namespace
}  // namespace mav::test
