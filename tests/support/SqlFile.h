// SQL run straight on an SQLite file, as an administrator with the sqlite3 shell would: for
// tests that alter a hive behind the registry's back.
#pragma once

#include <string>

namespace mav::test {

// Runs the statements; the first column of the last row they gave ("" when none).
// Throws std::runtime_error with SQLite's message when they fail.
std::string RunSql(const std::string& file, const std::string& sql);

}  // namespace mav::test
