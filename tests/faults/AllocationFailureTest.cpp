// Running out of memory anywhere inside a method of the three classes: every allocation the
// module makes in the method is failed in turn, first the C++ allocations (this program's
// operator new), then the platform's (task memory and strings) that the module asks for. Each run gives the method's
// usual result or E_OUTOFMEMORY with a diagnostic line saying so, never an exception, a crash or a leak (the sanitizer
// pass checks leaks), and the object answers as usual right after. The objects are the module's, made through the COM
// runtime as a client makes them, on a real site.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FailingOperatorNew.h"
#include "LocationManagerTestSupport.h"
#include "MigrationSite.h"
#include "ModuleCaller.h"
#include "appcontext/AppContext.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/Variant.h"
#include "settings/MavSettingsInterfaces.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

enum class Kind { CppNew, PlatformMalloc };

const char* Name(Kind kind) { return kind == Kind::CppNew ? "operator new" : "platform malloc"; }

// The N-th allocation of one kind fails while it lives.
class Fault {
 public:
  Fault(Kind kind, int n) {
    if (kind == Kind::CppNew)
      m_new.emplace(n, &CalledFromTheModule);
    else
      m_malloc.emplace(n, &AskedForByTheModule);
  }
  bool Triggered() const { return m_new ? m_new->Triggered() : m_malloc->Triggered(); }

 private:
  std::optional<FailNthNew> m_new;
  std::optional<FailNthAllocation> m_malloc;
};

// The host's application log, kept out of the count: what the host does with a line is not
// the module's allocation.
class LineLog : public IMavAppLog {
 public:
  HRESULT Log(LONG, const WCHAR*, const WCHAR* text) override {
    FaultsSuspended suspended;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(text);
    return S_OK;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
  }
  bool SaysOutOfMemorySince(size_t first) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = first; i < m_lines.size(); ++i)
      if (m_lines[i].find(u"exception  -> 0x8007000e\r\n") != std::u16string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::u16string> m_lines;
};

struct Method {
  const char* name;
  // Makes the call and frees whatever it handed out; allocates nothing of its own.
  std::function<HRESULT()> call;
};

constexpr int kAllocationLimit = 100000;

// Fails each allocation of the method in turn until a run makes no more allocations than
// were let through.
void FailEachAllocation(const Method& method, Kind kind, const LineLog& log) {
  SCOPED_TRACE(std::string(method.name) + ", " + Name(kind));
  const HRESULT usual = method.call();
  for (int n = 1; n < kAllocationLimit; ++n) {
    const size_t lines = log.Count();
    HRESULT result;
    bool triggered;
    {
      Fault fault(kind, n);
      result = method.call();
      triggered = fault.Triggered();
    }
    if (!triggered) {
      EXPECT_EQ(result, usual) << "with every allocation it made let through";
      return;
    }
    // A platform call that ran short says so with its Win32 code, which the method passes on.
    EXPECT_TRUE(result == usual || result == E_OUTOFMEMORY || result == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY))
        << "allocation " << n << " failed gives 0x" << std::hex << static_cast<uint32_t>(result);
    if (result == E_OUTOFMEMORY && result != usual) {
      EXPECT_TRUE(log.SaysOutOfMemorySince(lines)) << "allocation " << n << ": a failure without its line";
    }
    ASSERT_EQ(method.call(), usual) << "the object after allocation " << n << " failed";
  }
  ADD_FAILURE() << "more than " << kAllocationLimit << " allocations";
}

class AllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModule();
    PrepareModuleCaller();
    pMavAppLog = &m_log;
  }
  void TearDown() override { pMavAppLog = nullptr; }

  void FailEachAllocationOfEach(const std::vector<Method>& methods) {
    for (Kind kind : {Kind::CppNew, Kind::PlatformMalloc})
      for (const Method& method : methods) FailEachAllocation(method, kind, m_log);
  }

  static std::string Folder(const std::string& name) {
    std::string path = Root() + "/storage/" + name;
    MakeFolders(path);
    return path;
  }

  // Folder a is named as an index location and again as a content location: its entry is
  // replaced while the list is built.
  void WriteSiteWithAFolderNamedTwice() {
    Recorder recorder;
    recorder.storageFolder = "Video";
    recorder.indexLocations = {Folder("a"), Folder("b")};
    recorder.contentLocations = {Folder("a"), Folder("c")};
    WriteSettings(recorder);
  }

  LineLog m_log;
};

