// Every statement the client runs on the database server, prepared once per session; each is
// limited to the recorder ($1 where it is named) so that recorders sharing the server never
// see each other.
#pragma once

#include <cstddef>

namespace mav::dbclient {

struct ServerStatement {
  const char* name;
  const char* sql;
};

extern const ServerStatement kServerStatements[];
extern const size_t kServerStatementCount;

// The columns of a file row as the file queries give them, in the order of MvsFileInfo.
enum { kId, kTrack, kLocation, kStart, kEnd, kStreamType, kProtected, kSize };

}  // namespace mav::dbclient
