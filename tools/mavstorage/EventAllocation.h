// What the location manager weighs before it places an event index file: the bytes of the
// event index files in the video-file database, and the share of the index capacity they
// may take. Read here as the manager reads them, for a report of how near that limit is.
#pragma once

#include <string>

#include "platform/WinError.h"
#include "productpaths/EventAllocation.h"

namespace mavstorage {

// The share itself is mav::storage::EventAllocationPercent (productpaths/EventAllocation.h).
// The sizes of the files of the event index track (the first of any channel) from the zero
// time up to now; 0 when the database has no such track. Needs the calling thread in an
// apartment. On failure, step names the call that failed.
HRESULT ReadEventIndexBytes(ULONGLONG& bytes, std::string& step);

}  // namespace mavstorage
