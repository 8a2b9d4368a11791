/*
 * Keeps the video database in a local SQLite file. Open and Create connect, bring the schema up to
 * date and switch the journal mode before the constructor sets up the statements on that
 * connection. After that, the methods share the one connection and its statements, so the public
 * ones lock m_mutex first, while the Locked helpers and NewRowId rely on their caller holding it.
 * The mutex is not recursive: code already under it must call the Locked forms. Changes run in a
 * Transaction, which undoes them if an exception leaves before Commit.
 */
#include "components/dbclient/VideoDatabase.h"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <map>

#include "components/dbclient/BatchIds.h"
#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/InputValues.h"
#include "components/dbclient/JournalMode.h"
#include "components/dbclient/StatementRun.h"
#include "components/dbclient/Transaction.h"
#include "components/dbclient/VideoSchema.h"

namespace mav::dbclient {

namespace {

// Like every file the system opens, the database must be a regular file: a folder, device or
// pipe at the path is refused before SQLite could block on it or write beside it.
void RefuseOtherThanRegularFile(const std::string& path) {
  struct stat status {};
  // A path that stat cannot read passes: Create may be about to make the file, and otherwise
  // SQLite's open reports the failure. Since stat follows links, a link to a regular file passes
  // too.
  if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw DatabaseError(E_ACCESSDENIED, "not a regular file");
}

// For use while another exception is on its way out: the result of ROLLBACK is dropped so that the
// first failure is the one reported. When BEGIN itself failed, or SQLite has rolled back already,
// no transaction is open and nothing is run.
void RollbackQuietly(SqliteConnection& connection) {
  if (connection.InTransaction()) sqlite3_exec(connection.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Under the write lock, looking again inside it: another process may have upgraded meanwhile.
void UpgradeUnderWriteLock(SqliteConnection& connection) {
  try {
    // IMMEDIATE takes the write lock before the schema is read. A plain BEGIN would take it only
    // at the first write, which can fail if another process wrote after our read.
    connection.Exec("BEGIN IMMEDIATE");
    if (InspectSchema(connection) == SchemaState::Older) UpgradeSchema(connection);
    // Inside the try because a COMMIT that fails can leave the transaction open, and the handler
    // then ends it.
    connection.Exec("COMMIT");
  } catch (...) {
    RollbackQuietly(connection);
    throw;
  }
}

}  // namespace

// The schema must be current by now, as SQLite cannot compile a statement that names a missing
// table or column.
VideoDatabase::VideoDatabase(DatabaseFile file, std::unique_ptr<SqliteConnection> connection)
    : m_file(std::move(file)), m_connection(std::move(connection)) {
  m_statements = std::make_unique<VideoStatements>(*m_connection);
}

VideoDatabase::~VideoDatabase() = default;

// SQLite keeps foreign key enforcement per connection, not in the file, so it is switched on here
// for each connection that Open or Create gets.
std::unique_ptr<SqliteConnection> VideoDatabase::Connect(const DatabaseFile& file, bool create) {
  RefuseOtherThanRegularFile(file.native);
  try {
    auto connection = SqliteConnection::Open(file.native, create);
    // Outside any transaction, where the pragma takes effect.
    connection->Exec("PRAGMA foreign_keys = ON");
    return connection;
  } catch (const DatabaseError& error) {
    // Only the folder can be missing when the file would have been made.
    if (create && error.Result() == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      throw DatabaseError(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), error.what());
    throw;
  }
}

std::shared_ptr<VideoDatabase> VideoDatabase::Open(const DatabaseFile& file) {
  auto connection = Connect(file, false);
  const SchemaState state = InspectSchema(*connection);
  if (state == SchemaState::Empty)
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "not a video database: the file holds no tables");
  // Only a file known to be ours is changed.
  UseWriteAheadLog(*connection);
  // This first look was taken without the write lock, so it only decides whether an upgrade is
  // worth locking for; a current file opens without waiting for writers here.
  if (state == SchemaState::Older) UpgradeUnderWriteLock(*connection);
  return std::shared_ptr<VideoDatabase>(new VideoDatabase(file, std::move(connection)));
}

// *created is set before COMMIT, so it counts only when the call returns normally. Of two
// processes starting together, the second waits at BEGIN, then finds the tables laid out and
// reports false.
std::shared_ptr<VideoDatabase> VideoDatabase::Create(const DatabaseFile& file, bool* created) {
  auto connection = Connect(file, true);
  *created = false;
  // Under the write lock, so that two processes making the database at once make it once.
  try {
    connection->Exec("BEGIN IMMEDIATE");
    const SchemaState state = InspectSchema(*connection);
    if (state == SchemaState::Empty) {
      CreateSchema(*connection);
      *created = true;
    } else if (state == SchemaState::Older) {
      UpgradeSchema(*connection);
    }
    connection->Exec("COMMIT");
  } catch (...) {
    RollbackQuietly(*connection);
    throw;
  }
  UseWriteAheadLog(*connection);  // outside a transaction, where the mode can change
  return std::shared_ptr<VideoDatabase>(new VideoDatabase(file, std::move(connection)));
}

// Call it straight after the insert, as the connection remembers only its latest row id. SQLite
// ids have 64 bits: in a 32-bit LONG, 2147483648 would turn into -2147483648. Zero is refused as
// well, because the find methods use it for "none". The exception makes the caller's transaction
// drop the new row.
LONG VideoDatabase::NewRowId(const char* what) const {
  int64_t id = m_connection->LastInsertId();
  if (id <= 0 || id > std::numeric_limits<LONG>::max())
    throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), std::string("no ") + what + " id left");
  return static_cast<LONG>(id);
}

