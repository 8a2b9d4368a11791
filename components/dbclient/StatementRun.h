// One run of a prepared statement: parameters bound by position, rows stepped through, and
// the statement reset and unbound for its next use when the run goes out of scope.
#pragma once

#include <cstdint>
#include <string>

#include "components/dbclient/PreparedStatement.h"

namespace mav::dbclient {

class StatementRun {
 public:
  explicit StatementRun(PreparedStatement& statement) : m_statement(statement) {}
  ~StatementRun();
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

  // Parameters count from 1, as in SQL. Throw DatabaseError.
  StatementRun& Bind(int index, int64_t value);
  StatementRun& Bind(int index, const std::string& text);

  // True while a row is there, false when done. Throws DatabaseError.
  bool Step();
  // Runs a statement that gives no rows.
  void Run();

  // Columns count from 0.
  int64_t Int(int column) const { return sqlite3_column_int64(m_statement.Handle(), column); }
  std::string Text(int column) const;

 private:
  PreparedStatement& m_statement;
};

}  // namespace mav::dbclient
