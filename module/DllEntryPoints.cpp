// The library's five exports; everything else of it is hidden.
#include "module/MavStorageMgrModule.h"

// C linkage keeps the five names unmangled, so that a host can look them up as they are written,
// and the explicit visibility keeps them exported even when the default for the build is hidden.
#define MAV_EXPORT extern "C" __attribute__((visibility("default")))

MAV_EXPORT HRESULT DllCanUnloadNow() { return g_mavStorageMgrModule.DllCanUnloadNow(); }

MAV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return g_mavStorageMgrModule.DllGetClassObject(clsid, riid, object);
}

MAV_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  return g_mavStorageMgrModule.DllInstall(install, commandLine);
}

MAV_EXPORT HRESULT DllRegisterServer() { return g_mavStorageMgrModule.DllRegisterServer(); }

MAV_EXPORT HRESULT DllUnregisterServer() { return g_mavStorageMgrModule.DllUnregisterServer(); }
