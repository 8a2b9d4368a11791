#include "components/dbclient/VideoStatements.h"

namespace mav::dbclient {

// The file row as the queries give it, in the order of FileColumn.
#define MAV_FILE_COLUMNS                                                                     \
  "SELECT f.id, f.track, f.location, f.start_time, f.end_time, t.stream_type, f.protected, " \
  "f.size FROM files AS f JOIN tracks AS t ON t.id = f.track "
// The same for the files of one track (?1): its stream type is read once, not once a row, and
// the rest comes from the index alone.
#define MAV_TRACK_FILE_COLUMNS                                   \
  "SELECT f.id, f.track, f.location, f.start_time, f.end_time, " \
  "(SELECT stream_type FROM tracks WHERE id = ?1), f.protected, f.size FROM files AS f "

VideoStatements::VideoStatements(SqliteConnection& connection)
    : begin(connection, "BEGIN IMMEDIATE"),
      beginRead(connection, "BEGIN DEFERRED"),
      commit(connection, "COMMIT"),
      rollback(connection, "ROLLBACK"),
      findLocation(connection, "SELECT id FROM locations WHERE path = ?1"),
      insertLocation(connection, "INSERT INTO locations (path) VALUES (?1)"),
      locationPath(connection, "SELECT path FROM locations WHERE id = ?1"),
      usage(connection, "SELECT recorder_bytes, protected_bytes FROM location_usage WHERE location = ?1"),
      usageByChannel(connection,
                     "SELECT f.location, t.channel, count(*), sum(f.size), sum(f.size * f.protected), "
                     "min(f.start_time), max(f.end_time) FROM files AS f JOIN tracks AS t ON t.id = f.track "
                     "GROUP BY f.location, t.channel ORDER BY f.location, t.channel"),
      trackChannel(connection, "SELECT channel FROM tracks WHERE id = ?1"),
      findTrack(connection,
                "SELECT min(id) FROM tracks WHERE stream_type = ?1 AND track_type = ?2 AND (?3 = -1 OR channel = ?3)"),
      insertTrack(connection, "INSERT INTO tracks (channel, stream_type, track_type) VALUES (?1, ?2, ?3)"),
      insertFile(connection,
                 "INSERT INTO files (track, location, start_time, end_time, size, protected) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
      deleteFile(connection, "DELETE FROM files WHERE id = ?1"),
      protectFile(connection, "UPDATE files SET protected = ?2 WHERE id = ?1"),
      // The start bound beside the row value lets the index (track, start_time) seek to the cursor.
      filesAscending(connection, MAV_TRACK_FILE_COLUMNS
                     "WHERE f.track = ?1 AND f.start_time >= ?3 AND f.start_time <= ?2 "
                     "AND (f.start_time, f.id) > (?3, ?4) ORDER BY f.start_time, f.id LIMIT ?5"),
      filesDescending(connection, MAV_TRACK_FILE_COLUMNS
                      "WHERE f.track = ?1 AND f.start_time <= ?3 AND f.start_time >= ?2 "
                      "AND (f.start_time, f.id) < (?3, ?4) ORDER BY f.start_time DESC, f.id DESC LIMIT ?5"),
      allFiles(connection, MAV_FILE_COLUMNS "WHERE f.id > ?1 ORDER BY f.id LIMIT ?2"),
      // The files after the time are few and sit at the end of the track's index.
      trackBytesUpTo(connection,
                     "SELECT u.bytes - (SELECT coalesce(sum(size), 0) FROM files WHERE track = ?1 AND start_time > ?2) "
                     "FROM track_usage AS u WHERE u.track = ?1") {}

#undef MAV_FILE_COLUMNS
#undef MAV_TRACK_FILE_COLUMNS

}  // namespace mav::dbclient
