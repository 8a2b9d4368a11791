// The boundary of an interface method: each kind of failure raised inside it becomes the
// method's result with exactly one diagnostic line, whoever wrote it.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "DiagTestSupport.h"
#include "diag/InterfaceBoundary.h"
#include "diag/XvEx.h"
#include "support/TestSupport.h"

using mav::test::RecordingAppLog;
using mav::test::ScopedAppLog;
using mav::test::U8;

namespace {

struct Case {
  const char* why;
  void (*raise)();
  HRESULT result;
  const char* line;  // the one line written, with @ for the line of the boundary; null: the
                     // error object's own line
};

int g_boundaryLine = 0;

HRESULT Method(void (*raise)()) try {
  raise();
  return S_OK;
} catch (...) {
  g_boundaryLine = __LINE__ + 1;
  return XV_CAUGHT_RESULT();
}

const Case kCases[] = {
    {"an error object, whose line is written where it is raised", [] { XV_CHECK(E_ACCESSDENIED); }, E_ACCESSDENIED,
     nullptr},
    {"running out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY,
     "InterfaceBoundaryTest(@): exception  -> 0x8007000e\r\n"},
    {"any other exception", [] { throw std::runtime_error("broken"); }, E_FAIL,
     "InterfaceBoundaryTest(@): exception  -> 0x80004005\r\n"},
    {"something that is no exception class", [] { throw 42; }, E_FAIL,
     "InterfaceBoundaryTest(@): exception  -> 0x80004005\r\n"},
};

TEST(InterfaceBoundary, EachFailureBecomesTheResultWithOneLine) {
  for (const Case& c : kCases) {
    RecordingAppLog appLog;
    ScopedAppLog scoped(&appLog);
    EXPECT_EQ(Method(c.raise), c.result) << c.why;
    auto entries = appLog.Entries();
    ASSERT_EQ(entries.size(), 1u) << c.why;
    if (!c.line) {
      EXPECT_EQ(U8(entries[0].text).rfind("InterfaceBoundaryTest(", 0), 0u) << c.why;
      EXPECT_NE(U8(entries[0].text).find("-> 0x80070005"), std::string::npos) << c.why;
      continue;
    }
    std::string expected = c.line;
    expected.replace(expected.find('@'), 1, std::to_string(g_boundaryLine));
    EXPECT_EQ(U8(entries[0].text), expected) << c.why;
    EXPECT_EQ(entries[0].line, 0) << c.why;
    EXPECT_FALSE(entries[0].hasFile) << c.why;
  }
}

// A log that fails to take the line must not turn the failure into another one.
class ThrowingAppLog : public IMavAppLog {
 public:
  HRESULT Log(LONG, const WCHAR*, const WCHAR*) override { throw std::bad_alloc(); }
};

TEST(InterfaceBoundary, ALineThatCannotBeWrittenLeavesTheResult) {
  ThrowingAppLog appLog;
  ScopedAppLog scoped(&appLog);
  EXPECT_EQ(Method([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(Method([] { throw std::logic_error("x"); }), E_FAIL);
}

}  // namespace
