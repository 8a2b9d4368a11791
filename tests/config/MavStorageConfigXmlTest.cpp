// The current layout taken from a location manager: what it copies out of the records, the
// error each failing call raises, and that everything handed out is released.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/MavStorageConfigXml.h"
#include "diag/XvEx.h"
#include "platform/ComRuntime.h"
#include "platform/DebugOutput.h"
#include "platform/TaskMemory.h"
#include "platform/UnknownImpl.h"
#include "support/StandInClassObject.h"
#include "support/TestSupport.h"

namespace {

// How the stand-in location manager answers.
struct Script {
  HRESULT create = S_OK;
  HRESULT initialize = S_OK;
  HRESULT data = S_OK;
  ULONG leaveSpaceFree = 0;
  const char16_t* folder = u"";
  std::vector<std::pair<const char16_t*, LONG>> records;
  int live = 0;  // managers not yet released
  std::vector<std::pair<ULONGLONG, ULONGLONG>> initializeCalls;
};

// Lets CreateFakeManager and the managers, which get no context argument, reach the running test's
// script. It is valid from SetUp to the end of TearDown, so a manager must not be made or
// destroyed outside that span.
Script* g_script = nullptr;

class CFakeManager : public mav::platform::UnknownImpl<IMavStorageLocationManager> {
 public:
  CFakeManager() { ++g_script->live; }
  HRESULT Initialize(ULONGLONG a, ULONGLONG b) override {
    g_script->initializeCalls.emplace_back(a, b);
    return g_script->initialize;
  }
  HRESULT GetStorageLocationData(ULONG* leaveSpaceFree, BSTR* storageFolder, ULONG* count,
                                 StorageLocationData** records) override {
    // A scripted failure leaves all four outputs unwritten. On success the folder text, the record
    // block and each record's path belong to the caller, who has to free them.
    if (FAILED(g_script->data)) return g_script->data;
    *leaveSpaceFree = g_script->leaveSpaceFree;
    *storageFolder = SysAllocString(g_script->folder);
    *count = static_cast<ULONG>(g_script->records.size());
    *records = static_cast<StorageLocationData*>(CoTaskMemAlloc(sizeof(StorageLocationData) * (*count + 1)));
    // The block has room for one record more than the count, so an empty script still hands out a
    // real allocation to be freed. Ids start at 1, in script order.
    for (ULONG i = 0; i < *count; ++i) {
      (*records)[i] = StorageLocationData{};
      (*records)[i].locationId = static_cast<LONG>(i + 1);
      (*records)[i].path = SysAllocString(g_script->records[i].first);
      (*records)[i].type = g_script->records[i].second;
    }
    return S_OK;
  }
  HRESULT GetLocationStatistics(StorageLocationData*) override { return E_NOTIMPL; }
  HRESULT SelectStorageLocation(LONG, LONG, ULONGLONG, LONG*, BSTR*) override { return E_NOTIMPL; }
  HRESULT CheckStorageLocations() override { return E_NOTIMPL; }
  HRESULT CheckIndexSpace(ULONGLONG*, ULONGLONG*) override { return E_NOTIMPL; }

 private:
  // Private, so a test cannot delete a manager directly. The count in live drops only here, which
  // is what makes a forgotten Release visible.
  ~CFakeManager() override { --g_script->live; }
};

// Makes the stand-in managers, or fails as the script says.
HRESULT CreateFakeManager(REFIID riid, void** object) {
  if (FAILED(g_script->create)) return g_script->create;
  CFakeManager* manager = new CFakeManager;
  // This temporary reference keeps the manager alive across QueryInterface. After the Release the
  // caller's reference is the one left; if QueryInterface failed there is none, and the manager
  // goes away.
  manager->AddRef();
  HRESULT result = manager->QueryInterface(riid, object);
  manager->Release();
  return result;
}

class MavStorageConfigXml : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &m_script;
    // Exactly S_OK is wanted: S_FALSE would mean that COM was already initialized on this thread,
    // left over from something else.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // From here on, creating this CLSID goes through m_factory to CreateFakeManager, so g_script
    // has to be set first.
    ASSERT_EQ(CoRegisterClassObject(CLSID_MavStorageLocationManager, &m_factory, CLSCTX_INPROC_SERVER, 0, &m_cookie),
              S_OK);
    mav::platform::SetDebugOutputSink(
        [](const WCHAR* text, void* context) {
          static_cast<std::vector<std::u16string>*>(context)->emplace_back(text);
        },
        &m_lines);
  }
  void TearDown() override {
    // The sink holds a pointer to m_lines, so it is taken out before the fixture goes away.
    mav::platform::SetDebugOutputSink(nullptr, nullptr);
    CoRevokeClassObject(m_cookie);
    CoUninitialize();
    // Checked before g_script is cleared, because the manager's destructor still writes through
    // that pointer.
    EXPECT_EQ(m_script.live, 0) << "a location manager was not released";
    g_script = nullptr;
  }
  bool Logged(const std::u16string& part) const {
    for (const std::u16string& line : m_lines) {
      if (line.find(part) != std::u16string::npos) return true;
    }
    return false;
  }
  // Reads the locations back in index order. GetLocation hands out a path that the caller owns, so
  // the text is copied into the result before the BSTR is freed.
  std::vector<std::pair<std::u16string, LONG>> Locations(const CMavStorageConfigBase& config) {
    std::vector<std::pair<std::u16string, LONG>> out;
    for (ULONG i = 0; i < config.GetLocationCount(); ++i) {
      StorageLocation location{nullptr, 0};
      config.GetLocation(i, location);
      out.emplace_back(location.path, location.type);
      SysFreeString(location.path);
    }
    return out;
  }

  Script m_script;
  mav::test::StandInClassObject m_factory{CreateFakeManager};
  DWORD m_cookie = 0;
  std::vector<std::u16string> m_lines;
};

