#include "components/dbclient/ServerStatements.h"

namespace mav::dbclient {

#define MAV_FILE_COLUMNS "f.id, f.track, f.location, f.start_time, f.end_time, "
const ServerStatement kServerStatements[] = {
    {"find_recorder", "SELECT id FROM recorders WHERE name = $1"},
    {"insert_recorder", "INSERT INTO recorders (name) VALUES ($1) ON CONFLICT (name) DO NOTHING"},
    {"find_location", "SELECT id FROM locations WHERE recorder = $1 AND path_key = lower($2::text COLLATE \"C\")"},
    {"insert_location",
     "INSERT INTO locations (recorder, path) VALUES ($1, $2) ON CONFLICT (recorder, path_key) DO NOTHING "
     "RETURNING id"},
    {"location_path", "SELECT path FROM locations WHERE recorder = $1 AND id = $2"},
    {"usages",
     "SELECT u.location, u.recorder_bytes, u.protected_bytes FROM location_usage AS u "
     "JOIN locations AS l ON l.id = u.location WHERE l.recorder = $1 AND u.location = ANY ($2::integer[])"},
    // Sums as bigint, so that a total past 2^63 - 1 fails rather than come back as a decimal.
    {"usage_by_channel",
     "SELECT f.location, t.channel, count(*), sum(f.size)::bigint, sum(f.size * f.protected)::bigint, "
     "min(f.start_time), max(f.end_time) FROM files AS f JOIN tracks AS t ON t.id = f.track "
     "WHERE f.recorder = $1 GROUP BY f.location, t.channel ORDER BY f.location, t.channel"},
    {"track_channel", "SELECT channel FROM tracks WHERE recorder = $1 AND id = $2"},
    {"find_track",
     "SELECT min(id) FROM tracks WHERE recorder = $1 AND stream_type = $2 AND track_type = $3 "
     "AND ($4::integer = -1 OR channel = $4::integer)"},
    {"insert_track",
     "INSERT INTO tracks (recorder, channel, stream_type, track_type) VALUES ($1, $2, $3, $4) "
     "ON CONFLICT DO NOTHING RETURNING id"},
    // Many files in one statement, so that its triggers update each total once; the ids
    // come in the order of the rows, as they are handed out.
    // A file whose origin the server holds already (sent before, its commit unanswered) is
    // stored once: the conflict skips it, and the totals count only the rows stored.
    {"insert_files",
     "INSERT INTO files (recorder, track, location, start_time, end_time, size, protected, origin) "
     "SELECT $1, r.track, r.location, r.start_time, r.end_time, r.size, r.protected, r.origin FROM "
     "unnest($2::integer[], $3::integer[], $4::bigint[], $5::bigint[], $6::bigint[], $7::smallint[], $8::uuid[]) "
     "WITH ORDINALITY AS r(track, location, start_time, end_time, size, protected, origin, n) ORDER BY r.n "
     "ON CONFLICT (origin) DO NOTHING RETURNING id"},
    {"delete_file", "DELETE FROM files WHERE recorder = $1 AND id = $2 RETURNING location, track, size, protected"},
    {"protect_file",
     "UPDATE files AS f SET protected = $3 FROM (SELECT id, protected FROM files WHERE recorder = $1 AND id = $2 "
     "FOR UPDATE) AS old WHERE f.id = old.id RETURNING f.location, f.size, old.protected"},
    // The stream type and the recorder's claim on the track are looked at once, not once a
    // row; the rest comes from the track's index. The start bound beside the row value lets
    // the index seek to the cursor.
    {"files_ascending",
     "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
     "JOIN (SELECT id, stream_type FROM tracks WHERE id = $2 AND recorder = $1) AS t ON t.id = f.track "
     "WHERE f.track = $2 AND f.start_time >= $4 AND f.start_time <= $3 AND (f.start_time, f.id) > ($4, $5) "
     "ORDER BY f.start_time, f.id LIMIT $6"},
    {"files_descending",
     "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
     "JOIN (SELECT id, stream_type FROM tracks WHERE id = $2 AND recorder = $1) AS t ON t.id = f.track "
     "WHERE f.track = $2 AND f.start_time <= $4 AND f.start_time >= $3 AND (f.start_time, f.id) < ($4, $5) "
     "ORDER BY f.start_time DESC, f.id DESC LIMIT $6"},
    {"all_files", "SELECT " MAV_FILE_COLUMNS "t.stream_type, f.protected, f.size FROM files AS f "
                  "JOIN tracks AS t ON t.id = f.track WHERE f.recorder = $1 AND f.id > $2 ORDER BY f.id LIMIT $3"},
    // One statement, so the total and the files after the time come from one snapshot.
    {"track_bytes_up_to",
     "SELECT u.bytes - (SELECT coalesce(sum(size), 0) FROM files WHERE track = $2 AND start_time > $3) "
     "FROM track_usage AS u JOIN tracks AS t ON t.id = u.track WHERE t.recorder = $1 AND u.track = $2"},
};
#undef MAV_FILE_COLUMNS

const size_t kServerStatementCount = sizeof kServerStatements / sizeof kServerStatements[0];

}  // namespace mav::dbclient
