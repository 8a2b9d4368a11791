#include "components/dbclient/ServerVideoDatabase.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "components/dbclient/BatchIds.h"
#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/DatabaseReport.h"
#include "components/dbclient/InputValues.h"
#include "components/dbclient/RecordOrigin.h"
#include "components/dbclient/ServerFileRows.h"
#include "components/dbclient/ServerSchema.h"
#include "components/dbclient/ServerStatements.h"
#include "components/dbclient/ServerTransaction.h"

namespace mav::dbclient {

namespace {

LONG RowId(const ServerResult& result) { return result.Rows() ? static_cast<LONG>(result.Int(0, 0)) : 0; }

// A server found away is asked again no sooner than this after the last attempt ended, so that
// an outage costs a connecting thread now and then rather than one a call.
constexpr std::chrono::milliseconds kRetryAfter{250};

constexpr size_t kRowsPerStatement = 1000;

}  // namespace

// Runs body on the server; when the server is away, what fallback gives (an optional) stands in
// for its answer, and without one the failure goes to the caller.
template <class Body, class Fallback>
auto ServerVideoDatabase::Attempt(Kind kind, Body&& body, Fallback&& fallback) -> decltype(body()) {
  try {
    Connection(kind);
    return body();
  } catch (const DatabaseError& error) {
    if (!ServerAway(error.Result())) throw;
    WentAway(error);
    auto answer = fallback();
    if (!answer) throw;
    AnnounceAway(error);
    return *answer;
  }
}

void ServerVideoDatabase::WentAway(const DatabaseError& error) {
  m_away = true;
  m_awayBecause = error;
  m_memory->SetAway(true);
}

void ServerVideoDatabase::AnnounceAway(const DatabaseError& error) {
  if (m_awayAnnounced) return;
  m_awayAnnounced = true;
  if (!m_memory->FirstToAnnounce()) return;  // another object of the process said it
  ReportDatabaseFailure(m_server.name, DatabaseError(error.Result(), std::string(error.what()) +
                                                                         "; until it answers, choices use the totals "
                                                                         "last read and additions wait in the local "
                                                                         "queue"));
}

ServerVideoDatabase::ServerVideoDatabase(DatabaseServer server, std::unique_ptr<ServerConnection> connection)
    : m_server(std::move(server)),
      m_memory(ServerMemory::For(m_server)),
      m_waiting(PendingFiles::For(m_server)),
      m_connection(std::move(connection)) {}

namespace {

// The first connection of an object, on its own thread, and its schema looked at: all of it by
// one read's deadline (an upgrade due takes its own, SettleSchema).
std::unique_ptr<ServerConnection> FirstConnection(const DatabaseServer& server, ServerClock::time_point deadline) {
  std::shared_ptr<ConnectAttempt> attempt = ConnectAttempt::Start(server);
  if (!attempt->WaitUntil(deadline)) throw ServerTimeout(server.deadlines.read);
  std::unique_ptr<ServerConnection> connection = attempt->Take();
  connection->SetDeadline(deadline, server.deadlines.read);
  return connection;
}

}  // namespace

std::shared_ptr<ServerVideoDatabase> ServerVideoDatabase::Open(const DatabaseServer& server, bool evenWhileAway) {
  const ServerClock::time_point deadline = ServerClock::now() + server.deadlines.read;
  try {
    // Another object of the process found the server away: this one is not held up either.
    const bool knownAway = evenWhileAway && ServerMemory::For(server)->Away();
    std::unique_ptr<ServerConnection> connection = FirstConnection(server, knownAway ? ServerClock::now() : deadline);
    CheckServerSchema(*connection);
    std::shared_ptr<ServerVideoDatabase> database(new ServerVideoDatabase(server, std::move(connection)));
    std::lock_guard<std::mutex> lock(database->m_mutex);
    database->m_connection->SetDeadline(deadline, server.deadlines.read);
    database->StartSession();
    return database;
  } catch (const DatabaseError& error) {
    // Gone at any step of the opening: the object starts away, its schema looked at later.
    if (!evenWhileAway || !ServerAway(error.Result())) throw;
    std::shared_ptr<ServerVideoDatabase> database(new ServerVideoDatabase(server, nullptr));
    database->WentAway(error);
    database->m_schemaChecked = false;
    database->m_retryAt = ServerClock::now() + kRetryAfter;
    return database;
  }
}

std::shared_ptr<ServerVideoDatabase> ServerVideoDatabase::Create(const DatabaseServer& server, bool* created) {
  auto connection = FirstConnection(server, ServerClock::now() + server.deadlines.read);
  *created = CreateServerSchema(*connection);
  std::shared_ptr<ServerVideoDatabase> database(new ServerVideoDatabase(server, std::move(connection)));
  std::lock_guard<std::mutex> lock(database->m_mutex);
  database->Connection(Kind::Write);
  database->CheckWriteRights();
  return database;
}

void ServerVideoDatabase::CheckWriteRights() {
  // Everything a recorder writes, tried and undone: a role that may only read is told now, by
  // the setup, rather than by the recorder's first file.
  try {
    ServerTransaction transaction(*m_connection);
    const LONG location = RowId(Run("insert_location", ServerParams().Add(m_recorder).Add("|write check|")));
    const LONG track = RowId(Run("insert_track", ServerParams().Add(m_recorder).Add(-2).Add(-2).Add(-2)));
    WaitingFile probe{0, NewRecordOrigin(), NewFile{"|write check|", TrackKey{-2, -2, -2}, 0, 0, 0, false}};
    ServerFileRows rows;
    rows.Add(track, location, probe);
    const int64_t file = Run("insert_files", rows.Params(m_recorder)).Int(0, 0);
    Run("protect_file", ServerParams().Add(m_recorder).Add(file).Add(1));
    Run("delete_file", ServerParams().Add(m_recorder).Add(file));
  } catch (const DatabaseError& error) {
    if (error.Result() != E_ACCESSDENIED) throw;
    throw DatabaseError(E_ACCESSDENIED,
                        "the role may read but not write the video database: grant it INSERT, UPDATE and DELETE "
                        "on its tables and USAGE on their sequences (" +
                            std::string(error.what()) + ")");
  }
}

void ServerVideoDatabase::StartSession() {
  m_sessionReady = false;
  // A session whose earlier start failed half-way keeps what that start prepared.
  m_connection->Exec("DEALLOCATE ALL");
  // Every statement is a short walk of one index whatever its values: planning it afresh on
  // each call (which the server may choose for a statement with a range) costs more than it.
  m_connection->Exec("SET plan_cache_mode = force_generic_plan");
  for (size_t i = 0; i < kServerStatementCount; ++i)
    m_connection->Prepare(kServerStatements[i].name, kServerStatements[i].sql);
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

ServerConnection& ServerVideoDatabase::Connection(Kind kind) {
  const std::chrono::milliseconds allowed = kind == Kind::Read ? m_server.deadlines.read : m_server.deadlines.write;
  const ServerClock::time_point deadline = ServerClock::now() + allowed;
  if (m_connection && m_connection->Lost()) m_connection.reset();
  if (!m_connection) {
    if (!m_connecting) {
      if (m_away && ServerClock::now() < m_retryAt)
        throw m_awayBecause ? *m_awayBecause
                            : DatabaseError(HRESULT_FROM_WIN32(ERROR_TIMEOUT), "the server has not answered yet");
      m_connecting = ConnectAttempt::Start(m_server);
    }
    // Known away, the server is not waited for: the attempt goes on while the caller does.
    if (!m_connecting->WaitUntil(m_away || m_memory->Away() ? ServerClock::now() : deadline))
      throw ServerTimeout(allowed);
    std::shared_ptr<ConnectAttempt> attempt = std::move(m_connecting);
    m_retryAt = attempt->Ended() + kRetryAfter;
    m_connection = attempt->Take();
    m_sessionReady = false;
  }
  m_connection->SetDeadline(deadline, allowed);
  if (!m_schemaChecked) {
    CheckServerSchema(*m_connection);
    m_schemaChecked = true;
  }
  if (!m_sessionReady) StartSession();
  const bool processWasAway = m_memory->SetAway(false);
  if (m_away) {
    m_away = false;
    m_awayAnnounced = false;
    m_waiting->Refresh();  // other processes of the machine may have queued or sent some meanwhile
  }
  if (processWasAway) {
    const uint64_t waiting = m_waiting->Count();
    ReportDatabaseNotice(m_server.name, waiting ? "the server answers again; " + std::to_string(waiting) +
                                                      " records wait in the local queue to be sent"
                                                : std::string("the server answers again"));
  }
  m_connection->SetDeadline(deadline, allowed);
  return *m_connection;
}

LONG ServerVideoDatabase::FindLocationLocked(const std::string& path) {
  const LONG id = RowId(Run("find_location", ServerParams().Add(m_recorder).Add(path)));
  m_memory->KnowLocation(path, id);
  return id;
}

LONG ServerVideoDatabase::MakeLocationLocked(const std::string& path) {
  // Another recorder process may make the same path at once: its row wins and is found.
  if (LONG id = RowId(Run("insert_location", ServerParams().Add(m_recorder).Add(path)))) {
    m_memory->KnowLocation(path, id);
    return id;
  }
  return FindLocationLocked(path);
}

LONG ServerVideoDatabase::FindTrackLocked(const TrackKey& key) {
  const LONG id =
      RowId(Run("find_track", ServerParams().Add(m_recorder).Add(key.streamType).Add(key.trackType).Add(key.channel)));
  m_memory->KnowTrack(key, id);
  return id;
}

LONG ServerVideoDatabase::MakeTrackLocked(const TrackKey& key) {
  ServerParams params;
  params.Add(m_recorder).Add(key.channel).Add(key.streamType).Add(key.trackType);
  if (LONG id = RowId(Run("insert_track", params))) {
    m_memory->KnowTrack(key, id);
    return id;
  }
  return FindTrackLocked(key);
}

LONG ServerVideoDatabase::FindLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Attempt(
      Kind::Read, [&] { return FindLocationLocked(path); }, [&] { return m_memory->LocationId(path); });
}

LONG ServerVideoDatabase::MakeLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Attempt(
      Kind::Write,
      [&] {
        if (LONG id = FindLocationLocked(path)) return id;
        return MakeLocationLocked(path);
      },
      [&] { return m_memory->LocationId(path); });
}

