/*
 * Builds and controls PostgreSQL clusters by running the server's own programs in child processes,
 * talks to them through libpq, and uses signals and /proc to freeze or kill them. Shared and Own
 * both go through Prepare, which makes the folder, runs initdb and starts the server; MakeStandby
 * copies a running cluster with pg_basebackup instead. m_folder holds a cluster's data and its
 * socket, which is what lets several clusters run side by side under the same port number. Pause
 * records the processes it stopped in m_paused for Resume, and the destructor resumes and stops
 * the server before it deletes the folder.
 */
#include "support/PostgresServer.h"

#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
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
    // The log is opened before the change of user, so that user needs no right to create it.
    FILE* out = std::freopen(log.c_str(), "a", stdout);
    if (out) dup2(fileno(stdout), STDERR_FILENO);
    // The order matters: after setuid the process may no longer change its groups. Exit codes 126
    // and 127 both make RunAs return false.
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

// Null means "run as the current user", but as root it means that nobody does not exist;
// MakeFolder rejects that case before any program is run. The entry lies in getpwnam's static
// storage, so it is looked up anew for each use.
const passwd* ServerUser() { return geteuid() == 0 ? getpwnam("nobody") : nullptr; }

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// The state letter and parent of a process from /proc/<pid>/stat; state 0 when it is gone.
struct ProcessState {
  char state = 0;
  pid_t parent = 0;
};
ProcessState StateOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return {};
  // The command name in parentheses may hold spaces and parentheses of its own.
  const std::string::size_type end = line.rfind(')');
  if (end == std::string::npos) return {};
  // For "42 (a) b) S 17 ..." the text after the last parenthesis is " S 17 ...", which gives state
  // S and parent 17.
  std::istringstream rest(line.substr(end + 1));
  ProcessState process;
  rest >> process.state >> process.parent;
  return process;
}

bool IsDead(pid_t pid) {
  const char state = StateOf(pid).state;
  // A zombie (Z) runs no more code but keeps its /proc entry until its parent reaps it, so waiting
  // for the entry to vanish could take far longer.
  return state == 0 || state == 'Z' || state == 'X';
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    // A process that ended since the folder was listed has parent 0 here and so does not match a
    // real parent.
    if (StateOf(pid).parent == parent) children.push_back(pid);
  }
  return children;
}

// Waits until every process is in the state the test asked for; false after ten seconds.
template <typename Reached>
bool WaitForAll(const std::vector<pid_t>& pids, Reached reached) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    bool all = true;
    for (pid_t pid : pids) all = all && reached(pid);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

