// Makes the platform layer's N-th allocation from now fail, for as long as the object lives.
#pragma once

#include <cstddef>

#include "platform/SystemCalls.h"

namespace mav::test {

class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n);  // 1: the next allocation fails
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool Triggered() const;

 private:
  mav::platform::SystemCalls m_saved;
};

}  // namespace mav::test
