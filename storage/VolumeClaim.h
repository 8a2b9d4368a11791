// Making and releasing a claim on a location's volume: the marker on the volume and the record
// in the registry, kept in step.
#pragma once

#include <string>

#include "platform/WinError.h"

namespace mav::storage {

enum class ClaimOutcome {
  Claimed,         // a new identity, its marker written and recorded
  Adopted,         // a marker of an earlier claim (released, or lost with the registry) was
                   // there: its identity is recorded and the file is left as it is
  AlreadyClaimed,  // the path's claim stands and its marker is there: nothing changed
};

// Claims the volume of the location path, a folder that must exist. Refused, with nothing
// changed: HRESULT_FROM_WIN32(ERROR_NOT_READY) when the path is claimed but its marker is not
// there (its disk may not be mounted: claiming again would mark the folder beneath),
// HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) when a file of the marker's name is there without a
// claim, ERROR_PATH_NOT_FOUND or ERROR_DIRECTORY when the folder is not there. A claim that
// cannot be recorded removes its marker again.
HRESULT ClaimLocationVolume(const WCHAR* path, std::u16string* identity, ClaimOutcome* outcome);

enum class ReleaseOutcome {
  Released,            // the record and the marker removed
  ReleasedMarkerLeft,  // the record removed; the marker was missing or not this claim's
  NotClaimed,          // there was no claim: nothing changed
};

// Removes the claim of path from the registry, then the marker at the claimed path when it
// holds the claim's identity (a marker of anything else is left where it is).
HRESULT ReleaseLocationVolume(const WCHAR* path, ReleaseOutcome* outcome);

}  // namespace mav::storage
