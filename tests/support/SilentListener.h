// A Unix socket where a PostgreSQL server's would be (<folder>/.s.PGSQL.5432) that takes every
// connection, reads what comes and never answers: the server that a client must not wait for
// past its bound. Closed, with its folder, at destruction.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace mav::test {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // False when the socket could not be made; then Failure() says why.
  bool Listening() const { return m_listener >= 0; }
  const std::string& Failure() const { return m_failure; }
  const std::string& Folder() const { return m_folder; }
  // A libpq connection string naming the socket.
  std::string Connection(const std::string& database = "video") const;
  // How many connections were taken so far.
  int Accepted() const { return m_accepted.load(); }
  // From now on closes every connection, those taken so far too, so that a client that still
  // waits on one returns.
  void HangUp();

 private:
  void Serve();

  std::string m_folder;
  std::string m_failure;
  int m_listener = -1;
  int m_wake[2] = {-1, -1};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

}  // namespace mav::test
