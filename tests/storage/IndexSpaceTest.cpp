// The location manager's index space: what the index volumes offer against what the channels
// and the event index need, and the event index files' share of the index capacity.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "components/server/ComponentServer.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "support/AppLogRecorder.h"
#include "support/StandInClassObject.h"
#include "support/TestSupport.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070027);
constexpr ULONGLONG kDefaultSpace = 104857600;  // per channel and for the event index
constexpr ULONGLONG kTerabyte = 1000000000000ull;

struct IndexSpace {
  HRESULT result;
  ULONGLONG available;
  ULONGLONG required;
};

IndexSpace CheckIndexSpace(IMavStorageLocationManager* manager) {
  // Starts from a failure and from ones, so an output that the call leaves unwritten does not pass
  // for an expected 0.
  IndexSpace space{E_FAIL, 1, 1};
  space.result = manager->CheckIndexSpace(&space.available, &space.required);
  return space;
}

size_t ErrorLines(const RecordingAppLog& appLog, const std::string& path) {
  size_t lines = 0;
  for (const auto& entry : appLog.Entries())
    if (U8(entry.text).find("): error " + path + " -> ") != std::string::npos) ++lines;
  return lines;
}

TEST(IndexSpace, SixteenChannelsWithoutIndexLocationsLackSpace) {
  Recorder recorder;
  recorder.channels = 16;
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  IndexSpace space = CheckIndexSpace(manager);
  EXPECT_EQ(space.result, S_FALSE);
  EXPECT_EQ(space.available, 0u);
  EXPECT_EQ(space.required, 1782579200u);  // 16 x 100 MiB for the channels + 100 MiB for events
  EXPECT_EQ(manager->CheckIndexSpace(nullptr, nullptr), S_FALSE);
}

TEST(IndexSpace, AvailableSpaceIsWhatTheIndexVolumesHaveAboveTheirReserve) {
  ScopedDefaultPercentages defaults;
  VolumeSeam seam;
  const std::string first = VolumePath("index/first");
  const std::string second = VolumePath("index/second");
  const std::string content = VolumePath("index/content");
  // Four channels need 5 x 100 MiB.
  constexpr ULONGLONG kRequired = 5 * kDefaultSpace;
  struct Case {
    const char* name;
    unsigned leaveSpaceFreeMB;                       // 0: 10 % of the 1000 GiB volumes
    std::optional<ULONGLONG> firstFree, secondFree;  // none: unreadable
    ULONGLONG available;
    HRESULT result;
  };
  const ULONGLONG kFixedReserve = kGiB;  // 1024 MB
  const Case cases[] = {
      {"both above their reserve", 0, 500 * kGiB, 150 * kGiB, 450 * kGiB, S_OK},
      {"one below adds nothing", 0, 500 * kGiB, 50 * kGiB, 400 * kGiB, S_OK},
      {"at the reserve adds nothing", 0, 100 * kGiB, 100 * kGiB, 0, S_FALSE},
      {"an unreadable one adds nothing", 0, std::nullopt, 150 * kGiB, 50 * kGiB, S_OK},
      {"none readable", 0, std::nullopt, std::nullopt, 0, S_FALSE},
      {"exactly enough", 1024, kFixedReserve + 300000000, kFixedReserve + kRequired - 300000000, kRequired, S_OK},
      {"a byte short", 1024, kFixedReserve + 300000000, kFixedReserve + kRequired - 300000001, kRequired - 1, S_FALSE},
  };
  seam.SetFigures(content, {1000 * kGiB, 1000 * kGiB, 1000 * kGiB});  // content space is no index space
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    auto volume = [&](const std::string& path, const std::optional<ULONGLONG>& freeBytes) {
      if (freeBytes) {
        seam.SetFigures(path, {*freeBytes, 1000 * kGiB, *freeBytes});
      } else {
        seam.Fail(path, EIO);
      }
    };
    volume(first, c.firstFree);
    volume(second, c.secondFree);
    Recorder recorder;
    recorder.indexLocations = {first, second};
    recorder.contentLocations = {content};
    recorder.leaveSpaceFree = c.leaveSpaceFreeMB;
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    const size_t linesBefore = appLog.Entries().size();
    IndexSpace space = CheckIndexSpace(manager);
    EXPECT_EQ(space.result, c.result);
    EXPECT_EQ(space.available, c.available);
    EXPECT_EQ(space.required, kRequired);
    // One line for each unreadable volume, and nothing else.
    EXPECT_EQ(appLog.Entries().size() - linesBefore, size_t(!c.firstFree) + size_t(!c.secondFree));
    if (!c.firstFree) {
      EXPECT_EQ(ErrorLines(appLog, first), 2u);  // once weighed at Initialize, once here
    }
  }
}

