// The machine state root as the commands meet it: only setup and init make one; every other
// command needs it to be there, so that a mistyped MAV_ROOT is named instead of silently
// becoming a new, empty machine.
#pragma once

#include <string>

namespace mavstorage {

struct Command;

// Whether command may run where there is no machine state root yet.
bool MakesMachineState(const Command& command);

// Empty when the root is a folder; otherwise what is wrong and the command that mends it:
// "no machine state at /var/lib/mav: run 'mavstorage setup' (or set MAV_ROOT)".
std::string MachineStateProblem();

}  // namespace mavstorage
