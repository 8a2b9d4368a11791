// The space the location manager finds on a volume: the reserve, the free and the usable
// figures, on real tmpfs volumes where the test may mount them and through the volume seam.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "components/server/ComponentServer.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "support/AppLogRecorder.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

struct Measured {
  HRESULT result;
  StorageLocationData record;
};

// GetLocationStatistics on a record of the caller's own, as the recorder calls it.
Measured Measure(IMavStorageLocationManager* manager, LONG locationId, const std::string& path) {
  Measured measured{};
  measured.record.locationId = locationId;
  measured.record.path = SysAllocString(U16(path).c_str());
  measured.record.type = 3;
  BSTR given = measured.record.path;
  measured.result = manager->GetLocationStatistics(&measured.record);
  EXPECT_EQ(measured.record.path, given);  // the caller's string comes back, not a copy
  SysFreeString(measured.record.path);
  measured.record.path = nullptr;
  return measured;
}

ULONGLONG AvailableBytes(const std::string& folder) {
  struct statvfs figures;
  EXPECT_EQ(statvfs(folder.c_str(), &figures), 0);
  return static_cast<ULONGLONG>(figures.f_bavail) * figures.f_frsize;
}

void StartCom() { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }

// Real volumes of known sizes, each empty, so available = free = total.
TEST(VolumeSpace, RealVolumesGiveExactReserveAndFreeFigures) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    StartCom();
    const std::string big = Root() + "/mnt/big";      // 1000 GiB
    const std::string odd = Root() + "/mnt/odd";      // 1001 pages: the percentages do not divide it
    const std::string small = Root() + "/mnt/small";  // 16 MiB: below a fixed reserve
    ASSERT_EQ(MountTmpfs(big, 1000 * kGiB), "");
    ASSERT_EQ(MountTmpfs(odd, 4096 * 1001), "");
    ASSERT_EQ(MountTmpfs(small, 16 * kMiB), "");
    ASSERT_EQ(AvailableBytes(big), 1073741824000u);
    ASSERT_EQ(AvailableBytes(odd), 4100096u);
    ASSERT_EQ(AvailableBytes(small), 16777216u);

    struct Case {
      std::optional<DWORD> registryPercent;
      unsigned settingsMegabytes;
      ULONGLONG bigReserve;
      ULONGLONG left[3];  // free and usable on big, odd, small
    };
    const Case cases[] = {
        {std::nullopt, 0, 107374182400, {966367641600, 3690087, 15099495}},  // 10 %, rounded down
        {std::nullopt, 1024, 1073741824, {1072668082176, 0, 0}},             // a fixed 1024 MB
        {std::nullopt, 500, 1073741824, {1072668082176, 0, 0}},              // raised to 1024 MB
        {std::nullopt, 2000, 2097152000, {1071644672000, 0, 0}},
        {30, 2000, 322122547200, {751619276800, 2870068, 11744052}},  // the registry's percentage wins
        {95, 0, 858993459200, {214748364800, 820020, 3355444}},       // at most 80 %
        {5, 1024, 107374182400, {966367641600, 3690087, 15099495}},   // at least 10 %
    };
    const std::string volumes[3] = {big, odd, small};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "registry " << (c.registryPercent ? int(*c.registryPercent) : -1)
                                      << ", settings " << c.settingsMegabytes << " MB");
      ScopedProductDword percent(u"LeaveFreeSpacePercent", c.registryPercent);
      Recorder recorder;
      recorder.contentLocations = {big, odd, small};
      recorder.leaveSpaceFree = c.settingsMegabytes;
      WriteSettings(recorder);
      auto manager = NewManager();
      ASSERT_EQ(manager->Initialize(0, 0), S_OK);
      EXPECT_EQ(1073741824000u - c.bigReserve, c.left[0]);  // the table's own sums, with the reserve spelled out
      for (int i = 0; i < 3; ++i) {
        Measured measured = Measure(manager, 0, volumes[i]);
        EXPECT_EQ(measured.result, S_OK);
        EXPECT_EQ(measured.record.freeBytes, c.left[i]) << volumes[i];
        EXPECT_EQ(measured.record.usableBytes, c.left[i]) << volumes[i];
        // The weighing at the end of Initialize measured the list the same way.
        LocationFigures listed = FiguresOf(manager, volumes[i]);
        EXPECT_EQ(listed.freeBytes, c.left[i]) << volumes[i];
        EXPECT_EQ(listed.usableBytes, c.left[i]) << volumes[i];
      }
    }
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// A real volume with less free space than its reserve: nothing is free, and only what the
// recorder may overwrite makes space usable.
TEST(VolumeSpace, ARealVolumeFullerThanItsReserveHasNothingFree) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    StartCom();
    ScopedDefaultPercentages defaults;
    const std::string full = Root() + "/mnt/full";
    ASSERT_EQ(MountTmpfs(full, 64 * kMiB), "");  // a 10 % reserve of 6710886 bytes
    {
      std::ofstream out(full + "/recording.bin", std::ios::binary);
      const std::vector<char> chunk(kMiB, 'v');
      for (int i = 0; i < 62; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      ASSERT_TRUE(out.good());
    }
    const ULONGLONG available = AvailableBytes(full);
    ASSERT_LT(available, 6710886u);

    ScopedDatabase database;
    const LONG id = database.LocationId(full);
    ASSERT_NE(id, 0);
    Recorder recorder;
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);

    Measured bare = Measure(manager, id, full);
    EXPECT_EQ(bare.result, S_OK);
    EXPECT_EQ(bare.record.freeBytes, 0u);  // not a wrapped difference
    EXPECT_EQ(bare.record.usableBytes, 0u);

    database.AddFile(full, 1, 1, 0, 1 * kMiB);  // overwritable, but less than the shortfall
    database.AddFile(full, 1, 1, 0, 20 * kMiB, true);
    EXPECT_EQ(Measure(manager, id, full).record.usableBytes, 0u);

    database.AddFile(full, 2, 1, 0, 49 * kMiB);
    Measured filled = Measure(manager, id, full);
    EXPECT_EQ(filled.record.freeBytes, 0u);
    EXPECT_EQ(filled.record.usableBytes, 50 * kMiB - 6710886 + available);
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// usable = recorder's bytes - reserve - protected bytes + available, taken as a signed figure
// and floored at 0; free = free - reserve, the same way. 1000 GiB volumes, 10 % reserve.
TEST(VolumeSpace, UsableSpaceCountsWhatTheRecorderMayOverwrite) {
  ScopedDefaultPercentages defaults;
  VolumeSeam seam;
  ScopedDatabase database;
  struct Case {
    const char* name;
    ULONGLONG available, free, overwritable, protectedBytes;  // GiB
    ULONGLONG usable, freeLeft;                               // GiB
  };
  const Case cases[] = {
      {"plain", 400, 450, 0, 0, 300, 350},
      {"just above the reserve", 150, 150, 0, 0, 50, 50},
      {"files make up for a short volume", 50, 50, 80, 10, 30, 0},
      {"protected files do not", 0, 0, 50, 250, 0, 0},
      {"overwritable beyond the volume", 10, 20, 500, 0, 410, 0},
  };
  std::vector<std::pair<LONG, std::string>> made;
  for (const Case& c : cases) {
    const std::string path = VolumePath(std::string("usable/") + c.name);
    seam.SetFigures(path, {c.available * kGiB, 1000 * kGiB, c.free * kGiB});
    if (c.overwritable) database.AddFile(path, 1, 1, 0, c.overwritable * kGiB);
    if (c.protectedBytes) database.AddFile(path, 1, 1, 0, c.protectedBytes * kGiB, true);
    made.emplace_back(database.LocationId(path), path);
  }
  WriteSettings(Recorder{});
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  for (size_t i = 0; i < made.size(); ++i) {
    const Case& c = cases[i];
    Measured measured = Measure(manager, made[i].first, made[i].second);
    EXPECT_EQ(measured.result, S_OK);
    EXPECT_EQ(measured.record.usableBytes, c.usable * kGiB) << c.name;
    EXPECT_EQ(measured.record.freeBytes, c.freeLeft * kGiB) << c.name;
    // Without a location id the files are not asked about.
    Measured anonymous = Measure(manager, 0, made[i].second);
    EXPECT_EQ(anonymous.record.usableBytes, c.available > 100 ? (c.available - 100) * kGiB : 0) << c.name;
  }
  // The files are those of the record's location id, whatever path the record names.
  Measured borrowed = Measure(manager, made[2].first, made[0].second);
  EXPECT_EQ(borrowed.record.usableBytes, 380 * kGiB);  // 90 - 100 - 10 + 400
}