// A zero keeps the default of 100 MiB for that figure alone. With 5 and 0 the need is 16 x 5 +
// 104857600 = 104857680 bytes.
TEST(IndexSpace, InitializeReplacesOnlyTheFiguresItIsGiven) {
  struct Case {
    ULONGLONG perChannel, eventIndex;
    ULONGLONG required;  // with 16 channels
  };
  const Case cases[] = {
      {0, 0, 1782579200},
      {5, 0, 16 * 5 + kDefaultSpace},
      {0, 7, 16 * kDefaultSpace + 7},
      {5, 7, 16 * 5 + 7},
  };
  Recorder recorder;
  recorder.channels = 16;
  WriteSettings(recorder);
  for (const Case& c : cases) {
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(c.perChannel, c.eventIndex), S_OK);
    EXPECT_EQ(CheckIndexSpace(manager).required, c.required) << c.perChannel << ", " << c.eventIndex;
  }
}

// A site with 10^12 bytes of index capacity, fixed reserves of 1 GiB, and a large content
// volume that must not count.
class EventIndexSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capacity comes from a volume's total size less its reserve, not from what is free: here 6 x
    // 10^11, and 4 x 10^11 on the second, 10^12 together. The extra kGiB in each total cancels the
    // reserve of 1024 MB set below.
    m_seam.SetFigures(m_first, {100 * kGiB, 600000000000ull + kGiB, 100 * kGiB});
    m_seam.SetFigures(m_second, {100 * kGiB, 400000000000ull + kGiB, 100 * kGiB});
    m_seam.SetFigures(m_tiny, {512 * kMiB, 512 * kMiB, 512 * kMiB});  // below its reserve: no capacity
    m_seam.SetFigures(m_content, {100000 * kGiB, 100000 * kGiB, 100000 * kGiB});
    Recorder recorder;
    recorder.indexLocations = {m_first, m_second, m_tiny};
    recorder.contentLocations = {m_content};
    recorder.leaveSpaceFree = 1024;
    WriteSettings(recorder);
  }

  CComPtr<IMavStorageLocationManager> Manager(ULONGLONG eventIndexSpace) {
    auto manager = NewManager();
    // EXPECT is used because gtest's ASSERT macros only work in functions that return void.
    EXPECT_EQ(manager->Initialize(0, eventIndexSpace), S_OK);
    return manager;
  }

  // The event index choice: its result, and the path it gave.
  static HRESULT SelectEventIndex(IMavStorageLocationManager* manager, std::string* chosen = nullptr) {
    // Both outputs start with values that must still be there after a refused choice.
    BSTR path = nullptr;
    LONG id = -1;
    HRESULT result = manager->SelectStorageLocation(MavStm_Event, MavTrk_EventIndex, 0, &id, &path);
    if (result != S_OK) {
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(id, -1);
    }
    if (chosen) *chosen = path ? U8(path) : "";
    SysFreeString(path);
    return result;
  }

  ScopedDefaultPercentages m_defaults;
  VolumeSeam m_seam;
  ScopedDatabase m_database;  // no event index files but the test's own
  const std::string m_first = VolumePath("events/first");
  const std::string m_second = VolumePath("events/second");
  const std::string m_tiny = VolumePath("events/tiny");
  const std::string m_content = VolumePath("events/content");
};

TEST_F(EventIndexSpace, TheEventAllocationIsLimitedToFiveToNinetyFivePercent) {
  struct Case {
    std::optional<DWORD> registry;
    ULONGLONG percent;
  };
  const Case cases[] = {{std::nullopt, 10}, {0, 5},   {3, 5},   {5, 5},    {6, 6},          {50, 50},
                        {94, 94},           {95, 95}, {96, 95}, {200, 95}, {0xFFFFFFFF, 95}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "registry " << (c.registry ? int64_t(*c.registry) : -1));
    ScopedProductDword allocation(u"EventAllocation", c.registry);
    const ULONGLONG allowed = c.percent * kTerabyte / 100;
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    std::string chosen;
    EXPECT_EQ(SelectEventIndex(Manager(allowed), &chosen), S_OK);  // the share filled exactly
    EXPECT_TRUE(chosen == m_first || chosen == m_second || chosen == m_tiny) << chosen;
    auto over = Manager(allowed + 1);
    const size_t linesBefore = appLog.Entries().size();
    EXPECT_EQ(SelectEventIndex(over), kDiskFull);
    EXPECT_EQ(appLog.Entries().size(), linesBefore);  // returned as it is, without a line
  }
}

