// Every statement the video database runs, prepared once when its connection opens: a
// missing or different table shows at once, and no SQL is ever built from input.
#pragma once

#include "components/dbclient/PreparedStatement.h"

namespace mav::dbclient {

// The columns of a file row, in the order of MvsFileInfo, that the file queries give.
enum FileColumn {
  kFileId,
  kFileTrack,
  kFileLocation,
  kFileStart,
  kFileEnd,
  kFileStreamType,
  kFileProtected,
  kFileSize
};

struct VideoStatements {
  // Throws DatabaseError.
  explicit VideoStatements(SqliteConnection& connection);

  PreparedStatement begin;      // a write transaction, taking the write lock at once
  PreparedStatement beginRead;  // a read transaction, for reads that must agree with each other
  PreparedStatement commit;
  PreparedStatement rollback;
  PreparedStatement findLocation;    // ?1 path -> id
  PreparedStatement insertLocation;  // ?1 path
  PreparedStatement locationPath;    // ?1 id -> path
  PreparedStatement usage;           // ?1 location -> recorder bytes, protected bytes
  PreparedStatement usageByChannel;  // -> location, channel, files, bytes, protected bytes, oldest start, newest end
  PreparedStatement trackChannel;    // ?1 track -> channel
  PreparedStatement findTrack;       // ?1 stream type, ?2 track type, ?3 channel (-1: any) -> lowest id or NULL
  PreparedStatement insertTrack;     // ?1 channel, ?2 stream type, ?3 track type
  PreparedStatement insertFile;      // ?1 track, ?2 location, ?3 start, ?4 end, ?5 size, ?6 protected
  PreparedStatement deleteFile;      // ?1 id
  PreparedStatement protectFile;     // ?1 id, ?2 protected
  // Pages of file rows after a cursor (start time, id), LIMIT ?5:
  PreparedStatement filesAscending;   // ?1 track, ?2 latest start, ?3 ?4 cursor
  PreparedStatement filesDescending;  // ?1 track, ?2 earliest start, ?3 ?4 cursor
  PreparedStatement allFiles;         // ?1 id cursor, ?2 limit
  PreparedStatement trackBytesUpTo;   // ?1 track, ?2 latest start -> bytes, or no row for an unknown track
};

}  // namespace mav::dbclient
