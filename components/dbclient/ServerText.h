// What a diagnostic line may show of a libpq or server message: libpq's texts quote values of
// the connection string (an sslmode it does not know, the "-c" settings of options, a role),
// which may be secrets put in the wrong place. Only the host(s), port and database, which the
// client names anyway, are shown as they are.
#pragma once

#include <string>
#include <vector>

namespace mav::dbclient {

class ServerText {
 public:
  explicit ServerText(const std::string& connection);

  // The first line of text ("no reason given" when there is none), with every double-quoted
  // part that is not exactly a shown value, and every other value of the string (and each
  // piece of one, split at spaces, '=', ',' and quotes, of 3 characters or more) made "…".
  std::string Clean(const char* text) const;

 private:
  std::vector<std::string> m_shown;   // hosts, host addresses, ports, the database, socket paths
  std::vector<std::string> m_hidden;  // lower-cased
};

}  // namespace mav::dbclient
