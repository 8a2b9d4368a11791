#include "components/dbclient/ServerSchema.h"

#include <string>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

namespace {

// Version 1. A location's path compares as Windows compares it, the ASCII letters folded (the
// "C" collation's lower()); its id is unique on the server, and the same path on two recorders
// is two locations. The totals rows follow their files through the triggers in the statement
// that changes the file, so they commit or roll back with it; bigint arithmetic refuses a sum
// past 2^63 - 1. The track index holds every column a file query reads, in the order the
// queries give rows, so a walk of a track can read the index alone.
constexpr char kVersion1[] =
    "CREATE TABLE mav_schema (version integer NOT NULL);"
    "INSERT INTO mav_schema (version) VALUES (1);"
    "CREATE TABLE recorders ("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " name text NOT NULL UNIQUE);"
    "CREATE TABLE locations ("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " recorder integer NOT NULL REFERENCES recorders(id),"
    " path text NOT NULL,"
    " path_key text GENERATED ALWAYS AS (lower(path COLLATE \"C\")) STORED,"
    " UNIQUE (recorder, path_key));"
    "CREATE TABLE tracks ("
    " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " recorder integer NOT NULL REFERENCES recorders(id),"
    " channel integer NOT NULL,"
    " stream_type integer NOT NULL,"
    " track_type integer NOT NULL,"
    " UNIQUE (recorder, stream_type, track_type, channel));"
    "CREATE TABLE files ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " recorder integer NOT NULL REFERENCES recorders(id),"
    " track integer NOT NULL REFERENCES tracks(id),"
    " location integer NOT NULL REFERENCES locations(id),"
    " start_time bigint NOT NULL,"
    " end_time bigint NOT NULL,"
    " size bigint NOT NULL CHECK (size >= 0),"
    " protected smallint NOT NULL CHECK (protected IN (0, 1)));"
    "CREATE INDEX files_of_track ON files (track, start_time, id) INCLUDE (location, end_time, protected, size);"
    "CREATE INDEX files_of_recorder ON files (recorder, id);"
    "CREATE TABLE location_usage ("
    " location integer PRIMARY KEY REFERENCES locations(id) ON DELETE CASCADE,"
    " file_count bigint NOT NULL DEFAULT 0,"
    " recorder_bytes bigint NOT NULL DEFAULT 0,"
    " protected_bytes bigint NOT NULL DEFAULT 0);"
    "CREATE TABLE track_usage ("
    " track integer PRIMARY KEY REFERENCES tracks(id) ON DELETE CASCADE,"
    " file_count bigint NOT NULL DEFAULT 0,"
    " bytes bigint NOT NULL DEFAULT 0);"
    "CREATE FUNCTION location_added() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " INSERT INTO location_usage (location) VALUES (NEW.id); RETURN NULL; END $$;"
    "CREATE TRIGGER location_added AFTER INSERT ON locations FOR EACH ROW EXECUTE FUNCTION location_added();"
    "CREATE FUNCTION track_added() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " INSERT INTO track_usage (track) VALUES (NEW.id); RETURN NULL; END $$;"
    "CREATE TRIGGER track_added AFTER INSERT ON tracks FOR EACH ROW EXECUTE FUNCTION track_added();"
    // Statement triggers, each reading the rows its statement changed once: a batch of files
    // updates each of its locations and tracks once, not once a file (many updates of one
    // row in one transaction would each walk all its earlier versions). The sums are
    // numeric, so a total past 2^63 - 1 fails as it is stored back into its bigint.
    "CREATE FUNCTION files_added() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " UPDATE location_usage AS u SET file_count = u.file_count + a.files, recorder_bytes = u.recorder_bytes + a.bytes,"
    "  protected_bytes = u.protected_bytes + a.guarded FROM (SELECT location, count(*) AS files, sum(size) AS bytes,"
    "  sum(size * protected) AS guarded FROM added GROUP BY location) AS a WHERE u.location = a.location;"
    " UPDATE track_usage AS u SET file_count = u.file_count + a.files, bytes = u.bytes + a.bytes"
    "  FROM (SELECT track, count(*) AS files, sum(size) AS bytes FROM added GROUP BY track) AS a"
    "  WHERE u.track = a.track;"
    " RETURN NULL; END $$;"
    "CREATE FUNCTION files_removed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " UPDATE location_usage AS u SET file_count = u.file_count - a.files, recorder_bytes = u.recorder_bytes - a.bytes,"
    "  protected_bytes = u.protected_bytes - a.guarded FROM (SELECT location, count(*) AS files, sum(size) AS bytes,"
    "  sum(size * protected) AS guarded FROM removed GROUP BY location) AS a WHERE u.location = a.location;"
    " UPDATE track_usage AS u SET file_count = u.file_count - a.files, bytes = u.bytes - a.bytes"
    "  FROM (SELECT track, count(*) AS files, sum(size) AS bytes FROM removed GROUP BY track) AS a"
    "  WHERE u.track = a.track;"
    " RETURN NULL; END $$;"
    // An update is the old rows off and the new rows on, in one statement per table.
    "CREATE FUNCTION files_changed() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
    " UPDATE location_usage AS u SET file_count = u.file_count + a.files, recorder_bytes = u.recorder_bytes + a.bytes,"
    "  protected_bytes = u.protected_bytes + a.guarded FROM (SELECT location, sum(files) AS files, sum(bytes) AS bytes,"
    "  sum(guarded) AS guarded FROM (SELECT location, 1 AS files, size::numeric AS bytes,"
    "  (size * protected)::numeric AS guarded FROM new_rows UNION ALL SELECT location, -1, -size::numeric,"
    "  -(size * protected)::numeric FROM old_rows) AS c GROUP BY location) AS a WHERE u.location = a.location;"
    " UPDATE track_usage AS u SET file_count = u.file_count + a.files, bytes = u.bytes + a.bytes"
    "  FROM (SELECT track, sum(files) AS files, sum(bytes) AS bytes FROM (SELECT track, 1 AS files,"
    "  size::numeric AS bytes FROM new_rows UNION ALL SELECT track, -1, -size::numeric FROM old_rows) AS c"
    "  GROUP BY track) AS a WHERE u.track = a.track;"
    " RETURN NULL; END $$;"
    "CREATE TRIGGER file_added AFTER INSERT ON files REFERENCING NEW TABLE AS added"
    " FOR EACH STATEMENT EXECUTE FUNCTION files_added();"
    "CREATE TRIGGER file_removed AFTER DELETE ON files REFERENCING OLD TABLE AS removed"
    " FOR EACH STATEMENT EXECUTE FUNCTION files_removed();"
    "CREATE TRIGGER file_changed AFTER UPDATE ON files REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows"
    " FOR EACH STATEMENT EXECUTE FUNCTION files_changed();";

// Every client takes this lock (a transaction-scoped advisory lock) to lay out or upgrade.
constexpr char kLockSchema[] = "SELECT pg_advisory_xact_lock(1296127556)";  // "MAVD"

// The version the database holds; 0 when it holds none.
int64_t StoredVersion(ServerConnection& connection) {
  ServerResult found = connection.Query("SELECT to_regclass('mav_schema') IS NOT NULL");
  if (found.Text(0, 0) != "t") return 0;
  ServerResult version = connection.Query("SELECT max(version) FROM mav_schema");
  return version.Rows() ? version.Int(0, 0) : 0;
}

[[noreturn]] void OtherVersion(int64_t version) {
  throw DatabaseError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                      "not a video database of this client: schema version " + std::to_string(version) +
                          ", this client reads version " + std::to_string(kServerSchemaVersion));
}

