// The sequence of `migration commit` on stand-in managers: its calls in their order, and the
// stored layout written back by the manager that kept it whenever the sequence stops after
// the stored layout may have been emptied.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "SettingsLayoutCommit.h"
#include "platform/ComRuntime.h"
#include "support/StandInClassObject.h"

namespace mavstorage {
namespace {

// What the stand-ins were asked, as "manager.Method", and which calls fail: every call of a
// name ("manager.Reload"), or one of them ("manager.CommitConfig#2"). "keeper.create" is the
// keeper's creation.
struct Script {
  std::vector<std::string> calls;
  std::map<std::string, HRESULT> failures;
  int live = 0;

  HRESULT Call(const std::string& call) {
    calls.push_back(call);
    const auto occurrence = std::count(calls.begin(), calls.end(), call);
    for (const std::string& key : {call, call + "#" + std::to_string(occurrence)})
      if (auto failure = failures.find(key); failure != failures.end()) return failure->second;
    return S_OK;
  }
};

Script* g_script = nullptr;

class CFakeMigrationManager : public IMavStorageMigrationManager {
 public:
  explicit CFakeMigrationManager(std::string name) : m_name(std::move(name)) { ++g_script->live; }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown && riid != IID_IMavStorageMigrationManager) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IMavStorageMigrationManager*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG refs = --m_refs;
    if (refs == 0) {
      --g_script->live;
      delete this;
    }
    return refs;
  }
  HRESULT Initialize() override { return Call("Initialize"); }
  HRESULT Reset() override { return Call("Reset"); }
  HRESULT CommitConfig() override { return Call("CommitConfig"); }
  HRESULT Reload() override { return Call("Reload"); }
  HRESULT SetNewConfig(BSTR, ULONG, IMavStorageLocationSet*) override { return Call("SetNewConfig"); }
  HRESULT GetMigrationType(LONG*) override { return Call("GetMigrationType"); }
  HRESULT GetMigrationLocations(IMavStorageLocationSet**) override { return Call("GetMigrationLocations"); }
  HRESULT CheckFeasibility(LONG*, BSTR*) override { return Call("CheckFeasibility"); }

 private:
  virtual ~CFakeMigrationManager() = default;
  HRESULT Call(const char* method) { return g_script->Call(m_name + "." + method); }
  std::string m_name;
  ULONG m_refs = 0;
};

// Makes the keeper: the only manager the sequence makes itself.
HRESULT CreateKeeper(REFIID riid, void** object) {
  if (HRESULT failed = g_script->Call("keeper.create"); FAILED(failed)) return failed;
  CFakeMigrationManager* keeper = new CFakeMigrationManager("keeper");
  keeper->AddRef();
  const HRESULT result = keeper->QueryInterface(riid, object);
  keeper->Release();
  return result;
}

class MavstorageSettingsLayoutCommit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &m_script;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoRegisterClassObject(CLSID_MavStorageMigrationManager, &m_factory, CLSCTX_INPROC_SERVER, 0, &m_cookie),
              S_OK);
  }
  void TearDown() override {
    CoRevokeClassObject(m_cookie);
    CoUninitialize();
    EXPECT_EQ(m_script.live, 0) << "a manager was not released";
    g_script = nullptr;
  }

  Script m_script;

 private:
  mav::test::StandInClassObject m_factory{CreateKeeper};
  DWORD m_cookie = 0;
};

TEST_F(MavstorageSettingsLayoutCommit, CallsTheSequenceInOrderAndLeavesTheKeeperUnused) {
  CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager("manager"));
  std::string step;
  std::optional<HRESULT> restored;
  EXPECT_EQ(CommitSettingsLayout(*manager, step, restored), S_OK);
  EXPECT_EQ(m_script.calls,
            (std::vector<std::string>{"keeper.create", "keeper.Initialize", "manager.Reset", "manager.CommitConfig",
                                      "manager.Reload", "manager.CommitConfig"}));
  EXPECT_FALSE(restored);
}

TEST_F(MavstorageSettingsLayoutCommit, WritesTheStoredLayoutBackWhenItStopsAfterTheReset) {
  const HRESULT kFailure = HRESULT_FROM_WIN32(ERROR_XML_PARSE_ERROR);
  struct Case {
    const char* failing;
    std::vector<std::string> calls;  // after the keeper was made
    std::string step;
  };
  const Case cases[] = {
      {"manager.CommitConfig#1",
       {"manager.Reset", "manager.CommitConfig", "keeper.CommitConfig"},
       "CommitConfig (the empty layout)"},
      {"manager.Reload", {"manager.Reset", "manager.CommitConfig", "manager.Reload", "keeper.CommitConfig"}, "Reload"},
      {"manager.CommitConfig#2",
       {"manager.Reset", "manager.CommitConfig", "manager.Reload", "manager.CommitConfig", "keeper.CommitConfig"},
       "CommitConfig (the settings layout)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    m_script.calls.clear();
    m_script.failures = {{c.failing, kFailure}};
    CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager("manager"));
    std::string step;
    std::optional<HRESULT> restored;
    EXPECT_EQ(CommitSettingsLayout(*manager, step, restored), kFailure);
    EXPECT_EQ(step, c.step);
    ASSERT_GE(m_script.calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(m_script.calls.begin() + 2, m_script.calls.end()), c.calls);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, S_OK);
  }
}

TEST_F(MavstorageSettingsLayoutCommit, WritesNothingWhenTheKeeperOrTheResetFails) {
  {
    m_script.failures["keeper.create"] = REGDB_E_CLASSNOTREG;
    CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager("manager"));
    std::string step;
    std::optional<HRESULT> restored;
    EXPECT_EQ(CommitSettingsLayout(*manager, step, restored), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(step, "creating the migration manager (of the manager that keeps the stored layout)");
    EXPECT_EQ(m_script.calls, (std::vector<std::string>{"keeper.create"}));
    EXPECT_FALSE(restored);
  }
  for (const char* failing : {"keeper.Initialize", "manager.Reset"}) {
    SCOPED_TRACE(failing);
    m_script.calls.clear();
    m_script.failures = {{failing, E_FAIL}};
    CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager("manager"));
    std::string step;
    std::optional<HRESULT> restored;
    EXPECT_EQ(CommitSettingsLayout(*manager, step, restored), E_FAIL);
    EXPECT_EQ(m_script.calls.back(), failing) << "nothing after it";
    EXPECT_FALSE(restored) << "nothing was written, so nothing is written back";
  }
}

TEST_F(MavstorageSettingsLayoutCommit, SaysWhenTheStoredLayoutCouldNotBeWrittenBack) {
  m_script.failures = {{"manager.Reload", E_FAIL}, {"keeper.CommitConfig", E_ACCESSDENIED}};
  CComPtr<IMavStorageMigrationManager> manager(new CFakeMigrationManager("manager"));
  std::string step;
  std::optional<HRESULT> restored;
  EXPECT_EQ(CommitSettingsLayout(*manager, step, restored), E_FAIL);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, E_ACCESSDENIED);
}

}  // namespace
}  // namespace mavstorage
