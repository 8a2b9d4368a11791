// One hive file and this process's connection to it. Every registry call runs as one
// transaction of a hive through Run, the one place where transactions begin and end; a call
// made while the same thread already runs one joins it, so a later batch of writes can hold
// a single transaction around several calls.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "HiveStore.h"
#include "ReadMemo.h"
#include "SqliteConnection.h"
#include "WriterLock.h"

namespace mav::platform::registry {

enum class HiveKind { Machine, User };
// A Lookup is a read whose body may be run a second time from its start: it may be answered
// from what the hive read before (see ReadMemo).
enum class Transaction { Read, Lookup, Write };

class Hive {
 public:
  Hive(HiveKind kind, std::string path) : m_kind(kind), m_path(std::move(path)), m_writers(m_path + "-lock") {}
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  HiveKind kind() const { return m_kind; }
  const std::string& path() const { return m_path; }

  using Body = std::function<LSTATUS(HiveStore&)>;
  // Runs body in one transaction and returns its result. A write transaction commits when
  // body returns ERROR_SUCCESS and rolls back otherwise; it is refused with
  // ERROR_ACCESS_DENIED when the hive may not be written, and creates the file (and its
  // folder) when there is none yet. A read of a hive without a file sees an empty hive.
  // A write inside a read that the thread already runs fails with ERROR_INVALID_FUNCTION.
  LSTATUS Run(Transaction kind, const Body& body);

 private:
  LSTATUS Begin(Transaction kind, const Body& body);
  void Connect(Transaction kind);
  void Disconnect();

  const HiveKind m_kind;
  const std::string m_path;
  // Threads share the connection one call at a time; recursive so that a call can join
  // the transaction its thread already holds.
  std::recursive_mutex m_lock;
  // Taken by the outer transaction only, so once per process at a time.
  WriterLock m_writers;
  std::unique_ptr<SqliteConnection> m_connection;
  ReadMemo m_memo;    // of m_connection's file
  pid_t m_owner = 0;  // the process that opened m_connection
  FileIdentity m_file;
  bool m_schemaReady = false;
  bool m_keptFromOthers = false;  // this connection's writer has taken others' rights away
  int m_depth = 0;
  Transaction m_outer = Transaction::Read;
  bool m_outerEmpty = false;  // the running transaction sees an empty hive
};

}  // namespace mav::platform::registry
