// The lock that queues the writers of one hive across processes: flock on "<hive>-lock" beside
// the hive file, held from before a write transaction begins until it has committed or rolled
// back. The kernel queues the waiters without a timeout and frees a dead holder's lock, so the
// writers never meet inside SQLite. A reader that finds a writer committing waits for its turn
// by taking the lock shared until its own transaction ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace mav::platform::registry {

class WriterLock {
 public:
  explicit WriterLock(std::string path) : m_path(std::move(path)) {}
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  // Takes the lock for a write, making the file when there is none. Waits as long as it
  // takes, except when this thread already holds another hive's lock: then for the busy
  // timeout at most (throws RegistryError ERROR_BUSY), so that two batches over two hives
  // cannot wait for each other forever. Where the file cannot be made or locked, the writer
  // goes on without it.
  void LockForWrite();
  // Waits until no writer holds the lock, and holds it shared: true then. False without
  // waiting when there is no lock file (no writer of ours has run) or it cannot be locked,
  // or when this process holds it already.
  bool WaitForWriters();
  // Lets go of whatever this process holds; harmless when nothing is held.
  void Unlock();

 private:
  // The descriptor of this process, or -1; one inherited through fork is dropped, since its
  // lock, if any, belongs to the parent.
  int Descriptor(bool create);
  enum class Outcome { Held, TimedOut, Unavailable };
  Outcome Take(int operation);

  const std::string m_path;
  int m_fd = -1;
  pid_t m_owner = 0;
  bool m_held = false;
};

}  // namespace mav::platform::registry
