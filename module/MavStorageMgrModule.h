// The module object: one per loaded library, built at load and destroyed at unload. It holds
// the module lock count (through mav::srvobj), the library identifier and the AppID, hands out
// the cached class objects of the object map, and registers the library's classes.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/Guid.h"

class CMavStorageMgrModule {
 public:
  CMavStorageMgrModule();
  // Teardown: releases the cached class objects; from then on class objects are refused.
  ~CMavStorageMgrModule();
  CMavStorageMgrModule(const CMavStorageMgrModule&) = delete;
  CMavStorageMgrModule& operator=(const CMavStorageMgrModule&) = delete;

  LONG Lock();
  LONG Unlock();
  LONG GetLockCount() const;

  // S_OK when the lock count is 0, else S_FALSE.
  HRESULT DllCanUnloadNow() const;
  HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();
  HRESULT DllInstall(BOOL install, LPCWSTR commandLine);

  // Runs the registry script with the given number, with the replacements APPID, Module (the
  // library's path with its single quotes doubled) and Module_Raw (the path as it is).
  HRESULT UpdateRegistryFromResource(UINT id, bool registering) const;

  const GUID m_libid;  // the type-library identifier

 private:
  HRESULT UpdateRegistryAppId(bool registering) const;

  CRITICAL_SECTION m_classObjectSection;  // guards the filling of the class-object cache
};

// The module object of this library.
extern CMavStorageMgrModule g_mavStorageMgrModule;
