#include "components/dbclient/ServerVideoDatabase.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "components/dbclient/BatchIds.h"
#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/InputValues.h"
#include "components/dbclient/ServerSchema.h"

namespace mav::dbclient {

namespace {

// Every statement the client runs, prepared once per session; each is limited to the
// recorder ($1 where it is named) so that recorders sharing the server never see each other.
struct Statement {
  const char* name;
  const char* sql;
};
#define MAV_FILE_COLUMNS "f.id, f.track, f.location, f.start_time, f.end_time, "
constexpr Statement kStatements[] = {
    {"find_recorder", "SELECT id FROM recorders WHERE name = $1"},
    {"insert_recorder", "INSERT INTO recorders (name) VALUES ($1) ON CONFLICT (name) DO NOTHING"},
    {"find_location", "SELECT id FROM locations WHERE recorder = $1 AND path_key = lower($2::text COLLATE \"C\")"},
    {"insert_location",
     "INSERT INTO locations (recorder, path) VALUES ($1, $2) ON CONFLICT (recorder, path_key) DO NOTHING "
     "RETURNING id"},
    {"location_path", "SELECT path FROM locations WHERE recorder = $1 AND id = $2"},
    {"usages",
     "SELECT u.location, u.recorder_bytes, u.protected_bytes FROM location_usage AS u "
     "JOIN locations AS l ON l.id = u.location WHERE l.recorder = $1 AND u.location = ANY ($2::integer[])"},
    // Sums as bigint, so that a total past 2^63 - 1 fails rather than come back as a decimal.
    {"usage_by_channel",
     "SELECT f.location, t.channel, count(*), sum(f.size)::bigint, sum(f.size * f.protected)::bigint, "
     "min(f.start_time), max(f.end_time) FROM files AS f JOIN tracks AS t ON t.id = f.track "
     "WHERE f.recorder = $1 GROUP BY f.location, t.channel ORDER BY f.location, t.channel"},
    {"track_channel", "SELECT channel FROM tracks WHERE recorder = $1 AND id = $2"},
    {"find_track",
     "SELECT min(id) FROM tracks WHERE recorder = $1 AND stream_type = $2 AND track_type = $3 "
     "AND ($4::integer = -1 OR channel = $4::integer)"},
    {"insert_track",
     "INSERT INTO tracks (recorder, channel, stream_type, track_type) VALUES ($1, $2, $3, $4) "
     "ON CONFLICT DO NOTHING RETURNING id"},
    // Many files in one statement, so that its triggers update each total once; the ids
    // come in the order of the rows, as they are handed out.
    {"insert_files",
     "INSERT INTO files (recorder, track, location, start_time, end_time, size, protected) "
     "SELECT $1, r.track, r.location, r.start_time, r.end_time, r.size, r.protected FROM unnest($2::integer[], "
     "$3::integer[], $4::bigint[], $5::bigint[], $6::bigint[], $7::smallint[]) WITH ORDINALITY "
     "AS r(track, location, start_time, end_time, size, protected, n) ORDER BY r.n RETURNING id"},
    {"delete_file", "DELETE FROM files WHERE recorder = $1 AND id = $2"},
    {"protect_file", "UPDATE files SET protected = $3 WHERE recorder = $1 AND id = $2"},
    // The stream type and the recorder's claim on the track are looked at once, not once a
    // row; the rest comes from the track's index. The start bound beside the row value lets
    // the index seek to the cursor.
    {"files_ascending",
     "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
     "JOIN (SELECT id, stream_type FROM tracks WHERE id = $2 AND recorder = $1) AS t ON t.id = f.track "
     "WHERE f.track = $2 AND f.start_time >= $4 AND f.start_time <= $3 AND (f.start_time, f.id) > ($4, $5) "
     "ORDER BY f.start_time, f.id LIMIT $6"},
    {"files_descending",
     "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
     "JOIN (SELECT id, stream_type FROM tracks WHERE id = $2 AND recorder = $1) AS t ON t.id = f.track "
     "WHERE f.track = $2 AND f.start_time <= $4 AND f.start_time >= $3 AND (f.start_time, f.id) < ($4, $5) "
     "ORDER BY f.start_time DESC, f.id DESC LIMIT $6"},
    {"all_files", "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
                  "JOIN tracks AS t ON t.id = f.track WHERE f.recorder = $1 AND f.id > $2 ORDER BY f.id LIMIT $3"},
    // One statement, so the total and the files after the time come from one snapshot.
    {"track_bytes_up_to",
     "SELECT u.bytes - (SELECT coalesce(sum(size), 0) FROM files WHERE track = $2 AND start_time > $3) "
     "FROM track_usage AS u JOIN tracks AS t ON t.id = u.track WHERE t.recorder = $1 AND u.track = $2"},
};
#undef MAV_FILE_COLUMNS

// The columns of a file row as the file queries give them, in the order of MvsFileInfo.
enum { kId, kTrack, kLocation, kStart, kEnd, kStreamType, kProtected, kSize };

// A transaction on the server, rolled back on every way out unless committed.
class ServerTransaction {
 public:
  explicit ServerTransaction(ServerConnection& connection) : m_connection(connection) { m_connection.Exec("BEGIN"); }
  ~ServerTransaction() {
    if (m_open) m_connection.RollbackQuietly();
  }
  ServerTransaction(const ServerTransaction&) = delete;
  ServerTransaction& operator=(const ServerTransaction&) = delete;
  void Commit() {
    m_connection.Exec("COMMIT");
    m_open = false;
  }