TEST_F(MavStorageConfigXml, CopiesTheLayoutTheManagerReports) {
  m_script.leaveSpaceFree = 2048;
  m_script.folder = u"Video\\";
  // The record with the empty path is dropped, and trailing backslashes are cut from the others,
  // however many there are: "E:\Rec\\" becomes "E:\Rec". The storage folder keeps its own
  // backslash.
  m_script.records = {{u"D:\\", 3}, {u"", 1}, {u"E:\\Rec\\\\", 2}, {u"F:", 1}};
  CMavStorageConfigXml config;
  config.Read();
  EXPECT_EQ(m_script.initializeCalls, (std::vector<std::pair<ULONGLONG, ULONGLONG>>{{0, 0}}));
  EXPECT_EQ(config.GetLeaveSpaceFree(), 2048u);
  EXPECT_EQ(config.GetStorageFolder(), u"Video\\");
  EXPECT_EQ(Locations(config), (std::vector<std::pair<std::u16string, LONG>>{{u"D:", 3}, {u"E:\\Rec", 2}, {u"F:", 1}}));
}

TEST_F(MavStorageConfigXml, NoRecordsStillTakesFolderAndLeaveSpaceFree) {
  m_script.leaveSpaceFree = 9;
  m_script.folder = u"V";
  CMavStorageConfigXml config;
  // Added before Read to show that Read replaces the old list, even when the manager reports no
  // records.
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"Z:"), 3});
  config.Read();
  EXPECT_EQ(config.GetLocationCount(), 0u);
  EXPECT_EQ(config.GetStorageFolder(), u"V");
  EXPECT_EQ(config.GetLeaveSpaceFree(), 9u);
}

TEST_F(MavStorageConfigXml, EachFailingCallRaisesItsLine) {
  struct Case {
    // Pointer to the Script member that is made to fail, so one loop can cover all three calls.
    HRESULT Script::*step;
    LONG line;
    const char16_t* text;
  };
  const std::vector<Case> cases = {
      {&Script::create, 56, u"pStorageLocationManager.CoCreateInstance( CLSID_MavStorageLocationManager )"},
      {&Script::initialize, 57, u"pStorageLocationManager->Initialize( 0, 0 )"},
      {&Script::data, 59,
       u"pStorageLocationManager->GetStorageLocationData( &leaveSpaceFree, &storageFolder, &count, "
       u"&pStorageLocationData )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The script is shared by all cases, so each one first resets the three results; otherwise an
    // earlier failure would hide the later steps.
    m_script.create = m_script.initialize = m_script.data = S_OK;
    m_script.*c.step = E_ACCESSDENIED;
    CMavStorageConfigXml config;
    config.SetLeaveSpaceFree(4);
    config.SetStorageFolder(u"before");
    config.AddLocation(StorageLocation{const_cast<char16_t*>(u"Z:"), 3});
    try {
      config.Read();
      ADD_FAILURE() << "no error raised";
    } catch (const XV::XvEx2& error) {
      EXPECT_EQ(error.Error(), E_ACCESSDENIED);
      EXPECT_EQ(error.GetLine(), c.line);
      EXPECT_EQ(std::u16string(error.GetFile()), u"MavStorageConfigXml");
      EXPECT_EQ(std::u16string(error.GetExpression()), c.text);
    }
    // m_lines keeps the output of earlier cases, but the number in parentheses differs per case,
    // so an older entry cannot satisfy this check.
    EXPECT_TRUE(Logged(u"MavStorageConfigXml(" + mav::test::U16(std::to_string(c.line)) + u")"));
    // Folder and locations are emptied even when creating the manager fails, so Read clears them
    // before its first call. The leave-space-free value is replaced only on success and keeps its
    // 4.
    EXPECT_EQ(config.GetStorageFolder(), u"");
    EXPECT_EQ(config.GetLocationCount(), 0u);
    EXPECT_EQ(config.GetLeaveSpaceFree(), 4u);
    // Checked while config still exists: the manager is released as the error leaves Read, not
    // when config is destroyed.
    EXPECT_EQ(m_script.live, 0);
  }
}

TEST_F(MavStorageConfigXml, CommitOnlyPrintsItsLine) {
  CMavStorageConfigXml config;
  config.SetStorageFolder(u"V");
  config.AddLocation(StorageLocation{const_cast<char16_t*>(u"D:"), 3});
  // Drops anything printed so far, so that the count below covers Commit alone.
  m_lines.clear();
  config.Commit();
  EXPECT_EQ(m_lines.size(), 1u);
  EXPECT_TRUE(Logged(u"MavStorageConfigXml(82): CMavStorageConfigXml::Commit() is not supported."));
  EXPECT_EQ(config.GetStorageFolder(), u"V");
  EXPECT_EQ(config.GetLocationCount(), 1u);
  EXPECT_TRUE(m_script.initializeCalls.empty());
}

}  // namespace
