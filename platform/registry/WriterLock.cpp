#include "WriterLock.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "RegistryError.h"
#include "SqliteConnection.h"
#include "platform/SystemCalls.h"

namespace mav::platform::registry {

namespace {

// The hive locks this thread holds; see LockForWrite.
thread_local int t_held = 0;

}  // namespace

WriterLock::~WriterLock() {
  if (m_fd >= 0 && m_owner == getpid()) Sys().close(m_fd);
}

int WriterLock::Descriptor(bool create) {
  pid_t self = getpid();
  if (m_fd >= 0 && m_owner != self) {
    // Closing our copy leaves the parent's lock alone; unlocking through it would not.
    Sys().close(m_fd);
    m_fd = -1;
    if (m_held) --t_held;
    m_held = false;
  }
  if (m_fd >= 0) return m_fd;
  // flock needs no write access, so a reader that may not write the folder can still wait.
  m_fd = Sys().open(m_path.c_str(), O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  if (m_fd >= 0) m_owner = self;
  return m_fd;
}

WriterLock::Outcome WriterLock::Take(int operation) {
  if (t_held == 0) {
    while (Sys().flock(m_fd, operation) != 0)
      if (errno != EINTR) return Outcome::Unavailable;
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs());
    while (Sys().flock(m_fd, operation | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return Outcome::Unavailable;
      if (std::chrono::steady_clock::now() >= deadline) return Outcome::TimedOut;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  m_held = true;
  ++t_held;
  return Outcome::Held;
}

void WriterLock::LockForWrite() {
  // Without a lock file or flock (a folder or file system that refuses them) the writer goes
  // on unqueued: SQLite's own locks still keep the writers apart, by polling.
  if (Descriptor(true) < 0 || m_held) return;
  if (Take(LOCK_EX) == Outcome::TimedOut) throw RegistryError(ERROR_BUSY);
}

bool WriterLock::WaitForWriters() {
  if (Descriptor(false) < 0 || m_held) return false;
  return Take(LOCK_SH) == Outcome::Held;
}

void WriterLock::Unlock() {
  if (!m_held || m_fd < 0 || m_owner != getpid()) return;
  Sys().flock(m_fd, LOCK_UN);
  // The kernel wakes every waiter and the first to run wins; without a yield this process,
  // already running, often takes the lock back with its next call (measured: a quarter fewer
  // writes a second under registry_bench).
  sched_yield();
  m_held = false;
  --t_held;
}

}  // namespace mav::platform::registry
