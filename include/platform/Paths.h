// Where machine state lives and how Windows-style paths reach the Linux file system.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace mav::platform {

// The machine state root: $MAV_ROOT, or /var/lib/mav when it is unset or empty. Read at each
// call, so a test can point a process at a private root. No trailing slash.
std::string MachineRoot();

// The one translation of a path as the system writes it to a native UTF-8 path:
//   X: and X:\rest       -> <root>/dosdevices/x:/rest (a symbolic link per drive; a missing
//                           link is a missing drive)
//   \\server\share\rest  -> <root>/dosdevices/unc/server/share/rest
//   /native/path         -> unchanged
//   anything else        -> relative to the working folder, backslashes made slashes
// Every backslash becomes a slash. Under a drive or a share, "." and ".." are resolved within
// it, as Windows does, so a path never climbs above its drive's root.
std::string TranslatePath(const WCHAR* path);

}  // namespace mav::platform

// The per-user temporary folder, ending with a separator: $TMPDIR, else $XDG_RUNTIME_DIR,
// else /tmp/. Returns the length written, or the size needed (NUL included) when the buffer
// is too small.
DWORD GetTempPathW(DWORD capacity, LPWSTR buffer);
