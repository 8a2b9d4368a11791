// A track's channel as the text output shows it: its number, or "any" for the track of any
// channel (-1).
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace mavstorage {

inline std::string ChannelText(LONG channel) { return channel == -1 ? "any" : std::to_string(channel); }

}  // namespace mavstorage