// A database client that counts what it is asked, with fixed usage figures.
class CountingFiles : public mav::component::ComObject<IMavDBClient, IMvsFilesG2> {
 public:
  static inline std::atomic<int> s_usageCalls{0};
  static inline std::atomic<LONG> s_lastLocationId{0};
  HRESULT GetMvsFilesG2(IMvsFilesG2** files) override {
    *files = this;
    AddRef();
    return S_OK;
  }
  HRESULT GetLocationId(BSTR, LONG* locationId, bool) override {
    *locationId = 42;
    return S_OK;
  }
  HRESULT GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId, LONG, LONG,
                           LONG) override {
    ++s_usageCalls;
    s_lastLocationId = locationId;
    *recorderBytes = 7 * kGiB;
    *protectedBytes = 2 * kGiB;
    return S_OK;
  }
  HRESULT FindTrackRecord(LONG, LONG, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT FindFiles(LONG, XV::CMavTime, LONG, LONG, XV::CMavTime, LONG, IMvsFileEnum**) override { return E_NOTIMPL; }
};

TEST(VolumeSpace, StatisticsAskTheDatabaseOnlyForARecordWithALocationId) {
  ScopedDefaultPercentages defaults;
  VolumeSeam seam;
  const std::string path = VolumePath("counted");
  seam.SetFigures(path, {300 * kGiB, 1000 * kGiB, 310 * kGiB});
  CountingFiles::s_usageCalls = 0;
  CComPtr<IClassFactory> factory(new mav::component::ClassFactory<CountingFiles>);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_MavDBClient, factory, CLSCTX_INPROC_SERVER, 1, &cookie), S_OK);
  Recorder recorder;
  recorder.contentLocations = {path};
  WriteSettings(recorder);
  auto manager = NewManager();
  HRESULT initialized = manager->Initialize(0, 0);
  CoRevokeClassObject(cookie);
  ASSERT_EQ(initialized, S_OK);
  ASSERT_EQ(CountingFiles::s_usageCalls, 0);  // one location is never weighed

  StorageLocationData record{};
  record.path = SysAllocString(U16(path).c_str());
  record.type = 1;
  record.selectionCount = 9;
  record.weight = 0.625;
  record.usableBytes = 1;
  record.freeBytes = 2;
  record.lastFailureTime = FileTimeOf(123456789);
  BSTR given = record.path;
  EXPECT_EQ(manager->GetLocationStatistics(&record), S_OK);
  EXPECT_EQ(CountingFiles::s_usageCalls, 0);
  EXPECT_EQ(record.path, given);
  EXPECT_EQ(record.usableBytes, 200 * kGiB);  // available - reserve
  EXPECT_EQ(record.freeBytes, 210 * kGiB);
  EXPECT_EQ(record.selectionCount, 0u);
  EXPECT_EQ(record.weight, 0.625);  // a measurement alone changes no weight
  EXPECT_EQ(Ticks(record.lastFailureTime), 123456789u);
  EXPECT_EQ(record.locationId, 0);
  EXPECT_EQ(record.type, 1);

  record.locationId = 42;
  EXPECT_EQ(manager->GetLocationStatistics(&record), S_OK);
  EXPECT_EQ(CountingFiles::s_usageCalls, 1);
  EXPECT_EQ(CountingFiles::s_lastLocationId, 42);
  EXPECT_EQ(record.usableBytes, 205 * kGiB);  // 7 - 100 - 2 + 300
  EXPECT_EQ(record.path, given);
  SysFreeString(record.path);

  EXPECT_EQ(manager->GetLocationStatistics(nullptr), E_POINTER);
}

