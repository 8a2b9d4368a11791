// Whether this process may write a hive: not when the setting MAV_REGISTRY_READONLY names
// it, nor when the file (or, before it exists, the folder that would hold it) is not
// writable for the process.
#pragma once

namespace mav::platform::registry {

class Hive;

// Reads the setting and the file system afresh at each call.
bool HiveWritable(const Hive& hive);

}  // namespace mav::platform::registry