 private:
  ServerConnection& m_connection;
  bool m_open = true;
};

LONG RowId(const ServerResult& result) { return result.Rows() ? static_cast<LONG>(result.Int(0, 0)) : 0; }

}  // namespace

ServerVideoDatabase::ServerVideoDatabase(DatabaseServer server, std::unique_ptr<ServerConnection> connection)
    : m_server(std::move(server)), m_connection(std::move(connection)) {}

std::shared_ptr<ServerVideoDatabase> ServerVideoDatabase::Open(const DatabaseServer& server) {
  auto connection = ServerConnection::Open(server.connection);
  CheckServerSchema(*connection);
  std::shared_ptr<ServerVideoDatabase> database(new ServerVideoDatabase(server, std::move(connection)));
  database->StartSession();
  return database;
}

std::shared_ptr<ServerVideoDatabase> ServerVideoDatabase::Create(const DatabaseServer& server, bool* created) {
  auto connection = ServerConnection::Open(server.connection);
  *created = CreateServerSchema(*connection);
  std::shared_ptr<ServerVideoDatabase> database(new ServerVideoDatabase(server, std::move(connection)));
  database->StartSession();
  return database;
}

void ServerVideoDatabase::StartSession() {
  m_sessionReady = false;
  // A session whose earlier start failed half-way keeps what that start prepared.
  m_connection->Exec("DEALLOCATE ALL");
  // Every statement is a short walk of one index whatever its values: planning it afresh on
  // each call (which the server may choose for a statement with a range) costs more than it.
  m_connection->Exec("SET plan_cache_mode = force_generic_plan");
  for (const Statement& statement : kStatements) m_connection->Prepare(statement.name, statement.sql);
  ServerParams name;
  name.Add(m_server.recorder);
  int64_t id = m_connection->Run("find_recorder", name).Int(0, 0);
  if (!id) {
    m_connection->Run("insert_recorder", name);
    ServerResult found = m_connection->Run("find_recorder", name);
    id = found.Rows() ? found.Int(0, 0) : 0;
  }
  if (!id) throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "the recorder has no row");
  m_recorder = id;
  m_sessionReady = true;
}

ServerConnection& ServerVideoDatabase::Connection() {
  if (m_connection->Lost()) {
    if (m_inBatch)
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), "connection to the server lost in a batch");
    m_connection->Reconnect();
    StartSession();
  } else if (!m_sessionReady) {
    StartSession();
  }
  return *m_connection;
}

LONG ServerVideoDatabase::FindLocationLocked(const std::string& path) {
  ServerResult found = Run("find_location", ServerParams().Add(m_recorder).Add(path));
  return RowId(found);
}

