// The database client's own file on this machine, beside the machine hive: MavDBQueue.db,
// readable by its owner only (the records name the recorder's folders). It holds the local
// queue (PendingFiles.h) and what the client remembers of the server (ServerMemoryFile.h).
#pragma once

#include <memory>
#include <string>

#include "components/dbclient/SqliteConnection.h"

namespace mav::dbclient {

std::string LocalFilePath();

// The file in write-ahead-log mode, waiting for another process's write no longer than a
// write to the server would be; made first when make is set. Null when it is not there and
// make is not set. Throws DatabaseError.
std::unique_ptr<SqliteConnection> OpenLocalFile(bool make);

}  // namespace mav::dbclient
