// A recorder on a database server for the outage and failover tests: one thread adds a known
// set of file records through IMavDBAdmin::AddFile at a steady pace, another makes choices
// through the location manager, and both note what a recorder must never see: a failed call,
// or one that waited past its bound. Afterwards the server is checked to hold each record once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MavStorageMgr.h"
#include "dbclient/MavDBAdmin.h"
#include "support/PostgresServer.h"
#include "support/WaitingFiles.h"

namespace mav::test {

struct RecorderPlan {
  std::vector<std::string> locations;  // native paths, the records spread over them in turn
  int files = 10000;
  int channels = 3;
  std::chrono::microseconds addEvery{8500};
  std::chrono::microseconds chooseEvery{2000};
  std::chrono::milliseconds choiceBound{2100};    // the read deadline and what a test allows past it
  std::chrono::milliseconds additionBound{5100};  // the write deadline likewise
};

class ServerRecorder {
 public:
  explicit ServerRecorder(RecorderPlan plan) : m_plan(std::move(plan)) {}
  ~ServerRecorder();
  ServerRecorder(const ServerRecorder&) = delete;
  ServerRecorder& operator=(const ServerRecorder&) = delete;

  // Starts adding and choosing; the manager is initialised already.
  void Start(IMavStorageLocationManager* manager, IMavDBAdmin* admin);
  // Waits until every record was added, then stops the choices; false when the additions
  // were not done within the limit.
  bool Finish(std::chrono::seconds limit);

  int Added() const { return m_added.load(); }
  int Queued() const { return m_queued.load(); }  // additions answered S_FALSE
  int Choices() const { return m_choices.load(); }
  // Failed or late calls, a line each (the first few), for the test's message.
  std::string Faults() const;
  int FaultCount() const { return m_faultCount.load(); }

  // The record number of a plan: its start time tells it apart, its size is known.
  static ULONGLONG StartOf(int record);
  static ULONGLONG SizeOf(int record);

 private:
  void Add(IMavDBAdmin* admin);
  void Choose(IMavStorageLocationManager* manager);
  void Note(const std::string& fault);

  RecorderPlan m_plan;
  std::atomic<int> m_added{0}, m_queued{0}, m_choices{0}, m_faultCount{0};
  std::atomic<bool> m_stopChoosing{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_faults;
  std::thread m_adder, m_chooser;
};

// Empty when the database holds each record of the plan exactly once, with its size, and the
// location and track totals equal the sums over the files; else what is wrong.
std::string ServerHoldsPlan(PostgresServer& server, const std::string& connection, const RecorderPlan& plan);

}  // namespace mav::test