TEST_F(AllocationFailure, LocationManager) {
  WriteSiteWithAFolderNamedTwice();
  CComPtr<IMavStorageLocationManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_MavStorageLocationManager), S_OK);
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  CComBSTR borrowed(U16(Folder("a")).c_str());

  IMavStorageLocationManager* m = manager;
  const std::vector<Method> methods = {
      {"Initialize", [m] { return m->Initialize(0, 0); }},
      {"GetStorageLocationData",
       [m] {
         ULONG leave = 0;
         BSTR folder = nullptr;
         ULONG count = 0;
         StorageLocationData* records = nullptr;
         HRESULT hr = m->GetStorageLocationData(&leave, &folder, &count, &records);
         SysFreeString(folder);
         for (ULONG i = 0; i < count; ++i) SysFreeString(records[i].path);
         CoTaskMemFree(records);
         return hr;
       }},
      {"GetLocationStatistics",
       [m, &borrowed] {
         StorageLocationData record{};
         record.path = borrowed;
         HRESULT hr = m->GetLocationStatistics(&record);
         EXPECT_EQ(record.path, static_cast<BSTR>(borrowed)) << "the caller's string comes back as it went in";
         return hr;
       }},
      {"SelectStorageLocation for content",
       [m] {
         LONG id = 0;
         BSTR path = nullptr;
         HRESULT hr = m->SelectStorageLocation(1, 0, 0, &id, &path);
         SysFreeString(path);
         return hr;
       }},
      {"SelectStorageLocation for an index",
       [m] {
         LONG id = 0;
         BSTR path = nullptr;
         HRESULT hr = m->SelectStorageLocation(1, 1, 0, &id, &path);
         SysFreeString(path);
         return hr;
       }},
      {"SelectStorageLocation for an event index",
       [m] {
         LONG id = 0;
         BSTR path = nullptr;
         HRESULT hr = m->SelectStorageLocation(MavStm_Event, MavTrk_EventIndex, 0, &id, &path);
         SysFreeString(path);
         return hr;
       }},
      {"CheckStorageLocations", [m] { return m->CheckStorageLocations(); }},
      {"CheckIndexSpace",
       [m] {
         ULONGLONG available = 0;
         ULONGLONG required = 0;
         return m->CheckIndexSpace(&available, &required);
       }},
  };
  FailEachAllocationOfEach(methods);
}

TEST_F(AllocationFailure, AReplacedLocationEntryIsKeptUntilItsSuccessorIsWhole) {
  WriteSiteWithAFolderNamedTwice();
  CComPtr<IMavStorageLocationManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_MavStorageLocationManager), S_OK);
  const std::string a = Folder("a");
  const std::string b = Folder("b");
  // The list is built afresh in the settings' order: a, b as index locations, then a again
  // and c as content locations. A failure leaves what was added before it; a, once added,
  // is there whenever b is, as its first entry or its second, never half of either.
  for (Kind kind : {Kind::CppNew, Kind::PlatformMalloc}) {
    bool sawFirstEntryKept = false;
    for (int n = 1; n < kAllocationLimit; ++n) {
      HRESULT result;
      bool triggered;
      {
        Fault fault(kind, n);
        result = manager->Initialize(0, 0);
        triggered = fault.Triggered();
      }
      LocationData data = ReadLocationData(manager);
      ASSERT_EQ(data.result, S_OK);
      std::optional<Location> first;
      bool hasB = false;
      for (const Location& location : data.locations) {
        if (location.path == a) first = location;
        if (location.path == b) hasB = true;
      }
      if (hasB) {
        ASSERT_TRUE(first.has_value()) << Name(kind) << " " << n << ": the folder named twice was lost";
        EXPECT_TRUE(first->type == 2 || first->type == 1) << first->type;
        if (result != S_OK && first->type == 2) sawFirstEntryKept = true;
      }
      if (!triggered) {
        EXPECT_EQ(result, S_OK);
        EXPECT_EQ(data.locations.size(), 3u);
        break;
      }
      ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    }
    EXPECT_TRUE(sawFirstEntryKept) << Name(kind) << ": no run failed between the two entries";
  }
}

TEST_F(AllocationFailure, LocationSet) {
  CComPtr<IMavStorageLocationSet> set;
  ASSERT_EQ(set.CoCreateInstance(CLSID_MavStorageLocationSet), S_OK);
  IMavStorageLocationSet* s = set;
  CComBSTR path(u"D:\\Video");
  const std::vector<Method> methods = {
      {"SetStorageLocation",
       [s, &path] {
         StorageLocation location{path, 3};
         return s->SetStorageLocation(&location);
       }},
      {"GetCount",
       [s] {
         ULONG count = 0;
         return s->GetCount(&count);
       }},
      {"GetStorageLocation",
       [s] {
         StorageLocation location{nullptr, 0};
         HRESULT hr = s->GetStorageLocation(0, &location);
         SysFreeString(location.path);
         return hr;
       }},
      {"Clear", [s] { return s->Clear(); }},
  };
  FailEachAllocationOfEach(methods);
}

