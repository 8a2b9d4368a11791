// --track-objects: the object tracker announces every server object of the module while the
// command runs, and the objects still alive when it has ended are reported (none, in a clean run).
#pragma once

namespace mavstorage {

// Switches tracking on for this process; before any object of the module is made.
void StartTrackingObjects();

// Prints the objects the tracker still holds on standard error. False when any is alive or
// the tracker cannot be asked.
bool ReportLiveObjects();

}  // namespace mavstorage