LONG VideoDatabase::FindLocationLocked(const std::string& path) {
  StatementRun run(m_statements->findLocation);
  run.Bind(1, path);
  return run.Step() ? static_cast<LONG>(run.Int(0)) : 0;
}

LONG VideoDatabase::MakeLocationLocked(const std::string& path) {
  // The temporary run lasts until the end of this line, so the statement is reset before the id is
  // read and the caller commits.
  StatementRun(m_statements->insertLocation).Bind(1, path).Run();
  return NewRowId("location");
}

LONG VideoDatabase::FindTrackLocked(const TrackKey& key) {
  StatementRun run(m_statements->findTrack);
  run.Bind(1, key.streamType).Bind(2, key.trackType).Bind(3, key.channel);
  // min() gives its one row also when no track matches, holding NULL, which reads as 0.
  return run.Step() ? static_cast<LONG>(run.Int(0)) : 0;
}

LONG VideoDatabase::MakeTrackLocked(const TrackKey& key) {
  // The positions differ from findTrack, which takes the channel last; here it comes first.
  StatementRun(m_statements->insertTrack).Bind(1, key.channel).Bind(2, key.streamType).Bind(3, key.trackType).Run();
  return NewRowId("track");
}

LONG VideoDatabase::FindLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindLocationLocked(path);
}

LONG VideoDatabase::MakeLocation(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Known paths, the usual case, need no write lock.
  if (LONG id = FindLocationLocked(path)) return id;
  // Write is the default kind, so the lock is held from here and the second look cannot be
  // outdated by another process before the insert.
  Transaction transaction(*m_statements);
  LONG id = FindLocationLocked(path);  // another process may have made it meanwhile
  if (!id) id = MakeLocationLocked(path);
  transaction.Commit();
  return id;
}

std::optional<std::string> VideoDatabase::LocationPath(LONG locationId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementRun run(m_statements->locationPath);
  run.Bind(1, locationId);
  if (!run.Step()) return std::nullopt;
  return run.Text(0);
}

LocationUsage VideoDatabase::Usage(LONG locationId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementRun run(m_statements->usage);
  run.Bind(1, locationId);
  LocationUsage usage;
  if (run.Step()) {
    usage.recorderBytes = run.Int(0);
    usage.protectedBytes = run.Int(1);
  }
  return usage;
}

void VideoDatabase::Usages(size_t count, const LONG* locationIds, LocationUsage* usages) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // One read transaction for all of them: one look at the log instead of one per location.
  Transaction transaction(*m_statements, Transaction::Read);
  for (size_t i = 0; i < count; ++i) {
    StatementRun run(m_statements->usage);
    run.Bind(1, locationIds[i]);
    // Clears whatever the caller's array held, so a location without a row does not keep old
    // figures.
    usages[i] = LocationUsage{};
    if (run.Step()) {
      usages[i].recorderBytes = run.Int(0);
      usages[i].protectedBytes = run.Int(1);
    }
  }
  transaction.Commit();
}

std::vector<ChannelUsage> VideoDatabase::UsageByChannel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementRun run(m_statements->usageByChannel);
  std::vector<ChannelUsage> rows;
  // Columns fill ChannelUsage by position: the order in the statement and the order of the fields
  // must change together.
  while (run.Step())
    rows.push_back({static_cast<LONG>(run.Int(0)), static_cast<LONG>(run.Int(1)), run.Int(2), run.Int(3), run.Int(4),
                    run.Int(5), run.Int(6)});
  return rows;
}

// An unknown track gives nullopt, which keeps it apart from a track on channel 0.
std::optional<LONG> VideoDatabase::TrackChannel(LONG trackId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementRun run(m_statements->trackChannel);
  run.Bind(1, trackId);
  if (!run.Step()) return std::nullopt;
  return static_cast<LONG>(run.Int(0));
}

LONG VideoDatabase::FindTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return FindTrackLocked(key);
}

LONG VideoDatabase::MakeTrack(const TrackKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (LONG id = FindTrackLocked(key)) return id;
  Transaction transaction(*m_statements);
  LONG id = FindTrackLocked(key);
  if (!id) id = MakeTrackLocked(key);
  transaction.Commit();
  return id;
}

