// Real volumes of known sizes for tests that run as root: tmpfs mounted in a mount namespace
// of the calling process's own, so the mounts vanish with the process and the machine never
// sees them. A tmpfs size is a limit: nothing is allocated until files are written.
#pragma once

#include <cstdint>
#include <string>

namespace mav::test {

// Whether this process may make a mount namespace and mount tmpfs in it (tried once, in a
// throwaway child). Tests that need real volumes skip without it.
bool CanMountTmpfs();

// Moves the calling process into a mount namespace of its own, with nothing propagating
// back. Call it in a child process before it starts threads. "" on success, else the reason.
std::string EnterPrivateMountNamespace();

// Mounts a tmpfs of bytes (a multiple of the page size) at folder, made when missing.
// "" on success, else the reason.
std::string MountTmpfs(const std::string& folder, uint64_t bytes);

}  // namespace mav::test
