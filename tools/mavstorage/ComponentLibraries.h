// The component libraries installed beside the host, and their registration: each library
// that exports its own DllRegisterServer is loaded and asked to register itself.
#pragma once

#include <string>
#include <vector>

#include "platform/WinError.h"

namespace mavstorage {

// <folder of the executable>/<bin-to-lib path>: the same in the build tree and an installed one.
std::string ComponentLibraryFolder();
// The installed tree the executable belongs to: the folder above its bin/.
std::string InstalledTreeFolder();

struct ComponentRegistration {
  std::string library;  // file name
  HRESULT result;       // what its DllRegisterServer answered
};

// The file names of the suite's own libraries (the module and the components), sorted.
std::vector<std::string> SuiteLibraryNames();

// Registers the suite's libraries found in folder (in the registry of the current machine
// state root), in the order of their names; no other library there is loaded. Those that do
// not load or have no DllRegisterServer of their own are no components and are passed over.
std::vector<ComponentRegistration> RegisterComponentLibraries(const std::string& folder);

}  // namespace mavstorage
