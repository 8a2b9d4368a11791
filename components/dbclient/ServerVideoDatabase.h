// The video database on a database server (DatabaseServer.h), for one recorder: one connection
// with every statement prepared on it, the recorder's own locations, tracks and files only.
// Free-threaded: a mutex serialises every use of the connection. Every call is bounded by its
// deadline (ServerDeadlines.h). While the server does not answer, reads answer from what the
// process last read (ServerMemory.h) and additions wait in the local queue (PendingFiles.h);
// the connection is made again in the background and the queue sent once the server answers.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "components/dbclient/ConnectAttempt.h"
#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/PendingFiles.h"
#include "components/dbclient/ServerConnection.h"
#include "components/dbclient/ServerMemory.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

class ServerVideoDatabase final : public VideoStore {
 public:
  // Throws DatabaseError: ERROR_CONNECTION_REFUSED when the server cannot be reached,
  // ERROR_TIMEOUT when it does not answer in time, ERROR_FILE_NOT_FOUND when it holds no
  // video database yet. With evenWhileAway, a server that cannot be reached or does not answer
  // gives an object that starts away (its schema looked at once it answers).
  static std::shared_ptr<ServerVideoDatabase> Open(const DatabaseServer& server, bool evenWhileAway = false);
  // The same, laying out or upgrading the schema first, and making sure the role may write;
  // *created says whether it was laid out.
  static std::shared_ptr<ServerVideoDatabase> Create(const DatabaseServer& server, bool* created);

  const std::u16string& Name() const override { return m_server.name; }

  LONG FindLocation(const std::string& path) override;
  LONG MakeLocation(const std::string& path) override;
  std::optional<std::string> LocationPath(LONG locationId) override;
  LocationUsage Usage(LONG locationId) override;
  void Usages(size_t count, const LONG* locationIds, LocationUsage* usages) override;
  std::vector<ChannelUsage> UsageByChannel() override;
  LONG FindTrack(const TrackKey& key) override;
  std::optional<LONG> TrackChannel(LONG trackId) override;
  LONG MakeTrack(const TrackKey& key) override;
  bool AddFiles(size_t count, const FileSource& source, LONGLONG* ids) override;
  bool RemoveFile(LONGLONG fileId) override;
  bool SetProtected(LONGLONG fileId, bool isProtected) override;
  size_t ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) override;
  uint64_t TrackBytesUpTo(LONG trackId, int64_t latestStart) override;
  uint64_t WaitingFiles() override;
  uint64_t SendWaitingFiles() override;

 private:
  enum class Kind { Read, Write };
  ServerVideoDatabase(DatabaseServer server, std::unique_ptr<ServerConnection> connection);
  // Prepares the statements on the session and finds (or adds) the recorder's row.
  void StartSession();
  // Under m_mutex: the connection, with the deadline of a call of kind from now. A connection
  // that was lost is made again, waited for only while the server is not known to be away.
  ServerConnection& Connection(Kind kind);
  // Under m_mutex: body's answer from the server; while it is away, fallback's when it has one.
  template <class Body, class Fallback>
  auto Attempt(Kind kind, Body&& body, Fallback&& fallback) -> decltype(body());
  // Under m_mutex: the server did not answer, refused or dropped the connection.
  void WentAway(const DatabaseError& error);
  // Under m_mutex: the one line for each time the server goes away that a call went on
  // without it (a call that fails has its own).
  void AnnounceAway(const DatabaseError& error);
  // Under m_mutex, on a new session: a role that may not write fails with E_ACCESSDENIED.
  void CheckWriteRights();
  ServerResult Run(const char* statement, const ServerParams& params) { return m_connection->Run(statement, params); }

  // Under m_mutex: stores files in one transaction, each statement under the write deadline;
  // ids (may be null) receives theirs. A file the server holds already (by its origin) is kept
  // once: that is allowed only when resent is set.
  void Insert(const std::vector<WaitingFile>& files, LONGLONG* ids, bool resent);
  // Under m_mutex: sends the queue in order, batch after batch, until it is empty or until
  // has passed; false when some is left (time was up, or another thread is sending). Throws
  // what shows the server away.
  bool SendWaitingLocked(ServerClock::time_point until);
  // What waits in the queue for a location or track the memory knows.
  LocationUsage WaitingAt(LONG locationId);
  int64_t WaitingInTrack(LONG trackId);

  friend class BatchIds;  // the batch finds and makes ids under the lock its caller holds
  LONG FindLocationLocked(const std::string& path);
  LONG MakeLocationLocked(const std::string& path);
  LONG FindTrackLocked(const TrackKey& key);
  LONG MakeTrackLocked(const TrackKey& key);

  const DatabaseServer m_server;
  const std::shared_ptr<ServerMemory> m_memory;
  const std::shared_ptr<PendingFiles> m_waiting;
  std::mutex m_mutex;
  std::unique_ptr<ServerConnection> m_connection;
  std::shared_ptr<ConnectAttempt> m_connecting;
  bool m_away = false;  // a call found the server away, and no connection has been made since
  ServerClock::time_point m_retryAt;
  std::optional<DatabaseError> m_awayBecause;  // the failure that showed the server away
  bool m_awayAnnounced = false;
  int64_t m_recorder = 0;
  bool m_sessionReady = false;  // every statement prepared and the recorder known
  bool m_schemaChecked = true;  // false for an object opened while the server was away
};

}  // namespace mav::dbclient
