/*
 * Reads the environment once, in a local static whose initialization is thread-safe, and answers
 * from that afterwards.
 */
#include "components/tracker/TrackingSetting.h"

#include <cstdlib>
#include <cstring>

namespace mav::tracker {

bool TrackingRequested() {
  static const bool requested = [] {
    const char* value = std::getenv("MAV_TRACK_OBJECTS");
    return value && std::strcmp(value, "1") == 0;
  }();
  return requested;
}

}  // namespace mav::tracker
