// The machine-wide class registrations as setup compares them before and after registering:
// which library each class's InprocServer32 names.
#pragma once

#include <map>
#include <string>

namespace mavstorage {

// By CLSID as the registry spells it ("{63BF0DED-...}"): the library path (UTF-8), empty when
// the class has no readable server path.
using ServerLibraries = std::map<std::string, std::string>;

// HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID, read now; empty when it does not exist yet.
ServerLibraries ReadServerLibraries();

}  // namespace mavstorage
