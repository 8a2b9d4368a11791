/*
 * Lets tests make the construction of a probe fail in a chosen way, and run work under the
 * object's lock.
 */
#include "TestProbe.h"

#include <new>
#include <stdexcept>

#include "diag/XvEx.h"

namespace mav::test {

std::atomic<MemberFailure> g_memberFailure{MemberFailure::None};
std::atomic<int> g_probeMembersDestroyed{0};

ProbeMember::ProbeMember() {
  switch (g_memberFailure.load()) {
    case MemberFailure::None:
      return;
    case MemberFailure::StdException:
      throw std::runtime_error("member");
    case MemberFailure::ErrorObject:
      XV_CHECK(E_ACCESSDENIED);
      return;
    case MemberFailure::OutOfMemory:
      throw std::bad_alloc();
  }
}

}  // namespace mav::test

HRESULT CTestProbe::RunLocked(void (*work)(void*), void* context, BOOL raise) {
  try {
    // Declared inside the try block, so it is destroyed before the handler turns a raised error
    // into a result.
    CSrvObjectLock lock(this);
    work(context);
    if (raise) XV_CHECK(E_FAIL);
    return S_OK;
  } catch (const _com_error& error) {
    return error.Error();
  }
}
