// A diagnostic line is written while memory runs short: printing must not raise, or the
// failure it reports would turn into another one.
#include <gtest/gtest.h>

#include "FailingOperatorNew.h"
#include "diag/XvEx.h"
#include "support/TestSupport.h"
#include "videolog/MavPrintRoot.h"

namespace {

using mav::test::FailNthNew;

TEST(PrintUnderMemoryShortage, PrintingNeverRaisesWhicheverAllocationFails) {
  for (int n = 1; n < 1000; ++n) {
    bool triggered = false;
    {
      FailNthNew fault(n);
      EXPECT_NO_THROW(XV::CMavPrintRoot(u"PrintTest", 7).Print(u"a line written short of memory"))
          << "allocation " << n;
      triggered = fault.Triggered();
    }
    if (!triggered) return;
  }
  ADD_FAILURE() << "more than 1000 allocations";
}

}  // namespace