std::optional<std::string> ServerVideoDatabase::LocationPath(LONG locationId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Read);
  ServerResult found = Run("location_path", ServerParams().Add(m_recorder).Add(locationId));
  if (!found.Rows()) return std::nullopt;
  return found.Text(0, 0);
}

LocationUsage ServerVideoDatabase::Usage(LONG locationId) {
  LocationUsage usage;
  Usages(1, &locationId, &usage);
  return usage;
}

LocationUsage ServerVideoDatabase::WaitingAt(LONG locationId) {
  if (m_waiting->Count() == 0) return {};
  std::optional<std::string> key = m_memory->LocationKey(locationId);
  return key ? m_waiting->WaitingAt(*key) : LocationUsage{};
}

int64_t ServerVideoDatabase::WaitingInTrack(LONG trackId) {
  if (m_waiting->Count() == 0) return 0;
  int64_t bytes = 0;
  for (const TrackKey& key : m_memory->TrackKeys(trackId)) bytes += m_waiting->WaitingInTrack(key);
  return bytes;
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
  const ServerMemory::Mark mark = m_memory->Before(count, locationIds, 0, nullptr);
  const bool answered = Attempt(
      Kind::Read,
      [&] {
        ServerResult rows = Run("usages", ServerParams().Add(m_recorder).Add(ids));
        std::unordered_map<LONG, LocationUsage> found;
        for (int row = 0; row < rows.Rows(); ++row)
          found[static_cast<LONG>(rows.Int(row, 0))] = LocationUsage{rows.Int(row, 1), rows.Int(row, 2)};
        for (size_t i = 0; i < count; ++i) {
          auto it = found.find(locationIds[i]);
          if (it != found.end()) usages[i] = it->second;
        }
        m_memory->ReadUsages(count, locationIds, usages, mark);
        return true;
      },
      [&]() -> std::optional<bool> {
        for (size_t i = 0; i < count; ++i) {
          if (locationIds[i] <= 0) continue;  // no location has such an id
          std::optional<LocationUsage> known = m_memory->Usage(locationIds[i], m_server.deadlines.staleLimit);
          if (!known) return std::nullopt;
          usages[i] = *known;
        }
        return true;
      });
  // What waits in the queue is the recorder's too, though the server has not seen it yet.
  for (size_t i = 0; answered && i < count; ++i) {
    const LocationUsage waiting = WaitingAt(locationIds[i]);
    usages[i].recorderBytes += waiting.recorderBytes;
    usages[i].protectedBytes += waiting.protectedBytes;
  }
}

