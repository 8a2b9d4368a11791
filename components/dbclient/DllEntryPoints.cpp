// The entry points through which the COM runtime finds, creates and registers the class.
#include "components/dbclient/MavDBClient.h"
#include "components/server/ComponentServer.h"

MAV_COMPONENT_ENTRY_POINTS(mav::dbclient::MavDBClient, CLSID_MavDBClient, u"MavDBClient video-file database")