// All files are stored or none: a source that returns false, or a failing insert, throws and rolls
// back the batch, including locations and tracks added for it. Entries of ids already written then
// mean nothing. The source is called under m_mutex, so it must not call back into this object.
bool VideoDatabase::AddFiles(size_t count, const FileSource& source, LONGLONG* ids) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Transaction transaction(*m_statements);
  BatchIds known;
  // One object serves the whole batch, so a field that source leaves unset keeps the previous
  // file's value.
  NewFile file;
  for (size_t i = 0; i < count; ++i) {
    if (!source(i, file)) throw InvalidInput();
    const LONG location = known.Location(*this, file.location);
    const LONG track = known.Track(*this, file.track);
    StatementRun(m_statements->insertFile)
        .Bind(1, track)
        .Bind(2, location)
        .Bind(3, file.start)
        .Bind(4, file.end)
        .Bind(5, file.size)
        .Bind(6, file.isProtected ? 1 : 0)
        .Run();
    // Read after the file's own insert, since adding a location or track also changes the last row
    // id.
    if (ids) ids[i] = m_connection->LastInsertId();
  }
  transaction.Commit();
  return true;
}

bool VideoDatabase::RemoveFile(LONGLONG fileId) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Transaction transaction(*m_statements);
  StatementRun(m_statements->deleteFile).Bind(1, fileId).Run();
  // Counts the rows of the DELETE just run, so an unknown id gives false. It is read before any
  // other statement can change the count.
  bool removed = m_connection->Changes() > 0;
  transaction.Commit();
  return removed;
}

bool VideoDatabase::SetProtected(LONGLONG fileId, bool isProtected) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Transaction transaction(*m_statements);
  StatementRun(m_statements->protectFile).Bind(1, fileId).Bind(2, isProtected ? 1 : 0).Run();
  // SQLite counts a row the UPDATE matches even if its value stays the same, so false means no row
  // matched, not that nothing changed.
  bool found = m_connection->Changes() > 0;
  transaction.Commit();
  return found;
}

// Reads one page and leaves the cursor at its last row, for the next call to go on from. With five
// matching files and a capacity of 2, successive calls return 2, 2 and 1.
size_t VideoDatabase::ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto limit = static_cast<int64_t>(capacity);
  PreparedStatement* statement = &m_statements->allFiles;
  if (query.order == FileQuery::TrackAscending) statement = &m_statements->filesAscending;
  if (query.order == FileQuery::TrackDescending) statement = &m_statements->filesDescending;
  StatementRun run(*statement);
  if (query.order == FileQuery::AllById) {
    run.Bind(1, cursor.id).Bind(2, limit);
  } else {
    // Only the far end of the range is bound here; where the walk begins comes from the cursor.
    // Start and id go together so that files with equal start times can be told apart across
    // pages.
    int64_t bound = query.order == FileQuery::TrackAscending ? query.to : query.from;
    run.Bind(1, query.track).Bind(2, bound).Bind(3, cursor.start).Bind(4, cursor.id).Bind(5, limit);
  }
  size_t count = 0;
  // Capacity is tested first, so a full or zero-sized array is never written past and no extra row
  // is fetched.
  while (count < capacity && run.Step()) {
    MvsFileInfo& row = rows[count++];
    row.fileId = run.Int(kFileId);
    row.trackId = static_cast<LONG>(run.Int(kFileTrack));
    row.locationId = static_cast<LONG>(run.Int(kFileLocation));
    row.startTime = FileTimeFromTicks(run.Int(kFileStart));
    row.endTime = FileTimeFromTicks(run.Int(kFileEnd));
    row.streamType = static_cast<LONG>(run.Int(kFileStreamType));
    row.flags = run.Int(kFileProtected) ? MvsFile_Protected : 0;
    row.size = static_cast<ULONGLONG>(run.Int(kFileSize));
    // Moved with each row, so if a later Step throws, the cursor already stands past the rows
    // filled so far.
    cursor = {run.Int(kFileStart), row.fileId};
  }
  return count;
}

// The statement takes the files after latestStart from the track's total: a total of 500 bytes
// with 120 in later files gives 380. A track without a row gives 0.
uint64_t VideoDatabase::TrackBytesUpTo(LONG trackId, int64_t latestStart) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StatementRun run(m_statements->trackBytesUpTo);
  run.Bind(1, trackId).Bind(2, latestStart);
  // One statement, so the total and the files after the time come from one snapshot.
  if (!run.Step()) return 0;
  const int64_t bytes = run.Int(0);
  // Cast to unsigned, -1 would become 18446744073709551615 bytes, so a negative result is reported
  // as a database failure.
  if (bytes < 0) throw DatabaseError(HRESULT_FROM_WIN32(ERROR_DATABASE_FAILURE), "track totals below their files");
  return static_cast<uint64_t>(bytes);
}

}  // namespace mav::dbclient
