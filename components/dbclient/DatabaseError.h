// What the database client throws inside itself when the database fails it; every interface
// method turns it into its HRESULT (and one diagnostic line) at its boundary.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "dbclient/MavDBAdmin.h"

namespace mav::dbclient {

class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(HRESULT result, const std::string& message) : std::runtime_error(message), m_result(result) {}
  HRESULT Result() const { return m_result; }

 private:
  HRESULT m_result;
};

// A value from the caller that the database would not keep, found in the middle of work that
// is then undone: E_INVALIDARG, and no diagnostic line, since the database did not fail.
class InvalidInput : public std::exception {
 public:
  const char* what() const noexcept override { return "invalid input"; }
};

// The HRESULT for an SQLite result code; systemErrno is what the operating system reported
// with it (0 when nothing).
HRESULT HResultFromSqlite(int rc, int systemErrno);

// The error for a failed call on db (may be null), with SQLite's message and, where the
// operating system said why, its reason.
DatabaseError SqliteFailure(int rc, sqlite3* db);

}  // namespace mav::dbclient
