/*
 * Keeps known ids and last totals in a local SQLite file, each row keyed by server and recorder so
 * that several pairs can share it. The connection is opened at first use and then kept. Load and
 * the Save overloads hold m_mutex from the opening to the last statement. Database errors end
 * here: a failed load gives empty contents and a failed save is dropped, so ServerMemory carries
 * on with what it holds in memory.
 */
#include "components/dbclient/ServerMemoryFile.h"

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/LocalFile.h"
#include "components/dbclient/PreparedStatement.h"
#include "components/dbclient/StatementRun.h"
#include "platform/WideString.h"

namespace mav::dbclient {

namespace {

// A cache: losing its last writes to a power cut costs only what it would have remembered.
constexpr char kSchema[] =
    "PRAGMA synchronous = OFF;"
    "CREATE TABLE IF NOT EXISTS known_locations (server TEXT NOT NULL, recorder TEXT NOT NULL,"
    " path_key TEXT NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (server, recorder, path_key));"
    "CREATE TABLE IF NOT EXISTS known_tracks (server TEXT NOT NULL, recorder TEXT NOT NULL,"
    " channel INTEGER NOT NULL, stream_type INTEGER NOT NULL, track_type INTEGER NOT NULL, id INTEGER NOT NULL,"
    " PRIMARY KEY (server, recorder, channel, stream_type, track_type));"
    "CREATE TABLE IF NOT EXISTS last_totals (server TEXT NOT NULL, recorder TEXT NOT NULL,"
    " location INTEGER NOT NULL, recorder_bytes INTEGER NOT NULL, protected_bytes INTEGER NOT NULL,"
    " read_at_ms INTEGER NOT NULL, PRIMARY KEY (server, recorder, location));";

// Whole milliseconds since the clock's epoch, the form in which read_at_ms is stored and from
// which Load rebuilds the time.
int64_t Milliseconds(ServerMemoryFile::WallClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

// Rows go by the server's name, not its connection string, so a changed string under the same name
// still finds them.
ServerMemoryFile::ServerMemoryFile(const DatabaseServer& server)
    : m_server(mav::platform::Utf16ToUtf8(server.name)), m_recorder(server.recorder) {}

// Call with m_mutex held. Once a connection exists, make no longer matters.
bool ServerMemoryFile::Opened(bool make) {
  if (m_db) return true;
  std::unique_ptr<SqliteConnection> db = OpenLocalFile(make);
  if (!db) return false;
  db->Exec(kSchema);
  // Saved from the choices' path: a file another process holds is left for the next save.
  sqlite3_busy_timeout(db->Handle(), 0);
  // Kept only after the schema has run: if that throws, m_db stays empty and the next call starts
  // over.
  m_db = std::move(db);
  return true;
}

ServerMemoryFile::Contents ServerMemoryFile::Load() {
  Contents contents;
  std::lock_guard<std::mutex> hold(m_mutex);
  try {
    if (!Opened(false)) return contents;
    PreparedStatement locations(*m_db, "SELECT path_key, id FROM known_locations WHERE server = ?1 AND recorder = ?2");
    StatementRun location(locations);
    location.Bind(1, m_server).Bind(2, m_recorder);
    while (location.Step()) contents.locations.push_back({location.Text(0), static_cast<LONG>(location.Int(1))});
    PreparedStatement tracks(*m_db,
                             "SELECT channel, stream_type, track_type, id FROM known_tracks "
                             "WHERE server = ?1 AND recorder = ?2");
    StatementRun track(tracks);
    track.Bind(1, m_server).Bind(2, m_recorder);
    while (track.Step())
      contents.tracks.push_back(
          {TrackKey{static_cast<LONG>(track.Int(0)), static_cast<LONG>(track.Int(1)), static_cast<LONG>(track.Int(2))},
           static_cast<LONG>(track.Int(3))});
    PreparedStatement totals(*m_db,
                             "SELECT location, recorder_bytes, protected_bytes, read_at_ms FROM last_totals "
                             "WHERE server = ?1 AND recorder = ?2");
    StatementRun total(totals);
    total.Bind(1, m_server).Bind(2, m_recorder);
    while (total.Step())
      contents.totals.push_back({static_cast<LONG>(total.Int(0)), LocationUsage{total.Int(1), total.Int(2)},
                                 WallClock::time_point(std::chrono::milliseconds(total.Int(3)))});
  } catch (const DatabaseError&) {
    // Rows read before the error are dropped too, so the constructor of ServerMemory sees either
    // the full contents or none.
    return Contents{};  // nothing remembered
  }
  return contents;
}

void ServerMemoryFile::Save(const Location& location) {
  std::lock_guard<std::mutex> hold(m_mutex);
  try {
    if (!Opened(true)) return;
    // The primary key is server, recorder and path key, so a new id for a known path replaces its
    // row.
    PreparedStatement save(*m_db, "INSERT OR REPLACE INTO known_locations VALUES (?1, ?2, ?3, ?4)");
    StatementRun(save).Bind(1, m_server).Bind(2, m_recorder).Bind(3, location.key).Bind(4, location.id).Run();
  } catch (const DatabaseError&) {
    // Not remembered: a start while the server is away asks the server for it.
  }
}

void ServerMemoryFile::Save(const Track& track) {
  std::lock_guard<std::mutex> hold(m_mutex);
  try {
    if (!Opened(true)) return;
    // An id of 0 is stored like any other, so the next process also knows that there was no such
    // track.
    PreparedStatement save(*m_db, "INSERT OR REPLACE INTO known_tracks VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    StatementRun(save)
        .Bind(1, m_server)
        .Bind(2, m_recorder)
        .Bind(3, track.key.channel)
        .Bind(4, track.key.streamType)
        .Bind(5, track.key.trackType)
        .Bind(6, track.id)
        .Run();
  } catch (const DatabaseError&) {
    // Not remembered: a start while the server is away asks the server for it.
  }
}

void ServerMemoryFile::Save(const std::vector<Totals>& totals) {
  std::lock_guard<std::mutex> hold(m_mutex);
  try {
    // With no totals the file is not even opened.
    if (totals.empty() || !Opened(true)) return;
    PreparedStatement save(*m_db, "INSERT OR REPLACE INTO last_totals VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    // One transaction for the batch: a failure at any row leaves the earlier totals as they were,
    // and there is one commit instead of one per location. IMMEDIATE takes the write lock here, so
    // a file busy elsewhere fails before any row is written. Locations missing from the batch keep
    // their old rows.
    m_db->Exec("BEGIN IMMEDIATE");
    for (const Totals& entry : totals)
      StatementRun(save)
          .Bind(1, m_server)
          .Bind(2, m_recorder)
          .Bind(3, entry.location)
          .Bind(4, entry.usage.recorderBytes)
          .Bind(5, entry.usage.protectedBytes)
          .Bind(6, Milliseconds(entry.readAt))
          .Run();
    m_db->Exec("COMMIT");
  } catch (const DatabaseError&) {
    // m_db is empty when the opening failed, and no transaction is open when BEGIN did. The plain
    // SQLite call reports failure by its return value, so nothing is thrown out of this handler.
    if (m_db && m_db->InTransaction()) sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace mav::dbclient
