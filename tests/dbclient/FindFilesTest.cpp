// The files of a track between two times, in order, and the enumerator that hands them out.
#include <algorithm>
#include <cstring>

#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

// Stores file records through the client, asks for those of a track whose start time lies in a
// range, and checks what the returned enumerator yields. The fixture makes one track in SetUp,
// AddAt puts files on it by default, and Query turns a search into a list of ids, so most checks
// compare id lists. The larger tests add several hundred records, so that the enumerator has to
// fetch further pages while it is being drained. Every test starts from the database the base
// fixture made, which holds no files yet.
class DbClientFindFiles : public DbClientTest {
 protected:
  void SetUp() override {
    DbClientTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the next line could call through a null m_files.
    if (HasFatalFailure()) return;
    // The last argument asks for the track to be created. Channel, stream type and track type must
    // match the defaults of AddAt, or the files would land on another track than the one searched.
    ASSERT_EQ(m_files->FindTrackRecord(1, MavStm_Event, MavTrk_EventIndex, &m_track, true), S_OK);
  }

  LONGLONG AddAt(ULONGLONG start, LONG channel = 1) { return Add(u"D:\\Video", 100, false, start, channel); }

  // The ids the query gives, or none (checking the S_FALSE contract) when it finds nothing.
  std::vector<LONGLONG> Query(ULONGLONG from, ULONGLONG to, LONG direction, LONG track = 0) {
    CComPtr<IMvsFileEnum> files;
    // Track 0 stands for the fixture's own track. Both bounds belong to the range: 20..30 finds
    // files starting at 20 and at 30.
    HRESULT result = m_files->FindFiles(track ? track : m_track, XV::CMavTime(Ticks(from)), 0, 0,
                                        XV::CMavTime(Ticks(to)), direction, &files);
    if (result == S_FALSE) {
      EXPECT_FALSE(files);
      return {};
    }
    EXPECT_EQ(result, S_OK);
    // EXPECT_EQ lets the test go on after a failed call, so a null enumerator has to be stopped
    // here before Drain uses it.
    if (!files) return {};
    return IdsOf(Drain(files));
  }

  LONG m_track = 0;
};

TEST_F(DbClientFindFiles, StartTimesWithinTheRangeComeInOrderThenById) {
  // Added out of order; two share a start time.
  LONGLONG at30 = AddAt(30), at20 = AddAt(20), at10 = AddAt(10), at20b = AddAt(20), at40 = AddAt(40);
  AddAt(25, 2);  // another channel, another track
  // The largest 64-bit time. Bounds from 2^63 up do not fit a signed 64-bit integer, and the cases
  // want them accepted: as an upper end they take in all the files, as a lower end they find none.
  const ULONGLONG all = ~0ull;
  struct Case {
    ULONGLONG from, to;
    LONG direction;
    std::vector<LONGLONG> ids;
  } cases[] = {
      {20, 30, MavQD_Ascending, {at20, at20b, at30}},
      {20, 30, MavQD_Descending, {at30, at20b, at20}},
      {0, all, MavQD_Ascending, {at10, at20, at20b, at30, at40}},
      {0, all, MavQD_Descending, {at40, at30, at20b, at20, at10}},
      {40, 40, MavQD_Ascending, {at40}},
      {11, 19, MavQD_Ascending, {}},
      {41, all, MavQD_Descending, {}},
      {30, 20, MavQD_Ascending, {}},  // an empty range
      {1ull << 63, all, MavQD_Ascending, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " direction " + std::to_string(c.direction));
    EXPECT_EQ(Query(c.from, c.to, c.direction), c.ids);
  }
  // A track that does not exist is an empty result with S_FALSE, not an error.
  LONG unknownTrack = 999;
  EXPECT_EQ(Query(0, all, MavQD_Ascending, unknownTrack), std::vector<LONGLONG>{});
}

TEST_F(DbClientFindFiles, BadArgumentsAreRefused) {
  AddAt(10);
  XV::CMavTime from(Ticks(0)), to(Ticks(100));
  EXPECT_EQ(m_files->FindFiles(m_track, from, 0, 0, to, MavQD_Ascending, nullptr), E_POINTER);
  for (LONG direction : {2, -1}) {
    // The pointer starts as junk to show that a refused call still clears its output. It is a raw
    // pointer because a CComPtr would try to release the junk value.
    IMvsFileEnum* files = reinterpret_cast<IMvsFileEnum*>(1);
    EXPECT_EQ(m_files->FindFiles(m_track, from, 0, 0, to, direction, &files), E_INVALIDARG);
    EXPECT_EQ(files, nullptr);
  }
}

