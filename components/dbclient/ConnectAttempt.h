// A connection to the database server being made on a thread of its own, so that a caller can
// wait for it no longer than its own deadline and leave it to finish: a host name whose lookup
// hangs, or a server that stopped, holds that thread and never the recorder.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "components/dbclient/DatabaseError.h"
#include "components/dbclient/ServerConnection.h"

namespace mav::dbclient {

class ConnectAttempt {
 public:
  // Starts connecting now. Throws DatabaseError when no thread can be had.
  static std::shared_ptr<ConnectAttempt> Start(const DatabaseServer& server);

  // Waits for the attempt to end, at most until the deadline; whether it has.
  bool WaitUntil(ServerClock::time_point deadline);
  // Once it has ended: the connection, or the failure it ended with (thrown).
  std::unique_ptr<ServerConnection> Take();
  ServerClock::time_point Ended();

 private:
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  ServerClock::time_point m_endedAt;
  std::unique_ptr<ServerConnection> m_connection;
  HRESULT m_result = S_OK;
  std::string m_reason;
};

}  // namespace mav::dbclient
