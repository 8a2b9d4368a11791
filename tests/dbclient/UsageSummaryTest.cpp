// The administrative summary of what each location holds per channel, and a track's channel,
// the same on both backends; on the server only the recorder's own files count.
#include <tuple>

#include "BackendFixture.h"
#include "platform/TaskMemory.h"

namespace mav::test {
namespace {

using DbClientUsageSummary = DbClientBackendTest;

struct Row {
  LONG location, channel;
  ULONGLONG files, bytes, protectedBytes, oldest, newest;
  bool operator==(const Row& other) const {
    return std::tie(location, channel, files, bytes, protectedBytes, oldest, newest) ==
           std::tie(other.location, other.channel, other.files, other.bytes, other.protectedBytes, other.oldest,
                    other.newest);
  }
};

// GoogleTest finds this through the namespace of Row and uses it in failure messages, where it
// would otherwise print raw bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << "{location " << row.location << ", channel " << row.channel << ", " << row.files << " files, " << row.bytes
       << " B, " << row.protectedBytes << " B protected, " << row.oldest << ".." << row.newest << "}";
}

// Copies the rows into plain values, with times as ticks, and then frees the array, which the
// caller owns. count starts at 99, so a call with nothing to give has to set it to 0 itself; the
// check on rows keeps the loop off a null array meanwhile.
std::vector<Row> Summary(IMavDBAdmin* admin, HRESULT expected = S_OK) {
  ULONG count = 99;
  MavDBUsageRow* rows = nullptr;
  EXPECT_EQ(admin->GetUsageSummary(&count, &rows), expected);
  std::vector<Row> summary;
  for (ULONG i = 0; i < count && rows; ++i)
    summary.push_back({rows[i].locationId, rows[i].channel, rows[i].files, rows[i].bytes, rows[i].protectedBytes,
                       TicksOf(rows[i].oldestStart), TicksOf(rows[i].newestEnd)});
  if (expected != S_OK) {
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(rows, nullptr);
  }
  CoTaskMemFree(rows);
  return summary;
}

// The record keeps a bare pointer to location; the callers pass literals, which outlive it. The
// track type is fixed, so tracks differ here by channel and stream type alone.
MavDBFileRecord File(const WCHAR* location, LONG channel, LONG stream, ULONGLONG start, ULONGLONG end, ULONGLONG size,
                     bool isProtected = false) {
  return {location, channel, stream, MavTrk_EventIndex, Ticks(start), Ticks(end), size, isProtected};
}

TEST_P(DbClientUsageSummary, GroupsTheFilesByLocationAndChannel) {
  EXPECT_TRUE(Summary(m_admin, S_FALSE).empty());
  const std::vector<MavDBFileRecord> records = {
      File(u"D:\\A", 2, 1, 500, 600, 10),
      // The longest recording ends last although it starts first: the newest end is not the
      // end of the newest start.
      File(u"D:\\A", 2, 1, 100, 900, 20, true),
      File(u"d:\\a", 2, MavStm_Event, 300, 400, 40),  // the same location, another track of the channel
      File(u"D:\\A", 1, 1, 50, 60, 80, true),
      // Channel -1 takes any channel's track of the types: stream type 9 has none, so it gets one
      // of its own, with channel -1.
      File(u"E:\\B", -1, 9, 7000, 8000, 160),
      File(u"E:\\B", 0, 1, 7500, 7600, 320),
  };
  std::vector<LONGLONG> ids(records.size());
  ASSERT_EQ(m_admin->AddFiles(records.data(), static_cast<ULONG>(records.size()), ids.data()), S_OK);
  LONG empty = 0;  // a location without files has no row
  ASSERT_EQ(m_files->GetLocationId(CComBSTR(u"F:\\Empty"), &empty, true), S_OK);
  const LONG a = LocationId(u"D:\\A"), b = LocationId(u"E:\\B");
  // The expected rows below are compared in order, by location id and then channel, so they hold
  // only if A got the lower id.
  ASSERT_LT(a, b);
  // On channel 2 of A two tracks merge into one row: 10 + 20 + 40 = 70 bytes, 20 of them
  // protected, from the lowest start 100 to the highest end 900.
  EXPECT_EQ(Summary(m_admin), (std::vector<Row>{{a, 1, 1, 80, 80, 50, 60},
                                                {a, 2, 3, 70, 20, 100, 900},
                                                {b, -1, 1, 160, 0, 7000, 8000},
                                                {b, 0, 1, 320, 0, 7500, 7600}}));

  // The summary follows removals and protection.
  ASSERT_EQ(m_admin->RemoveFile(ids[1]), S_OK);
  ASSERT_EQ(m_admin->SetFileProtected(ids[0], true), S_OK);
  ASSERT_EQ(m_admin->RemoveFile(ids[3]), S_OK);
  // Removing the 100..900 file moves both ends of the channel 2 row, to 300 and 600, and leaves 10
  // + 40 = 50 bytes, of which the 10 are now protected. Channel 1 of A lost its only file, so its
  // row is gone.
  EXPECT_EQ(
      Summary(m_admin),
      (std::vector<Row>{{a, 2, 2, 50, 10, 300, 600}, {b, -1, 1, 160, 0, 7000, 8000}, {b, 0, 1, 320, 0, 7500, 7600}}));
}

TEST_P(DbClientUsageSummary, SumsReachTheLargestStoredSize) {
  constexpr ULONGLONG kHalf = 0x3FFFFFFFFFFFFFFFull;
  // kHalf is 2^62 - 1, so the two sizes add up to 2^63 - 1, the largest signed 64-bit value: both
  // sums touch the limit without passing it.
  const std::vector<MavDBFileRecord> records = {File(u"D:\\Big", 1, 1, 1, 2, kHalf, true),
                                                File(u"D:\\Big", 1, 1, 3, 4, kHalf + 1, true)};
  ASSERT_EQ(m_admin->AddFiles(records.data(), 2, nullptr), S_OK);
  const std::vector<Row> summary = Summary(m_admin);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].bytes, 0x7FFFFFFFFFFFFFFFull);
  EXPECT_EQ(summary[0].protectedBytes, 0x7FFFFFFFFFFFFFFFull);
}

