// The identity a file record gets when the recorder adds it, before any server has seen it: a
// random UUID, unique on the server, so that a record sent twice (an addition whose commit
// went unanswered, a queue sent again after a crash) is stored once.
#pragma once

#include <string>

namespace mav::dbclient {

// A version 4 UUID in its text form. Throws DatabaseError when the system gives no randomness.
std::string NewRecordOrigin();

}  // namespace mav::dbclient
