// Whether objects are tracked: the environment variable MAV_TRACK_OBJECTS set to "1" when the
// tracker is first asked. The answer then holds for as long as the library is loaded, so an
// object is never withdrawn without having been announced.
#pragma once

namespace mav::tracker {

bool TrackingRequested();

}  // namespace mav::tracker
