#include "components/dbclient/VideoSchema.h"

#include <string>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

namespace {

[[noreturn]] void NotOurs(const std::string& why) {
  throw DatabaseError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "not a video database: " + why);
}

}  // namespace

SchemaState InspectSchema(SqliteConnection& connection) {
  int64_t application = connection.QueryNumber("PRAGMA application_id");
  if (application == kVideoApplicationId) {
    int64_t version = connection.QueryNumber("PRAGMA user_version");
    if (version != kVideoFormatVersion)
      NotOurs("format " + std::to_string(version) + ", this client reads format " +
              std::to_string(kVideoFormatVersion));
    return SchemaState::Ours;
  }
  if (application == 0 && connection.QueryNumber("SELECT count(*) FROM sqlite_master") == 0) return SchemaState::Empty;
  NotOurs("application_id " + std::to_string(application));
}

void CreateSchema(SqliteConnection& connection) {
  // Paths compare as Windows compares them: NOCASE folds ASCII letters only. A location's
  // totals row comes with it and follows its files through the triggers, so the usage of a
  // location is one row to read however many files it holds. The CHECKs on the totals refuse
  // a sum past 2^63 - 1, which SQLite would otherwise turn into a floating-point number.
  // File ids are never given again (AUTOINCREMENT), so a stale id cannot reach a newer file.
  connection.Exec(
      "CREATE TABLE locations ("
      " id INTEGER PRIMARY KEY,"
      " path TEXT NOT NULL UNIQUE COLLATE NOCASE);"
      "CREATE TABLE tracks ("
      " id INTEGER PRIMARY KEY,"
      " channel INTEGER NOT NULL,"
      " stream_type INTEGER NOT NULL,"
      " track_type INTEGER NOT NULL,"
      " UNIQUE (stream_type, track_type, channel));"
      "CREATE TABLE files ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " track INTEGER NOT NULL REFERENCES tracks(id),"
      " location INTEGER NOT NULL REFERENCES locations(id),"
      " start_time INTEGER NOT NULL,"
      " end_time INTEGER NOT NULL,"
      " size INTEGER NOT NULL CHECK (size >= 0),"
      " protected INTEGER NOT NULL CHECK (protected IN (0, 1)));"
      "CREATE INDEX files_by_track_start ON files (track, start_time);"
      "CREATE TABLE location_usage ("
      " location INTEGER PRIMARY KEY REFERENCES locations(id),"
      " file_count INTEGER NOT NULL DEFAULT 0,"
      " recorder_bytes INTEGER NOT NULL DEFAULT 0 CHECK (typeof(recorder_bytes) = 'integer'),"
      " protected_bytes INTEGER NOT NULL DEFAULT 0 CHECK (typeof(protected_bytes) = 'integer'));"
      "CREATE TRIGGER location_added AFTER INSERT ON locations BEGIN"
      " INSERT INTO location_usage (location) VALUES (NEW.id);"
      " END;"
      "CREATE TRIGGER location_removed AFTER DELETE ON locations BEGIN"
      " DELETE FROM location_usage WHERE location = OLD.id;"
      " END;"
      "CREATE TRIGGER file_added AFTER INSERT ON files BEGIN"
      " UPDATE location_usage SET file_count = file_count + 1,"
      "  recorder_bytes = recorder_bytes + NEW.size,"
      "  protected_bytes = protected_bytes + NEW.size * NEW.protected"
      "  WHERE location = NEW.location;"
      " END;"
      "CREATE TRIGGER file_removed AFTER DELETE ON files BEGIN"
      " UPDATE location_usage SET file_count = file_count - 1,"
      "  recorder_bytes = recorder_bytes - OLD.size,"
      "  protected_bytes = protected_bytes - OLD.size * OLD.protected"
      "  WHERE location = OLD.location;"
      " END;"
      "CREATE TRIGGER file_changed AFTER UPDATE OF location, size, protected ON files BEGIN"
      " UPDATE location_usage SET file_count = file_count - 1,"
      "  recorder_bytes = recorder_bytes - OLD.size,"
      "  protected_bytes = protected_bytes - OLD.size * OLD.protected"
      "  WHERE location = OLD.location;"
      " UPDATE location_usage SET file_count = file_count + 1,"
      "  recorder_bytes = recorder_bytes + NEW.size,"
      "  protected_bytes = protected_bytes + NEW.size * NEW.protected"
      "  WHERE location = NEW.location;"
      " END;"
      "PRAGMA application_id = 1296127556;"
      "PRAGMA user_version = 1;");
  static_assert(kVideoApplicationId == 1296127556 && kVideoFormatVersion == 1, "the schema text repeats these");
}

}  // namespace mav::dbclient
