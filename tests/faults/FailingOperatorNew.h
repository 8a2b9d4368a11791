// This test program's own global operator new: while a FailNthNew lives, the N-th C++
// allocation from its construction on throws std::bad_alloc (the nothrow forms give null), in
// this program and in every library it loads. Allocations on a thread inside a
// FaultsSuspended scope are not counted, nor, with counts given, those it answers false for.
#pragma once

namespace mav::test {

class FailNthNew {
 public:
  explicit FailNthNew(int n, bool (*counts)() = nullptr);  // 1: the next allocation fails
  ~FailNthNew();
  FailNthNew(const FailNthNew&) = delete;
  FailNthNew& operator=(const FailNthNew&) = delete;
  bool Triggered() const;
};

class FaultsSuspended {
 public:
  FaultsSuspended();
  ~FaultsSuspended();
  FaultsSuspended(const FaultsSuspended&) = delete;
  FaultsSuspended& operator=(const FaultsSuspended&) = delete;

 private:
  bool m_was;
};

}  // namespace mav::test
