#include "support/PostgresServer.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace mav::test {

namespace {

constexpr char kBinaries[] = "/usr/lib/postgresql/15/bin";
constexpr char kUser[] = "mav";

// Runs a server program, as the unprivileged user when this process is root, and waits for it.
bool RunAs(const passwd* user, const std::vector<std::string>& arguments, const std::string& log) {
  std::fflush(nullptr);  // or the child's stdout would write the parent's buffer a second time
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    FILE* out = std::freopen(log.c_str(), "a", stdout);
    if (out) dup2(fileno(stdout), STDERR_FILENO);
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const passwd* ServerUser() { return geteuid() == 0 ? getpwnam("nobody") : nullptr; }

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

}  // namespace

PostgresServer* PostgresServer::Shared(std::string* reason) {
  static PostgresServer* server = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    tried = true;
    auto made = std::unique_ptr<PostgresServer>(new PostgresServer);
    failure = made->Prepare();
    if (failure.empty()) {
      server = made.release();
      std::atexit([] { delete server; });
    }
  }
  if (reason) *reason = failure;
  return server;
}

std::string PostgresServer::Prepare() {
  const std::string initdb = std::string(kBinaries) + "/initdb";
  if (access(initdb.c_str(), X_OK) != 0)
    return std::string("no PostgreSQL 15 server programs in ") + kBinaries + " (scripts/setup.sh installs them)";
  const passwd* user = ServerUser();
  if (geteuid() == 0 && !user) return "no user \"nobody\" to run the server as";
  // Short, under /tmp: the socket's path must fit in 107 bytes.
  char folder[] = "/tmp/mavpg.XXXXXX";
  if (!mkdtemp(folder)) return "cannot make a folder for the server";
  m_folder = folder;
  if (user && chown(folder, user->pw_uid, user->pw_gid) != 0) return "cannot hand the folder to nobody";
  // The logs are made by the server's user, who writes to them later.
  if (!RunAs(user, {initdb, "-D", m_folder + "/data", "-U", kUser, "-A", "trust", "-E", "UTF8", "--locale=C", "-N"},
             "/dev/null"))
    return "initdb failed in " + m_folder;
  if (!Start()) return "the server did not start in " + m_folder;
  return {};
}

bool PostgresServer::PgCtl(const std::string& action) {
  std::vector<std::string> arguments = {
      std::string(kBinaries) + "/pg_ctl", action, "-D", m_folder + "/data", "-w", "-l", m_folder + "/server.log"};
  if (action == "stop") {
    arguments.push_back("-m");
    arguments.push_back("fast");
  } else {
    // Only the socket in the folder; durability is not what these tests look at.
    arguments.push_back("-o");
    arguments.push_back("-c listen_addresses='' -k " + m_folder + " -c fsync=off -c full_page_writes=off");
  }
  return RunAs(ServerUser(), arguments, "/dev/null");
}

bool PostgresServer::Start() { return PgCtl("start"); }
bool PostgresServer::Stop() { return PgCtl("stop"); }
bool PostgresServer::Restart() { return Stop() && Start(); }

PostgresServer::~PostgresServer() {
  if (m_folder.empty()) return;
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

std::string PostgresServer::NewDatabase() {
  const std::string name = "video" + std::to_string(++m_databases);
  std::string failure = Execute("host=" + m_folder + " dbname=postgres user=" + kUser, "CREATE DATABASE " + name);
  if (!failure.empty()) return {};
  return "host=" + m_folder + " dbname=" + name + " user=" + kUser;
}

std::string PostgresServer::Execute(const std::string& connection, const std::string& sql) {
  Connection db(PQconnectdb(connection.c_str()), &PQfinish);
  if (PQstatus(db.get()) != CONNECTION_OK) return PQerrorMessage(db.get());
  PGresult* result = PQexec(db.get(), sql.c_str());
  ExecStatusType status = PQresultStatus(result);
  std::string failure = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? "" : PQerrorMessage(db.get());
  PQclear(result);
  return failure;
}

long long PostgresServer::QueryNumber(const std::string& connection, const std::string& sql) {
  Connection db(PQconnectdb(connection.c_str()), &PQfinish);
  if (PQstatus(db.get()) != CONNECTION_OK) return -1;
  PGresult* result = PQexec(db.get(), sql.c_str());
  long long value = -1;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
    value = std::atoll(PQgetvalue(result, 0, 0));
  PQclear(result);
  return value;
}

}  // namespace mav::test
