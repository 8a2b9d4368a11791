// A transaction on the video database, rolled back on every way out unless committed. A write
// transaction holds the database's write lock from its start (so two writers never deadlock on
// an upgrade); a read transaction lets every read inside it see the database as it was at its
// first read, with the log's read mark taken once for all of them.
#pragma once

#include "components/dbclient/VideoStatements.h"

namespace mav::dbclient {

class Transaction {
 public:
  enum Kind { Read, Write };
  // A writer waits for other writers up to the busy timeout. Throws DatabaseError.
  explicit Transaction(VideoStatements& statements, Kind kind = Write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws DatabaseError.
  void Commit();

 private:
  VideoStatements& m_statements;
  bool m_open = false;
};

}  // namespace mav::dbclient
