#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "LocationManagerTestSupport.h"
#include "components/server/ComponentServer.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "diag/XvEx.h"
#include "settings/MavSettingsInterfaces.h"
#include "support/AppLogRecorder.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

using namespace mav::test;

namespace {

// Makes the folder on each call, so even naming a path in an expectation brings it into being.
std::string Folder(const std::string& name) {
  std::string path = Root() + "/storage/" + name;
  MakeFolders(path);
  return path;
}

// The lines of the application log that do not come from the process context.
std::vector<RecordingAppLog::Entry> LinesBesidesTheContexts(const RecordingAppLog& appLog) {
  std::vector<RecordingAppLog::Entry> lines;
  // Searching backwards from position 0 can match only at the very start, so an entry that
  // mentions the prefix further in is kept.
  for (const auto& entry : appLog.Entries())
    if (U8(entry.text).rfind("MavContext(", 0) != 0) lines.push_back(entry);
  return lines;
}

TEST(LocationManager, IndexLocationsMakeTheOthersContentOnly) {
  Recorder recorder;
  recorder.indexLocations = {Folder("x")};
  recorder.contentLocations = {Folder("y"), Folder("z")};
  recorder.storageFolder = "D:\\Video";
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  LocationData data = ReadLocationData(manager);
  ASSERT_EQ(data.result, S_OK);
  ASSERT_EQ(data.locations.size(), 3u);
  EXPECT_EQ(data.storageFolder, "D:\\Video");
  // Records come ordered by id, not as the settings list them, so types are looked up by path. A
  // path that is missing reads as 0, which none of the expectations below accepts.
  std::map<std::string, LONG> types;
  for (size_t i = 0; i < data.locations.size(); ++i) {
    types[data.locations[i].path] = data.locations[i].type;
    if (i) {
      EXPECT_LT(data.locations[i - 1].locationId, data.locations[i].locationId);  // ascending ids
    }
    EXPECT_NE(data.locations[i].locationId, 0);
  }
  // Type 2 marks an index location and 1 a content location; the next test expects 3, both bits,
  // where a location holds both.
  EXPECT_EQ(types[Folder("x")], 2);
  EXPECT_EQ(types[Folder("y")], 1);
  EXPECT_EQ(types[Folder("z")], 1);
}

TEST(LocationManager, WithoutIndexLocationsEveryLocationHoldsBoth) {
  Recorder recorder;
  recorder.contentLocations = {Folder("y"), Folder("z")};
  recorder.driveLetters = "DE";
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  LocationData data = ReadLocationData(manager);
  // Each drive letter is a location of its own: two folders plus D and E make four.
  ASSERT_EQ(data.locations.size(), 4u);
  std::set<std::string> paths;
  for (const auto& location : data.locations) {
    EXPECT_EQ(location.type, 3) << location.path;
    paths.insert(location.path);
  }
  EXPECT_TRUE(paths.count("D:"));  // a drive is its letter and a colon, no backslash
  EXPECT_TRUE(paths.count("E:"));
  EXPECT_EQ(data.storageFolder, "");
}

TEST(LocationManager, AFolderNamedTwiceIsOneRecordOfTheLaterType) {
  Recorder recorder;
  recorder.indexLocations = {Folder("both")};
  recorder.contentLocations = {Folder("both"), Folder("other")};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  LocationData data = ReadLocationData(manager);
  ASSERT_EQ(data.locations.size(), 2u);
  // The folder in both lists ends as 1, so the content entry replaces the index entry; merging the
  // two would have given 3.
  for (const auto& location : data.locations) EXPECT_EQ(location.type, 1) << location.path;
}

TEST(LocationManager, StringsAreTakenAsTheSettingsGiveThem) {
  Recorder recorder;
  // The test makes no folder for either string, and Initialize still has to succeed: it is not the
  // step that checks paths.
  recorder.contentLocations = {" padded ", ""};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  LocationData data = ReadLocationData(manager);
  std::set<std::string> paths;
  for (const auto& location : data.locations) paths.insert(location.path);
  // The spaces survive, and the empty string remains a location instead of being dropped.
  EXPECT_EQ(paths, (std::set<std::string>{" padded ", ""}));
}

// The cases describe one order of choice. A nonzero registry percentage wins and is held between
// 10 and 80, so 5 gives 10 and 95 gives 80. With 0 or no value the settings' megabytes count,
// raised to at least 1024, so 500 gives 1024 and 2000 stays. With neither, the result is 10
// percent. One number carries both units: up to 80 it is a percentage, from 1024 on it is
// megabytes.
TEST(LocationManager, ReserveRule) {
  struct Case {
    int registryPercent;  // -1: absent
    unsigned settingsMegabytes;
    ULONG expected;
  };
  const Case cases[] = {{5, 0, 10},      {95, 0, 80},    {0, 500, 1024}, {0, 2000, 2000}, {-1, 0, 10},
                        {-1, 500, 1024}, {30, 2000, 30}, {80, 0, 80},    {10, 0, 10},     {0, 0, 10}};
  for (const Case& c : cases) {
    // Deleting matters because the value set by the previous case would otherwise still be there.
    if (c.registryPercent < 0) {
      DeleteProductValue(u"LeaveFreeSpacePercent");
    } else {
      SetProductDword(u"LeaveFreeSpacePercent", static_cast<DWORD>(c.registryPercent));
    }
    Recorder recorder;
    recorder.contentLocations = {Folder("y")};
    recorder.leaveSpaceFree = c.settingsMegabytes;
    WriteSettings(recorder);
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    EXPECT_EQ(ReadLocationData(manager).leaveSpaceFree, c.expected)
        << "registry " << c.registryPercent << ", settings " << c.settingsMegabytes;
  }
  // Leaves no percentage behind that would outrank the settings in a later test.
  DeleteProductValue(u"LeaveFreeSpacePercent");
}

// If the stored 50 were used, the result would be 50; getting 2000 shows that the settings'
// megabytes took over.
TEST(LocationManager, ARegistryPercentageThatCannotBeOpenedForWritingCountsAsAbsent) {
  SetProductDword(u"LeaveFreeSpacePercent", 50);
  Recorder recorder;
  recorder.contentLocations = {Folder("y")};
  recorder.leaveSpaceFree = 2000;
  WriteSettings(recorder);
  {
    // The block ends the read-only state before the cleanup below, which needs to change the same
    // key.
    ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
    auto manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    EXPECT_EQ(ReadLocationData(manager).leaveSpaceFree, 2000u);
  }
  DeleteProductValue(u"LeaveFreeSpacePercent");
}

TEST(LocationManager, CheckStorageLocationsFindsMissingPaths) {
  Recorder recorder;
  recorder.contentLocations = {Folder("present"), Folder("gone")};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  EXPECT_EQ(manager->CheckStorageLocations(), S_OK);
  // Folder finds or makes the path and remove then deletes it; calling Folder for it again would
  // bring it back.
  std::filesystem::remove(Folder("gone"));
  // The same manager notices the change without a second Initialize, so the paths are looked up at
  // the time of the check.
  EXPECT_EQ(manager->CheckStorageLocations(), S_FALSE);

  // A drive counts as there when its link leads to a folder.
  recorder.contentLocations = {};
  recorder.driveLetters = "Q";
  WriteSettings(recorder);
  // Clears any link left from before. The result is ignored because there may be none.
  unlink((Root() + "/dosdevices/q:").c_str());
  auto drives = NewManager();
  ASSERT_EQ(drives->Initialize(0, 0), S_OK);
  EXPECT_EQ(drives->CheckStorageLocations(), S_FALSE);
  MakeFolders(Root() + "/dosdevices");
  ASSERT_EQ(symlink(Folder("q").c_str(), (Root() + "/dosdevices/q:").c_str()), 0);
  // Only the link has changed since the S_FALSE above, so it alone decides whether the drive
  // counts as present.
  EXPECT_EQ(drives->CheckStorageLocations(), S_OK);

  recorder.driveLetters = "";
  WriteSettings(recorder);
  auto empty = NewManager();
  ASSERT_EQ(empty->Initialize(0, 0), S_OK);
  // With no locations at all, nothing can be missing.
  EXPECT_EQ(empty->CheckStorageLocations(), S_OK);
}

TEST(LocationManager, OutputsAreFilledOnlyWhenAsked) {
  Recorder recorder;
  recorder.contentLocations = {Folder("y")};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  // The 7 here and the address 0x1 below are markers: finding them unchanged proves that the call
  // did not write. The address is never followed.
  ULONG count = 7;
  EXPECT_EQ(manager->GetStorageLocationData(nullptr, nullptr, &count, nullptr), S_OK);
  EXPECT_EQ(count, 7u);  // a count without the array pointer fills neither
  StorageLocationData* records = reinterpret_cast<StorageLocationData*>(0x1);
  EXPECT_EQ(manager->GetStorageLocationData(nullptr, nullptr, nullptr, &records), S_OK);
  EXPECT_EQ(records, reinterpret_cast<StorageLocationData*>(0x1));
  EXPECT_EQ(manager->GetStorageLocationData(nullptr, nullptr, nullptr, nullptr), S_OK);
}

TEST(LocationManager, EmptyListGivesNoBlock) {
  Recorder recorder;
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  // Both outputs start with values other than the expected ones, so 0 and null must have been
  // written by the call.
  ULONG count = 5;
  StorageLocationData* records = reinterpret_cast<StorageLocationData*>(0x1);
  EXPECT_EQ(manager->GetStorageLocationData(nullptr, nullptr, &count, &records), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(records, nullptr);
}

TEST(LocationManager, RunningOutOfMemoryWhileCopyingLeavesNothingBehind) {
  Recorder recorder;
  recorder.contentLocations = {Folder("y"), Folder("z")};
  recorder.storageFolder = "D:\\Video";
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  // Installed after Initialize, so only lines from the failing reads are counted.
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  // The folder copy, the array, and each record's path in turn.
  for (int failing = 1; failing <= 4; ++failing) {
    BSTR folder = nullptr;
    ULONG count = 0;
    StorageLocationData* records = nullptr;
    FailNthAllocation fail(failing);
    EXPECT_EQ(manager->GetStorageLocationData(nullptr, &folder, &count, &records), E_OUTOFMEMORY) << failing;
    // Shows that the planned allocation was really reached, so the error is the injected one.
    EXPECT_TRUE(fail.Triggered());
    EXPECT_EQ(records, nullptr);
    // From round 2 on the folder had already been copied, so the call has to take back an output
    // it had ready.
    EXPECT_EQ(folder, nullptr);
  }
  EXPECT_EQ(LinesBesidesTheContexts(appLog).size(), 4u);  // one line for each failure
}

// What an error object records, for the failures the manager raises (the process context may
// raise its own while it looks for an object tracker that this machine does not have).
std::vector<std::string> g_raised;
// Tests clear the list or start in a new process, install this observer around Initialize, and
// remove it before reading the list.
void RecordRaise(const XV::XvEx2& error) {
  if (U8(error.GetFile()) == "MavStorageLocationManager") g_raised.push_back(U8(error.GetExpression()));
}

// The test runs twice. The parent starts it again as a child with the role "bare" and an empty
// folder as MAV_ROOT, and the child takes the first branch. The child needs its own process
// because the parent has the components registered.
TEST(LocationManager, UnregisteredSettingsComponentFailsInitialize) {
  if (ChildRole() == "bare") {
    // A machine where nothing is registered.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    XV::SetRaiseObserver(RecordRaise);
    auto manager = NewManager();
    EXPECT_EQ(manager->Initialize(0, 0), REGDB_E_CLASSNOTREG);
    XV::SetRaiseObserver(nullptr);
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0], "m_pSettings.CoCreateInstance( CLSID_MAVSettings )");
    auto entries = LinesBesidesTheContexts(appLog);
    ASSERT_EQ(entries.size(), 1u);
    // 0x80040154 is REGDB_E_CLASSNOTREG, the result Initialize returned. The number in brackets
    // may be anything made of digits.
    EXPECT_TRUE(std::regex_match(U8(entries[0].text),
                                 std::regex(R"(MavStorageLocationManager\(\d+\): exception  -> 0x80040154\r\n)")));
    // A manager whose Initialize failed can still be read: it answers with no locations and the 10
    // percent reserve.
    LocationData data = ReadLocationData(manager);
    EXPECT_EQ(data.result, S_OK);
    EXPECT_TRUE(data.locations.empty());
    EXPECT_EQ(data.storageFolder, "");
    EXPECT_EQ(data.leaveSpaceFree, 10u);
    return;
  }
  TempFolder bare;
  EXPECT_EQ(RunChild(CurrentTestName(), "bare", {{"MAV_ROOT", bare.path()}}), 0);
}