// Version 2: each file carries the identity the recorder gave it when it was added, unique on
// the server, so that a record sent twice is stored once. Rows from before have none.
constexpr char kVersion2[] =
    "ALTER TABLE files ADD COLUMN origin uuid;"
    "CREATE UNIQUE INDEX files_origin ON files (origin);"
    "UPDATE mav_schema SET version = 2;";

// Each step from the one before, adding and never dropping.
void UpgradeFrom(ServerConnection& connection, int64_t version) {
  if (version == 1) connection.Exec(kVersion2);
}

// Lays out, upgrades or keeps the schema in one transaction under the lock; whether it was
// laid out; a database with none is laid out only when layOut is set.
bool SettleSchema(ServerConnection& connection, bool layOut) {
  // Building an index over millions of files takes seconds; it is done once, by one client.
  constexpr std::chrono::milliseconds kAllowed{60000};
  connection.SetDeadline(ServerClock::now() + kAllowed, kAllowed);
  bool created = false;
  connection.Exec("BEGIN");
  try {
    connection.Query(kLockSchema);
    int64_t version = StoredVersion(connection);  // looked at under the lock
    if (version == 0) {
      if (!layOut) throw DatabaseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no video database on the server yet");
      connection.Exec(kVersion1);
      version = 1;
      created = true;
    }
    if (version > kServerSchemaVersion) OtherVersion(version);
    if (version < kServerSchemaVersion) UpgradeFrom(connection, version);
    connection.Exec("COMMIT");
  } catch (...) {
    connection.RollbackQuietly();
    throw;
  }
  return created;
}

}  // namespace

void CheckServerSchema(ServerConnection& connection) {
  const int64_t version = StoredVersion(connection);
  if (version == 0)
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no video database on the server yet");
  if (version > kServerSchemaVersion) OtherVersion(version);
  // An older schema is brought up to date by the first client that opens it after an update of
  // the software, as with the file; a role that may not alter the tables is told what to do.
  if (version < kServerSchemaVersion) {
    try {
      SettleSchema(connection, false);
    } catch (const DatabaseError& error) {
      if (error.Result() != E_ACCESSDENIED) throw;
      throw DatabaseError(E_ACCESSDENIED, "schema version " + std::to_string(version) +
                                              " needs an upgrade this role may not make: run mavstorage db create "
                                              "as the role that owns the tables");
    }
  }
}

bool CreateServerSchema(ServerConnection& connection) { return SettleSchema(connection, true); }

}  // namespace mav::dbclient
