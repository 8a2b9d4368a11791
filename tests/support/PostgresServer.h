// A private PostgreSQL 15 server for a test program: a cluster made by initdb in a fresh
// folder, listening only on a Unix socket in that folder (no TCP port), run as "nobody" when
// the tests run as root. The shared one is started when a test first asks for it; one of a
// test's own may be paused, killed or given a streaming standby without disturbing the others.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace mav::test {

class PostgresServer {
 public:
  // The server of this test program, started when first asked; null when it cannot run here,
  // and then reason says why (the binaries are missing, initdb failed).
  static PostgresServer* Shared(std::string* reason);
  // A new cluster of the caller's own, started; stopped and removed when the pointer goes.
  static std::unique_ptr<PostgresServer> Own(std::string* reason);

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
  // Also brings a killed server back, after its crash recovery.
  bool Start();

  // Stops (SIGSTOP) the postmaster and every process it started, as a machine that hangs:
  // connections stay open and the socket takes new ones, but nothing answers. Resume lets
  // them go on. False when there was no server to pause.
  bool Pause();
  bool Resume();
  // SIGKILL to the postmaster and its processes, as a crash; returns when all are dead.
  bool Kill();

  // A second cluster made by pg_basebackup -R from this one, in its own folder with its own
  // socket, started and streaming from this one; null, with reason, when it does not stream.
  std::unique_ptr<PostgresServer> MakeStandby(std::string* reason);
  // Makes a standby a primary (pg_ctl promote, waiting until it takes writes).
  bool Promote();
  // A connection string of NewDatabase with the standby's socket folder as a second host, for
  // a client that follows whichever of the two takes writes.
  std::string WithStandby(const std::string& connection, const PostgresServer& standby) const;

  const std::string& Folder() const { return m_folder; }

  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

 private:
  PostgresServer() = default;
  std::string MakeFolder();
  std::string Prepare();
  bool PgCtl(const std::string& action);
  // The postmaster's process id from its lock file; 0 when it is not running.
  pid_t Postmaster() const;
  std::string Administrator() const;

  std::string m_folder;
  int m_databases = 0;
  std::vector<pid_t> m_paused;
};

}  // namespace mav::test
