// Faults in the platform's system-call table for tests. FailNthCall<&SystemCalls::read> makes the
// N-th call of that entry from now fail with an errno value (and, if asked, every call after it),
// for as long as the object lives; with counts given, only the calls whose arguments it answers
// true for are counted and failed. FailNthAllocation is the same for the platform's allocations.
// One fault per entry at a time; each puts back only its own entry when it goes.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "platform/SystemCalls.h"

namespace mav::test {

enum class Failing { Once, FromThenOn };

namespace fault_detail {

// What a failed call returns: null for the loader's and the allocator's pointers, 0 for dladdr
// and dladdr1 (which answer non-zero for a found address), -1 for the rest.
template <auto Entry>
inline constexpr bool kFailsWithZero = false;
template <>
inline constexpr bool kFailsWithZero<&mav::platform::SystemCalls::dladdr> = true;
template <>
inline constexpr bool kFailsWithZero<&mav::platform::SystemCalls::dladdr1> = true;

template <auto Entry, class Function>
struct Fault;

template <auto Entry, class Result, class... Args>
struct Fault<Entry, Result (*)(Args...)> {
  using Function = Result (*)(Args...);
  using Counts = bool (*)(Args...);

  static inline Function real = nullptr;
  static inline Counts counts = nullptr;
  static inline int error = 0;
  static inline Failing failing = Failing::Once;
  static inline std::atomic<int> countdown{0};
  static inline std::atomic<int> calls{0};
  static inline std::atomic<bool> triggered{false};
  static inline std::atomic<bool> installed{false};

  static Result Call(Args... args) {
    if (!counts || counts(args...)) {
      ++calls;
      const int left = countdown.fetch_sub(1);
      if (left == 1 || (left < 1 && failing == Failing::FromThenOn)) {
        triggered = true;
        errno = error;
        if constexpr (std::is_pointer_v<Result>) {
          return nullptr;
        } else if constexpr (kFailsWithZero<Entry>) {
          return 0;
        } else {
          return -1;
        }
      }
    }
    return real(args...);
  }
};

template <auto Entry>
using FaultOf = Fault<Entry, std::remove_reference_t<decltype(std::declval<mav::platform::SystemCalls&>().*Entry)>>;

}  // namespace fault_detail

template <auto Entry>
class FailNthCall {
  using State = fault_detail::FaultOf<Entry>;

 public:
  using Counts = typename State::Counts;

  // n: 1 fails the next counted call; 0 with Failing::Once fails none (the calls are only counted).
  FailNthCall(int n, int error, Counts counts = nullptr, Failing failing = Failing::Once) {
    if (State::installed.exchange(true)) {
      std::fputs("FailNthCall: one fault per system call at a time\n", stderr);
      std::abort();
    }
    State::real = mav::platform::Sys().*Entry;
    State::counts = counts;
    State::error = error;
    State::failing = failing;
    State::countdown = n;
    State::calls = 0;
    State::triggered = false;
    mav::platform::Sys().*Entry = &State::Call;
  }
  ~FailNthCall() {
    mav::platform::Sys().*Entry = State::real;
    State::installed = false;
  }
  FailNthCall(const FailNthCall&) = delete;
  FailNthCall& operator=(const FailNthCall&) = delete;

  // Whether a call was failed.
  bool Triggered() const { return State::triggered; }
  // The counted calls so far, failed or not.
  int Calls() const { return State::calls; }
};

// The N-th allocation from now fails (1: the next); with counts given, only the allocations for
// which it answers true are counted and failed.
class FailNthAllocation {
 public:
  explicit FailNthAllocation(int n, bool (*counts)() = nullptr);
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;
  bool Triggered() const { return m_fault.Triggered(); }

 private:
  FailNthCall<&mav::platform::SystemCalls::allocate> m_fault;
};

}  // namespace mav::test