std::vector<ChannelUsage> ServerVideoDatabase::UsageByChannel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Read);
  ServerResult found = Run("usage_by_channel", ServerParams().Add(m_recorder));
  std::vector<ChannelUsage> rows;
  for (int i = 0; i < found.Rows(); ++i)
    rows.push_back({static_cast<LONG>(found.Int(i, 0)), static_cast<LONG>(found.Int(i, 1)), found.Int(i, 2),
                    found.Int(i, 3), found.Int(i, 4), found.Int(i, 5), found.Int(i, 6)});
  return rows;
}

std::optional<LONG> ServerVideoDatabase::TrackChannel(LONG trackId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Read);
  ServerResult found = Run("track_channel", ServerParams().Add(m_recorder).Add(trackId));
  if (!found.Rows()) return std::nullopt;
  return static_cast<LONG>(found.Int(0, 0));
}

LONG ServerVideoDatabase::FindTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Attempt(
      Kind::Read, [&] { return FindTrackLocked(key); }, [&] { return m_memory->TrackId(key); });
}

LONG ServerVideoDatabase::MakeTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return Attempt(
      Kind::Write,
      [&] {
        if (LONG id = FindTrackLocked(key)) return id;
        return MakeTrackLocked(key);
      },
      [&]() -> std::optional<LONG> {
        std::optional<LONG> id = m_memory->TrackId(key);
        return id && *id ? id : std::nullopt;  // a track is not made while the server is away
      });
}

