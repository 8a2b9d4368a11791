// The COM runtime: per-thread initialisation, classes a process provides itself, and classes
// found in the registry (HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32) and loaded from their
// shared library with dlopen. Objects are called directly on any thread: there is no
// marshalling, and the apartment kinds only decide whether a thread counts as initialised.
#pragma once

#include <string>

#include "platform/Unknown.h"

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

// Accepted and kept for the caller's sake; every registration here serves any number of
// requests at once.
#define REGCLS_SINGLEUSE 0
#define REGCLS_MULTIPLEUSE 1
#define REGCLS_MULTI_SEPARATE 2

// What a server library exports, looked up by these names.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, void** object);
typedef HRESULT (*LPFNCANUNLOADNOW)();

// Per thread: the first call S_OK, each later one S_FALSE (each to be paired with a
// CoUninitialize). Asking for the other apartment kind than the thread holds gives
// RPC_E_CHANGED_MODE and counts nothing. reserved must be null (E_INVALIDARG).
STDAPI CoInitializeEx(void* reserved, DWORD coinit);
STDAPI CoInitialize(void* reserved);
// Undoes one successful CoInitializeEx of the calling thread; without one it does nothing.
// A thread that ends while initialised leaves its apartment then.
STDAPI_(void) CoUninitialize();

// Makes classObject the class object for clsid in this process (a reference is held until
// revoked). The latest registration of a class wins. The cookie names it for revoking.
STDAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags, DWORD* cookie);
// E_INVALIDARG for a cookie that names no registration.
STDAPI CoRevokeClassObject(DWORD cookie);

// The class object for clsid, asked for riid: first among this process's registrations
// matching context, then (with CLSCTX_INPROC_SERVER in context) from the library the
// registry names. CO_E_NOTINITIALIZED on a thread that is not initialised and not in the
// process's multithreaded apartment; REGDB_E_CLASSNOTREG when found nowhere;
// CO_E_DLLNOTFOUND when the library does not load; CO_E_ERRORINDLL when it has no
// DllGetClassObject of its own. reserved (server information) must be null.
STDAPI CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object);
// A new object: the class object's IClassFactory::CreateInstance(outer, riid, object).
STDAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);

// Asks each loaded library's DllCanUnloadNow and unloads those that answer S_OK. A library
// without DllCanUnloadNow stays loaded.
STDAPI_(void) CoFreeUnusedLibraries();
// The same with the delay, in milliseconds, for which a library must keep saying it can go
// (with no request in between) before it is unloaded: a library whose last object is still
// returning from its Release is not pulled from under it. CoFreeUnusedLibraries waits 10
// minutes; 0 unloads at once (only for callers that know no call into the library is running).
STDAPI_(void) CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

namespace mav::platform {

// The library's path and the loader's text (dlerror) for the last library this thread failed
// to load or to find DllGetClassObject in, for diagnostics; empty when none failed.
std::string LastComLoadError();

}  // namespace mav::platform
