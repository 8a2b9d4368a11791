// The process context: the one object per loaded library that connects server objects to the
// outside object tracker. It creates the tracker on first use, says whether objects are to be
// announced, and stops all tracking once the library has begun to shut down.
#pragma once

#include <atomic>
#include <memory>

#include "platform/CriticalSection.h"
#include "tracker/ServerObjectInterfaces.h"

class CMavContext {
 public:
  // The current context, built on first use; raises XV::XvEx2 when it cannot be built. It is
  // never destroyed.
  static CMavContext* Instance();

  // The tracker, created on first use (no reference for the caller); raises XV::XvEx2 when it
  // cannot be created, and tries again at the next call.
  IMavSrvObjTracker* GetObjTracker();

  // True when objects are to be announced to the tracker. Never raises: a tracker that cannot
  // be reached means no tracking.
  bool IsObjTrackingEnabled();

  // The exit handler: from now on nothing is tracked.
  static void OnProcessExit();

  CMavContext(const CMavContext&) = delete;
  CMavContext& operator=(const CMavContext&) = delete;

 private:
  CMavContext();
  ~CMavContext();
  friend struct std::default_delete<CMavContext>;

  CRITICAL_SECTION m_section;  // guards the creation of the tracker
  // Owns one reference once set; read without the lock.
  std::atomic<IMavSrvObjTracker*> m_pObjTracker{nullptr};
  std::atomic<bool> m_bProcessExit{false};

  static std::atomic<CMavContext*> s_current;
};