TEST_P(DbClientUsageSummary, RefusesMissingOutputs) {
  ULONG count = 5;
  // Any non-null pointer will do here: it is never followed, and only shows that the refused call
  // clears the output it was given.
  MavDBUsageRow* rows = reinterpret_cast<MavDBUsageRow*>(this);
  EXPECT_EQ(m_admin->GetUsageSummary(nullptr, &rows), E_POINTER);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(m_admin->GetUsageSummary(&count, nullptr), E_POINTER);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(m_admin->GetTrackChannel(1, nullptr), E_POINTER);
}

TEST_P(DbClientUsageSummary, TellsATracksChannel) {
  LONG seven = 0, any = 0;
  ASSERT_EQ(m_files->FindTrackRecord(7, 1, 2, &seven, true), S_OK);
  ASSERT_EQ(m_files->FindTrackRecord(-1, 1, 3, &any, true), S_OK);
  // Channel -1 comes back both for a track stored with it and for a track that is not there; only
  // S_OK against S_FALSE tells them apart. found starts at 42, so the -1 must have been written by
  // the call.
  const std::vector<std::tuple<LONG, HRESULT, LONG>> cases = {
      {seven, S_OK, 7}, {any, S_OK, -1}, {9999, S_FALSE, -1}, {0, S_FALSE, -1}, {-5, S_FALSE, -1}};
  for (const auto& [track, result, channel] : cases) {
    LONG found = 42;
    EXPECT_EQ(m_admin->GetTrackChannel(track, &found), result) << track;
    EXPECT_EQ(found, channel) << track;
  }
}

// Recorders share only a server.
using DbClientServerUsageSummary = DbClientBackendTest;

TEST_P(DbClientServerUsageSummary, CountsOnlyTheRecordersOwnFiles) {
  Add(u"D:\\Video", 100, false, 10, 3);
  // Set before NewClient, so the second client works as another recorder, while m_admin, opened
  // earlier, still counts as the first.
  SetProductValue(u"RecorderId", u"recorder-b");
  CComPtr<IMavDBAdmin> other = NewClient();
  ASSERT_EQ(other->AddFile(CComBSTR(u"D:\\Video"), 3, 1, 1, Ticks(5), Ticks(6), 7, true, nullptr), S_OK);
  LONG theirTrack = 0;
  CComPtr<IMavDBClient> client;
  ASSERT_EQ(other.QueryInterface(&client), S_OK);
  CComPtr<IMvsFilesG2> theirFiles;
  ASSERT_EQ(client->GetMvsFilesG2(&theirFiles), S_OK);
  ASSERT_EQ(theirFiles->FindTrackRecord(3, 1, 1, &theirTrack, false), S_OK);

  EXPECT_EQ(Summary(m_admin), (std::vector<Row>{{LocationId(u"D:\\Video"), 3, 1, 100, 0, 10, 20}}));
  LONG channel = 0;
  // Another recorder's track gets the same answer as one that does not exist.
  EXPECT_EQ(m_admin->GetTrackChannel(theirTrack, &channel), S_FALSE);
  EXPECT_EQ(Summary(other).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, DbClientUsageSummary, ::testing::Values(Backend::File, Backend::Server),
                         BackendName);
INSTANTIATE_TEST_SUITE_P(Backends, DbClientServerUsageSummary, ::testing::Values(Backend::Server), BackendName);

}  // namespace
}  // namespace mav::test
