// The records a database client keeps in its local queue for a server that was away.
#pragma once

#include "dbclient/MavDBAdmin.h"

namespace mav::test {

// Sends what waits in the admin's local queue until nothing does, a bounded number of times
// (the server may take a moment to answer again); gives how many still wait.
ULONGLONG SendAllWaiting(IMavDBAdmin* admin);

}  // namespace mav::test
