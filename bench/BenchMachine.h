// A private machine state root for a benchmark that reaches the real module and its components
// through the registry, as a client does.
#pragma once

#include <string>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace mav::bench {

// Makes a root below the temporary folder (named after prefix), points MAV_ROOT at it, starts
// COM on this thread, registers the settings component, the database client and the module, and
// sets ConfigPath (root/config/) and the log folder (root/logs). On a failure it prints a line
// naming program and returns false.
bool PrepareMachine(const char* program, const char* prefix, std::string* root);

// Sets a string value under the product key; false when it cannot.
bool SetProductString(const WCHAR* name, const std::string& value);

// Prints "program: what failed (0x...)" and gives false.
bool Fail(const char* program, const char* what, HRESULT hr);

}  // namespace mav::bench
