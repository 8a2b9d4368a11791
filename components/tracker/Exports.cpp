// The library's entry points, through which the COM runtime creates, registers and unloads
// the tracker class.
#include "components/server/ComponentServer.h"
#include "components/tracker/ObjectTracker.h"

MAV_COMPONENT_ENTRY_POINTS(mav::tracker::ObjectTracker, CLSID_MavSrvObjTracker, u"MavSrvObjTracker")
