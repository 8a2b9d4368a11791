// The class objects: DllGetClassObject's answers, one cached class object per class, its
// CreateInstance and LockServer, and DllCanUnloadNow following everything that keeps the
// library in use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "MavStorageMgr.h"
#include "ModuleTestSupport.h"
#include "platform/BlockingCall.h"

namespace {

using namespace mav::test;

// {5D0A2F4E-1B7C-4E39-9E6A-2C8F3B1D7A50}: no class of the module.
constexpr CLSID kUnknownClass = {0x5D0A2F4E, 0x1B7C, 0x4E39, {0x9E, 0x6A, 0x2C, 0x8F, 0x3B, 0x1D, 0x7A, 0x50}};

// The looping tests take their classes from this array, so a class missing here would go through
// none of those checks.
const CLSID* const kClasses[] = {&CLSID_MavStorageLocationManager, &CLSID_MavStorageLocationSet,
                                 &CLSID_MavStorageMigrationManager};

// Every test uses the one library loaded for the process, so a reference or server lock left
// behind by one test would show up in the next. Starting from S_OK lets a test put each later
// S_FALSE down to what it holds itself.
class ClassObjectTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so a leak is reported here
  // and not as confusing failures further on.
  void SetUp() override { ASSERT_EQ(m_module.canUnloadNow(), S_OK) << "an earlier test left something alive"; }

  // Uses EXPECT because ASSERT cannot appear in a function that returns a value; a failed lookup
  // therefore gives the caller a null pointer. The returned reference keeps the library in use
  // until it is released, which for a temporary is the end of the full statement.
  CComPtr<IClassFactory> Factory(REFCLSID clsid) {
    CComPtr<IClassFactory> factory;
    EXPECT_EQ(m_module.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  const ModuleLibrary& m_module = TheModule();
};

// An outer object that aggregates one inner object: it answers IUnknown itself and passes
// every other request to the inner object's own IUnknown.
class Outer final : public IUnknown {
 public:
  // IUnknown must be answered here and not by the inner object, since COM compares objects by that
  // pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // m_inner has to be the inner object's own IUnknown. An interface that delegates to the outer
    // object would send the request straight back here without end.
    return m_inner ? m_inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_count); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result is kept in a local because the member is gone once delete has run.
    LONG count = --m_count;
    if (count == 0) {
      m_count = 1;  // guards against the inner object's release coming back here
      // With the count back at 1, a paired AddRef and Release arriving from the inner object goes
      // 1, 2, 1 and never reaches zero, so delete runs once.
      if (m_inner) m_inner->Release();
      delete this;
    }
    return static_cast<ULONG>(count);
  }
  // CreateInstance writes the inner IUnknown through this address. The reference stored there then
  // belongs to this object, which gives it back in its last Release; the test must not release it.
  IUnknown** InnerSlot() { return &m_inner; }

 private:
  // Private, so that an Outer can live only on the heap and end only through Release.
  ~Outer() = default;
  // Starts at 1 for the creator: `new Outer` is matched by one Release without an AddRef.
  std::atomic<LONG> m_count{1};
  IUnknown* m_inner = nullptr;
};

TEST_F(ClassObjectTest, TheLookupAnswersEachCaseWithItsCode) {
  EXPECT_EQ(m_module.getClassObject(CLSID_MavStorageLocationSet, IID_IClassFactory, nullptr), E_POINTER);

  // A non-null start value makes the later null check prove that the failing call cleared the
  // pointer. It is set again before each such call, because the previous one has left null behind.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(m_module.getClassObject(kUnknownClass, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(m_module.getClassObject(IID_IMavStorageLocationSet, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE)
      << "an interface identifier is no class";
  EXPECT_EQ(object, nullptr);

  for (const CLSID* clsid : kClasses) {
    object = reinterpret_cast<void*>(1);
    // The class object answers IUnknown and IClassFactory only.
    EXPECT_EQ(m_module.getClassObject(*clsid, IID_IMavStorageLocationSet, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(m_module.getClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_TRUE(unknown);
  }
  // Neither the refused lookups nor the references released at the end of each pass may leave the
  // library locked.
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ClassObjectTest, EachClassHasOneClassObjectForEveryCaller) {
  // These pointers hold no reference and are only compared, never called. The comparison relies on
  // the cache keeping each class object alive after its clients are gone; a freed address could be
  // used again for the next class.
  std::vector<IUnknown*> seen;
  for (const CLSID* clsid : kClasses) {
    CComPtr<IUnknown> first;
    CComPtr<IUnknown> second;
    ASSERT_EQ(m_module.getClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(m_module.getClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first.p, second.p);
    CComPtr<IClassFactory> factory = Factory(*clsid);
    CComPtr<IUnknown> identity;
    // Asking the factory interface for IUnknown must lead back to the same pointer, or the two
    // lookups would appear to be different objects.
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity.p, first.p);
    for (IUnknown* other : seen) EXPECT_NE(other, first.p) << "one class object per class";
    seen.push_back(first.p);
  }
}

TEST_F(ClassObjectTest, ThreadsAskingForTheFirstTimeAtOnceGetTheSameClassObject) {
  // The cache must be empty: a library loaded by a process of its own.
  if (ChildRole() != "first") {
    // The parent only checks the child's exit code. The child runs this same test with the role
    // "first" and goes on to the part below.
    EXPECT_EQ(RunChild(CurrentTestName(), "first"), 0);
    return;
  }
  constexpr int kThreads = 16;
  for (const CLSID* clsid : kClasses) {
    // A starting gate: each thread counts itself in and spins until all 16 have arrived, so that
    // the lookups overlap instead of running one after another.
    std::atomic<int> ready{0};
    // Sized before any thread starts and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<IUnknown*> objects(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        results[static_cast<size_t>(i)] =
            m_module.getClassObject(*clsid, IID_IUnknown, reinterpret_cast<void**>(&objects[static_cast<size_t>(i)]));
      });
    }
    // The results may be read only after the joins, which order every thread's writes before the
    // checks.
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(results[static_cast<size_t>(i)], S_OK);
      EXPECT_EQ(objects[static_cast<size_t>(i)], objects[0]);
    }
    // Raw pointers release nothing themselves, and each successful lookup handed out its own
    // reference: 16 lookups need 16 releases before the library can report S_OK.
    for (IUnknown* object : objects)
      if (object) object->Release();
    EXPECT_EQ(m_module.canUnloadNow(), S_OK);
  }
}

