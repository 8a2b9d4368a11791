// The video database on a PostgreSQL server beside the SQLite file, on the real module and
// components reached through the registry: several recorders on one server, each with its
// records, and per recorder the three reads a recorder makes all the time, each next to the
// same figure on the SQLite file in the same run:
//   - a usage read (GetLocationUsage of one location);
//   - a plain choice among 8 locations (their totals read at one moment);
//   - an event choice, whose index check reads the event track's bytes.
// The server is a private one (tests/support/PostgresServer.h: a Unix socket only, fsync off,
// so the commits of the filling are cheap; the figures are reads). Recorder 1 is measured
// alone on the server first, then every recorder once all are filled.
// A plain program: `server_bench [--records=N] [--recorders=R]` (Google Benchmark's
// --benchmark_ options are accepted and ignored); it prints `closing:` lines last.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "MavStorageMgr.h"
#include "dbclient/MavDBAdmin.h"
#include "platform/ComRuntime.h"
#include "platform/WideString.h"
#include "support/PostgresServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using mav::bench::SetProductString;
using mav::platform::Utf8ToUtf16;

bool Fail(const char* what, HRESULT hr) { return mav::bench::Fail("server_bench", what, hr); }

constexpr int kLocations = 8;
constexpr ULONG kBatch = 10000;
constexpr long kSeeded = 64;  // records added through the client, making every location and track
constexpr int kCalls = 2000;
long g_records = 200000;
int g_recorders = 8;
std::string g_root;
std::vector<std::u16string> g_paths;
ULONGLONG g_first = 0;  // the first record's start time

// Record n of a recorder, as EventChoiceBench lays them out: every other one an event index
// file of the one event index track, a minute apart up to the present, over 8 locations.
MavDBFileRecord Record(long n) {
  const bool event = n % 2 == 0;
  const ULONGLONG start = g_first + static_cast<ULONGLONG>(n) * 600000000ull;
  const ULONGLONG end = start + 599999999ull;
  return MavDBFileRecord{g_paths[n % kLocations].c_str(),
                         event ? 1 : static_cast<LONG>(n % 16) + 1,
                         event ? MavStm_Event : 1,
                         event ? MavTrk_EventIndex : 1,
                         {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)},
                         {static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)},
                         event ? 1024 + static_cast<ULONGLONG>(n % 64) : 64ull * 1024 * 1024,
                         n % 50 == 0};
}

bool AddRecords(IMavDBAdmin* admin, long from, long to) {
  std::vector<MavDBFileRecord> batch;
  for (long done = from; done < to; done += kBatch) {
    batch.clear();
    for (long n = done; n < std::min(to, done + static_cast<long>(kBatch)); ++n) batch.push_back(Record(n));
    HRESULT hr = admin->AddFiles(batch.data(), static_cast<ULONG>(batch.size()), nullptr);
    if (FAILED(hr)) return Fail("AddFiles", hr);
  }
  return true;
}

// The same records made on the server in one statement, for the recorder whose locations and
// tracks the seeded records made; the triggers keep the totals as for any insert.
std::string BulkInsert(const std::string& recorder) {
  const std::string n = "g.n::bigint";
  const std::string folders = g_root + "/site/location";  // then the location's number
  return "INSERT INTO files (recorder, track, location, start_time, end_time, size, protected) "
         "SELECT r.id, t.id, l.id, " +
         std::to_string(g_first) + " + " + n + " * 600000000, " + std::to_string(g_first) + " + " + n +
         " * 600000000 + 599999999, "
         "CASE WHEN " +
         n + " % 2 = 0 THEN 1024 + " + n +
         " % 64 ELSE 67108864 END, "
         "CASE WHEN " +
         n +
         " % 50 = 0 THEN 1 ELSE 0 END "
         "FROM generate_series(" +
         std::to_string(kSeeded) + ", " + std::to_string(g_records - 1) +
         ") AS g(n) "
         "JOIN recorders AS r ON r.name = '" +
         recorder +
         "' "
         "JOIN locations AS l ON l.recorder = r.id AND l.path = '" +
         folders + "' || (" + n +
         " % 8) "
         "JOIN tracks AS t ON t.recorder = r.id AND t.channel = CASE WHEN " +
         n + " % 2 = 0 THEN 1 ELSE " + n + " % 16 + 1 END AND t.stream_type = CASE WHEN " + n + " % 2 = 0 THEN " +
         std::to_string(MavStm_Event) + " ELSE 1 END AND t.track_type = CASE WHEN " + n + " % 2 = 0 THEN " +
         std::to_string(MavTrk_EventIndex) + " ELSE 1 END";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void SpinFor(std::chrono::microseconds pause) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
  }
}

