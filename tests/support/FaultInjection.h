// Makes the platform layer's N-th allocation from now fail, for as long as the object lives;
// with counts given, only the allocations for which it answers true are counted and failed.
#pragma once

#include <cstddef>

#include "platform/SystemCalls.h"

namespace mav::test {

class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n, bool (*counts)() = nullptr);  // 1: the next allocation fails
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool Triggered() const;

 private:
  mav::platform::SystemCalls m_saved;
};

}  // namespace mav::test
