// The operations the client's objects run on the video database, whichever keeps it: the
// SQLite file (VideoDatabase) or a database server (ServerVideoDatabase). Chosen once, when
// a client object opens the database; every implementation gives the same answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// The files of one location on one channel: what UsageByChannel gives, one row a pair.
struct ChannelUsage {
  LONG location;
  LONG channel;  // the tracks' channel, -1 for the track of any channel
  int64_t files;
  int64_t bytes;
  int64_t protectedBytes;
  int64_t oldestStart;  // the earliest start time of the files
  int64_t newestEnd;    // the latest end time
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

class VideoStore {
 public:
  virtual ~VideoStore() = default;

  // The database as its diagnostic lines and GetDatabasePath name it: never a password nor
  // a connection string.
  virtual const std::u16string& Name() const = 0;

  // Every operation throws DatabaseError. Ids of 0 mean "none".
  virtual LONG FindLocation(const std::string& path) = 0;
  virtual LONG MakeLocation(const std::string& path) = 0;
  virtual std::optional<std::string> LocationPath(LONG locationId) = 0;
  virtual LocationUsage Usage(LONG locationId) = 0;
  // The usage of each of count locations, as Usage gives it, all read at one moment.
  virtual void Usages(size_t count, const LONG* locationIds, LocationUsage* usages) = 0;
  // Every location and channel that holds files, by location id, then channel, from one
  // query (one moment of the database).
  virtual std::vector<ChannelUsage> UsageByChannel() = 0;
  virtual LONG FindTrack(const TrackKey& key) = 0;
  // The channel of a track (-1: any); none for an unknown id.
  virtual std::optional<LONG> TrackChannel(LONG trackId) = 0;
  virtual LONG MakeTrack(const TrackKey& key) = 0;
  // All or none, in one transaction, taking one record at a time from source (so a large
  // batch is never copied whole); ids (may be null) receives one id per file. A record the
  // source refuses undoes the batch and throws InvalidInput. False when the records were kept
  // to be sent later instead (a server that does not answer), with the ids 0.
  virtual bool AddFiles(size_t count, const FileSource& source, LONGLONG* ids) = 0;
  virtual bool RemoveFile(LONGLONG fileId) = 0;
  virtual bool SetProtected(LONGLONG fileId, bool isProtected) = 0;

  // The first (at most capacity) rows after the cursor, which moves to the last one given.
  // Standing before the first row: FirstCursor(query).
  virtual size_t ReadFiles(const FileQuery& query, FileCursor& cursor, MvsFileInfo* rows, size_t capacity) = 0;
  static FileCursor FirstCursor(const FileQuery& query) {
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
    switch (query.order) {
      case FileQuery::TrackAscending:
        return {query.from, kLowest};
      case FileQuery::TrackDescending:
        return {query.to, kHighest};
      case FileQuery::AllById:
        break;
    }
    return {0, kLowest};
  }

  // The bytes of the track's files that start at or before latestStart, from the track's
  // totals less the files after it; 0 for an unknown track.
  virtual uint64_t TrackBytesUpTo(LONG trackId, int64_t latestStart) = 0;

  // The records kept to be sent later, and sending them: how many still wait after.
  virtual uint64_t WaitingFiles() { return 0; }
  virtual uint64_t SendWaitingFiles() { return 0; }
};

}  // namespace mav::dbclient
