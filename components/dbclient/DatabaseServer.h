// Which database server keeps the video database, when one does: the string value
// "DatabaseServer" under HKLM\SOFTWARE\Corvex\MVSSuite\7.4 (a libpq connection string or URI),
// and which recorder this machine is on it ("RecorderId", else the host name).
#pragma once

#include <optional>
#include <string>

#include "components/dbclient/ServerDeadlines.h"

namespace mav::dbclient {

struct DatabaseServer {
  std::string connection;  // as configured; holds no password, and is never shown
  std::u16string name;     // what diagnostic lines show: host and database only
  std::string recorder;    // UTF-8
  ServerDeadlines deadlines;
};

// Nothing when the value is absent or empty. Throws DatabaseError for a string libpq does not
// take or one that holds a password (which belongs in .pgpass or the service file): the word
// "password" in any case or escape, or a URI with user:secret@ anywhere, inside values too.
// Neither error repeats any of the string. name becomes "DatabaseServer" for the diagnostic line of
// such a refusal.
std::optional<DatabaseServer> LocateDatabaseServer(std::u16string& name);

// The same checks on a connection string given directly (the command-line host, benchmarks).
DatabaseServer CheckedDatabaseServer(const std::string& connection, const std::string& recorder);

}  // namespace mav::dbclient
