// What the framework's tests share: a tracker of their own, registered in the test process
// as the tracker class, that records every call; the error objects raised; an outer object
// for aggregation; and a fixture that puts them in place.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diag/XvEx.h"
#include "platform/ComPtr.h"
#include "tracker/ServerObjectInterfaces.h"

namespace mav::test {

// One call of AddObject or RemoveObject, with what the object said about itself then.
struct TrackerCall {
  bool add;
  IMavSrvObjInfo* info;
  std::string name;  // "<null>" for a null name
  IServerObject* object;
  LONG refCountWord;
  LONG moduleLocks;
};

// The tracker class (CLSID_MavSrvObjTracker) as this process provides it. There is one
// tracker object; it lives as long as the process and is never deleted.
class RecordingTracker {
 public:
  // Registers the class object with the COM runtime once per process.
  static void Install();
  static RecordingTracker& Instance();

  void Reset();
  void SetEnabled(bool enabled) { m_enabled = enabled; }
  // What the tracker does with the pointer it is handed, after recording the call (as a
  // tracker may: take a reference, ask it for an interface, let go again).
  using Touch = std::function<void(IMavSrvObjInfo* info)>;
  void SetTouchOnAdd(Touch touch);
  void SetTouchOnRemove(Touch touch);

  int Creations() const { return m_creations; }  // class-object CreateInstance calls
  int Checks() const { return m_checks; }        // IsTrackingEnabled calls
  std::vector<TrackerCall> Calls() const;
  std::vector<TrackerCall> Adds() const;
  std::vector<TrackerCall> Removes() const;

  // For the tracker's own objects.
  void CountCreation() { ++m_creations; }
  HRESULT Check() {
    ++m_checks;
    return m_enabled ? S_OK : S_FALSE;
  }
  void Record(bool add, IMavSrvObjInfo* info);

 private:
  Touch m_touchOnAdd;
  Touch m_touchOnRemove;
  std::atomic<bool> m_enabled{false};
  std::atomic<int> m_creations{0};
  std::atomic<int> m_checks{0};
  mutable std::mutex m_mutex;
  std::vector<TrackerCall> m_calls;
};

// Keeps every error object raised while it lives.
class RaiseRecorder {
 public:
  struct Raise {
    std::u16string file;
    LONG line;
    std::u16string expression;
    HRESULT result;
  };
  RaiseRecorder();
  ~RaiseRecorder();
  RaiseRecorder(const RaiseRecorder&) = delete;
  RaiseRecorder& operator=(const RaiseRecorder&) = delete;
  std::vector<Raise> Raises() const;
};

// An outer object that aggregates one server object and hands out one of its interfaces (the
// one named by delegated); it releases the inner object when its own count reaches 0.
class OuterObject final : public IUnknown {
 public:
  OuterObject() = default;
  // Builds the inner object with this object as the outer one.
  HRESULT Aggregate(HRESULT (*create)(IUnknown*, REFIID, void**));
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
  ULONG STDMETHODCALLTYPE Release() override;

  IUnknown* Inner() const { return m_inner; }
  LONG Count() const { return m_count; }
  // The IID handed out from the inner object.
  IID delegated{};
  static std::atomic<int> s_destroyed;

 private:
  ~OuterObject() = default;
  std::atomic<LONG> m_count{1};
  IUnknown* m_inner = nullptr;
};

// COM for the test's thread and the recording tracker in place, switched off and emptied.
class SrvObjTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  RecordingTracker& Tracker() { return RecordingTracker::Instance(); }

 private:
  HRESULT m_com = E_FAIL;
};

}  // namespace mav::test