LONG ServerVideoDatabase::MakeLocationLocked(const std::string& path) {
  // Another recorder process may make the same path at once: its row wins and is found.
  if (LONG id = RowId(Run("insert_location", ServerParams().Add(m_recorder).Add(path)))) return id;
  return FindLocationLocked(path);
}

LONG ServerVideoDatabase::FindTrackLocked(const TrackKey& key) {
  return RowId(
      Run("find_track", ServerParams().Add(m_recorder).Add(key.streamType).Add(key.trackType).Add(key.channel)));
}

LONG ServerVideoDatabase::MakeTrackLocked(const TrackKey& key) {
  ServerParams params;
  params.Add(m_recorder).Add(key.channel).Add(key.streamType).Add(key.trackType);
  if (LONG id = RowId(Run("insert_track", params))) return id;
  return FindTrackLocked(key);
}

LONG ServerVideoDatabase::FindLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindLocationLocked(path);
}

LONG ServerVideoDatabase::MakeLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (LONG id = FindLocationLocked(path)) return id;
  return MakeLocationLocked(path);
}

std::optional<std::string> ServerVideoDatabase::LocationPath(LONG locationId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerResult found = Run("location_path", ServerParams().Add(m_recorder).Add(locationId));
  if (!found.Rows()) return std::nullopt;
  return found.Text(0, 0);
}

LocationUsage ServerVideoDatabase::Usage(LONG locationId) {
  LocationUsage usage;
  Usages(1, &locationId, &usage);
  return usage;
}

void ServerVideoDatabase::Usages(size_t count, const LONG* locationIds, LocationUsage* usages) {
  // One statement for all of them: one snapshot, one round trip.
  std::string ids = "{";
  for (size_t i = 0; i < count; ++i) {
    if (i) ids += ',';
    ids += std::to_string(locationIds[i]);
    usages[i] = LocationUsage{};
  }
  ids += '}';
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerResult rows = Run("usages", ServerParams().Add(m_recorder).Add(ids));
  std::unordered_map<LONG, LocationUsage> found;
  for (int row = 0; row < rows.Rows(); ++row)
    found[static_cast<LONG>(rows.Int(row, 0))] = LocationUsage{rows.Int(row, 1), rows.Int(row, 2)};
  for (size_t i = 0; i < count; ++i) {
    auto it = found.find(locationIds[i]);
    if (it != found.end()) usages[i] = it->second;
  }
}

std::vector<ChannelUsage> ServerVideoDatabase::UsageByChannel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerResult found = Run("usage_by_channel", ServerParams().Add(m_recorder));
  std::vector<ChannelUsage> rows;
  for (int i = 0; i < found.Rows(); ++i)
    rows.push_back({static_cast<LONG>(found.Int(i, 0)), static_cast<LONG>(found.Int(i, 1)), found.Int(i, 2),
                    found.Int(i, 3), found.Int(i, 4), found.Int(i, 5), found.Int(i, 6)});
  return rows;
}

std::optional<LONG> ServerVideoDatabase::TrackChannel(LONG trackId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerResult found = Run("track_channel", ServerParams().Add(m_recorder).Add(trackId));
  if (!found.Rows()) return std::nullopt;
  return static_cast<LONG>(found.Int(0, 0));
}

LONG ServerVideoDatabase::FindTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindTrackLocked(key);
}

LONG ServerVideoDatabase::MakeTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (LONG id = FindTrackLocked(key)) return id;
  return MakeTrackLocked(key);
}

namespace {

// The columns of files waiting for their statement, as array texts ("{1,2}") of numbers.
class FileRows {
 public:
  void Add(LONG track, LONG location, const NewFile& file) {
    Append(m_columns[0], track);
    Append(m_columns[1], location);
    Append(m_columns[2], file.start);
    Append(m_columns[3], file.end);
    Append(m_columns[4], file.size);
    Append(m_columns[5], file.isProtected ? 1 : 0);
    ++m_count;
  }
  size_t Count() const { return m_count; }
  ServerParams Params(int64_t recorder) const {
    ServerParams params;
    params.Add(recorder);
    for (const std::string& column : m_columns) params.Add(column + "}");
    return params;
  }
  void Clear() {
    for (std::string& column : m_columns) column.clear();
    m_count = 0;
  }

