#include "components/dbclient/JournalMode.h"

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

void UseWriteAheadLog(SqliteConnection& connection) {
  sqlite3* db = connection.Handle();
  // A committed file record must outlive a power cut: NORMAL would keep the file whole but
  // could lose the last commits, and a video file whose record is lost is never counted nor
  // overwritten again. With the log, FULL is one sync of the log per commit.
  connection.Exec("PRAGMA synchronous = FULL");
  if (sqlite3_db_readonly(db, "main") == 1) return;
  // The log and its index stay beside the file when the last connection closes, so that a
  // reader without the right to make files in the folder can still open it.
  // The last connection to close leaves the log empty, not full of pages the file already
  // holds, and between checkpoints the log is cut back to this size.
  int keep = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  connection.Exec("PRAGMA journal_size_limit = 4194304");
  try {
    connection.Exec("PRAGMA journal_mode = WAL");
  } catch (const DatabaseError& error) {
    // Another process's open read of a file still in rollback mode, or a file we may only read:
    // it works as it is, and a later connection makes the change.
    if (error.Result() != HRESULT_FROM_WIN32(ERROR_BUSY) && error.Result() != E_ACCESSDENIED) throw;
  }
}

}  // namespace mav::dbclient
