// CRITICAL_SECTION: a re-entrant in-process lock, and the interlocked counters. A lock
// guard leaves the section on every way out of a scope, a raised error included.
#pragma once

#include <pthread.h>

#include "platform/WinTypes.h"

struct CRITICAL_SECTION {
  pthread_mutex_t mutex;  // recursive
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Sequentially consistent, like the Win32 calls; they return the new value.
inline LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

namespace mav::platform {

class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(LPCRITICAL_SECTION section) : m_section(section) { EnterCriticalSection(m_section); }
  ~CriticalSectionLock() { LeaveCriticalSection(m_section); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  LPCRITICAL_SECTION m_section;
};

}  // namespace mav::platform
