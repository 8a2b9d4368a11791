/*
 * Tells the setup and init commands from the rest by the address of their command objects, and
 * turns what the file system says of the machine root into a message, empty for a folder.
 */
#include "MachineStateRoot.h"

#include <filesystem>

#include "Command.h"
#include "platform/Paths.h"

namespace mavstorage {

bool MakesMachineState(const Command& command) { return &command == &kSetupCommand || &command == &kInitCommand; }

std::string MachineStateProblem() {
  namespace fs = std::filesystem;
  const std::string root = mav::platform::MachineRoot();
  std::error_code error;
  const fs::file_status status = fs::status(root, error);
  if (fs::is_directory(status)) return {};
  const std::string hint = ": run 'mavstorage setup' (or set MAV_ROOT)";
  if (fs::exists(status)) return "the machine state root " + root + " is not a folder" + hint;
  // A missing path, or a file partway along it, falls through to the plain message below.
  if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
    return "cannot reach the machine state at " + root + " (" + error.message() + ")" + hint;
  return "no machine state at " + root + hint;
}

}  // namespace mavstorage
