// How a connection keeps the video database's journal: a write-ahead log, so that readers
// never wait for the recorder's writes (docs/database.md, "Connections, locks and transactions").
#pragma once

#include "components/dbclient/SqliteConnection.h"

namespace mav::dbclient {

// For a connection to a file known to be a video database. A file kept with a rollback journal
// is turned into one with a write-ahead log (the mode is stored in the file); a connection
// that may not write reads the file in whichever mode it is, and so does one that cannot
// have the file to itself for the change. Throws DatabaseError.
void UseWriteAheadLog(SqliteConnection& connection);

}  // namespace mav::dbclient
