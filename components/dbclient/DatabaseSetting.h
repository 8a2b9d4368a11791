// Where the video database is kept, as the registry says when a client object first needs it:
// on the server "DatabaseServer" names when it is set, else in the SQLite file (DatabaseFile.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "components/dbclient/DatabaseFile.h"
#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

struct DatabaseSetting {
  std::optional<DatabaseServer> server;
  DatabaseFile file;  // when there is no server
  const std::u16string& Name() const { return server ? server->name : file.configured; }
};

// Throws DatabaseError; name receives what a diagnostic line of the failure names.
DatabaseSetting LocateDatabase(std::u16string& name);

// The database as VideoDatabase::Open and ::Create, or their server counterparts, give it.
// With evenWhileAway, a server that does not answer yet gives an object all the same, which
// keeps additions in the local queue until it does.
std::shared_ptr<VideoStore> OpenVideoStore(const DatabaseSetting& setting, bool evenWhileAway = false);
std::shared_ptr<VideoStore> CreateVideoStore(const DatabaseSetting& setting, bool* created);

}  // namespace mav::dbclient