void ServerVideoDatabase::Insert(const std::vector<WaitingFile>& files, LONGLONG* ids, bool resent) {
  ServerTransaction transaction(*m_connection);
  BatchIds known;
  ServerFileRows rows;
  std::vector<std::pair<LONG, LONG>> placed;  // the location and track of each file
  placed.reserve(files.size());
  size_t first = 0;  // the index of the first waiting row
  auto flush = [&] {
    m_connection->SetDeadline(ServerClock::now() + m_server.deadlines.write, m_server.deadlines.write);
    ServerResult added = Run("insert_files", rows.Params(m_recorder));
    if (!resent && static_cast<size_t>(added.Rows()) != rows.Count())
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
  for (const WaitingFile& waiting : files) {
    const LONG location = known.Location(*this, waiting.file.location);
    const LONG track = known.Track(*this, waiting.file.track);
    placed.emplace_back(location, track);
    rows.Add(track, location, waiting);
    if (rows.Count() == kRowsPerStatement) flush();
  }
  if (rows.Count()) flush();
  m_connection->SetDeadline(ServerClock::now() + m_server.deadlines.write, m_server.deadlines.write);
  transaction.Commit();
  for (size_t i = 0; i < files.size(); ++i) m_memory->Added(placed[i].first, placed[i].second, files[i].file);
}

bool ServerVideoDatabase::AddFiles(size_t count, const FileSource& source, LONGLONG* ids) {
  std::vector<WaitingFile> files(count);
  for (size_t i = 0; i < count; ++i) {
    if (!source(i, files[i].file)) throw InvalidInput();
    files[i].origin = NewRecordOrigin();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    Connection(Kind::Write);
    // Files that waited go first, so that the server receives the recorder's files in their
    // order; for a write's deadline at most: after a long outage an addition waits no longer
    // than one, and the rest goes with the next ones.
    if (m_waiting->Count() && !SendWaitingLocked(ServerClock::now() + m_server.deadlines.write)) {
      m_waiting->Append(files);
      return false;
    }
    Insert(files, ids, false);
    return true;
  } catch (const DatabaseError& error) {
    if (!ServerAway(error.Result())) throw;
    // Unanswered, the batch may or may not have been stored: sent again from the queue, it is
    // stored once either way.
    WentAway(error);
    m_waiting->Append(files);
    AnnounceAway(error);
    if (ids) std::fill(ids, ids + count, 0);
    return false;
  }
}

bool ServerVideoDatabase::SendWaitingLocked(ServerClock::time_point until) {
  std::unique_lock<std::mutex> sending(m_waiting->Sending(), std::try_to_lock);
  if (!sending) return false;
  uint64_t sent = 0;
  bool emptied = false;
  while (ServerClock::now() < until) {
    std::vector<WaitingFile> oldest = m_waiting->Oldest(kRowsPerStatement);
    if (oldest.empty()) {
      m_waiting->Refresh();  // another process may have sent what this one counted
      emptied = true;
      break;
    }
    try {
      Insert(oldest, nullptr, true);
    } catch (const DatabaseError& error) {
      if (ServerAway(error.Result())) throw;
      // The server refuses something in the batch for what it holds (a total past its limit):
      // each is tried alone, and those refused are set apart rather than block the rest.
      for (const WaitingFile& file : oldest) {
        try {
          Insert({file}, nullptr, true);
          m_waiting->Remove({file});
        } catch (const DatabaseError& refusal) {
          if (ServerAway(refusal.Result())) throw;
          m_waiting->SetAside(file, refusal.what());
          ReportDatabaseFailure(m_server.name,
                                DatabaseError(refusal.Result(), std::string("a record from the local queue was "
                                                                            "refused and set aside: ") +
                                                                    refusal.what()));
        }
        Connection(Kind::Write);
      }
      continue;
    }
    m_waiting->Remove(oldest);
    sent += oldest.size();
  }
  if (sent)
    ReportDatabaseNotice(m_server.name, "sent the records that waited in the local queue: " + std::to_string(sent));
  return emptied;
}

uint64_t ServerVideoDatabase::WaitingFiles() {
  m_waiting->Refresh();
  return m_waiting->Count();
}

uint64_t ServerVideoDatabase::SendWaitingFiles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiting->Refresh();
  if (m_waiting->Count() == 0) return 0;
  try {
    Connection(Kind::Write);
    SendWaitingLocked(ServerClock::time_point::max());
  } catch (const DatabaseError& error) {
    if (!ServerAway(error.Result())) throw;
    WentAway(error);
  }
  return m_waiting->Count();
}