// Medians in microseconds.
struct Figures {
  double usage = 0, choice = 0, event = 0;
};

// Calls timed one by one, 50 us apart; a failed call ends the run.
template <class Call>
double MedianMicroseconds(Call call) {
  std::vector<double> times;
  for (int i = 0; i < kCalls; ++i) {
    SpinFor(std::chrono::microseconds(50));
    const auto start = Clock::now();
    const HRESULT hr = call();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (FAILED(hr)) {
      Fail("a timed call", hr);
      std::exit(1);
    }
  }
  return Median(times);
}

// The three figures of the recorder the registry names now, on a manager and a client of its own.
bool Measure(Figures* figures) {
  CComPtr<IMavStorageLocationManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_MavStorageLocationManager);
  if (SUCCEEDED(hr)) hr = manager->Initialize(0, 0);
  if (FAILED(hr)) return Fail("Initialize", hr);
  CComPtr<IMavDBClient> client;
  CComPtr<IMvsFilesG2> files;
  LONG location = 0;
  hr = client.CoCreateInstance(CLSID_MavDBClient);
  if (SUCCEEDED(hr)) hr = client->GetMvsFilesG2(&files);
  if (SUCCEEDED(hr)) hr = files->GetLocationId(CComBSTR(g_paths[0].c_str()), &location, false);
  if (hr != S_OK) return Fail("finding the first location", hr);
  auto choose = [&](LONG stream, LONG track) {
    LONG id = 0;
    BSTR path = nullptr;
    HRESULT chosen = manager->SelectStorageLocation(stream, track, 0, &id, &path);
    SysFreeString(path);
    return chosen;
  };
  figures->usage = MedianMicroseconds([&] {
    ULONGLONG bytes = 0, guarded = 0;
    return files->GetLocationUsage(&bytes, &guarded, location, 0, 0, 0);
  });
  figures->choice = MedianMicroseconds([&] { return choose(0, 1); });
  figures->event = MedianMicroseconds([&] { return choose(MavStm_Event, MavTrk_EventIndex); });
  return true;
}

bool WriteSettings() {
  std::string xml = "<MAV>\n  <Recorder>\n    <ContentLocations>\n";
  for (int i = 0; i < kLocations; ++i) {
    const std::string folder = g_root + "/site/location" + std::to_string(i);
    std::error_code error;
    if (!fs::create_directories(folder, error) || error) return Fail(("making " + folder).c_str(), E_FAIL);
    g_paths.push_back(Utf8ToUtf16(folder));
    xml += "      <Location>" + folder + "</Location>\n";
  }
  xml += "    </ContentLocations>\n  </Recorder>\n  <Channels><Channel id=\"1\"/></Channels>\n</MAV>\n";
  FILE* file = std::fopen((g_root + "/config/MAV.XML").c_str(), "w");
  if (!file) return Fail("writing MAV.XML", E_FAIL);
  std::fputs(xml.c_str(), file);
  std::fclose(file);
  return true;
}

std::string RecorderName(int r) { return "recorder-" + std::to_string(r); }

// Seeds the recorder through the client, then adds the rest in bulk.
bool FillRecorder(mav::test::PostgresServer* server, const std::string& connection, int r) {
  if (!SetProductString(u"RecorderId", RecorderName(r))) return Fail("setting RecorderId", E_FAIL);
  CComPtr<IMavDBAdmin> admin;
  HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
  if (FAILED(hr)) return Fail("the database client", hr);
  if (!AddRecords(admin, 0, std::min(kSeeded, g_records))) return false;
  if (g_records <= kSeeded) return true;
  const std::string failure = server->Execute(connection, BulkInsert(RecorderName(r)));
  if (!failure.empty()) std::fprintf(stderr, "server_bench: %s", failure.c_str());
  return failure.empty();
}

void Closing(const std::string& goal, const std::string& value, const std::string& target, bool met) {
  std::printf("closing: %s|%s|%s|%s\n", goal.c_str(), value.c_str(), target.c_str(), met ? "met" : "not met");
}

std::string Fixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

