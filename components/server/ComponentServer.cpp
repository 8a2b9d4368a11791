/*
 * Counts what keeps the library loaded in one atomic counter, and writes or removes the registry
 * keys of a class. Both registry functions build the class key's path with ClassKey, so removal
 * looks where registration wrote, and both turn the registry status into an HRESULT.
 */
#include "components/server/ComponentServer.h"

#include <string>

#include "platform/Module.h"
#include "platform/RegKey.h"

namespace mav::component {

namespace {

std::atomic<LONG> g_locks{0};

std::u16string ClassKey(REFCLSID clsid) {
  // A GUID in braces takes 38 characters and its terminator one more, so 40 hold it.
  WCHAR text[40];
  StringFromGUID2(clsid, text, 40);
  return std::u16string(u"CLSID\\") + text;
}

HRESULT FromWin32(LSTATUS status) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

}  // namespace

void ServerLock::Lock() { ++g_locks; }
void ServerLock::Unlock() { --g_locks; }
bool ServerLock::Unused() { return g_locks == 0; }

HRESULT RegisterServer(REFCLSID clsid, const WCHAR* description, const void* addressInLibrary) {
  WCHAR library[4096];
  DWORD length = GetModuleFileNameW(mav::platform::ModuleFromAddress(addressInLibrary), library, 4096);
  if (length == 0 || length >= 4096) return mav::platform::HResultFromLastError();

  CRegKey classKey;
  LSTATUS status = classKey.Create(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  // Each step runs only while status is still success, so the first failure is what the caller
  // gets; keys written before it stay.
  if (status == ERROR_SUCCESS) status = classKey.SetStringValue(nullptr, description);
  CRegKey serverKey;
  if (status == ERROR_SUCCESS) status = serverKey.Create(classKey, u"InprocServer32");
  if (status == ERROR_SUCCESS) status = serverKey.SetStringValue(nullptr, library);
  if (status == ERROR_SUCCESS) status = serverKey.SetStringValue(u"ThreadingModel", u"Free");
  return FromWin32(status);
}

HRESULT UnregisterServer(REFCLSID clsid) {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromWin32(status);
}

}  // namespace mav::component