TEST_F(AllocationFailure, MigrationManager) {
  TempFolder drives;
  for (char letter : {'d', 'e', 'i'}) {
    std::filesystem::create_directories(drives / std::string(1, letter) + "/Video");
    WriteFileText(drives / std::string(1, letter) + "/Video/0001.mav", "content");
    WriteFileText(drives / std::string(1, letter) + "/Video/0001.mvi", "index");
    MapDrive(letter, drives / std::string(1, letter));
  }
  // The settings give the index files a location of their own: there is something to move.
  Recorder recorder;
  recorder.storageFolder = "Video";
  recorder.indexLocations = {"I:\\"};
  recorder.contentLocations = {"D:", "E:"};
  WriteSettings(recorder);
  WriteStoredLayout(u"Video", 0, {{u"D:", 3}, {u"E:", 3}});
  CComPtr<IMavStorageMigrationManager> manager = NewMigrationManager();
  ASSERT_TRUE(manager);
  CComPtr<IMavStorageLocationSet> newLayout = MakeSet({{u"I:", 2}, {u"D:", 1}, {u"E:", 1}});
  CComBSTR folder(u"Video");

  IMavStorageMigrationManager* m = manager;
  IMavStorageLocationSet* layout = newLayout;
  const std::vector<Method> methods = {
      {"Initialize", [m] { return m->Initialize(); }},
      {"GetMigrationType",
       [m] {
         LONG type = 0;
         return m->GetMigrationType(&type);
       }},
      {"GetMigrationLocations",
       [m] {
         IMavStorageLocationSet* locations = nullptr;
         HRESULT hr = m->GetMigrationLocations(&locations);
         if (locations) locations->Release();
         return hr;
       }},
      {"CheckFeasibility",
       [m] {
         LONG code = 0;
         BSTR message = nullptr;
         HRESULT hr = m->CheckFeasibility(&code, &message);
         SysFreeString(message);
         return hr;
       }},
      {"SetNewConfig", [m, layout, &folder] { return m->SetNewConfig(folder, 1024, layout); }},
      {"Reload", [m] { return m->Reload(); }},
      {"CommitConfig", [m] { return m->CommitConfig(); }},
      {"Reset", [m] { return m->Reset(); }},
  };
  FailEachAllocationOfEach(methods);
}

// The COM runtime's entry points are C functions: running out of memory while a class is looked
// up and its object made gives E_OUTOFMEMORY, whatever part of the runtime it hit.
TEST_F(AllocationFailure, CreatingAnObjectGivesOutOfMemoryWhateverAllocationFails) {
  for (int n = 1; n < kAllocationLimit; ++n) {
    IUnknown* object = nullptr;
    HRESULT result = E_UNEXPECTED;
    bool triggered;
    {
      FailNthNew fault(n);
      EXPECT_NO_THROW(result = CoCreateInstance(CLSID_MavStorageLocationSet, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IUnknown, reinterpret_cast<void**>(&object)))
          << "allocation " << n;
      triggered = fault.Triggered();
    }
    EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY)
        << "allocation " << n << " gives 0x" << std::hex << static_cast<uint32_t>(result);
    EXPECT_EQ(SUCCEEDED(result), object != nullptr) << "allocation " << n;
    if (object) object->Release();
    if (!triggered) {
      EXPECT_EQ(result, S_OK);
      return;
    }
    CComPtr<IMavStorageLocationSet> after;
    ASSERT_EQ(after.CoCreateInstance(CLSID_MavStorageLocationSet), S_OK) << "after allocation " << n;
  }
  ADD_FAILURE() << "more than " << kAllocationLimit << " allocations";
}

}  // namespace
}  // namespace mav::test

namespace mav::test {
namespace {

// The settings component is reached by every manager's Initialize; short of memory anywhere in
// it, it says out of memory, whatever call ran short.
TEST_F(AllocationFailure, TheSettingsComponentSaysOutOfMemoryWhereverItRunsShort) {
  WriteSiteWithAFolderNamedTwice();
  const std::u16string document = U16(ConfigFolder() + "/MAV.XML");
  CComVariant path(document.c_str());  // the caller's, made before any fault
  auto load = [&] {
    CComPtr<IMAVSettings> settings;
    HRESULT hr = settings.CoCreateInstance(CLSID_MAVSettings);
    if (FAILED(hr)) return hr;
    return settings->put_XML(path);
  };
  ASSERT_EQ(load(), S_OK);
  for (Kind kind : {Kind::CppNew, Kind::PlatformMalloc}) {
    SCOPED_TRACE(Name(kind));
    for (int n = 1; n < kAllocationLimit; ++n) {
      HRESULT result;
      bool triggered;
      {
        std::optional<FailNthNew> cpp;
        std::optional<FailNthAllocation> platform;
        if (kind == Kind::CppNew)
          cpp.emplace(n);
        else
          platform.emplace(n);
        result = load();
        triggered = cpp ? cpp->Triggered() : platform->Triggered();
      }
      if (!triggered) break;
      EXPECT_TRUE(result == S_OK || result == E_OUTOFMEMORY)
          << "allocation " << n << " failed gives 0x" << std::hex << static_cast<uint32_t>(result);
      ASSERT_EQ(load(), S_OK) << "after allocation " << n << " failed";
    }
  }
}

}  // namespace
}  // namespace mav::test