TEST_F(DbClientFindFiles, TheRecordCarriesTheFile) {
  LONGLONG id = 0;
  // Channel and types are those of m_track, so the file joins that track. Times and size need more
  // than 32 bits, so a value cut to its low half would not compare equal.
  ASSERT_EQ(m_admin->AddFile(CComBSTR(u"E:\\Events"), 1, MavStm_Event, MavTrk_EventIndex, Ticks(0x123456789ull),
                             Ticks(0x223456789ull), 0x1122334455ull, true, &id),
            S_OK);
  CComPtr<IMvsFileEnum> files;
  // The default time and CMavTime(true) serve as the open lower and upper ends of the range.
  ASSERT_EQ(m_files->FindFiles(m_track, XV::CMavTime(), 0, 0, XV::CMavTime(true), MavQD_Ascending, &files), S_OK);
  MvsFileInfo info;
  // Filling the record with a pattern exposes a field that Current leaves unwritten, which zeroed
  // memory could hide.
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(files->Current(&info), S_OK);
  EXPECT_EQ(info.fileId, id);
  EXPECT_EQ(info.trackId, m_track);
  LONG location = 0;
  ASSERT_EQ(m_files->GetLocationId(CComBSTR(u"E:\\Events"), &location, false), S_OK);
  EXPECT_EQ(info.locationId, location);
  EXPECT_EQ(TicksOf(info.startTime), 0x123456789ull);
  EXPECT_EQ(TicksOf(info.endTime), 0x223456789ull);
  EXPECT_EQ(info.streamType, MavStm_Event);
  EXPECT_EQ(info.flags, MvsFile_Protected);
  // Where a caller that knows only the layout reads it.
  ULONGLONG size = 0;
  // The offset is part of the binary contract: moving size away from byte 40 breaks callers built
  // against the layout, even if the tests that use the field name still pass.
  std::memcpy(&size, reinterpret_cast<const char*>(&info) + 40, sizeof size);
  EXPECT_EQ(size, 0x1122334455ull);
}

TEST_F(DbClientFindFiles, TheEnumeratorStopsAtTheEndAndStaysThere) {
  AddAt(1);
  AddAt(2);
  CComPtr<IMvsFileEnum> files;
  ASSERT_EQ(m_files->FindFiles(m_track, XV::CMavTime(), 0, 0, XV::CMavTime(Ticks(9)), MavQD_Ascending, &files), S_OK);
  MvsFileInfo info{};
  VARIANT_BOOL more = VARIANT_FALSE;
  EXPECT_EQ(files->Current(nullptr), E_POINTER);
  EXPECT_EQ(files->MoveNext(nullptr), E_POINTER);
  // A new enumerator already stands on its first file, so Current works before any MoveNext. A
  // loop that moves first would skip a file.
  ASSERT_EQ(files->Current(&info), S_OK);
  EXPECT_EQ(TicksOf(info.startTime), 1u);
  ASSERT_EQ(files->Current(&info), S_OK);  // reading does not move
  EXPECT_EQ(TicksOf(info.startTime), 1u);
  EXPECT_EQ(files->MoveNext(&more), S_OK);
  EXPECT_EQ(more, VARIANT_TRUE);
  ASSERT_EQ(files->Current(&info), S_OK);
  EXPECT_EQ(TicksOf(info.startTime), 2u);
  // The second round checks that the end state is stable. Setting more back to VARIANT_TRUE each
  // time proves that MoveNext writes it.
  for (int i = 0; i < 2; ++i) {
    more = VARIANT_TRUE;
    EXPECT_EQ(files->MoveNext(&more), S_FALSE);
    EXPECT_EQ(more, VARIANT_FALSE);
    EXPECT_EQ(files->Current(&info), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));
  }
}

