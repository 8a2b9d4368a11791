/*
 * Keeps the records waiting for a database server in a local SQLite file, with running totals in
 * memory. For hands out one shared queue per file, server and recorder. Records enter through
 * Append, are read by Oldest, and leave through Remove once the server has them or through
 * SetAside when it refuses them. The totals change only after a commit, and Recount rebuilds them
 * from the file when another process may have changed it. Public methods that touch the connection
 * or totals take m_mutex; the private helpers expect it to be held.
 */
#include "components/dbclient/PendingFiles.h"

#include <unordered_map>

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/LocalFile.h"
#include "components/dbclient/StatementRun.h"
#include "platform/WideString.h"

namespace mav::dbclient {

namespace {

// A record is acknowledged once it is on the disk.
constexpr char kSchema[] =
    "PRAGMA synchronous = FULL;"
    "CREATE TABLE IF NOT EXISTS waiting ("
    " sequence INTEGER PRIMARY KEY AUTOINCREMENT, server TEXT NOT NULL, recorder TEXT NOT NULL,"
    " origin TEXT NOT NULL UNIQUE, location TEXT NOT NULL, channel INTEGER NOT NULL,"
    " stream_type INTEGER NOT NULL, track_type INTEGER NOT NULL, start_time INTEGER NOT NULL,"
    " end_time INTEGER NOT NULL, size INTEGER NOT NULL, protected INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS set_aside ("
    " sequence INTEGER PRIMARY KEY, server TEXT NOT NULL, recorder TEXT NOT NULL, origin TEXT NOT NULL,"
    " location TEXT NOT NULL, channel INTEGER NOT NULL, stream_type INTEGER NOT NULL,"
    " track_type INTEGER NOT NULL, start_time INTEGER NOT NULL, end_time INTEGER NOT NULL,"
    " size INTEGER NOT NULL, protected INTEGER NOT NULL, reason TEXT NOT NULL);";

// RowOf reads these by position, so a change of order here must be made there too.
constexpr char kColumns[] =
    "sequence, origin, location, channel, stream_type, track_type, start_time, end_time, size, protected";

WaitingFile RowOf(const StatementRun& row) {
  WaitingFile waiting;
  waiting.sequence = row.Int(0);
  waiting.origin = row.Text(1);
  NewFile& file = waiting.file;
  file.location = row.Text(2);
  file.track = TrackKey{static_cast<LONG>(row.Int(3)), static_cast<LONG>(row.Int(4)), static_cast<LONG>(row.Int(5))};
  file.start = row.Int(6);
  file.end = row.Int(7);
  file.size = row.Int(8);
  file.isProtected = row.Int(9) != 0;
  return waiting;
}

// Never destroyed, so it can still be locked while the process's static objects are being torn
// down.
std::mutex& QueuesGuard() {
  static auto* guard = new std::mutex;
  return *guard;
}

}  // namespace

// Only A to Z change, so "D:\Video" becomes "d:\video"; the bytes of other UTF-8 letters stay as
// they are.
std::string PendingFiles::PathKey(const std::string& path) {
  std::string key = path;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::shared_ptr<PendingFiles> PendingFiles::For(const DatabaseServer& server) {
  // One per file, server and recorder in the process, so its counts are the process's own.
  static auto* queues = new std::unordered_map<std::string, std::weak_ptr<PendingFiles>>;
  const std::string path = LocalFilePath();
  const std::string server8 = mav::platform::Utf16ToUtf8(server.name);
  // The line breaks keep the parts apart: without them "ab" with "c" and "a" with "bc" would share
  // a queue.
  const std::string key = path + '\n' + server8 + '\n' + server.recorder;
  // Held until the new queue is in the map, so two threads asking at once cannot each make one.
  std::lock_guard<std::mutex> hold(QueuesGuard());
  // The map holds weak references: a queue closes when its last user lets go, and the next request
  // opens it anew under the same key.
  std::shared_ptr<PendingFiles> queue = (*queues)[key].lock();
  if (!queue) {
    queue.reset(new PendingFiles(server8, server.recorder));
    (*queues)[key] = queue;
  }
  return queue;
}

PendingFiles::PendingFiles(std::string server, std::string recorder)
    : m_server(std::move(server)), m_recorder(std::move(recorder)) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // With no file yet the totals stay at zero; the first Append makes it.
  if (Opened(false)) Recount();
}

bool PendingFiles::Opened(bool make) {
  if (m_db) return true;
  std::unique_ptr<SqliteConnection> db = OpenLocalFile(make);
  if (!db) return false;
  // Run on every open, since the synchronous setting belongs to the connection and not to the
  // file. m_db is set only afterwards, so a failure here leaves the queue closed and the next call
  // tries again.
  db->Exec(kSchema);
  m_db = std::move(db);
  return true;
}

// A protected file counts in both totals: 500 plain bytes and 300 protected ones give
// recorderBytes 800 and protectedBytes 300. A sign of -1 takes the same amounts off again.
void PendingFiles::Count(const NewFile& file, int sign) {
  LocationUsage& usage = m_byLocation[PathKey(file.location)];
  usage.recorderBytes += sign * file.size;
  if (file.isProtected) usage.protectedBytes += sign * file.size;
  m_byTrack[{file.track.channel, file.track.streamType, file.track.trackType}] += sign * file.size;
}

// Needs m_db open. The file may hold rows of other servers and recorders, which are left out.
void PendingFiles::Recount() {
  m_count = 0;
  m_byLocation.clear();
  m_byTrack.clear();
  PreparedStatement all(
      *m_db, (std::string("SELECT ") + kColumns + " FROM waiting WHERE server = ?1 AND recorder = ?2 ORDER BY sequence")
                 .c_str());
  StatementRun rows(all);
  rows.Bind(1, m_server).Bind(2, m_recorder);
  while (rows.Step()) {
    Count(RowOf(rows).file, 1);
    ++m_count;
  }
}

void PendingFiles::Append(std::vector<WaitingFile>& files) {
  std::lock_guard<std::mutex> hold(m_mutex);
  Opened(true);
  PreparedStatement insert(
      *m_db,
      "INSERT INTO waiting (server, recorder, origin, location, channel, stream_type, track_type,"
      " start_time, end_time, size, protected) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
      " ON CONFLICT (origin) DO NOTHING");
  // Takes the write lock at once, so a conflict with another process shows up here and not halfway
  // through the batch.
  m_db->Exec("BEGIN IMMEDIATE");
  try {
    for (WaitingFile& waiting : files) {
      const NewFile& file = waiting.file;
      StatementRun run(insert);
      run.Bind(1, m_server).Bind(2, m_recorder).Bind(3, waiting.origin).Bind(4, file.location);
      run.Bind(5, file.track.channel).Bind(6, file.track.streamType).Bind(7, file.track.trackType);
      run.Bind(8, file.start).Bind(9, file.end).Bind(10, file.size).Bind(11, file.isProtected ? 1 : 0);
      run.Run();
      waiting.sequence = m_db->LastInsertId();
    }
    m_db->Exec("COMMIT");
  } catch (...) {
    // SQLite may already have rolled back by itself, for example on a full disk. The plain call
    // ignores its own failure, so the first error is the one rethrown.
    if (m_db->InTransaction()) sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  for (const WaitingFile& waiting : files) Count(waiting.file, 1);
  m_count += files.size();
}

// Leaves the records in the queue. If the process stops before Remove, they are sent again under
// the same origin.
std::vector<WaitingFile> PendingFiles::Oldest(size_t max) {
  std::lock_guard<std::mutex> hold(m_mutex);
  std::vector<WaitingFile> oldest;
  if (!Opened(false)) return oldest;
  PreparedStatement select(*m_db, (std::string("SELECT ") + kColumns +
                                   " FROM waiting WHERE server = ?1 AND recorder = ?2 ORDER BY sequence LIMIT ?3")
                                      .c_str());
  StatementRun rows(select);
  rows.Bind(1, m_server).Bind(2, m_recorder).Bind(3, static_cast<int64_t>(max));
  while (rows.Step()) oldest.push_back(RowOf(rows));
  return oldest;
}

void PendingFiles::Remove(const std::vector<WaitingFile>& sent) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (sent.empty() || !Opened(false)) return;
  PreparedStatement remove(*m_db, "DELETE FROM waiting WHERE sequence = ?1");
  m_db->Exec("BEGIN IMMEDIATE");
  size_t removed = 0;
  try {
    for (const WaitingFile& waiting : sent) {
      StatementRun run(remove);
      run.Bind(1, waiting.sequence).Run();
      // Each delete changes one row, or none if the record is already gone: 3 sent with 1 missing
      // gives 2, and the totals are recounted.
      removed += static_cast<size_t>(m_db->Changes());
    }
    m_db->Exec("COMMIT");
  } catch (...) {
    if (m_db->InTransaction()) sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Another process may have sent some of them first: those are counted again from the file.
  if (removed != sent.size()) {
    Recount();
    return;
  }
  // Every row was still there, so subtracting is exact and saves reading the file.
  for (const WaitingFile& waiting : sent) Count(waiting.file, -1);
  m_count -= sent.size();
}

void PendingFiles::SetAside(const WaitingFile& file, const std::string& reason) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!Opened(false)) return;
  // Sequences are never reused, so a row already set aside under this one is the same record; it
  // keeps its first reason while the delete still runs.
  PreparedStatement move(*m_db, (std::string("INSERT OR IGNORE INTO set_aside SELECT ") +
                                 "sequence, server, recorder, origin, location, channel, stream_type, track_type, "
                                 "start_time, end_time, size, protected, ?2 FROM waiting WHERE sequence = ?1")
                                    .c_str());
  PreparedStatement remove(*m_db, "DELETE FROM waiting WHERE sequence = ?1");
  // Copy and delete commit together, so a failure cannot lose the record or leave it in both
  // tables.
  m_db->Exec("BEGIN IMMEDIATE");
  try {
    StatementRun(move).Bind(1, file.sequence).Bind(2, reason).Run();
    StatementRun(remove).Bind(1, file.sequence).Run();
    m_db->Exec("COMMIT");
  } catch (...) {
    if (m_db->InTransaction()) sqlite3_exec(m_db->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // The row may have been gone before this call, so the totals are read from the file, not
  // reduced.
  Recount();
}

uint64_t PendingFiles::Count() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_count;
}

// Expects a key already folded by PathKey; a raw path with capitals finds nothing.
LocationUsage PendingFiles::WaitingAt(const std::string& pathKey) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_count == 0) return {};
  auto found = m_byLocation.find(pathKey);
  return found == m_byLocation.end() ? LocationUsage{} : found->second;
}

int64_t PendingFiles::WaitingInTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_count == 0) return 0;
  auto found = m_byTrack.find({key.channel, key.streamType, key.trackType});
  return found == m_byTrack.end() ? 0 : found->second;
}

void PendingFiles::Refresh() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (Opened(false)) Recount();
}

uint64_t WaitingFilesFor(const DatabaseServer& server) {
  std::shared_ptr<PendingFiles> queue = PendingFiles::For(server);
  // The queue may have been open for a while, so its totals are brought up to date first. Refresh
  // and Count lock separately, and another thread may add or remove records in between.
  queue->Refresh();
  return queue->Count();
}

}  // namespace mav::dbclient
