#include "components/dbclient/LocalFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "components/dbclient/DatabaseError.h"
#include "platform/Paths.h"

namespace mav::dbclient {

namespace {
// A local disk held by another process of this machine (a stopped one) is waited on no longer
// than a write to the server would be.
constexpr int kBusyMs = 2000;
}  // namespace

std::string LocalFilePath() { return mav::platform::MachineRoot() + "/registry/MavDBQueue.db"; }

std::unique_ptr<SqliteConnection> OpenLocalFile(bool make) {
  const std::string path = LocalFilePath();
  if (access(path.c_str(), F_OK) != 0) {
    if (!make) return nullptr;
    // Made by us first, so that SQLite's own files beside it take its mode.
    const int made = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (made < 0)
      throw DatabaseError(HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(errno)),
                          "cannot make the local queue " + path);
    close(made);
  }
  std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(path, false);
  sqlite3_busy_timeout(db->Handle(), kBusyMs);
  db->Exec("PRAGMA journal_mode = WAL");
  return db;
}

}  // namespace mav::dbclient
