// What the module's tests share: the library loaded as a client loads it, a fresh machine per
// test, and the registry below a key read back as sorted lines that a failure shows readably.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Unknown.h"
#include "support/TestSupport.h"

namespace mav::test {

// The library's exports, found with dlsym in a library loaded with dlopen.
struct ModuleLibrary {
  void* handle = nullptr;
  HRESULT (*canUnloadNow)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID clsid, REFIID riid, void** object) = nullptr;
  HRESULT (*install)(BOOL install, LPCWSTR commandLine) = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
};

// Loads the library file at path (RTLD_NOW | RTLD_LOCAL) and finds its entry points; a test
// fails and the handle stays null when it cannot.
ModuleLibrary LoadModuleLibrary(const std::string& path);
// The built library, loaded once per process and kept.
const ModuleLibrary& TheModule();

// A machine of its own for one test: MAV_ROOT points at a new, empty folder.
class FreshMachine {
 public:
  FreshMachine();
  const std::string& root() const { return m_folder.path(); }

 private:
  TempFolder m_folder;
  ScopedEnv m_root;
};

// Every key below root\subKey (not the key itself) as "KEY path", and every value as
// "VALUE path|name|type|data" (name "(default)" for the default value; a REG_SZ as its text
// when it ends in exactly one NUL, else as hex bytes). Sorted; empty when the key is missing.
std::vector<std::string> ReadRegistryTree(HKEY root, const WCHAR* subKey);

// The lines ReadRegistryTree gives for the classes root after registration of the library at
// modulePath: the AppID keys and the three classes' keys, nothing else.
std::vector<std::string> ExpectedRegistration(const std::string& modulePath);
// The lines left after unregistration: the CLSID and AppID keys.
std::vector<std::string> ExpectedAfterUnregistration();

// The braced upper-case form of a GUID, in UTF-8.
std::string GuidText(REFGUID guid);

}  // namespace mav::test
