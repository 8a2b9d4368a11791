// One connection to the video database with the operations of the client's objects on it.
// Free-threaded: a mutex serialises every use of the connection. Shared by the object that
// opened it and the enumerators it handed out, so each keeps it alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "components/dbclient/DatabaseFile.h"
#include "components/dbclient/SqliteConnection.h"
#include "components/dbclient/VideoStatements.h"
#include "components/dbclient/VideoStore.h"
#include "dbclient/MavDBClientInterfaces.h"

namespace mav::dbclient {

// The video database in an SQLite file (DatabaseFile.h).
class VideoDatabase final : public VideoStore {
 public:
  // An existing database of ours. Throws DatabaseError: ERROR_FILE_NOT_FOUND for a missing
  // file, ERROR_INVALID_DATA for one that is not ours, ERROR_DATABASE_FAILURE for a damaged one.
  static std::shared_ptr<VideoDatabase> Open(const DatabaseFile& file);
  // The same, making the file and its schema when missing or empty; *created says which.
  static std::shared_ptr<VideoDatabase> Create(const DatabaseFile& file, bool* created);
  ~VideoDatabase() override;
  VideoDatabase(const VideoDatabase&) = delete;
  VideoDatabase& operator=(const VideoDatabase&) = delete;

  const DatabaseFile& File() const { return m_file; }
  const std::u16string& Name() const override { return m_file.configured; }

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

 private:
  VideoDatabase(DatabaseFile file, std::unique_ptr<SqliteConnection> connection);
  static std::unique_ptr<SqliteConnection> Connect(const DatabaseFile& file, bool create);

  // The unlocked parts; the caller holds m_mutex and, to make rows, a write transaction.
  friend class BatchIds;  // the batch finds and makes ids under the lock its caller holds
  LONG FindLocationLocked(const std::string& path);
  LONG MakeLocationLocked(const std::string& path);
  LONG FindTrackLocked(const TrackKey& key);
  LONG MakeTrackLocked(const TrackKey& key);
  LONG NewRowId(const char* what) const;

  const DatabaseFile m_file;
  std::mutex m_mutex;
  std::unique_ptr<SqliteConnection> m_connection;
  std::unique_ptr<VideoStatements> m_statements;  // finalised before the connection closes
};

}  // namespace mav::dbclient
