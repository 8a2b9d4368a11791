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

// Prepares the machine, runs run on it and takes the machine away again (COM ended, the root
// removed): run's exit status, or 1 when the machine could not be prepared.
int RunOnMachine(const char* program, const char* prefix, std::string* root, int (*run)());

// Sets a string value under the product key; false when it cannot.
bool SetProductString(const WCHAR* name, const std::string& value);

// Prints "program: what failed (0x...)" and gives false.
bool Fail(const char* program, const char* what, HRESULT hr);

}  // namespace mav::bench
