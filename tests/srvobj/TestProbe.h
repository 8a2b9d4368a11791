// A server class of the tests' own: a member whose constructor can be made to fail, and a
// method that runs a callback under the object lock.
#pragma once

#include <atomic>

#include "srvobj/SrvObjCoClass.h"

struct ITestProbe : IUnknown {
  // Runs work(context) holding the object lock; with raise set, raises E_FAIL after it.
  virtual HRESULT STDMETHODCALLTYPE RunLocked(void (*work)(void*), void* context, BOOL raise) = 0;

 protected:
  ~ITestProbe() = default;
};
MAV_DECLARE_UUID(ITestProbe, 0x3B28F376, 0xEA51, 0x4DFE, 0xB6, 0x8F, 0x68, 0x63, 0xAE, 0x0C, 0x8F, 0x29);

inline constexpr CLSID CLSID_TestProbe = {0x1E7821DF, 0x64EC, 0x472D, {0xA4, 0xF9, 0x22, 0x82, 0xAA, 0x9F, 0x96, 0x73}};

namespace mav::test {

// How the next probe's member constructor fails.
enum class MemberFailure { None, StdException, ErrorObject, OutOfMemory };
extern std::atomic<MemberFailure> g_memberFailure;
// How many probe members have been destroyed so far.
extern std::atomic<int> g_probeMembersDestroyed;

struct ProbeMember {
  ProbeMember();
  ~ProbeMember() { ++g_probeMembersDestroyed; }
};

}  // namespace mav::test

class CTestProbe : public CSrvObjectRootEx<CSrvObjPolicy_Lock>,
                   public CSrvObjCoClass<CTestProbe, &CLSID_TestProbe>,
                   public ITestProbe {
 public:
  using SrvObjInterface = ITestProbe;
  HRESULT STDMETHODCALLTYPE RunLocked(void (*work)(void*), void* context, BOOL raise) override;

 private:
  mav::test::ProbeMember m_member;
};
