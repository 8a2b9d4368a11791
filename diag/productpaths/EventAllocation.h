// The product's "EventAllocation" setting: the share of the index capacity, in percent, that
// the event index files may take. The location manager checks against it and the host reports
// it, so both read it here.
#pragma once

#include "platform/WinTypes.h"

namespace mav::storage {

// Read afresh at each call, with the key opened for reading and writing: 10 when the key or
// the value is missing or not a DWORD, limited to 5..95 (compared unsigned).
ULONG EventAllocationPercent();

}  // namespace mav::storage
