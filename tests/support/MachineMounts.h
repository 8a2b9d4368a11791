// The mounts this machine is set up to mount, as a test wants them: its own /etc/fstab bound
// over the real one and an empty tmpfs over each systemd unit folder there is, inside the
// private mount namespace of the calling process (EnterPrivateMountNamespace first).
#pragma once

#include <string>

namespace mav::test {

// fstab is the whole text of the file. "" on success, else the reason.
std::string UseMachineFstab(const std::string& fstab);

// Writes a mount unit into /etc/systemd/system (after UseMachineFstab has hidden the real
// ones there) whose Where= is mountPoint. "" on success, else the reason.
std::string AddMountUnit(const std::string& name, const std::string& mountPoint);

}  // namespace mav::test