TEST_F(ClassObjectTest, CreateInstanceRefusesWhatItCannotBuild) {
  for (const CLSID* clsid : kClasses) {
    CComPtr<IClassFactory> factory = Factory(*clsid);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    Outer* outer = new Outer;
    void* object = reinterpret_cast<void*>(1);
    // An outer object may ask only for IUnknown at creation, since it needs the inner object's own
    // one. Even an interface that the class supports is refused.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IMavStorageLocationSet, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    // The aggregation rule is checked before the interface: the same identifier without an outer
    // object gives E_NOINTERFACE below.
    EXPECT_EQ(factory->CreateInstance(outer, IID_IClassFactory, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // No inner object was ever stored, so this drops the count from 1 to 0 and frees the outer
    // object alone.
    outer->Release();

    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(m_module.canUnloadNow(), S_OK) << "nothing half built is left";
}

TEST_F(ClassObjectTest, EachClassBuildsItsObjectStandAloneOrAggregated) {
  CComPtr<IClassFactory> setFactory = Factory(CLSID_MavStorageLocationSet);
  CComPtr<IMavStorageLocationSet> set;
  ASSERT_EQ(setFactory->CreateInstance(nullptr, IID_IMavStorageLocationSet, reinterpret_cast<void**>(&set)), S_OK);
  // A start value that a new set cannot have shows that GetCount really wrote the zero.
  ULONG count = 99;
  EXPECT_EQ(set->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  CComPtr<IClassFactory> managerFactory = Factory(CLSID_MavStorageLocationManager);
  CComPtr<IMavStorageLocationManager> manager;
  EXPECT_EQ(managerFactory->CreateInstance(nullptr, IID_IMavStorageLocationManager, reinterpret_cast<void**>(&manager)),
            S_OK);
  EXPECT_TRUE(manager);

  // A new migration manager has evaluated nothing yet; only Initialize makes its location set.
  CComPtr<IClassFactory> migrationFactory = Factory(CLSID_MavStorageMigrationManager);
  CComPtr<IMavStorageMigrationManager> migration;
  ASSERT_EQ(
      migrationFactory->CreateInstance(nullptr, IID_IMavStorageMigrationManager, reinterpret_cast<void**>(&migration)),
      S_OK);
  LONG value = 99;
  CComPtr<IMavStorageLocationSet> locations;
  EXPECT_EQ(migration->GetMigrationType(&value), S_OK);
  EXPECT_EQ(value, MigrationTypeNone);
  EXPECT_EQ(migration->GetMigrationLocations(&locations), E_UNEXPECTED);
  EXPECT_FALSE(locations);

  // Aggregated: the outer object asks for the inner object's IUnknown and reaches the
  // class's interface through it.
  Outer* outer = new Outer;
  ASSERT_EQ(setFactory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(outer->InnerSlot())), S_OK);
  CComPtr<IMavStorageLocationSet> inner;
  // The outer object passes this request on, and the interface that comes back counts its
  // references on the outer object.
  ASSERT_EQ(outer->QueryInterface(IID_IMavStorageLocationSet, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(inner->GetCount(&count), S_OK);
  CComPtr<IUnknown> identity;
  ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity.p, static_cast<IUnknown*>(outer)) << "the aggregate's identity is the outer object";
  // Both pointers hold references on the outer object. They must go first, so that the outer
  // Release below is the last one and destroys the aggregate.
  identity.Release();
  inner.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  outer->Release();
  // The factories hold the library too; with them gone, the next S_FALSE can come only from the
  // three objects.
  setFactory.Release();
  managerFactory.Release();
  migrationFactory.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "three objects are alive";
  set.Release();
  manager.Release();
  migration.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ClassObjectTest, UnloadingWaitsForObjectsClassObjectReferencesAndServerLocks) {
  // The cache's own reference does not count.
  CComPtr<IUnknown> cached;
  ASSERT_EQ(m_module.getClassObject(CLSID_MavStorageLocationSet, IID_IUnknown, reinterpret_cast<void**>(&cached)),
            S_OK);
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "a client's reference";
  cached.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);

  // Several client references lock once and unlock with the last.
  CComPtr<IClassFactory> first = Factory(CLSID_MavStorageLocationSet);
  CComPtr<IClassFactory> second = Factory(CLSID_MavStorageLocationSet);
  first.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  second.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);

  // An object keeps the library in use for its whole life.
  CComPtr<IMavStorageLocationSet> set;
  // The factory is a temporary that is released when this statement ends, so from here on the
  // object alone keeps the library in use.
  ASSERT_EQ(Factory(CLSID_MavStorageLocationSet)
                ->CreateInstance(nullptr, IID_IMavStorageLocationSet, reinterpret_cast<void**>(&set)),
            S_OK);
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  CComPtr<IMavStorageLocationSet> another = set;
  set.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  another.Release();
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);

  // LockServer counts each call, whichever class object takes it.
  EXPECT_EQ(Factory(CLSID_MavStorageLocationManager)->LockServer(TRUE), S_OK);
  EXPECT_EQ(Factory(CLSID_MavStorageMigrationManager)->LockServer(TRUE), S_OK);
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  EXPECT_EQ(Factory(CLSID_MavStorageLocationSet)->LockServer(FALSE), S_OK);
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  EXPECT_EQ(Factory(CLSID_MavStorageLocationSet)->LockServer(FALSE), S_OK);
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

TEST_F(ClassObjectTest, TheRuntimeCreatesTheClassesThroughTheRegistry) {
  // Must come before registerServer, so that the registration is written to an empty folder of
  // this test's own.
  FreshMachine machine;
  ASSERT_EQ(m_module.registerServer(), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // The inner block releases both pointers before CoUninitialize, as COM interfaces must not be
    // used or released after it.
    CComPtr<IMavStorageLocationManager> manager;
    EXPECT_EQ(manager.CoCreateInstance(CLSID_MavStorageLocationManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<IMavStorageLocationSet> set;
    ASSERT_EQ(set.CoCreateInstance(CLSID_MavStorageLocationSet), S_OK);
    BSTR path = SysAllocString(u"D:\\Video");
    StorageLocation location{path, 3};
    EXPECT_EQ(set->SetStorageLocation(&location), S_OK);
    SysFreeString(path);
    ULONG count = 0;
    EXPECT_EQ(set->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // The runtime reached the same loaded library.
    EXPECT_EQ(m_module.canUnloadNow(), S_FALSE);
  }
  CoUninitialize();
  EXPECT_EQ(m_module.canUnloadNow(), S_OK);
}

}  // namespace

namespace {

// Reads a pipe that nobody writes until the test says so: blocked in the kernel, as a call on a
// file system that stopped answering is.
class PipeRead : public mav::platform::BlockingCall {
 public:
  explicit PipeRead(int fd) : m_fd(fd) {}
  void Run() override {
    char byte = 0;
    m_read = read(m_fd, &byte, 1);
  }

 private:
  // Not owned: the test closes both ends of the pipe itself.
  int m_fd;
  ssize_t m_read = 0;
};

TEST_F(ClassObjectTest, TheLibraryStaysWhileACallThatTimedOutIsStillStuck) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The bound outlives the test, so the old value is kept and put back as soon as the short one
  // has served.
  const auto bound = mav::platform::BlockingCallBound();
  mav::platform::SetBlockingCallBound(std::chrono::milliseconds(100));
  // The call object is shared because the read goes on after RunBlockingCall has returned
  // TimedOut; it cannot live on this stack frame.
  EXPECT_EQ(mav::platform::RunBlockingCall("/srv/hung", std::make_shared<PipeRead>(fds[0])),
            mav::platform::CallOutcome::TimedOut);
  mav::platform::SetBlockingCallBound(bound);
  EXPECT_EQ(m_module.canUnloadNow(), S_FALSE) << "a helper may still return into the library's code";

  // One byte is all the read waits for, so this lets the stuck call finish.
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  // The helper finishes in its own time and there is nothing here to join, so the test polls. The
  // loop ends on S_OK or after five seconds, and the check after it decides which it was.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (m_module.canUnloadNow() != S_OK && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(m_module.canUnloadNow(), S_OK) << "the call came back";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
