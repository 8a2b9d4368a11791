/*
 * Writes one storage location record as members of a JSON object that the caller opens before the
 * call and closes after it.
 */
#include "LocationRecordJson.h"

#include "FileTimeTicks.h"

namespace mavstorage {

void WriteLocationRecordMembers(JsonWriter& json, const StorageLocationData& record) {
  json.Key("locationId").Number(record.locationId);
  json.Key("path").String(record.path);
  json.Key("type").Number(record.type);
  json.Key("selectionCount").Number(record.selectionCount);
  json.Key("weight").Number(record.weight);
  json.Key("usableBytes").Number(record.usableBytes);
  json.Key("freeBytes").Number(record.freeBytes);
  // Joined into a single number, 0 when both halves are 0.
  json.Key("lastFailureTime").Number(Ticks(record.lastFailureTime));
}

}  // namespace mavstorage
