// The pieces of the COM runtime that CoGetClassObject puts together, each in its own file.
#pragma once

#include <string>

#include "platform/ComRuntime.h"

namespace mav::platform::com {

// Apartment.cpp: whether the calling thread may create objects: it is initialised, or some
// thread of the process holds the multithreaded apartment.
bool ThreadMayUseCom();

// ClassRegistrations.cpp: the class object registered in this process for clsid and a
// context overlapping context, asked for riid; REGDB_E_CLASSNOTREG when there is none.
HRESULT GetRegisteredClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** object);

// InprocServerPath.cpp: the native path of the library that the registry names for clsid.
// REGDB_E_CLASSNOTREG when it names none; REGDB_E_READREGDB when the entry cannot be read.
HRESULT FindInprocServerPath(REFCLSID clsid, std::string* path);

// A step run on a class object just obtained (riid's pointer in classObject), while the
// library it comes from is held loaded: CoCreateInstance creates its object in it.
typedef HRESULT (*ClassObjectStep)(void* classObject, void* context);

// ServerLibraries.cpp: asks the library at path (loaded once per process) for its class
// object, then runs then (when given) on it. CO_E_DLLNOTFOUND or CO_E_ERRORINDLL when the
// library cannot be used.
HRESULT GetLibraryClassObject(const std::string& path, REFCLSID clsid, REFIID riid, void** object, ClassObjectStep then,
                              void* context);

}  // namespace mav::platform::com