TEST(VolumeSpace, StatisticsOfAnUnreadableVolumeMarkTheRecordFailed) {
  ScopedDefaultPercentages defaults;
  VolumeSeam seam;
  const std::string failing = VolumePath("failing");
  seam.Fail(failing, EIO);
  TempFolder folder;
  const std::string gone = folder / "gone";  // a real path that is not there
  WriteSettings(Recorder{});
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);

  struct Case {
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {{failing, HRESULT_FROM_WIN32(ERROR_IO_DEVICE)},
                        {gone, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}};
  for (const Case& c : cases) {
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    StorageLocationData record{};
    record.path = SysAllocString(U16(c.path).c_str());
    record.type = 3;
    record.selectionCount = 4;
    record.weight = 0.5;
    record.usableBytes = 111;
    record.freeBytes = 222;
    BSTR given = record.path;
    const ULONGLONG before = NowTicks();
    EXPECT_EQ(manager->GetLocationStatistics(&record), S_OK);
    const ULONGLONG after = NowTicks();
    EXPECT_EQ(record.path, given);
    EXPECT_EQ(record.weight, 0.0);
    EXPECT_EQ(record.usableBytes, 111u);  // the last figures stay
    EXPECT_EQ(record.freeBytes, 222u);
    EXPECT_EQ(record.selectionCount, 0u);
    EXPECT_GE(Ticks(record.lastFailureTime), before);
    EXPECT_LE(Ticks(record.lastFailureTime), after);
    SysFreeString(record.path);
    auto entries = appLog.Entries();
    ASSERT_EQ(entries.size(), 1u) << c.path;
    EXPECT_TRUE(IsVolumeErrorLine(entries[0].text, c.path, c.expected)) << U8(entries[0].text);
  }
}

}  // namespace
