/*
 * Drives a database client and a location manager from two threads and then compares the server's
 * tables with what the plan should have produced. Start launches both threads, Finish waits for
 * the additions and then ends the choices, and ServerHoldsPlan runs once the queued records have
 * reached the server. Nothing is remembered per record: start time and size are computed from the
 * record number, so the adding loop and the SQL checks agree through the same constants. The
 * threads share only atomic counters, a stop flag and a mutex-guarded fault list.
 */
#include "ServerRecorder.h"

#include <cstdio>

#include "support/TestSupport.h"

namespace mav::test {

namespace {

constexpr ULONGLONG kFirstStart = 133800000000000000ull;  // in 2025
constexpr ULONGLONG kStartStep = 10000000ull;             // one second between records
// Sizes grow by one byte per record, so a size stored with the wrong record shows.
constexpr ULONGLONG kFirstSize = 1000000ull;

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(hr));
  return text;
}

using Clock = std::chrono::steady_clock;

// Drops the fraction: a call of 2100.6 ms is past a 2100 ms bound yet is reported as 2100 ms.
long long Milliseconds(Clock::duration took) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

}  // namespace

ULONGLONG ServerRecorder::StartOf(int record) { return kFirstStart + static_cast<ULONGLONG>(record) * kStartStep; }
ULONGLONG ServerRecorder::SizeOf(int record) { return kFirstSize + static_cast<ULONGLONG>(record); }

// A test assertion can leave the scope before Finish, and destroying a joinable thread would
// terminate the process. The flag is set first because both loops test it.
ServerRecorder::~ServerRecorder() {
  m_stopChoosing = true;
  if (m_adder.joinable()) m_adder.join();
  if (m_chooser.joinable()) m_chooser.join();
}

// The threads hold plain pointers without a reference, so the caller keeps both objects alive
// until the threads are joined.
void ServerRecorder::Start(IMavStorageLocationManager* manager, IMavDBAdmin* admin) {
  m_adder = std::thread([this, admin] { Add(admin); });
  m_chooser = std::thread([this, manager] { Choose(manager); });
}

bool ServerRecorder::Finish(std::chrono::seconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (m_added < m_plan.files && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool done = m_added == m_plan.files;
  // When time ran out the adder may still be inside a call; it is left to the destructor, and the
  // flag set next ends its loop.
  if (done) m_adder.join();
  m_stopChoosing = true;
  m_chooser.join();
  return done;
}

// Called from both threads. The count goes on past the 20 texts kept.
void ServerRecorder::Note(const std::string& fault) {
  ++m_faultCount;
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_faults.size() < 20) m_faults.push_back(fault);
}

std::string ServerRecorder::Faults() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  std::string all;
  for (const std::string& fault : m_faults) all += fault + "\n";
  return all;
}

void ServerRecorder::Add(IMavDBAdmin* admin) {
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  std::vector<CComBSTR> paths;
  for (const std::string& location : m_plan.locations) paths.emplace_back(U16(location).c_str());
  const Clock::time_point begin = Clock::now();
  for (int record = 0; record < m_plan.files && !m_stopChoosing; ++record) {
    // Behind after a slow call, it catches up as a recorder's backlog would.
    std::this_thread::sleep_until(begin + record * m_plan.addEvery);
    const ULONGLONG start = StartOf(record);
    // Neither accepted answer allows -1, so a call that leaves the id unset is noted as a fault.
    LONGLONG id = -1;
    const Clock::time_point called = Clock::now();
    // With two locations and three channels, record 4 goes to location 0 and channel 1. Its end is
    // one tick before the start of record 5, so records never overlap.
    const HRESULT hr = admin->AddFile(
        paths[record % paths.size()], record % m_plan.channels, 1, 1,
        FILETIME{static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)},
        FILETIME{static_cast<DWORD>(start + kStartStep - 1), static_cast<DWORD>((start + kStartStep - 1) >> 32)},
        SizeOf(record), false, &id);
    const Clock::duration took = Clock::now() - called;
    if (hr == S_FALSE) ++m_queued;
    if (hr != S_OK && hr != S_FALSE)
      Note("AddFile of record " + std::to_string(record) + ": " + Hex(hr));
    else if ((hr == S_OK) != (id > 0) || (hr == S_FALSE && id != 0))
      Note("AddFile of record " + std::to_string(record) + " answered " + Hex(hr) + " with id " + std::to_string(id));
    if (took > m_plan.additionBound)
      Note("AddFile of record " + std::to_string(record) + " took " + std::to_string(Milliseconds(took)) + " ms");
    // Counts calls that returned, failed ones included; failures show only in the faults.
    ++m_added;
  }
  if (initialized) CoUninitialize();
}