int Run() {
  if (!WriteSettings()) return 1;
  FILETIME now{};
  CoFileTimeNow(&now);
  g_first = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
            static_cast<ULONGLONG>(g_records + 1) * 600000000ull;
  std::printf("server_bench: %ld records a recorder, %d recorders on the server\n", g_records, g_recorders);

  // The SQLite file, one recorder.
  if (!SetProductString(u"DatabasePath", g_root + "/site/MavVideo.db")) return Fail("setting DatabasePath", E_FAIL), 1;
  {
    CComPtr<IMavDBAdmin> admin;
    HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
    if (SUCCEEDED(hr)) hr = admin->CreateDatabase();
    if (FAILED(hr)) return Fail("CreateDatabase on the file", hr), 1;
    if (!AddRecords(admin, 0, g_records)) return 1;
  }
  Figures file;
  if (!Measure(&file)) return 1;

  std::string reason;
  mav::test::PostgresServer* server = mav::test::PostgresServer::Shared(&reason);
  if (!server) {
    std::fprintf(stderr, "server_bench: no server: %s\n", reason.c_str());
    return 1;
  }
  const std::string connection = server->NewDatabase();
  if (connection.empty() || !SetProductString(u"DatabaseServer", connection))
    return Fail("making the server's database", E_FAIL), 1;
  {
    CComPtr<IMavDBAdmin> admin;
    HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
    if (SUCCEEDED(hr)) hr = admin->CreateDatabase();
    if (FAILED(hr)) return Fail("CreateDatabase on the server", hr), 1;
  }
  std::vector<Figures> figures(static_cast<size_t>(g_recorders));
  Figures alone;
  for (int r = 1; r <= g_recorders; ++r) {
    std::fprintf(stderr, "server_bench: filling %s...\n", RecorderName(r).c_str());
    if (!FillRecorder(server, connection, r)) return 1;
    if (r == 1) {
      // Index-only reads need the visibility map the vacuum writes.
      server->Execute(connection, "VACUUM ANALYZE");
      if (!SetProductString(u"RecorderId", RecorderName(1)) || !Measure(&alone)) return 1;
    }
  }
  server->Execute(connection, "VACUUM ANALYZE");
  for (int r = 1; r <= g_recorders; ++r)
    if (!SetProductString(u"RecorderId", RecorderName(r)) || !Measure(&figures[static_cast<size_t>(r - 1)])) return 1;

  std::printf("\n%-26s %12s %12s %12s   (medians of %d calls, us)\n", "", "usage read", "plain choice", "event choice",
              kCalls);
  auto row = [](const std::string& name, const Figures& f) {
    std::printf("%-26s %12.1f %12.1f %12.1f\n", name.c_str(), f.usage, f.choice, f.event);
  };
  row("SQLite file", file);
  row("server, recorder 1 alone", alone);
  Figures worst;
  for (int r = 1; r <= g_recorders; ++r) {
    const Figures& f = figures[static_cast<size_t>(r - 1)];
    row("server, " + RecorderName(r), f);
    worst.usage = std::max(worst.usage, f.usage);
    worst.choice = std::max(worst.choice, f.choice);
    worst.event = std::max(worst.event, f.event);
  }

  const std::string records = std::to_string(g_records) + " records";
  struct Goal {
    const char* name;
    double Figures::*figure;
  } goals[] = {{"usage read", &Figures::usage},
               {"plain choice, 8 locations", &Figures::choice},
               {"event choice (index check)", &Figures::event}};
  for (const Goal& goal : goals) {
    const double ratio = alone.*goal.figure / (file.*goal.figure);
    Closing(std::string("server vs SQLite file, ") + goal.name + ", " + records,
            Fixed(alone.*goal.figure, "%.1f us") + " vs " + Fixed(file.*goal.figure, "%.1f us") + " = " +
                Fixed(ratio, "%.2fx"),
            "<= 2x", ratio <= 2.0);
  }
  for (const Goal& goal : goals) {
    const double growth = worst.*goal.figure / (alone.*goal.figure);
    Closing(
        std::string("server, ") + goal.name + ", slowest of " + std::to_string(g_recorders) + " recorders vs 1 alone",
        Fixed(worst.*goal.figure, "%.1f us") + " vs " + Fixed(alone.*goal.figure, "%.1f us") + " = " +
            Fixed(growth, "%.2fx"),
        "<= 1.5x (flat)", growth <= 1.5);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--records=", 0) == 0) {
      g_records = std::max(2L, std::atol(argument.c_str() + 10));
    } else if (argument.rfind("--recorders=", 0) == 0) {
      g_recorders = std::max(1, std::atoi(argument.c_str() + 12));
    } else if (argument.rfind("--benchmark_", 0) == 0) {
      // scripts/bench.sh hands the Google Benchmark programs' options to every program it runs.
    } else {
      std::fprintf(stderr, "usage: server_bench [--records=N] [--recorders=R]\n");
      return 2;
    }
  }
  return mav::bench::RunOnMachine("server_bench", "mavserverbench", &g_root, Run);
}
