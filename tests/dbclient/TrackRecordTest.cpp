// Tracks: one per channel, stream type and track type; channel -1 stands for any channel.
#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

using DbClientTrackRecords = DbClientTest;

LONG Find(IMvsFilesG2* files, LONG channel, LONG stream, LONG track, bool create, HRESULT expected) {
  LONG id = -5;
  EXPECT_EQ(files->FindTrackRecord(channel, stream, track, &id, create), expected)
      << channel << " " << stream << " " << track << (create ? " create" : "");
  return id;
}

TEST_F(DbClientTrackRecords, AMissingTrackIsMadeOnlyWithCreate) {
  EXPECT_EQ(Find(m_files, 3, MavStm_Event, MavTrk_EventIndex, false, S_FALSE), 0);
  LONG made = Find(m_files, 3, MavStm_Event, MavTrk_EventIndex, true, S_OK);
  EXPECT_GT(made, 0);
  EXPECT_EQ(Find(m_files, 3, MavStm_Event, MavTrk_EventIndex, false, S_OK), made);
  EXPECT_EQ(Find(m_files, 3, MavStm_Event, MavTrk_EventIndex, true, S_OK), made);

  // Each part of the key makes another track.
  LONG others[] = {Find(m_files, 4, MavStm_Event, MavTrk_EventIndex, true, S_OK),
                   Find(m_files, 3, 1, MavTrk_EventIndex, true, S_OK), Find(m_files, 3, MavStm_Event, 1, true, S_OK)};
  for (LONG other : others) EXPECT_NE(other, made);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(DISTINCT id) FROM tracks"), 4);
}

TEST_F(DbClientTrackRecords, ChannelMinusOneFindsAnyChannelAndIsStoredAsMinusOne) {
  EXPECT_EQ(Find(m_files, -1, MavStm_Event, MavTrk_EventIndex, false, S_FALSE), 0);
  LONG seven = Find(m_files, 7, MavStm_Event, MavTrk_EventIndex, true, S_OK);
  Find(m_files, 2, MavStm_Event, MavTrk_EventIndex, true, S_OK);
  // The first made of those that match.
  EXPECT_EQ(Find(m_files, -1, MavStm_Event, MavTrk_EventIndex, false, S_OK), seven);
  EXPECT_EQ(Find(m_files, -1, MavStm_Event, MavTrk_EventIndex, true, S_OK), seven);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"), 2);

  // None of those types on any channel: made with channel -1.
  LONG any = Find(m_files, -1, 5, 6, true, S_OK);
  EXPECT_GT(any, 0);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT channel FROM tracks WHERE id = " + std::to_string(any)), -1);
  EXPECT_EQ(Find(m_files, -1, 5, 6, false, S_OK), any);
  // A real channel is not "any".
  EXPECT_EQ(Find(m_files, 0, 5, 6, false, S_FALSE), 0);
}

TEST_F(DbClientTrackRecords, BadArgumentsAreRefused) {
  EXPECT_EQ(m_files->FindTrackRecord(0, 1, 1, nullptr, true), E_POINTER);
  EXPECT_EQ(Find(m_files, -2, 1, 1, true, E_INVALIDARG), 0);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"), 0);
}

TEST_F(DbClientTrackRecords, FilesGoToTheTrackOfTheirKey) {
  LONGLONG onThree = Add(u"D:\\A", 1, false, 0, 3, MavStm_Event, MavTrk_EventIndex);
  LONGLONG onAny = Add(u"D:\\A", 1, false, 0, -1, MavStm_Event, MavTrk_EventIndex);
  LONG three = Find(m_files, 3, MavStm_Event, MavTrk_EventIndex, false, S_OK);
  std::string trackOf = "SELECT track FROM files WHERE id = ";
  EXPECT_EQ(QueryNumber(m_databaseFile, trackOf + std::to_string(onThree)), three);
  // A file for any channel joins the track of channel 3, the one that matches.
  EXPECT_EQ(QueryNumber(m_databaseFile, trackOf + std::to_string(onAny)), three);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"), 1);
}

}  // namespace
}  // namespace mav::test
