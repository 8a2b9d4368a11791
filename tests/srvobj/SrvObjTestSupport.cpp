/*
 * Lets tests see server objects from the tracker's side and collect the errors raised meanwhile. A
 * class object registered with COM leads to CreateTracker, which hands out one static
 * TrackerObject; that object passes its calls to the RecordingTracker singleton, where tests read
 * them. Calls and raises are kept process-wide, each list under its own mutex, because objects may
 * be used from several threads. The fixture therefore empties the tracker before and after each
 * test, and a RaiseRecorder starts by emptying the raises.
 */
#include "SrvObjTestSupport.h"

#include <utility>

#include "platform/ComRuntime.h"
#include "srvobj/ModuleLock.h"
#include "support/StandInClassObject.h"

namespace mav::test {

namespace {

// The one tracker object; COM references to it are not counted.
class TrackerObject final : public IMavSrvObjTracker {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMavSrvObjTracker) {
      *object = static_cast<IMavSrvObjTracker*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers, and not 0, so that no caller takes the tracker for destroyed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetObjectCount(ULONG*) override { return E_NOTIMPL; }
  // Answers S_OK or S_FALSE. Both are success codes, so a caller has to compare with S_OK to learn
  // whether tracking is on.
  HRESULT STDMETHODCALLTYPE IsTrackingEnabled() override { return RecordingTracker::Instance().Check(); }
  HRESULT STDMETHODCALLTYPE AddObject(IMavSrvObjInfo* info) override {
    RecordingTracker::Instance().Record(true, info);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveObject(IMavSrvObjInfo* info) override {
    RecordingTracker::Instance().Record(false, info);
    return S_OK;
  }
};

HRESULT CreateTracker(REFIID riid, void** object) {
  RecordingTracker::Instance().CountCreation();
  static TrackerObject tracker;
  return tracker.QueryInterface(riid, object);
}

std::mutex g_raisesMutex;
std::vector<RaiseRecorder::Raise> g_raises;

void RecordRaise(const XV::XvEx2& error) {
  std::lock_guard<std::mutex> lock(g_raisesMutex);
  g_raises.push_back({error.GetFile(), error.GetLine(), error.GetExpression(), error.Error()});
}

}  // namespace

void RecordingTracker::Install() {
  // The initialiser of a local static runs once, even with several threads. Its result is kept, so
  // later calls check it without registering again. The class object is static too, because the
  // runtime goes on using it after this call.
  static const HRESULT registered = [] {
    static StandInClassObject classObject{CreateTracker};
    DWORD cookie = 0;
    return CoRegisterClassObject(CLSID_MavSrvObjTracker, &classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 &cookie);
  }();
  ASSERT_EQ(registered, S_OK);
}

RecordingTracker& RecordingTracker::Instance() {
  static RecordingTracker tracker;
  return tracker;
}

void RecordingTracker::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_enabled = false;
  m_creations = 0;
  m_checks = 0;
  m_calls.clear();
  m_touchOnAdd = nullptr;
  m_touchOnRemove = nullptr;
}

void RecordingTracker::SetTouchOnAdd(Touch touch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_touchOnAdd = std::move(touch);
}

void RecordingTracker::SetTouchOnRemove(Touch touch) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_touchOnRemove = std::move(touch);
}

std::vector<TrackerCall> RecordingTracker::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

std::vector<TrackerCall> RecordingTracker::Adds() const {
  std::vector<TrackerCall> adds;
  // Calls() returns a copy, so the mutex is already free while the loop filters.
  for (const TrackerCall& call : Calls())
    if (call.add) adds.push_back(call);
  return adds;
}

std::vector<TrackerCall> RecordingTracker::Removes() const {
  std::vector<TrackerCall> removes;
  for (const TrackerCall& call : Calls())
    if (!call.add) removes.push_back(call);
  return removes;
}

// Asks the object about itself during the call, because after RemoveObject it is destroyed and can
// no longer answer.
void RecordingTracker::Record(bool add, IMavSrvObjInfo* info) {
  TrackerCall call{add, info, "", nullptr, 0, mav::srvobj::ModuleLockCount()};
  const char* name = nullptr;
  EXPECT_EQ(info->GetObjName(&name), S_OK);
  call.name = name ? name : "<null>";
  EXPECT_EQ(info->GetObjPtr(&call.object), S_OK);
  EXPECT_EQ(info->GetObjRefCount(&call.refCountWord), S_OK);
  Touch touch;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
    touch = add ? m_touchOnAdd : m_touchOnRemove;
  }
  // Run on a copy and outside the lock: the callback may come back to the recorder, and m_mutex is
  // not re-entrant.
  if (touch) touch(info);
}

RaiseRecorder::RaiseRecorder() {
  {
    // Emptied before the observer is set, so that no raise seen by this recorder is lost.
    std::lock_guard<std::mutex> lock(g_raisesMutex);
    g_raises.clear();
  }
  XV::SetRaiseObserver(RecordRaise);
}

// There is one observer and one list for the process, so recorders must not overlap: the end of
// one stops the recording for all.
RaiseRecorder::~RaiseRecorder() { XV::SetRaiseObserver(nullptr); }

std::vector<RaiseRecorder::Raise> RaiseRecorder::Raises() const {
  std::lock_guard<std::mutex> lock(g_raisesMutex);
  return g_raises;
}

std::atomic<int> OuterObject::s_destroyed{0};

// COM lets an aggregated object be created only through IID_IUnknown. The pointer kept in m_inner
// is the inner object's own IUnknown, which controls its lifetime.
HRESULT OuterObject::Aggregate(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  return create(this, IID_IUnknown, reinterpret_cast<void**>(&m_inner));
}

HRESULT OuterObject::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // The outer object answers for IUnknown itself, so that the pair has a single identity; only the
  // delegated interface comes from the inner object.
  if (riid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  if (m_inner && riid == delegated) return m_inner->QueryInterface(riid, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG OuterObject::Release() {
  LONG count = --m_count;
  if (count == 0) {
    // Guards against the inner object's release coming back here.
    m_count = 1;
    if (m_inner) m_inner->Release();
    ++s_destroyed;
    delete this;
  }
  // count is a local copy, since m_count no longer exists after the deletion and was set to 1
  // before it.
  return static_cast<ULONG>(count);
}

void SrvObjTest::SetUp() {
  // COM has to be started before Install can register the class object.
  m_com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(m_com));
  RecordingTracker::Install();
  Tracker().Reset();
}

void SrvObjTest::TearDown() {
  Tracker().Reset();
  // S_FALSE, returned when the thread had already started COM, counts as success too and needs its
  // own CoUninitialize. If SetUp failed, there is nothing to balance.
  if (SUCCEEDED(m_com)) CoUninitialize();
}

}  // namespace mav::test
