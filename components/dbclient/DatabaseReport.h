// The one diagnostic line for a failure the database caused, naming the file and the reason
// (SQLite's message, or ours for a file that is not a video database).
#pragma once

#include <string>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

void ReportDatabaseFailure(const std::u16string& file, const DatabaseError& error) noexcept;

}  // namespace mav::dbclient
