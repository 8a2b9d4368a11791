// A read transaction: the reads inside it all see the database as it was at its first read,
// and the log's read mark is taken once for all of them. Ended on every way out.
#pragma once

#include "components/dbclient/VideoStatements.h"

namespace mav::dbclient {

class ReadTransaction {
 public:
  // Throws DatabaseError.
  explicit ReadTransaction(VideoStatements& statements);
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

  // Throws DatabaseError.
  void End();

 private:
  VideoStatements& m_statements;
  bool m_open = false;
};

}  // namespace mav::dbclient
