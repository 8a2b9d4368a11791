// The library's entry points, through which the COM runtime creates, registers and unloads
// the settings class.
#include "components/server/ComponentServer.h"
#include "components/settings/MavSettings.h"

MAV_COMPONENT_ENTRY_POINTS(mav::settings::MavSettings, CLSID_MAVSettings, u"MAVSettings")