bool ServerVideoDatabase::RemoveFile(LONGLONG fileId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Write);
  ServerResult removed = Run("delete_file", ServerParams().Add(m_recorder).Add(fileId));
  if (!removed.Rows()) return false;
  m_memory->Removed(static_cast<LONG>(removed.Int(0, 0)), static_cast<LONG>(removed.Int(0, 1)), removed.Int(0, 2),
                    removed.Int(0, 3) != 0);
  return true;
}

bool ServerVideoDatabase::SetProtected(LONGLONG fileId, bool isProtected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Write);
  ServerResult changed = Run("protect_file", ServerParams().Add(m_recorder).Add(fileId).Add(isProtected ? 1 : 0));
  if (!changed.Rows()) return false;
  if ((changed.Int(0, 2) != 0) != isProtected)
    m_memory->ProtectionChanged(static_cast<LONG>(changed.Int(0, 0)), changed.Int(0, 1), isProtected);
  return true;
}

size_t ServerVideoDatabase::ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Connection(Kind::Read);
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
  const ServerMemory::Mark mark = m_memory->Before(0, nullptr, 1, &trackId);
  const uint64_t bytes = Attempt(
      Kind::Read,
      [&] {
        ServerResult found = Run("track_bytes_up_to", ServerParams().Add(m_recorder).Add(trackId).Add(latestStart));
        if (!found.Rows()) return uint64_t{0};
        const int64_t total = found.Int(0, 0);
        if (total < 0)
          throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "track totals below their files");
        m_memory->ReadTrackBytes(trackId, latestStart, static_cast<uint64_t>(total), mark);
        return static_cast<uint64_t>(total);
      },
      [&] { return m_memory->TrackBytes(trackId, latestStart, m_server.deadlines.staleLimit); });
  // Counted whatever their start: files are dated when written, so what waits is before now.
  return bytes + static_cast<uint64_t>(WaitingInTrack(trackId));
}

}  // namespace mav::dbclient