void ServerRecorder::Choose(IMavStorageLocationManager* manager) {
  const bool initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  while (!m_stopChoosing) {
    LONG id = 0;
    BSTR path = nullptr;
    const Clock::time_point called = Clock::now();
    const HRESULT hr = manager->SelectStorageLocation(0, 1, 0, &id, &path);
    const Clock::duration took = Clock::now() - called;
    SysFreeString(path);
    const int choice = m_choices++;
    if (hr != S_OK) Note("choice " + std::to_string(choice) + ": " + Hex(hr));
    if (took > m_plan.choiceBound)
      Note("choice " + std::to_string(choice) + " took " + std::to_string(Milliseconds(took)) + " ms");
    std::this_thread::sleep_for(m_plan.chooseEvery);
  }
  if (initialized) CoUninitialize();
}

// Run it after the local queue is empty, or waiting records count as missing.
std::string ServerHoldsPlan(PostgresServer& server, const std::string& connection, const RecorderPlan& plan) {
  const std::string first = std::to_string(kFirstStart), step = std::to_string(kStartStep),
                    last = std::to_string(ServerRecorder::StartOf(plan.files - 1));
  long long sizes = 0;
  for (int record = 0; record < plan.files; ++record) sizes += static_cast<long long>(ServerRecorder::SizeOf(record));
  struct Check {
    const char* what;
    std::string sql;
    long long expected;
  };
  // The first three checks together prove "exactly once": as many rows as records, no start time
  // repeated, and each start on the plan's grid. Record 2 starts 20000000 after the first, which
  // divided by the step gives 2, so its size must be 1000002. The joins begin at the usage tables,
  // and coalesce makes a total without files compare with 0.
  const Check checks[] = {
      {"files", "SELECT count(*) FROM files", plan.files},
      {"distinct records", "SELECT count(DISTINCT start_time) FROM files", plan.files},
      {"files that are no record of the plan or have another size",
       "SELECT count(*) FROM files WHERE start_time < " + first + " OR start_time > " + last + " OR (start_time - " +
           first + ") % " + step + " <> 0 OR size <> " + std::to_string(kFirstSize) + " + (start_time - " + first +
           ") / " + step,
       0},
      {"bytes of the locations", "SELECT sum(recorder_bytes) FROM location_usage", sizes},
      {"locations whose totals are not their files'",
       "SELECT count(*) FROM location_usage AS u LEFT JOIN (SELECT location, count(*) AS c, sum(size) AS s, "
       "sum(size * protected) AS p FROM files GROUP BY location) AS f ON f.location = u.location "
       "WHERE u.file_count <> coalesce(f.c, 0) OR u.recorder_bytes <> coalesce(f.s, 0) "
       "OR u.protected_bytes <> coalesce(f.p, 0)",
       0},
      {"tracks whose totals are not their files'",
       "SELECT count(*) FROM track_usage AS u LEFT JOIN (SELECT track, count(*) AS c, sum(size) AS s FROM files "
       "GROUP BY track) AS f ON f.track = u.track WHERE u.file_count <> coalesce(f.c, 0) "
       "OR u.bytes <> coalesce(f.s, 0)",
       0},
  };
  std::string wrong;
  // Goes through every check even after a mismatch, so one message shows all that differ.
  for (const Check& check : checks) {
    const long long found = server.QueryNumber(connection, check.sql);
    if (found != check.expected)
      wrong +=
          std::string(check.what) + ": " + std::to_string(found) + ", not " + std::to_string(check.expected) + "\n";
  }
  return wrong;
}

}  // namespace mav::test
