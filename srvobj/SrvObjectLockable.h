// The object lock: every server class derives from CSrvObjectRootEx<CSrvObjPolicy_Lock>, which
// gives the object one re-entrant critical section, and its methods take it with
//   CSrvObjectLock lock(this);
// for their whole run, leaving it on every way out, a raised error included.
#pragma once

#include "platform/CriticalSection.h"
#include "srvobj/SrvObjectRoot.h"

// The policy with which an object owns its critical section.
struct CSrvObjPolicy_Lock {};

template <class Root, class Policy>
class CSrvObjectLockableT;

template <class Root>
class CSrvObjectLockableT<Root, CSrvObjPolicy_Lock> : public Root {
 protected:
  CSrvObjectLockableT() { InitializeCriticalSection(&m_objectSection); }
  ~CSrvObjectLockableT() { DeleteCriticalSection(&m_objectSection); }

 private:
  friend class CSrvObjectLock;
  CRITICAL_SECTION m_objectSection;
};

template <class Policy>
class CSrvObjectRootEx : public CSrvObjectLockableT<CSrvObjectRoot, Policy> {
 protected:
  CSrvObjectRootEx() = default;
  ~CSrvObjectRootEx() = default;
};

class CSrvObjectLock {
 public:
  explicit CSrvObjectLock(CSrvObjectLockableT<CSrvObjectRoot, CSrvObjPolicy_Lock>* object)
      : m_section(&object->m_objectSection) {
    EnterCriticalSection(m_section);
  }
  ~CSrvObjectLock() { LeaveCriticalSection(m_section); }
  CSrvObjectLock(const CSrvObjectLock&) = delete;
  CSrvObjectLock& operator=(const CSrvObjectLock&) = delete;

 private:
  LPCRITICAL_SECTION m_section;
};