TEST_F(DbClientFindFiles, ManyFilesComeThroughPageByPage) {
  // Around the page size, where a full page is followed by nothing, and well past it.
  size_t added = 0;
  for (size_t count : {255u, 256u, 257u, 1000u}) {
    SCOPED_TRACE(count);
    std::vector<MavDBFileRecord> records;
    for (size_t i = added; i < count; ++i)
      records.push_back({u"D:\\Video", 1, MavStm_Event, MavTrk_EventIndex, Ticks(1000 - i / 2), Ticks(2000), 1, FALSE});
    std::vector<LONGLONG> ids(records.size());
    ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
    added = count;

    std::vector<LONGLONG> ascending = Query(0, 5000, MavQD_Ascending);
    std::vector<LONGLONG> descending = Query(0, 5000, MavQD_Descending);
    ASSERT_EQ(ascending.size(), count);
    EXPECT_EQ(std::vector<LONGLONG>(descending.rbegin(), descending.rend()), ascending);
    EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM files"), static_cast<long long>(count));
  }
  // The order holds over page ends: by start time, then id.
  std::vector<LONGLONG> ascending = Query(0, 5000, MavQD_Ascending);
  for (size_t i = 1; i < ascending.size(); ++i) {
    long long previous =
        QueryNumber(m_databaseFile, "SELECT start_time FROM files WHERE id = " + std::to_string(ascending[i - 1]));
    long long current =
        QueryNumber(m_databaseFile, "SELECT start_time FROM files WHERE id = " + std::to_string(ascending[i]));
    ASSERT_TRUE(previous < current || (previous == current && ascending[i - 1] < ascending[i])) << i;
  }
}

TEST_F(DbClientFindFiles, TheEnumeratorOutlivesTheObjectsThatMadeIt) {
  std::vector<MavDBFileRecord> records(
      600, {u"D:\\Video", 1, MavStm_Event, MavTrk_EventIndex, Ticks(5), Ticks(6), 1, FALSE});
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), nullptr), S_OK);
  CComPtr<IMvsFileEnum> files;
  ASSERT_EQ(m_files->FindFiles(m_track, XV::CMavTime(), 0, 0, XV::CMavTime(true), MavQD_Descending, &files), S_OK);
  CComPtr<IMvsFileEnum> listed;
  ASSERT_EQ(m_admin->ListFiles(&listed), S_OK);
  m_files.Release();
  m_admin.Release();
  EXPECT_EQ(Drain(files).size(), 600u);
  EXPECT_EQ(Drain(listed).size(), 600u);
}

TEST_F(DbClientFindFiles, ChangesShowInThePagesNotReadYet) {
  std::vector<MavDBFileRecord> records;
  for (int i = 0; i < 300; ++i)
    records.push_back({u"D:\\Video", 1, MavStm_Event, MavTrk_EventIndex, Ticks(i), Ticks(i), 1, FALSE});
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  CComPtr<IMvsFileEnum> files;
  ASSERT_EQ(m_files->FindFiles(m_track, XV::CMavTime(), 0, 0, XV::CMavTime(Ticks(1000)), MavQD_Ascending, &files),
            S_OK);
  // Beyond the first page: one file goes, one comes.
  ASSERT_EQ(m_admin->RemoveFile(ids[299]), S_OK);
  LONGLONG late = AddAt(500);
  AddAt(2000);  // outside the range
  std::vector<LONGLONG> seen = IdsOf(Drain(files));
  ASSERT_EQ(seen.size(), 300u);
  EXPECT_EQ(seen.back(), late);
  // A file id is never given again, so the one removed is not seen under a new file.
  EXPECT_NE(late, ids[299]);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), ids[299]), 0);
}

TEST_F(DbClientFindFiles, ListFilesGivesEveryFileById) {
  CComPtr<IMvsFileEnum> files;
  EXPECT_EQ(m_admin->ListFiles(nullptr), E_POINTER);
  EXPECT_EQ(m_admin->ListFiles(&files), S_FALSE);
  EXPECT_FALSE(files);
  // Start times 30, 10 and 20 disagree with the order of adding, so the expected a, b, c can come
  // only from ordering by id. The second file also differs in location, channel and types, since
  // the list is not bound to one track.
  LONGLONG a = AddAt(30), b = Add(u"E:\\Other", 5, true, 10, 4, 7, 8), c = AddAt(20);
  ASSERT_EQ(m_admin->ListFiles(&files), S_OK);
  std::vector<MvsFileInfo> listed = Drain(files);
  EXPECT_EQ(IdsOf(listed), (std::vector<LONGLONG>{a, b, c}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[1].streamType, 7);
  EXPECT_EQ(listed[1].size, 5u);
  EXPECT_EQ(listed[1].flags, MvsFile_Protected);
  EXPECT_EQ(listed[0].flags, 0);
}

}  // namespace
}  // namespace mav::test
