/*
 * Turns a volume's answer into figures that keep available within free and free within total, or
 * into the reason there are none.
 */
#include "VolumeSpace.h"

namespace mavstorage {

VolumeSpace SpaceFromAnswer(const mav::storage::VolumeAnswer& answer) {
  VolumeSpace space;
  if (answer.answered) {
    space.readable = true;
    space.totalBytes = answer.total.QuadPart;
    space.freeBytes =
        answer.totalFree.QuadPart <= answer.total.QuadPart ? answer.totalFree.QuadPart : answer.total.QuadPart;
    // Compared with the already limited free: total 100, free 120, available 110 give 100 for
    // both.
    space.availableBytes = answer.available.QuadPart <= space.freeBytes ? answer.available.QuadPart : space.freeBytes;
  } else {
    space.notReady = answer.error == ERROR_NOT_READY;
    space.timedOut = answer.error == ERROR_TIMEOUT;
  }
  return space;
}

}  // namespace mavstorage
