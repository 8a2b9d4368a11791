// How full the volume that holds a storage location is, from the answer to the question the
// location manager asks: through the location's claim and its root.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

struct VolumeSpace {
  bool readable = false;
  bool notReady = false;  // claimed, and its marker is not there
  bool timedOut = false;  // did not answer within the volume bound (ERROR_TIMEOUT)
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;       // free on the volume, including what the recorder keeps in reserve
  uint64_t availableBytes = 0;  // what the recorder may still write there (df's Avail), the reserve included
};

// From the answer to a question with the claim and the figures (VolumeQuestion.h).
VolumeSpace SpaceFromAnswer(const mav::storage::VolumeAnswer& answer);

}  // namespace mavstorage
