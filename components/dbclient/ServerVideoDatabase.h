// The video database on a database server (DatabaseServer.h), for one recorder: one connection
// with every statement prepared on it, the recorder's own locations, tracks and files only.
// Free-threaded: a mutex serialises every use of the connection. A connection the server
// dropped fails the call that finds it so, and the next call connects again.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "components/dbclient/DatabaseServer.h"
#include "components/dbclient/ServerConnection.h"
#include "components/dbclient/VideoStore.h"

namespace mav::dbclient {

class ServerVideoDatabase final : public VideoStore {
 public:
  // Throws DatabaseError: ERROR_CONNECTION_REFUSED when the server cannot be reached,
  // ERROR_FILE_NOT_FOUND when it holds no video database yet.
  static std::shared_ptr<ServerVideoDatabase> Open(const DatabaseServer& server);
  // The same, laying out or upgrading the schema first; *created says whether it was laid out.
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
  void AddFiles(size_t count, const FileSource& source, LONGLONG* ids) override;
  bool RemoveFile(LONGLONG fileId) override;
  bool SetProtected(LONGLONG fileId, bool isProtected) override;
  size_t ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) override;
  uint64_t TrackBytesUpTo(LONG trackId, int64_t latestStart) override;

 private:
  ServerVideoDatabase(DatabaseServer server, std::unique_ptr<ServerConnection> connection);
  // Prepares the statements on the session and finds (or adds) the recorder's row.
  void StartSession();
  // Under m_mutex: connects again when the server dropped the connection since the last call,
  // but never inside a batch, whose transaction went with the connection.
  ServerConnection& Connection();
  ServerResult Run(const char* statement, const ServerParams& params) { return Connection().Run(statement, params); }

  friend class BatchIds;  // the batch finds and makes ids under the lock its caller holds
  LONG FindLocationLocked(const std::string& path);
  LONG MakeLocationLocked(const std::string& path);
  LONG FindTrackLocked(const TrackKey& key);
  LONG MakeTrackLocked(const TrackKey& key);

  const DatabaseServer m_server;
  std::mutex m_mutex;
  std::unique_ptr<ServerConnection> m_connection;
  int64_t m_recorder = 0;
  bool m_inBatch = false;
  bool m_sessionReady = false;  // every statement prepared and the recorder known
};

}  // namespace mav::dbclient