TEST(LocationManager, ABadDocumentFailsInitializeWithTheComponentsResult) {
  RecordingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  XV::SetRaiseObserver(RecordRaise);
  g_raised.clear();
  // This text stays in MAV.XML after the test, so a later test has to write its own settings
  // before it initializes a manager.
  WriteSettingsText("<MAV><Recorder>");  // cut short
  auto manager = NewManager();
  HRESULT hr = manager->Initialize(0, 0);
  XV::SetRaiseObserver(nullptr);
  EXPECT_TRUE(FAILED(hr));
  ASSERT_EQ(g_raised.size(), 1u);
  EXPECT_EQ(g_raised[0], "m_pSettings->put_XML( xmlPath )");
  EXPECT_EQ(LinesBesidesTheContexts(appLog).size(), 2u);  // the component's line naming the file, and the manager's
  EXPECT_EQ(ReadLocationData(manager).locations.size(), 0u);
}

// A database client whose location ids run out after a number of calls.
class FailingFiles : public mav::component::ComObject<IMavDBClient, IMvsFilesG2> {
 public:
  // Static because the class factory creates the object, which leaves the test no pointer through
  // which to set it.
  static inline int s_idsLeft = 0;
  HRESULT GetMvsFilesG2(IMvsFilesG2** files) override {
    *files = this;
    // Client and files interface are one object, so handing itself out has to add a reference for
    // the caller to release.
    AddRef();
    return S_OK;
  }
  HRESULT GetLocationId(BSTR, LONG* locationId, bool) override {
    // The test is made before the decrement. Starting from 1, the first call passes and yields id
    // 10, and the second finds 0 and fails.
    if (s_idsLeft-- <= 0) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    *locationId = 10 - s_idsLeft;
    return S_OK;
  }
  HRESULT GetLocationUsage(ULONGLONG* a, ULONGLONG* b, LONG, LONG, LONG, LONG) override {
    *a = *b = 0;
    return S_OK;
  }
  HRESULT FindTrackRecord(LONG, LONG, LONG, LONG*, bool) override { return E_NOTIMPL; }
  HRESULT FindFiles(LONG, XV::CMavTime, LONG, LONG, XV::CMavTime, LONG, IMvsFileEnum**) override { return E_NOTIMPL; }
};

