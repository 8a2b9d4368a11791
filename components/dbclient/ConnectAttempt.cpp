/*
 * Opens a server connection on a detached thread and keeps the outcome for whoever waits. Caller
 * and thread share the attempt through shared_ptr, so either may let go first. The thread stores
 * its outcome under the mutex, sets m_done and then wakes the waiters; a caller waits first, then
 * takes the connection or gets the failure thrown.
 */
#include "components/dbclient/ConnectAttempt.h"

#include <thread>

#include "components/server/ComponentServer.h"

namespace mav::dbclient {

std::shared_ptr<ConnectAttempt> ConnectAttempt::Start(const DatabaseServer& server) {
  auto attempt = std::make_shared<ConnectAttempt>();
  // The thread keeps the library loaded until it ends, however long after its caller left.
  mav::component::ServerLock::Lock();
  // Held by a plain pointer, so that nothing of it is left to destroy once the lock is let go.
  struct Work {
    std::shared_ptr<ConnectAttempt> attempt;
    DatabaseServer server;
  };
  auto* work = new Work{attempt, server};
  try {
    std::thread([work] {
      ConnectAttempt& self = *work->attempt;
      std::unique_ptr<ServerConnection> connection;
      HRESULT result = S_OK;
      std::string reason;
      // An exception leaving a thread's function would end the process, so each one becomes a
      // result and a reason for Take to throw.
      try {
        connection = ServerConnection::Open(work->server);
      } catch (const DatabaseError& error) {
        result = error.Result();
        reason = error.what();
      } catch (...) {
        result = E_OUTOFMEMORY;
        reason = "out of memory for a connection";
      }
      {
        std::lock_guard<std::mutex> hold(self.m_mutex);
        self.m_connection = std::move(connection);
        self.m_result = result;
        self.m_reason = std::move(reason);
        self.m_endedAt = ServerClock::now();
        self.m_done = true;
      }
      self.m_ended.notify_all();
      delete work;
      mav::component::ServerLock::Unlock();
    }).detach();
  } catch (const std::system_error&) {
    // No thread started, so the work and the library lock are given back here.
    delete work;
    mav::component::ServerLock::Unlock();
    throw DatabaseError(E_OUTOFMEMORY, "no thread to connect on");
  }
  return attempt;
}

bool ConnectAttempt::WaitUntil(ServerClock::time_point deadline) {
  std::unique_lock<std::mutex> hold(m_mutex);
  // The predicate is checked before sleeping, so an attempt that has already ended returns at
  // once.
  return m_ended.wait_until(hold, deadline, [this] { return m_done; });
}

std::unique_ptr<ServerConnection> ConnectAttempt::Take() {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_connection) return std::move(m_connection);
  // A connection can be taken once: a second call finds m_result still S_OK and throws
  // ERROR_CONNECTION_REFUSED.
  throw DatabaseError(FAILED(m_result) ? m_result : HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED),
                      m_reason.empty() ? std::string("could not connect: the connection was taken") : m_reason);
}

ServerClock::time_point ConnectAttempt::Ended() {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_endedAt;
}

}  // namespace mav::dbclient
