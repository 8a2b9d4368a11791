/*
 * Loads the tracker library, registers it through its own exported entry point and wraps creating
 * a tracker and reading its report for the tests. RegisterTrackerLibrary has to succeed before
 * NewTracker can create the class through COM. NamedInfo is a fixed-answer object that a test can
 * hand to a tracker.
 */
#include "TrackerTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/ComRuntime.h"
#include "platform/TaskMemory.h"

namespace mav::test {

void* TrackerLibraryEntry(const char* name) {
  // Kept loaded for the whole process, so that CoFreeUnusedLibraries cannot pull the code of
  // live trackers from under a test.
  static void* const library = dlopen(MAV_TRACKER_LIBRARY, RTLD_NOW);
  // The static is set once, so a failed load is remembered too and later calls return null without
  // another try.
  return library ? dlsym(library, name) : nullptr;
}

HRESULT RegisterTrackerLibrary() {
  auto registerServer = reinterpret_cast<HRESULT (*)()>(TrackerLibraryEntry("DllRegisterServer"));
  return registerServer ? registerServer() : E_FAIL;
}

CComPtr<IMavSrvObjTracker> NewTracker() {
  CComPtr<IMavSrvObjTracker> tracker;
  EXPECT_EQ(tracker.CoCreateInstance(CLSID_MavSrvObjTracker), S_OK);
  return tracker;
}

std::vector<std::u16string> LiveObjects(IMavSrvObjTracker* tracker) {
  std::vector<std::u16string> names;
  CComPtr<IMavSrvObjTrackerReport> report;
  EXPECT_EQ(tracker->QueryInterface(&report), S_OK);
  // EXPECT_EQ records a failure and carries on, so the null checks are what stop a call through an
  // empty pointer.
  if (!report) return names;
  CComPtr<IEnumString> strings;
  EXPECT_EQ(report->GetLiveObjects(&strings), S_OK);
  if (!strings) return names;
  LPOLESTR text = nullptr;
  // The fetched count may be null because one string is asked for at a time. Each string belongs
  // to the caller, hence the copy and then CoTaskMemFree.
  while (strings->Next(1, &text, nullptr) == S_OK) {
    names.emplace_back(text);
    CoTaskMemFree(text);
  }
  return names;
}

void ApplyTrackingRole(const std::string& role) {
  if (role == "unset")
    unsetenv("MAV_TRACK_OBJECTS");
  else
    setenv("MAV_TRACK_OBJECTS", role.c_str(), 1);
}

HRESULT NamedInfo::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMavSrvObjInfo) {
    *object = static_cast<IMavSrvObjInfo*>(this);
    // No reference is taken, as AddRef and Release return fixed numbers: the test must keep the
    // object alive while a pointer to it is in use.
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT NamedInfo::GetObjName(const char** name) {
  *name = m_name;
  return S_OK;
}

HRESULT NamedInfo::GetObjPtr(IServerObject** object) {
  *object = nullptr;
  return S_OK;
}

HRESULT NamedInfo::GetObjRefCount(LONG* count) {
  *count = 1;
  return S_OK;
}

}  // namespace mav::test
