#include "components/dbclient/DatabaseError.h"

#include <cerrno>
#include <cstring>

namespace mav::dbclient {

HRESULT HResultFromSqlite(int rc, int systemErrno) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return S_OK;
    // A file that is not an SQLite database is not ours.
    case SQLITE_NOTADB:
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return E_ACCESSDENIED;
    // Still held by another writer after the busy timeout.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    case SQLITE_FULL:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    // The only constraint a caller can break is a location's byte total passing 2^63 - 1.
    case SQLITE_CONSTRAINT:
      return E_INVALIDARG;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
      if (systemErrno != 0) return HRESULT_FROM_WIN32(mav::platform::Win32ErrorFromErrno(systemErrno));
      return HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);
    // Damage (SQLITE_CORRUPT) and a schema that is not what ours should be.
    default:
      return HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE);
  }
}

DatabaseError SqliteFailure(int rc, sqlite3* db) {
  int systemErrno = db ? sqlite3_system_errno(db) : 0;
  // The operating system's reason only counts for the calls that reach the file.
  int primary = rc & 0xFF;
  if (primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR) systemErrno = 0;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (systemErrno != 0) message += std::string(" (") + std::strerror(systemErrno) + ")";
  return DatabaseError(HResultFromSqlite(rc, systemErrno), message);
}

}  // namespace mav::dbclient
