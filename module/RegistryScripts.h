// The registry scripts the library carries: the AppID script and one script per class.
#pragma once

#include "platform/WinTypes.h"

namespace mav::module {

// The script with the given resource number, or null.
const WCHAR* FindRegistryScript(UINT id);

}  // namespace mav::module
