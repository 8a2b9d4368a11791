// The one diagnostic line for a failure the database caused, naming the file and the reason
// (SQLite's message, or ours for a file that is not a video database).
#pragma once

#include <string>

#include "components/dbclient/DatabaseError.h"

namespace mav::dbclient {

void ReportDatabaseFailure(const std::u16string& file, const DatabaseError& error) noexcept;
// A line on what the client does about the database, where nothing failed: "Video database
// <file>: <what>".
void ReportDatabaseNotice(const std::u16string& file, const std::string& what) noexcept;

}  // namespace mav::dbclient
