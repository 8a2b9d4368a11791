// One connection to the video database with the operations of the client's objects on it.
// Free-threaded: a mutex serialises every use of the connection. Shared by the object that
// opened it and the enumerators it handed out, so each keeps it alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "components/dbclient/DatabaseFile.h"
#include "components/dbclient/SqliteConnection.h"
#include "components/dbclient/VideoStatements.h"
#include "dbclient/MavDBClientInterfaces.h"

namespace mav::dbclient {

struct TrackKey {
  LONG channel;  // -1: any channel
  LONG streamType;
  LONG trackType;
};

// A file record as checked for storing (InputValues.h).
struct NewFile {
  std::string location;
  TrackKey track;
  int64_t start;
  int64_t end;
  int64_t size;
  bool isProtected;
};

// Fills the file with the caller's record at index; false for a record the database would
// not keep.
using FileSource = std::function<bool(size_t index, NewFile& file)>;

struct LocationUsage {
  int64_t recorderBytes = 0;
  int64_t protectedBytes = 0;
};

// Which files an enumerator walks, and where it stands: the last row handed out.
struct FileQuery {
  enum Order { TrackAscending, TrackDescending, AllById } order;
  LONG track = 0;
  int64_t from = 0;  // start times within [from, to]
  int64_t to = 0;
};
struct FileCursor {
  int64_t start;
  int64_t id;
};

class VideoDatabase {
 public:
  // An existing database of ours. Throws DatabaseError: ERROR_FILE_NOT_FOUND for a missing
  // file, ERROR_INVALID_DATA for one that is not ours, ERROR_DATABASE_FAILURE for a damaged one.
  static std::shared_ptr<VideoDatabase> Open(const DatabaseFile& file);
  // The same, making the file and its schema when missing or empty; *created says which.
  static std::shared_ptr<VideoDatabase> Create(const DatabaseFile& file, bool* created);
  ~VideoDatabase();
  VideoDatabase(const VideoDatabase&) = delete;
  VideoDatabase& operator=(const VideoDatabase&) = delete;

  const DatabaseFile& File() const { return m_file; }

  // Every operation throws DatabaseError. Ids of 0 mean "none".
  LONG FindLocation(const std::string& path);
  LONG MakeLocation(const std::string& path);
  std::optional<std::string> LocationPath(LONG locationId);
  LocationUsage Usage(LONG locationId);
  // The usage of each of count locations, as Usage gives it, all read at one moment.
  void Usages(size_t count, const LONG* locationIds, LocationUsage* usages);
  LONG FindTrack(const TrackKey& key);
  LONG MakeTrack(const TrackKey& key);
  // All or none, in one transaction, taking one record at a time from source (so a large
  // batch is never copied whole); ids (may be null) receives one id per file. A record the
  // source refuses undoes the batch and throws InvalidInput.
  void AddFiles(size_t count, const FileSource& source, LONGLONG* ids);
  bool RemoveFile(LONGLONG fileId);
  bool SetProtected(LONGLONG fileId, bool isProtected);

  // The first (at most capacity) rows after the cursor, which moves to the last one given.
  // Standing before the first row: FirstCursor(query).
  size_t ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity);
  static FileCursor FirstCursor(const FileQuery& query);

  // The bytes of the track's files that start at or before latestStart, from the track's
  // totals less the files after it; 0 for an unknown track.
  uint64_t TrackBytesUpTo(LONG trackId, int64_t latestStart);

 private:
  VideoDatabase(DatabaseFile file, std::unique_ptr<SqliteConnection> connection);
  static std::unique_ptr<SqliteConnection> Connect(const DatabaseFile& file, bool create);

  // The unlocked parts; the caller holds m_mutex and, to make rows, a write transaction.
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
