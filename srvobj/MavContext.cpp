#include "srvobj/MavContext.h"

#include "appcontext/AppContext.h"
#include "diag/XvEx.h"
#include "platform/ComPtr.h"
#include "srvobj/ExitRegistration.h"

using mav::platform::CriticalSectionLock;

namespace {

// The places at which these two failures have always been reported; readers of the logs
// search for them, so they stay fixed whatever becomes of this file's layout.
constexpr LONG kExitHandlerRefusedLine = 43;
constexpr LONG kTrackerNotCreatedLine = 164;

}  // namespace

std::atomic<CMavContext*> CMavContext::s_current{nullptr};

CMavContext::CMavContext() { InitializeCriticalSection(&m_section); }

// Reached only by a context that lost the race to be published, or whose exit handler was
// refused: the published one lives until the process ends, with its tracker reference.
CMavContext::~CMavContext() { DeleteCriticalSection(&m_section); }

CMavContext* CMavContext::Instance() {
  // The common case takes no lock: once published, the pointer never changes.
  if (CMavContext* current = s_current.load(std::memory_order_acquire)) return current;

  std::unique_ptr<CMavContext> built(new CMavContext);
  HRESULT registered = mav::srvobj::RegisterExitHandler(&CMavContext::OnProcessExit) == 0 ? S_OK : E_FAIL;
  XV::Check(registered, XV_SOURCE_FILE_NAME, kExitHandlerRefusedLine,
            u"atexit( &CMavContext::OnProcessExit ) == 0 ? ((HRESULT)0L) : ((HRESULT)0x80004005L)");

  // Threads that found no context at the same time each built one; the first to get here is
  // published and the others are discarded. A discarded context's exit handler stays
  // registered and marks the published one.
  {
    CriticalSectionLock lock(&g_cs);
    if (!s_current.load(std::memory_order_relaxed)) s_current.store(built.release(), std::memory_order_release);
  }
  return s_current.load(std::memory_order_acquire);
}

IMavSrvObjTracker* CMavContext::GetObjTracker() {
  if (IMavSrvObjTracker* tracker = m_pObjTracker.load(std::memory_order_acquire)) return tracker;

  CriticalSectionLock lock(&m_section);
  if (!m_pObjTracker.load(std::memory_order_relaxed)) {
    // A failure leaves the pointer null, so the next call tries again.
    CComPtr<IMavSrvObjTracker> created;
    XV::Check(created.CoCreateInstance(__uuidof(MavSrvObjTracker)), XV_SOURCE_FILE_NAME, kTrackerNotCreatedLine,
              u"m_pObjTracker.CoCreateInstance( __uuidof( MavSrvObjTracker ) )");
    m_pObjTracker.store(created.Detach(), std::memory_order_release);
  }
  return m_pObjTracker.load(std::memory_order_relaxed);
}

bool CMavContext::IsObjTrackingEnabled() {
  if (m_bProcessExit.load(std::memory_order_relaxed)) return false;
  try {
    return GetObjTracker()->IsTrackingEnabled() == S_OK;
  } catch (const _com_error&) {
    return false;
  }
}

void CMavContext::OnProcessExit() {
  // A handler is registered only by a context that was built, and a built context is
  // published or there is already one, so the current context is there to be marked.
  if (CMavContext* current = s_current.load(std::memory_order_acquire))
    current->m_bProcessExit.store(true, std::memory_order_relaxed);
}
