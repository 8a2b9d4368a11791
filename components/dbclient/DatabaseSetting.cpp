/*
 * Chooses between the server and the file backend once, in LocateDatabase; opening and creating
 * then follow that setting without reading the registry again.
 */
#include "components/dbclient/DatabaseSetting.h"

#include "components/dbclient/ServerVideoDatabase.h"
#include "components/dbclient/VideoDatabase.h"

namespace mav::dbclient {

DatabaseSetting LocateDatabase(std::u16string& name) {
  DatabaseSetting setting;
  setting.server = LocateDatabaseServer(name);
  if (!setting.server) setting.file = LocateDatabaseFile();
  // Replaces the "DatabaseServer" set for a refusal with the description of the server, or the
  // file's configured path.
  name = setting.Name();
  return setting;
}

std::shared_ptr<VideoStore> OpenVideoStore(const DatabaseSetting& setting, bool evenWhileAway) {
  if (setting.server) return ServerVideoDatabase::Open(*setting.server, evenWhileAway);
  return VideoDatabase::Open(setting.file);
}

std::shared_ptr<VideoStore> CreateVideoStore(const DatabaseSetting& setting, bool* created) {
  if (setting.server) return ServerVideoDatabase::Create(*setting.server, created);
  return VideoDatabase::Create(setting.file, created);
}

}  // namespace mav::dbclient
