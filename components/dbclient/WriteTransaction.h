// A write transaction that holds the database's write lock from its start (so two writers
// never deadlock on an upgrade) and is rolled back unless committed.
#pragma once

#include "components/dbclient/VideoStatements.h"

namespace mav::dbclient {

class WriteTransaction {
 public:
  // Waits for other writers up to the busy timeout. Throws DatabaseError.
  explicit WriteTransaction(VideoStatements& statements);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  void Commit();

 private:
  VideoStatements& m_statements;
  bool m_open = false;
};

}  // namespace mav::dbclient
