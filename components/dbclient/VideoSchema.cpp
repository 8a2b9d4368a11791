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
    if (version == kVideoFormatVersion) return SchemaState::Ours;
    if (version >= 1 && version < kVideoFormatVersion) return SchemaState::Older;
    NotOurs("format " + std::to_string(version) + ", this client reads format " + std::to_string(kVideoFormatVersion));
  }
  if (application == 0 && connection.QueryNumber("SELECT count(*) FROM sqlite_master") == 0) return SchemaState::Empty;
  NotOurs("application_id " + std::to_string(application));
}

namespace {

// Format 1: locations, tracks and files, with the per-location totals.
void CreateFormat1(SqliteConnection& connection) {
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
  static_assert(kVideoApplicationId == 1296127556, "the schema text repeats it");
}

// Format 2 adds per-track totals, kept by triggers of their own beside the location ones, so
// the bytes of a track up to a time are its total less the few files dated after it. The
// totals of a database written before are built from its files here. The index on a track's
// files also holds every column a file query reads, in the order the queries give rows (start
// time, then id), so a walk of a track never visits the table; it replaces the narrower one.
void UpgradeFrom1To2(SqliteConnection& connection) {
  connection.Exec(
      "CREATE TABLE track_usage ("
      " track INTEGER PRIMARY KEY REFERENCES tracks(id),"
      " file_count INTEGER NOT NULL DEFAULT 0,"
      " bytes INTEGER NOT NULL DEFAULT 0 CHECK (typeof(bytes) = 'integer'));"
      "INSERT INTO track_usage (track, file_count, bytes)"
      " SELECT t.id, count(f.id), coalesce(sum(f.size), 0)"
      " FROM tracks AS t LEFT JOIN files AS f ON f.track = t.id GROUP BY t.id;"
      "CREATE TRIGGER track_added AFTER INSERT ON tracks BEGIN"
      " INSERT INTO track_usage (track) VALUES (NEW.id);"
      " END;"
      "CREATE TRIGGER track_removed AFTER DELETE ON tracks BEGIN"
      " DELETE FROM track_usage WHERE track = OLD.id;"
      " END;"
      "CREATE TRIGGER file_added_to_track AFTER INSERT ON files BEGIN"
      " UPDATE track_usage SET file_count = file_count + 1, bytes = bytes + NEW.size"
      "  WHERE track = NEW.track;"
      " END;"
      "CREATE TRIGGER file_removed_from_track AFTER DELETE ON files BEGIN"
      " UPDATE track_usage SET file_count = file_count - 1, bytes = bytes - OLD.size"
      "  WHERE track = OLD.track;"
      " END;"
      "CREATE TRIGGER file_changed_in_track AFTER UPDATE OF track, size ON files BEGIN"
      " UPDATE track_usage SET file_count = file_count - 1, bytes = bytes - OLD.size"
      "  WHERE track = OLD.track;"
      " UPDATE track_usage SET file_count = file_count + 1, bytes = bytes + NEW.size"
      "  WHERE track = NEW.track;"
      " END;"
      "CREATE INDEX files_of_track ON files"
      " (track, start_time, id, location, end_time, protected, size);"
      "DROP INDEX files_by_track_start;"
      "PRAGMA user_version = 2;");
  static_assert(kVideoFormatVersion == 2, "the upgrade text repeats it");
}

}  // namespace

void CreateSchema(SqliteConnection& connection) {
  // A new file goes the way an old one is upgraded, so both end alike.
  CreateFormat1(connection);
  UpgradeSchema(connection);
}

void UpgradeSchema(SqliteConnection& connection) {
  if (connection.QueryNumber("PRAGMA user_version") == 1) UpgradeFrom1To2(connection);
}

}  // namespace mav::dbclient
