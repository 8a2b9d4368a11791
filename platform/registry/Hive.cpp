#include "Hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "HiveAccess.h"
#include "HiveSchema.h"
#include "RegistryError.h"
#include "SqliteQuery.h"
#include "platform/SystemCalls.h"

namespace mav::platform::registry {

namespace {

// Makes the hive's folder and any missing parents.
void MakeFolders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat st;
  if (Sys().stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw RegistryError(ERROR_CANTOPEN);
    return;
  }
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash));
  if (Sys().mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) throw RegistryError(Win32ErrorFromErrno(errno));
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The identity of the file at path; false when there is none.
bool Identify(const std::string& path, FileIdentity& identity) {
  struct stat st;
  if (Sys().stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw RegistryError(Win32ErrorFromErrno(errno));
  }
  identity = FileIdentity{st.st_dev, st.st_ino};
  return true;
}

// The machine hive holds what services are set up with, a database server's connection string
// among it, so other users may not read it: a new file is made 0600, and one that others may
// read loses their bits (a group the administrator gave keeps its own). SQLite gives the
// journal the file's mode. A writer that does not own the file cannot change it, and writes on.
void KeepFromOthers(const std::string& path) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // SQLite's own open says why
  struct stat st;
  if (Sys().fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRWXO) != 0)
    Sys().fchmod(fd, st.st_mode & 07777 & ~S_IRWXO);
  Sys().close(fd);
}

class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
  ~DepthGuard() { --m_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& m_depth;
};

// Lets go of the writers' lock, whatever the transaction took of it, once it has ended.
class WriterTurn {
 public:
  explicit WriterTurn(WriterLock& lock) : m_lock(lock) {}
  ~WriterTurn() { m_lock.Unlock(); }
  WriterTurn(const WriterTurn&) = delete;
  WriterTurn& operator=(const WriterTurn&) = delete;

 private:
  WriterLock& m_lock;
};

}  // namespace

LSTATUS Hive::Run(Transaction kind, const Body& body) {
  std::lock_guard<std::recursive_mutex> hold(m_lock);
  try {
    if (m_depth > 0) {
      if (kind == Transaction::Write && m_outer != Transaction::Write) return ERROR_INVALID_FUNCTION;
      HiveStore store(m_outerEmpty ? nullptr : m_connection.get(), m_file);
      DepthGuard nested(m_depth);
      return body(store);
    }
    if (kind == Transaction::Write && !HiveWritable(*this)) return ERROR_ACCESS_DENIED;
    return Begin(kind, body);
  } catch (const RegistryError& error) {
    return error.code();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LSTATUS Hive::Begin(Transaction kind, const Body& body) {
  if (kind == Transaction::Lookup && m_connection && m_memo.Current()) {
    m_outer = kind;
    m_outerEmpty = false;
    DepthGuard outer(m_depth);
    try {
      HiveStore store = HiveStore::Replaying(m_memo.entries(), m_file);
      return body(store);
    } catch (const MemoMiss&) {
      // Asked something the memo does not hold: the lookup runs again, reading the file.
    }
  }
  Connect(kind);
  m_outer = kind;
  DepthGuard outer(m_depth);
  if (!m_connection) {
    m_outerEmpty = true;
    HiveStore store(nullptr, FileIdentity{});
    return body(store);
  }
  // Writers queue on the lock file, so SQLite never sees two of them at once; a reader that
  // meets a commit waits there for it too (see Connect).
  WriterTurn turn(m_writers);
  if (kind == Transaction::Write) m_writers.LockForWrite();
  // IMMEDIATE takes the write lock up front, so that a writer that is not ours (the sqlite3
  // shell) is waited for before anything is done.
  // Cached statements: parsing BEGIN and COMMIT afresh was a third of a value read.
  SqliteQuery(*m_connection, kind == Transaction::Write ? "BEGIN IMMEDIATE" : "BEGIN").Run();
  try {
    bool ready = m_schemaReady;
    bool laidOut = false;
    if (!ready) {
      ready = InspectSchema(*m_connection) == SchemaState::Ready;
      if (!ready && kind == Transaction::Write) {
        CreateSchema(*m_connection);
        ready = laidOut = true;
      }
    }
    m_outerEmpty = !ready;
    const bool noting = kind == Transaction::Lookup && ready;
    MemoEntries noted;
    HiveStore store = noting ? HiveStore::Noting(*m_connection, m_file, noted)
                             : HiveStore(ready ? m_connection.get() : nullptr, m_file);
    LSTATUS result = body(store);
    // Only while SQLite's shared lock is held does the counter belong to what was read.
    if (noting && m_connection->HoldsReadLock()) m_memo.Keep(noted);
    if (kind == Transaction::Write && result != ERROR_SUCCESS) {
      m_connection->RollbackQuietly();
      // A layout made in this transaction went with it.
      if (laidOut) ready = false;
    } else {
      SqliteQuery(*m_connection, "COMMIT").Run();
    }
    m_schemaReady = ready;
    return result;
  } catch (...) {
    m_connection->RollbackQuietly();
    throw;
  }
}

void Hive::Connect(Transaction kind) {
  pid_t self = getpid();
  if (m_connection && m_owner != self) {
    // Inherited through fork: the parent's SQLite state is not ours to use or to close.
    m_connection->Abandon();
    Disconnect();
  }
  FileIdentity file;
  bool exists = Identify(m_path, file);
  // A hive file that was removed or replaced is a different hive from the one we opened.
  if (m_connection && (!exists || file != m_file)) Disconnect();
  // A connection SQLite opened read-only (the file was write-protected then) cannot write
  // even when the file since became writable.
  if (m_connection && kind == Transaction::Write && m_connection->IsReadOnly()) Disconnect();
  if (kind == Transaction::Write && m_kind == HiveKind::Machine && !m_keptFromOthers) {
    if (!exists) MakeFolders(FolderOf(m_path));
    KeepFromOthers(m_path);
    m_keptFromOthers = true;
  }
  if (m_connection) return;
  if (!exists) {
    if (kind != Transaction::Write) return;  // no file: an empty hive, nothing to create
    MakeFolders(FolderOf(m_path));
  }
  m_connection = SqliteConnection::Open(m_path, kind == Transaction::Write);
  // A reader kept out by a commit waits in the writers' queue rather than polling, where a
  // stream of writers could keep it out past the timeout. A writer holds the lock already,
  // so it polls, and only for readers' locks or a program that does not queue.
  m_connection->SetWaitTurn([this] { return m_writers.WaitForWriters(); });
  m_owner = self;
  if (!Identify(m_path, m_file)) m_file = FileIdentity{};
  m_memo.Watch(m_path);
}

void Hive::Disconnect() {
  m_connection.reset();
  m_memo.Forget();  // after the connection: see ReadMemo::Watch
  m_schemaReady = false;
  m_keptFromOthers = false;
  m_file = FileIdentity{};
}

}  // namespace mav::platform::registry