PostgresServer* PostgresServer::Shared(std::string* reason) {
  static PostgresServer* server = nullptr;
  static std::string failure;
  static bool tried = false;
  if (!tried) {
    // Set before the attempt, so a failed setup is not repeated for each test; later calls get the
    // same null and reason.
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

std::unique_ptr<PostgresServer> PostgresServer::Own(std::string* reason) {
  auto made = std::unique_ptr<PostgresServer>(new PostgresServer);
  std::string failure = made->Prepare();
  if (reason) *reason = failure;
  if (!failure.empty()) return nullptr;
  return made;
}

std::string PostgresServer::MakeFolder() {
  const std::string initdb = std::string(kBinaries) + "/initdb";
  if (access(initdb.c_str(), X_OK) != 0)
    return std::string("no PostgreSQL 15 server programs in ") + kBinaries + " (scripts/setup.sh installs them)";
  const passwd* user = ServerUser();
  if (geteuid() == 0 && !user) return "no user \"nobody\" to run the server as";
  // Short, under /tmp: the socket's path must fit in 107 bytes.
  char folder[] = "/tmp/mavpg.XXXXXX";
  if (!mkdtemp(folder)) return "cannot make a folder for the server";
  // Stored before the chown is tried, so that the destructor removes the folder if a later step
  // fails.
  m_folder = folder;
  if (user && chown(folder, user->pw_uid, user->pw_gid) != 0) return "cannot hand the folder to nobody";
  return {};
}

std::string PostgresServer::Prepare() {
  std::string failure = MakeFolder();
  if (!failure.empty()) return failure;
  // With trust authentication the connection strings need no password. The -U user becomes the
  // cluster's superuser, the one Administrator connects as.
  const std::string initdb = std::string(kBinaries) + "/initdb";
  // The logs are made by the server's user, who writes to them later.
  if (!RunAs(ServerUser(),
             {initdb, "-D", m_folder + "/data", "-U", kUser, "-A", "trust", "-E", "UTF8", "--locale=C", "-N"},
             "/dev/null"))
    return "initdb failed in " + m_folder;
  if (!Start()) return "the server did not start in " + m_folder;
  return {};
}

bool PostgresServer::PgCtl(const std::string& action) {
  // With -w pg_ctl returns after the server has come up or shut down, so a true result means the
  // action is complete and not just requested.
  std::vector<std::string> arguments = {
      std::string(kBinaries) + "/pg_ctl", action, "-D", m_folder + "/data", "-w", "-l", m_folder + "/server.log"};
  if (action == "stop") {
    arguments.push_back("-m");
    arguments.push_back("fast");
  } else {
    // Only the socket in the folder; durability is not what these tests look at.
    arguments.push_back("-o");
    // Passed at each start instead of being written to the configuration, so a standby copied from
    // this cluster still gets a socket in its own folder.
    arguments.push_back("-c listen_addresses='' -k " + m_folder + " -c fsync=off -c full_page_writes=off");
  }
  return RunAs(ServerUser(), arguments, "/dev/null");
}

bool PostgresServer::Start() { return PgCtl("start"); }
bool PostgresServer::Stop() { return PgCtl("stop"); }
bool PostgresServer::Restart() { return Stop() && Start(); }

pid_t PostgresServer::Postmaster() const {
  std::ifstream file(m_folder + "/data/postmaster.pid");
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return 0;
  // A crash leaves the lock file behind, so the id in it counts only while that process is alive.
  return IsDead(static_cast<pid_t>(pid)) ? 0 : static_cast<pid_t>(pid);
}

bool PostgresServer::Pause() {
  const pid_t postmaster = Postmaster();
  if (postmaster == 0) return false;
  // The postmaster first, so that it starts no process after the others were found.
  kill(postmaster, SIGSTOP);
  m_paused = {postmaster};
  for (pid_t child : ChildrenOf(postmaster)) {
    kill(child, SIGSTOP);
    m_paused.push_back(child);
  }
  // A child may end between being listed and being stopped, so gone and zombie processes count as
  // well. If the wait fails, m_paused keeps its entries and Resume can still wake them.
  return WaitForAll(m_paused, [](pid_t pid) {
    const char state = StateOf(pid).state;
    return state == 'T' || state == 0 || state == 'Z';
  });
}

bool PostgresServer::Resume() {
  if (m_paused.empty()) return false;
  for (pid_t pid : m_paused) kill(pid, SIGCONT);
  m_paused.clear();
  return true;
}

bool PostgresServer::Kill() {
  const pid_t postmaster = Postmaster();
  if (postmaster == 0) return false;
  // Held first, so that it sees no child die and starts no new ones before its own end.
  kill(postmaster, SIGSTOP);
  // Listed while the postmaster still exists: once it dies its children get another parent and
  // ChildrenOf could not find them.
  std::vector<pid_t> all = ChildrenOf(postmaster);
  all.push_back(postmaster);
  for (pid_t pid : all) kill(pid, SIGKILL);
  // These ids are free for reuse once the processes are gone, so a later Resume must not signal
  // them.
  m_paused.clear();
  if (!WaitForAll(all, IsDead)) return false;
  // A dead postmaster that nobody has reaped yet still answers kill(pid, 0), and a new one
  // would take it for a running server; its lock files name nothing alive any more.
  if (StateOf(postmaster).state != 0) {
    std::error_code ignored;
    std::filesystem::remove(m_folder + "/data/postmaster.pid", ignored);
    std::filesystem::remove(m_folder + "/.s.PGSQL.5432.lock", ignored);
  }
  return true;
}

std::unique_ptr<PostgresServer> PostgresServer::MakeStandby(std::string* reason) {
  auto standby = std::unique_ptr<PostgresServer>(new PostgresServer);
  std::string failure = standby->MakeFolder();
  if (failure.empty() && !RunAs(ServerUser(),
                                {std::string(kBinaries) + "/pg_basebackup", "-D", standby->m_folder + "/data", "-R",
                                 "-h", m_folder, "-U", kUser, "-X", "stream", "-c", "fast"},
                                standby->m_folder + "/basebackup.log"))
    failure = "pg_basebackup failed, see " + standby->m_folder + "/basebackup.log";
  if (failure.empty() && !standby->Start()) failure = "the standby did not start in " + standby->m_folder;
  if (failure.empty()) {
    // Assumed until proven otherwise: the text is cleared when the standby reports a streaming
    // receiver. 300 tries 100 ms apart give it about 30 s plus the time of the queries, and a
    // failed query (-1) just leads to the next try.
    failure = "the standby in " + standby->m_folder + " does not stream";
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (standby->QueryNumber(standby->Administrator(),
                               "SELECT count(*) FROM pg_stat_wal_receiver WHERE status = 'streaming'") == 1) {
        failure.clear();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (reason) *reason = failure;
  if (!failure.empty()) return nullptr;
  standby->m_databases = m_databases;  // so that a database made after a promotion has a new name
  return standby;
}

bool PostgresServer::Promote() {
  if (!RunAs(ServerUser(), {std::string(kBinaries) + "/pg_ctl", "promote", "-D", m_folder + "/data", "-w"},
             "/dev/null"))
    return false;
  // The cast gives 1 while the server is still a standby and 0 once it is a primary; a failed
  // query gives -1 and so counts as not promoted.
  return QueryNumber(Administrator(), "SELECT pg_is_in_recovery()::int") == 0;
}

std::string PostgresServer::WithStandby(const std::string& connection, const PostgresServer& standby) const {
  const std::string host = "host=" + m_folder + " ";
  // "host=/tmp/mavpg.A dbname=video1 user=mav" becomes "host=/tmp/mavpg.A,/tmp/mavpg.B
  // dbname=video1 user=mav target_session_attrs=read-write". The space that ends host keeps a
  // longer folder name from matching, and a connection to another server gives an empty string.
  if (connection.compare(0, host.size(), host) != 0) return {};
  return "host=" + m_folder + "," + standby.m_folder + " " + connection.substr(host.size()) +
         " target_session_attrs=read-write";
}

std::string PostgresServer::Administrator() const { return "host=" + m_folder + " dbname=postgres user=" + kUser; }

PostgresServer::~PostgresServer() {
  if (m_folder.empty()) return;
  Resume();  // a paused server would hold pg_ctl stop forever
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

std::string PostgresServer::NewDatabase() {
  // The counter rises even when CREATE DATABASE fails, so a name is not tried twice.
  const std::string name = "video" + std::to_string(++m_databases);
  std::string failure = Execute(Administrator(), "CREATE DATABASE " + name);
  if (!failure.empty()) return {};
  return "host=" + m_folder + " dbname=" + name + " user=" + kUser;
}

std::string PostgresServer::Execute(const std::string& connection, const std::string& sql) {
  // libpq hands out a connection object even when connecting failed; it carries the error message
  // and needs PQfinish all the same.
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
  // No rows and a NULL also give -1, so a query whose real answer may be -1 cannot be told from a
  // failed one.
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
    value = std::atoll(PQgetvalue(result, 0, 0));
  PQclear(result);
  return value;
}

}  // namespace mav::test
