// A private PostgreSQL 15 server for a test program: a cluster made by initdb in a fresh
// folder, listening only on a Unix socket in that folder (no TCP port), run as "nobody" when
// the tests run as root. Started when a test first asks for it, stopped and removed when the
// program ends.
#pragma once

#include <string>

namespace mav::test {

class PostgresServer {
 public:
  // The server of this test program, started when first asked; null when it cannot run here,
  // and then reason says why (the binaries are missing, initdb failed).
  static PostgresServer* Shared(std::string* reason);

  // A new, empty database on the server, and a libpq connection string naming it.
  std::string NewDatabase();
  // Runs SQL on a database of the server as its administrator; empty when it worked, else
  // the server's message.
  std::string Execute(const std::string& connection, const std::string& sql);
  // One number (the first column of the first row) from a query; -1 when it failed.
  long long QueryNumber(const std::string& connection, const std::string& sql);

  // Stops the server the way an administrator restarts it (open sessions are cut) and starts
  // it again; false when it does not come back.
  bool Restart();
  bool Stop();
  bool Start();

  const std::string& Folder() const { return m_folder; }

  ~PostgresServer();

 private:
  PostgresServer() = default;
  std::string Prepare();
  bool PgCtl(const std::string& action);

  std::string m_folder;
  int m_databases = 0;
};

}  // namespace mav::test
