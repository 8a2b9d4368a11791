// The members of a StorageLocationData as every --json output writes them, under the
// record's own field names.
#pragma once

#include "JsonWriter.h"
#include "MavStorageMgr.h"

namespace mavstorage {

// Writes "locationId", "path", "type", "selectionCount", "weight", "usableBytes", "freeBytes"
// and "lastFailureTime" into the object that is open.
void WriteLocationRecordMembers(JsonWriter& json, const StorageLocationData& record);

}  // namespace mavstorage
