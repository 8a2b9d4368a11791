// The sequence of `migration commit` on a stand-in manager that writes and reads the machine
// registry as the real one does: its calls in their order, all of them one registry change
// that a failing step takes back whole, and nothing run where the registry cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "SettingsLayoutCommit.h"
#include "platform/RegKey.h"
#include "platform/UnknownImpl.h"
#include "support/TestSupport.h"

namespace mavstorage {
namespace {

constexpr const char16_t* kMarkerKey = u"SOFTWARE\\MavTest\\SettingsLayoutCommit";

// The marker value, or -1 when it is missing.
LONG Marker() {
  CRegKey key;
  DWORD value = 0;
  if (key.Open(HKEY_LOCAL_MACHINE, kMarkerKey, KEY_READ) != ERROR_SUCCESS) return -1;
  if (key.QueryDWORDValue(u"Marker", value) != ERROR_SUCCESS) return -1;
  return static_cast<LONG>(value);
}

// What the stand-in was asked, as "Method", and which calls fail: every call of a name
// ("Reload"), or one of them ("CommitConfig#2").
struct Script {
  std::vector<std::string> calls;
  std::map<std::string, HRESULT> failures;
  std::vector<LONG> markersSeenByReload;

  HRESULT Call(const std::string& call) {
    calls.push_back(call);
    const auto occurrence = std::count(calls.begin(), calls.end(), call);
    for (const std::string& key : {call, call + "#" + std::to_string(occurrence)})
      if (auto failure = failures.find(key); failure != failures.end()) return failure->second;
    return S_OK;
  }
};

// A manager whose commits write the marker (the first 0, the second 1), as a real commit
// writes the stored layout, and whose reload reads it back.
class CFakeMigrationManager : public mav::platform::UnknownImpl<IMavStorageMigrationManager> {
 public:
  explicit CFakeMigrationManager(Script& script) : m_script(script) {}
  HRESULT Initialize() override { return m_script.Call("Initialize"); }
  HRESULT Reset() override { return m_script.Call("Reset"); }
  HRESULT CommitConfig() override {
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kMarkerKey) != ERROR_SUCCESS) return E_FAIL;
    if (key.SetDWORDValue(u"Marker", m_commits++) != ERROR_SUCCESS) return E_FAIL;
    return m_script.Call("CommitConfig");
  }
  HRESULT Reload() override {
    m_script.markersSeenByReload.push_back(Marker());
    return m_script.Call("Reload");
  }
  HRESULT SetNewConfig(BSTR, ULONG, IMavStorageLocationSet*) override { return m_script.Call("SetNewConfig"); }
  HRESULT GetMigrationType(LONG*) override { return m_script.Call("GetMigrationType"); }
  HRESULT GetMigrationLocations(IMavStorageLocationSet**) override { return m_script.Call("GetMigrationLocations"); }
  HRESULT CheckFeasibility(LONG*, BSTR*) override { return m_script.Call("CheckFeasibility"); }

 private:
  ~CFakeMigrationManager() override = default;
  Script& m_script;
  DWORD m_commits = 0;
};

class MavstorageSettingsLayoutCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MavTest");
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, kMarkerKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(u"Marker", 77), ERROR_SUCCESS);
  }

  HRESULT Commit(std::string& step) {
    CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager(m_script));
    return CommitSettingsLayout(*manager, step);
  }

  Script m_script;
};

TEST_F(MavstorageSettingsLayoutCommit, CallsTheSequenceInOrderAsOneRegistryChange) {
  std::string step;
  EXPECT_EQ(Commit(step), S_OK);
  EXPECT_EQ(m_script.calls, (std::vector<std::string>{"Reset", "CommitConfig", "Reload", "CommitConfig"}));
  // The reload reads what the first commit wrote inside the change.
  EXPECT_EQ(m_script.markersSeenByReload, (std::vector<LONG>{0}));
  EXPECT_EQ(Marker(), 1);
}

TEST_F(MavstorageSettingsLayoutCommit, AFailingStepTakesEveryWriteBack) {
  const HRESULT kFailure = HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
    std::string step;
  };
  const Case cases[] = {
      {"Reset", {"Reset"}, "Reset"},
      {"CommitConfig#1", {"Reset", "CommitConfig"}, "CommitConfig (the empty layout)"},
      {"Reload", {"Reset", "CommitConfig", "Reload"}, "Reload"},
      {"CommitConfig#2", {"Reset", "CommitConfig", "Reload", "CommitConfig"}, "CommitConfig (the settings layout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    m_script.calls.clear();
    m_script.failures = {{c.failing, kFailure}};
    std::string step;
    EXPECT_EQ(Commit(step), kFailure);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(m_script.calls, c.calls);
    EXPECT_EQ(Marker(), 77) << "what the commits wrote went with the failure";
  }
}

TEST_F(MavstorageSettingsLayoutCommit, ARegistryThatCannotBeWrittenRunsNothing) {
  mav::test::ScopedEnv readOnly("MAV_REGISTRY_READONLY", "machine");
  std::string step;
  EXPECT_EQ(Commit(step), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(step, "opening the machine registry for writing");
  EXPECT_TRUE(m_script.calls.empty());
  EXPECT_EQ(Marker(), 77);
}

}  // namespace
}  // namespace mavstorage
