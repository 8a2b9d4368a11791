/*
 * Splits a PATH:TYPE word at its last colon and turns a malformed one into a UsageError that
 * quotes it.
 */
#include "LocationArgument.h"

#include <cstdint>

#include "Arguments.h"
#include "Command.h"

namespace mavstorage {

LocationArgument ParseLocationArgument(const std::string& word) {
  const size_t colon = word.rfind(':');
  if (colon == std::string::npos)
    throw UsageError("location '" + word + "' must be PATH:TYPE, the type after the last colon");
  LocationArgument location;
  location.path = word.substr(0, colon);
  if (location.path.empty()) throw UsageError("location '" + word + "' has no path before its last colon");
  const std::string type = word.substr(colon + 1);
  if (type.empty())
    throw UsageError("location '" + word + "' has no type after its last colon (a drive is written D::3)");
  // The bounds are those of a LONG, so the cast loses nothing. Whether the number is a known
  // location type is not checked: 7 passes.
  location.type = static_cast<LONG>(ParseSigned(type, INT32_MIN, INT32_MAX, "the type of location '" + word + "'"));
  return location;
}

}  // namespace mavstorage
