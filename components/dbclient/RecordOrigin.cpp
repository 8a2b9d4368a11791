/*
 * Draws 16 random bytes, sets the UUID version and variant bits and formats the result as
 * lowercase text; 122 bits stay random.
 */
#include "components/dbclient/RecordOrigin.h"

#include <cstdint>
#include <cstdio>

#include "components/dbclient/DatabaseError.h"
#include "platform/Random.h"

namespace mav::dbclient {

std::string NewRecordOrigin() {
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    unsigned int drawn = 0;
    if (rand_s(&drawn) != 0)
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "no randomness for a record's identity");
    // Takes the lowest byte first: 0x11223344 gives 44, 33, 22, 11.
    for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<uint8_t>(drawn >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  // Holds 32 hex digits, 4 hyphens and the terminating null.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

}  // namespace mav::dbclient
