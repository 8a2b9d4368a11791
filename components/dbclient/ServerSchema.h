// The layout of the video database on a database server: the same tables, totals and
// triggers as the SQLite file, with a recorder column so that several recorders share one
// database, and a schema version table of its own (docs/database.md).
#pragma once

#include "components/dbclient/ServerConnection.h"

namespace mav::dbclient {

// The version of the layout this client writes.
constexpr int kServerSchemaVersion = 2;

// Upgrades an older version, as CreateServerSchema does. Throws DatabaseError:
// ERROR_FILE_NOT_FOUND when the database holds no video schema yet, ERROR_INVALID_DATA for a
// later version than this client's, E_ACCESSDENIED when an upgrade is due and the role may not.
void CheckServerSchema(ServerConnection& connection);

// Lays out the schema or upgrades an older one, in one transaction under a lock every client
// takes for it, so that two recorders doing so at once do it once; never drops data. True when
// it laid it out. Throws DatabaseError.
bool CreateServerSchema(ServerConnection& connection);

}  // namespace mav::dbclient
