// How long the client waits on the database server, and how long it goes on without it: the
// REG_DWORD values (milliseconds) under HKLM\SOFTWARE\Corvex\MVSSuite\7.4.
#pragma once

#include <chrono>

namespace mav::dbclient {

struct ServerDeadlines {
  // "DatabaseReadTimeout": a connection, and each read (a choice's totals, a lookup). 2 s.
  std::chrono::milliseconds read{2000};
  // "DatabaseWriteTimeout": each write, and each statement of a batch. 5 s.
  std::chrono::milliseconds write{5000};
  // "DatabaseStaleLimit": while the server does not answer, totals read this long ago at most
  // still stand in for it. 10 minutes.
  std::chrono::milliseconds staleLimit{600000};
};

// The settings as the registry has them now; each limited to a sane range.
ServerDeadlines ReadServerDeadlines();

}  // namespace mav::dbclient