TEST(LocationManager, ADatabaseFailureEndsTheBuildAndKeepsWhatWasAdded) {
  CComPtr<IClassFactory> factory(new mav::component::ClassFactory<FailingFiles>);
  DWORD cookie = 0;
  // A class object registered in the process is found ahead of the registered library, so the
  // manager gets this client. It has to be in place before Initialize.
  ASSERT_EQ(CoRegisterClassObject(CLSID_MavDBClient, factory, CLSCTX_INPROC_SERVER, 1, &cookie), S_OK);
  FailingFiles::s_idsLeft = 1;
  Recorder recorder;
  recorder.contentLocations = {Folder("y"), Folder("z")};
  recorder.storageFolder = "D:\\Video";
  // Neither the folder nor the 5000 may show up below; they are set so that a step running after
  // the failure would be seen.
  recorder.leaveSpaceFree = 5000;
  WriteSettings(recorder);
  XV::SetRaiseObserver(RecordRaise);
  g_raised.clear();
  auto manager = NewManager();
  EXPECT_EQ(manager->Initialize(0, 0), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  XV::SetRaiseObserver(nullptr);
  // Later tests need the real client again. The checks between registration and this line are not
  // fatal, so the line is reached even if they fail.
  CoRevokeClassObject(cookie);
  ASSERT_EQ(g_raised.size(), 1u);
  EXPECT_EQ(g_raised[0], "m_pG2Files->GetLocationId( CComBSTR( location ), &locationId, true )");
  LocationData data = ReadLocationData(manager);
  ASSERT_EQ(data.locations.size(), 1u);  // the first location stays
  EXPECT_EQ(data.storageFolder, "");     // the later steps did not run
  EXPECT_EQ(data.leaveSpaceFree, 10u);
}

}  // namespace
