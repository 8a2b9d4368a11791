#include "platform/BlockingCall.h"

#include "platform/WinError.h"

// A first form that runs every call on its caller's thread; the helper threads come next.
namespace mav::platform {

namespace {
std::atomic<long long> g_boundMs{2000};
}

std::chrono::milliseconds BlockingCallBound() { return std::chrono::milliseconds(g_boundMs.load()); }
void SetBlockingCallBound(std::chrono::milliseconds bound) { g_boundMs.store(bound.count()); }

bool BlockingCall::Step(const std::string& folder) {
  m_steps.fetch_add(1, std::memory_order_relaxed);
  if (!folder.empty()) {
    std::lock_guard<std::mutex> guard(m_folderGuard);
    m_folder = folder;
  }
  return !Abandoned();
}

CallOutcome RunBlockingCall(const std::string& /*folder*/, const std::shared_ptr<BlockingCall>& call) {
  call->Run();
  return CallOutcome::Done;
}

void RunBlockingCalls(BlockingCallSlot* slots, size_t count, void (*before)(void*), void* context) {
  if (before) before(context);
  for (size_t i = 0; i < count; ++i) slots[i].outcome = RunBlockingCall(slots[i].folder, slots[i].call);
}

bool FolderStuck(const std::string& /*folder*/) { return false; }
size_t StuckBlockingCalls() { return 0; }
void SetLastErrorTimedOut() { SetLastError(ERROR_TIMEOUT); }

}  // namespace mav::platform
