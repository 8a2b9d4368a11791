// What mavstorage adds below a failure that comes from finding or loading a class: the
// library and the loader's text, and the command that mends the registrations.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mavstorage {

// Prints nothing for a result that says nothing about registrations.
void PrintClassLoadReport(const std::string& command, HRESULT result);

}  // namespace mavstorage
