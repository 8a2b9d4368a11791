// A storage location as `migration set` takes it on the command line: PATH:TYPE.
#pragma once

#include <string>

#include "platform/WinTypes.h"

namespace mavstorage {

struct LocationArgument {
  std::string path;  // UTF-8, as typed
  LONG type = 0;
};

// Splits at the last colon, so that drive letters and shares keep theirs: "D::3" is D: with
// type 3, "\\server\share:1" is \\server\share with type 1. TYPE is a number that fits a
// LONG. Throws UsageError naming the word for a word without a colon, an empty path or a
// type that is not a number.
LocationArgument ParseLocationArgument(const std::string& word);

}  // namespace mavstorage