 private:
  static void Append(std::string& column, int64_t value) {
    column += column.empty() ? '{' : ',';
    column += std::to_string(value);
  }
  std::string m_columns[6];
  size_t m_count = 0;
};

}  // namespace

void ServerVideoDatabase::AddFiles(size_t count, const FileSource& source, LONGLONG* ids) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerTransaction transaction(Connection());
  m_inBatch = true;
  struct BatchEnd {
    bool& inBatch;
    ~BatchEnd() { inBatch = false; }
  } batchEnd{m_inBatch};
  constexpr size_t kRowsPerStatement = 1000;
  BatchIds known;
  FileRows rows;
  size_t first = 0;  // the index of the first waiting row
  auto flush = [&] {
    ServerResult added = m_connection->Run("insert_files", rows.Params(m_recorder));
    if (static_cast<size_t>(added.Rows()) != rows.Count())
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "not every file of a batch was added");
    if (ids) {
      std::vector<LONGLONG> made;
      for (int i = 0; i < added.Rows(); ++i) made.push_back(added.Int(i, 0));
      std::sort(made.begin(), made.end());
      std::copy(made.begin(), made.end(), ids + first);
    }
    first += rows.Count();
    rows.Clear();
  };
  NewFile file;
  for (size_t i = 0; i < count; ++i) {
    if (!source(i, file)) throw InvalidInput();
    const LONG location = known.Location(*this, file.location);
    const LONG track = known.Track(*this, file.track);
    rows.Add(track, location, file);
    if (rows.Count() == kRowsPerStatement) flush();
  }
  if (rows.Count()) flush();
  transaction.Commit();
}

bool ServerVideoDatabase::RemoveFile(LONGLONG fileId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Run("delete_file", ServerParams().Add(m_recorder).Add(fileId)).Changes() > 0;
}

bool ServerVideoDatabase::SetProtected(LONGLONG fileId, bool isProtected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Run("protect_file", ServerParams().Add(m_recorder).Add(fileId).Add(isProtected ? 1 : 0)).Changes() > 0;
}

size_t ServerVideoDatabase::ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerParams params;
  params.Add(m_recorder);
  const char* statement = "all_files";
  if (query.order == FileQuery::AllById) {
    params.Add(cursor.id);
  } else {
    const bool ascending = query.order == FileQuery::TrackAscending;
    statement = ascending ? "files_ascending" : "files_descending";
    params.Add(query.track).Add(ascending ? query.to : query.from).Add(cursor.start).Add(cursor.id);
  }
  params.Add(static_cast<int64_t>(capacity));
  ServerResult found = Run(statement, params);
  size_t count = 0;
  for (int i = 0; i < found.Rows() && count < capacity; ++i) {
    MvsFileInfo& row = rows[count++];
    row.fileId = found.Int(i, kId);
    row.trackId = static_cast<LONG>(found.Int(i, kTrack));
    row.locationId = static_cast<LONG>(found.Int(i, kLocation));
    row.startTime = FileTimeFromTicks(found.Int(i, kStart));
    row.endTime = FileTimeFromTicks(found.Int(i, kEnd));
    row.streamType = static_cast<LONG>(found.Int(i, kStreamType));
    row.flags = found.Int(i, kProtected) ? MvsFile_Protected : 0;
    row.size = static_cast<ULONGLONG>(found.Int(i, kSize));
    cursor = {found.Int(i, kStart), row.fileId};
  }
  return count;
}

uint64_t ServerVideoDatabase::TrackBytesUpTo(LONG trackId, int64_t latestStart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ServerResult found = Run("track_bytes_up_to", ServerParams().Add(m_recorder).Add(trackId).Add(latestStart));
  if (!found.Rows()) return 0;
  const int64_t bytes = found.Int(0, 0);
  if (bytes < 0) throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "track totals below their files");
  return static_cast<uint64_t>(bytes);
}

}  // namespace mav::dbclient