// One manager serves all the steps, so only the registry changes between them. Its need of 10^11
// bytes fits 10 and 11 percent and the default, but not 9 (9 x 10^10) or 5. An S_OK after a
// refusal shows that the earlier answer is not kept.
TEST_F(EventIndexSpace, TheEventAllocationIsReadAtEachChoice) {
  auto manager = Manager(kTerabyte / 10);  // exactly 10 %
  const struct {
    std::optional<DWORD> registry;
    HRESULT result;
  } steps[] = {{std::nullopt, S_OK}, {9, kDiskFull}, {10, S_OK}, {std::nullopt, S_OK}, {5, kDiskFull}, {11, S_OK}};
  for (const auto& step : steps) {
    ScopedProductDword allocation(u"EventAllocation", step.registry);
    EXPECT_EQ(SelectEventIndex(manager), step.result) << (step.registry ? int(*step.registry) : -1);
  }
}

// The check and the weighing after it share one reading of each volume: an index volume is
// asked once a choice (and once more when it is the one chosen, which is probed), and one that
// cannot be read is still reported by both, with the same error.
TEST_F(EventIndexSpace, AnEventChoiceAsksEachVolumeOnceAndReportsAFailureAsBefore) {
  auto manager = Manager(0);
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  m_seam.Fail(m_tiny, EIO);
  const std::vector<std::string> volumes = {m_first, m_second, m_tiny, m_content};
  for (int round = 0; round < 3; ++round) {
    std::vector<int> before;
    for (const std::string& volume : volumes) before.push_back(m_seam.Calls(volume));
    const size_t linesBefore = ErrorLines(appLog, m_tiny);
    std::string chosen;
    ASSERT_EQ(SelectEventIndex(manager, &chosen), S_OK);
    for (size_t i = 0; i < volumes.size(); ++i) {
      // The content volume is weighed, never checked; the choice is among index volumes only.
      const int expected = 1 + (volumes[i] == chosen ? 1 : 0);
      EXPECT_EQ(m_seam.Calls(volumes[i]) - before[i], expected) << volumes[i] << " round " << round;
    }
    EXPECT_EQ(ErrorLines(appLog, m_tiny) - linesBefore, 2u);
    // Weights are due again after 30 microseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(EventIndexSpace, EventIndexFilesMustStayWithinTheirShare) {
  // 99 GB of event index files, and large files of other tracks that do not count.
  std::vector<std::u16string> paths = {U16(m_first), U16(m_second)};
  std::vector<MavDBFileRecord> records;
  const ULONGLONG start = 132223104000000000ull;  // 2020
  // The files alternate between two locations and must all be summed: 99 x 10^9 bytes plus
  // 104857600 for the need is 99104857600, just under the share of 10^11.
  for (int i = 0; i < 99; ++i) {
    records.push_back({paths[i % 2].c_str(), 3, MavStm_Event, MavTrk_EventIndex, FileTimeOf(start + i * 10),
                       FileTimeOf(start + i * 10 + 5), 1000000000ull, i % 3 == 0});
  }
  m_database.AddFiles(records);
  // One file shares only the stream type and the other only the track type. Were either counted,
  // the sum would reach 599 GB and the first choice would be refused.
  m_database.AddFile(m_first, 3, MavStm_Event, 1, 500000000000ull);
  m_database.AddFile(m_first, 3, 1, MavTrk_EventIndex, 500000000000ull);

  auto manager = Manager(0);  // 100 MiB kept for the event index
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  std::string chosen;
  EXPECT_EQ(SelectEventIndex(manager, &chosen), S_OK);  // 99 GB + 100 MiB within 100 GB
  EXPECT_TRUE(chosen == m_first || chosen == m_second || chosen == m_tiny) << chosen;

  // Without the second volume's 4 * 10^11 the share is 6 * 10^10.
  m_seam.Fail(m_second, EIO);
  const size_t linesBefore = appLog.Entries().size();
  EXPECT_EQ(SelectEventIndex(manager), kDiskFull);
  EXPECT_EQ(appLog.Entries().size() - linesBefore, 1u);
  EXPECT_EQ(ErrorLines(appLog, m_second), 1u);
  m_seam.Heal(m_second);
  EXPECT_EQ(SelectEventIndex(manager), S_OK);

  // One more gigabyte: 100 GB + 100 MiB is past the share. The files are read at each choice.
  m_database.AddFile(m_second, 3, MavStm_Event, MavTrk_EventIndex, 1000000000ull);
  const size_t linesThen = appLog.Entries().size();
  EXPECT_EQ(SelectEventIndex(manager), kDiskFull);
  EXPECT_EQ(appLog.Entries().size(), linesThen);
  // Other tracks are not checked.
  EXPECT_EQ(manager->SelectStorageLocation(MavStm_Event, 1, 0, nullptr, nullptr), S_OK);
  EXPECT_EQ(manager->SelectStorageLocation(1, MavTrk_EventIndex, 0, nullptr, nullptr), S_OK);
}

// A database client standing in for the real one, whose files object it passes every call on
// to: it offers the track totals, hides them, or fails them, and counts how it was asked.
struct StandInCalls {
  int totals = 0;
  int finds = 0;
  // The starting values differ from what the test expects of a real call, so a call that was not
  // recorded cannot pass. The times start in reverse, 1 and 0, for the same reason.
  LONG lastTrack = -1;
  ULONGLONG lastFrom = 1, lastTo = 0;
  LONG lastSelector1 = -1, lastSelector2 = -1, lastDirection = -1;
};
enum class Totals { Offered, Missing, Failing };

class StandInFiles : public mav::component::ComObject<IMavDBClient, IMvsFilesG2, IMvsTrackTotals> {
 public:
  StandInFiles(IMvsFilesG2* real, Totals totals, StandInCalls* calls)
      : m_real(real), m_totals(totals), m_calls(calls) {}

  HRESULT GetMvsFilesG2(IMvsFilesG2** files) override {
    *files = this;
    AddRef();
    return S_OK;
  }
  HRESULT GetLocationId(BSTR path, LONG* locationId, bool create) override {
    return m_real->GetLocationId(path, locationId, create);
  }
  HRESULT GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId, LONG s1, LONG s2,
                           LONG s3) override {
    return m_real->GetLocationUsage(recorderBytes, protectedBytes, locationId, s1, s2, s3);
  }
  HRESULT FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId, bool create) override {
    return m_real->FindTrackRecord(channel, streamType, trackType, trackId, create);
  }
  HRESULT FindFiles(LONG trackId, XV::CMavTime from, LONG s1, LONG s2, XV::CMavTime to, LONG direction,
                    IMvsFileEnum** files) override {
    // Raised before the whole struct is assigned, so that the new count and the totals count carry
    // over. The values in the braces must keep the order of the fields.
    ++m_calls->finds;
    *m_calls = {m_calls->totals, m_calls->finds, trackId, from.Ticks(), to.Ticks(), s1, s2, direction};
    return m_real->FindFiles(trackId, from, s1, s2, to, direction, files);
  }
  HRESULT GetTrackBytesUpTo(LONG trackId, XV::CMavTime to, ULONGLONG* bytes) override {
    ++m_calls->totals;
    // Fails after writing a tiny sum. A manager that used it despite the result would count 1 byte
    // instead of 99 GB and accept the choice that must be refused.
    if (m_totals == Totals::Failing) {
      *bytes = 1;  // not to be believed
      return HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);
    }
    CComPtr<IMvsTrackTotals> real;
    HRESULT hr = m_real.QueryInterface(&real);
    return FAILED(hr) ? hr : real->GetTrackBytesUpTo(trackId, to, bytes);
  }

 protected:
  void* FindInterface(REFIID riid) override {
    // Hides the totals although the class implements them, so the manager must learn the sum by
    // walking the files.
    if (riid == __uuidof(IMvsTrackTotals) && m_totals == Totals::Missing) return nullptr;
    return ComObject::FindInterface(riid);
  }

 private:
  CComPtr<IMvsFilesG2> m_real;
  const Totals m_totals;
  StandInCalls* m_calls;
};

