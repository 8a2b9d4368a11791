// mavstorage register / unregister: the storage manager module's classes in the registry of
// the machine state root, machine-wide or for the calling user.
#include <dlfcn.h>

#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "ComponentLibraries.h"
#include "Results.h"

namespace mavstorage {

namespace {

// The signature the module's DllInstall must have. dlsym yields an untyped pointer that is cast to
// this type, so the compiler cannot notice a mismatch; a change to the export has to be repeated
// here.
typedef HRESULT (*InstallEntry)(BOOL install, const WCHAR* commandLine);

// The module's DllInstall, from the library beside the host; null with a message when the
// library cannot be loaded.
InstallEntry LoadModuleInstall(const char* command, void** handle) {
  // RTLD_NOW resolves the library's undefined functions during dlopen, so a missing one fails here
  // with a message instead of in the middle of a registration. RTLD_LOCAL keeps the module's
  // symbols out of the lookup for libraries loaded later.
  std::string library = ComponentLibraryFolder() + "/libMavStorageMgr.so";
  *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!*handle) {
    std::cerr << "mavstorage " << command << ": cannot load " << library << ": " << dlerror() << '\n';
    return nullptr;
  }
  // A missing export leaves *handle open and returns null, so the caller has two failures to tell
  // apart: no handle at all, or a handle it still has to close.
  auto install = reinterpret_cast<InstallEntry>(dlsym(*handle, "DllInstall"));
  if (!install) std::cerr << "mavstorage " << command << ": " << library << " has no DllInstall\n";
  return install;
}

// DllInstall with the command line "user" registers per user; without one, machine-wide.
int RunInstall(const std::vector<std::string>& words, bool install) {
  const char* command = install ? "register" : "unregister";
  // The arguments are read before the library is loaded.
  Arguments args(words, {{"--user", false}});
  args.Positional({}, 0);
  void* handle = nullptr;
  InstallEntry entry = LoadModuleInstall(command, &handle);
  if (!entry) {
    if (handle) dlclose(handle);
    return kExitFailure;
  }
  // The scope travels only in the command line: the UTF-16 word "user" or null.
  HRESULT hr = entry(install ? TRUE : FALSE, args.Has("--user") ? u"user" : nullptr);
  // The entry pointer is dead once the library is closed; hr is a plain number and stays usable
  // for the messages below.
  dlclose(handle);
  if (FAILED(hr)) {
    PrintFailure(command, install ? "DllInstall(TRUE)" : "DllInstall(FALSE)", hr);
    return ExitCodeFor(hr);
  }
  // Any success code ends here with kExitSuccess. ExitCodeFor is used only for failures, so
  // S_FALSE from DllInstall does not become exit code 1.
  std::cout << "MavStorageMgr " << (install ? "registered" : "unregistered")
            << (args.Has("--user") ? " for the calling user (HKCU\\Software\\Classes)\n" : " machine-wide\n");
  return kExitSuccess;
}

int RunRegister(const std::vector<std::string>& words) { return RunInstall(words, true); }
int RunUnregister(const std::vector<std::string>& words) { return RunInstall(words, false); }

}  // namespace

const Command kRegisterCommand = {"register", "register [--user] [--json]",
                                  "register the storage manager module's classes",
                                  R"(Loads libMavStorageMgr.so from beside the host and runs its registration
(DllInstall): the AppID, the ProgIDs and the three classes under HKEY_CLASSES_ROOT of the
machine state root ($MAV_ROOT).

Options:
  --user   register for the calling user only, under HKEY_CURRENT_USER\Software\Classes.

Exit: 0 registered, 3 the library could not be loaded or the registration failed.)",
                                  RunRegister};

const Command kUnregisterCommand = {"unregister", "unregister [--user] [--json]",
                                    "remove the storage manager module's classes from the registry",
                                    R"(Loads libMavStorageMgr.so from beside the host and runs its unregistration
(DllInstall): the class keys, the ProgIDs and the AppID entries go; the CLSID and AppID keys
themselves stay.

Options:
  --user   remove the registration for the calling user (HKEY_CURRENT_USER\Software\Classes).

Exit: 0 unregistered, 3 the library could not be loaded or the unregistration failed.)",
                                    RunUnregister};

}  // namespace mavstorage
