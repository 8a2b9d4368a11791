// The marker that a claim leaves on a location's volume: the file ".mavstorage-volume" in the
// location's folder, whose first line is the claim's identity. It is read and written through
// the platform's files, so a location path is translated like every other path.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::storage {

extern const WCHAR kVolumeMarkerName[];

enum class MarkerState {
  Present,     // a regular file whose first line is the identity asked about
  Missing,     // no file (or no folder) there
  Different,   // a marker of another identity, or a file that is no marker
  Unreadable,  // something that cannot be read as a file: a link, a folder, refused access
};
const char* MarkerStateName(MarkerState state);  // "present", "missing", ...

// The marker's path for a location path: the location, a backslash and the name.
std::u16string VolumeMarkerPath(const WCHAR* locationPath);

// What the marker of the location holds: the state for identity, and in *found (when given)
// the first line of the file (empty when there is no readable file).
MarkerState ReadVolumeMarker(const WCHAR* locationPath, const std::u16string& identity,
                             std::u16string* found = nullptr);

// Creates the marker, never through a link planted at its name and never over anything there:
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when the name is taken. The marker appears whole or not
// at all, and reaches the disk before it returns: it is written beside its name and renamed.
HRESULT WriteVolumeMarker(const WCHAR* locationPath, const std::u16string& identity);

// Removes the marker when it holds identity: S_OK; S_FALSE (nothing touched) when it is
// missing or holds something else; a failure when it could not be removed.
HRESULT RemoveVolumeMarker(const WCHAR* locationPath, const std::u16string& identity);

}  // namespace mav::storage