TEST_F(EventIndexSpace, TheTrackTotalsAndTheWalkOfTheFilesDecideAlike) {
  // 99 GB of event index files up to now, some protected, and files dated later that do not
  // count yet, the same whichever way the manager learns the sum.
  const std::u16string first = U16(m_first);
  std::vector<MavDBFileRecord> records;
  const ULONGLONG start = 132223104000000000ull;  // 2020
  for (int i = 0; i < 99; ++i)
    records.push_back({first.c_str(), 3, MavStm_Event, MavTrk_EventIndex, FileTimeOf(start + i / 3),
                       FileTimeOf(start + i / 3 + 5), 1000000000ull, i % 3 == 0});
  const ULONGLONG later = NowTicks() + 864000000000ull;  // a day from now
  for (int i = 0; i < 5; ++i)
    records.push_back({first.c_str(), 3, MavStm_Event, MavTrk_EventIndex, FileTimeOf(later), FileTimeOf(later + 5),
                       1000000000ull, false});
  m_database.AddFiles(records);
  const ULONGLONG room = kTerabyte / 10 - 99 * 1000000000ull;  // fills the share exactly

  CComPtr<IMavDBClient> realClient;
  ASSERT_EQ(realClient.CoCreateInstance(CLSID_MavDBClient), S_OK);
  CComPtr<IMvsFilesG2> realFiles;
  ASSERT_EQ(realClient->GetMvsFilesG2(&realFiles), S_OK);
  LONG track = 0;
  ASSERT_EQ(realFiles->FindTrackRecord(-1, MavStm_Event, MavTrk_EventIndex, &track, false), S_OK);

  struct Case {
    const char* name;
    std::optional<Totals> totals;  // none: the real client itself
    int totalCalls, findCalls;
  } cases[] = {{"the real client", std::nullopt, 0, 0},
               {"totals offered", Totals::Offered, 1, 0},
               {"totals missing", Totals::Missing, 0, 1},
               {"totals failing", Totals::Failing, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandInCalls calls;
    mav::test::StandInClassObject standIn([&](REFIID riid, void** object) {
      CComPtr<StandInFiles> files(new StandInFiles(realFiles, *c.totals, &calls));
      return files->QueryInterface(riid, object);
    });
    DWORD cookie = 0;
    if (c.totals) {
      ASSERT_EQ(CoRegisterClassObject(CLSID_MavDBClient, &standIn, CLSCTX_INPROC_SERVER, 1, &cookie), S_OK);
    }
    auto fits = Manager(room);
    auto over = Manager(room + 1);
    if (c.totals) CoRevokeClassObject(cookie);

    const ULONGLONG before = NowTicks();
    EXPECT_EQ(SelectEventIndex(fits), S_OK);
    const ULONGLONG after = NowTicks();
    EXPECT_EQ(calls.totals, c.totalCalls);
    EXPECT_EQ(calls.finds, c.findCalls);
    if (c.findCalls) {
      // The walk asks as it always has: the track's files from the zero time up to now, in order.
      EXPECT_EQ(calls.lastTrack, track);
      EXPECT_EQ(calls.lastFrom, 0u);
      EXPECT_GE(calls.lastTo, before);
      EXPECT_LE(calls.lastTo, after);
      EXPECT_EQ(calls.lastSelector1, 1);
      EXPECT_EQ(calls.lastSelector2, 0);
      EXPECT_EQ(calls.lastDirection, MavQD_Ascending);
    }
    EXPECT_EQ(SelectEventIndex(over), kDiskFull);
  }
}

// Without locations the capacity is 0, so the share cannot hold the default 100 MiB and the event
// index is refused with kDiskFull. The other track skips that check and reaches the empty list,
// which gives E_UNEXPECTED. With the checks swapped, both would give E_UNEXPECTED.
TEST(IndexSpace, TheEventCheckComesBeforeTheLocationList) {
  ScopedDatabase database;
  WriteSettings(Recorder{});
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  EXPECT_EQ(manager->SelectStorageLocation(MavStm_Event, MavTrk_EventIndex, 0, nullptr, nullptr), kDiskFull);
  EXPECT_EQ(manager->SelectStorageLocation(1, 0, 0, nullptr, nullptr), E_UNEXPECTED);
}

}  // namespace
