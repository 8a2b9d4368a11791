// The file records that wait in the database client's local queue for a database server that
// did not take them: how the db commands speak of them.
#pragma once

#include <cstdint>
#include <string>

#include "dbclient/MavDBAdmin.h"

namespace mavstorage {

// IMavDBAdmin::GetWaitingFiles, which reads the queue without the server; step names the call.
HRESULT ReadWaitingFiles(IMavDBAdmin& admin, uint64_t& waiting, std::string& step);

// "2 (in the local queue, for the server)", after a "waiting:" label.
std::string WaitingText(uint64_t waiting);

// After a command's failure: how many records still wait, on standard error, when any do
// ("mavstorage db list: 2 records wait in the local queue ...").
void PrintWaitingAfterFailure(const std::string& command, uint64_t waiting);

}  // namespace mavstorage
