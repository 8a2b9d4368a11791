/*
 * Reads how many records wait and words the count for the db commands, as a value or as a notice
 * after a failure.
 */
#include "WaitingRecords.h"

#include <iostream>

namespace mavstorage {

HRESULT ReadWaitingFiles(IMavDBAdmin& admin, uint64_t& waiting, std::string& step) {
  step = "GetWaitingFiles";
  ULONGLONG count = 0;
  const HRESULT hr = admin.GetWaitingFiles(&count);
  // A failed call gives zero, for which PrintWaitingAfterFailure prints nothing, so no unread
  // count is shown.
  waiting = SUCCEEDED(hr) ? count : 0;
  return hr;
}

std::string WaitingText(uint64_t waiting) { return std::to_string(waiting) + " (in the local queue, for the server)"; }

void PrintWaitingAfterFailure(const std::string& command, uint64_t waiting) {
  if (!waiting) return;
  std::cerr << "mavstorage " << command << ": " << waiting << (waiting == 1 ? " record waits" : " records wait")
            << " in the local queue for the database server; 'mavstorage db send' sends them once it answers\n";
}

}  // namespace mavstorage
