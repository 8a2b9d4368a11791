// An event index file's choice at a million file records, half of them event index files, on
// the real module and components reached through the registry:
//   - an event choice against a plain choice, made in turn and spaced out (each weighs the
//     locations afresh), with the track totals and, through a database client that offers
//     none, with the walk of the files;
//   - the longest wait of plain choices made back to back on one manager while another thread
//     makes an event choice every 100 ms, and without that thread;
//   - the client's paged file query over the 500,000 event index files, as it is now (on the
//     index that covers it) and as it was (a join per row, on the narrower index).
// A plain program: `event_bench [--records=N] [--seconds=S]` (Google Benchmark's --benchmark_
// options are accepted and ignored); it prints `closing:` lines last.
#include <dlfcn.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchMachine.h"
#include "MavStorageMgr.h"
#include "components/server/ComponentServer.h"
#include "dbclient/MavDBAdmin.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/ComRuntime.h"
#include "platform/RegKey.h"
#include "platform/Volume.h"
#include "platform/WideString.h"

namespace {

namespace fs = std::filesystem;
using mav::bench::SetProductString;

bool Fail(const char* what, HRESULT hr) { return mav::bench::Fail("event_bench", what, hr); }
using Clock = std::chrono::steady_clock;
using mav::platform::Utf8ToUtf16;

constexpr WCHAR kProductKey[] = u"SOFTWARE\\Corvex\\MVSSuite\\7.4";
constexpr int kLocations = 8;
constexpr ULONG kBatch = 10000;
// Track type 1 considers the index-capable locations, as the event choice does: with content
// locations only, every location is one.
constexpr LONG kPlainStream = 0;
constexpr LONG kPlainTrack = 1;
long g_records = 1000000;
double g_seconds = 3.0;
std::string g_root;

// A database client of another make: the real files object behind it, without track totals.
class WalkOnlyClient : public mav::component::ComObject<IMavDBClient, IMvsFilesG2> {
 public:
  explicit WalkOnlyClient(IMvsFilesG2* real) : m_real(real) {}
  HRESULT GetMvsFilesG2(IMvsFilesG2** files) override {
    *files = this;
    AddRef();
    return S_OK;
  }
  HRESULT GetLocationId(BSTR path, LONG* locationId, bool create) override {
    return m_real->GetLocationId(path, locationId, create);
  }
  HRESULT GetLocationUsage(ULONGLONG* recorderBytes, ULONGLONG* protectedBytes, LONG locationId, LONG s1, LONG s2,
                           LONG s3) override {
    return m_real->GetLocationUsage(recorderBytes, protectedBytes, locationId, s1, s2, s3);
  }
  HRESULT FindTrackRecord(LONG channel, LONG streamType, LONG trackType, LONG* trackId, bool create) override {
    return m_real->FindTrackRecord(channel, streamType, trackType, trackId, create);
  }
  HRESULT FindFiles(LONG trackId, XV::CMavTime from, LONG s1, LONG s2, XV::CMavTime to, LONG direction,
                    IMvsFileEnum** files) override {
    return m_real->FindFiles(trackId, from, s1, s2, to, direction, files);
  }

 private:
  CComPtr<IMvsFilesG2> m_real;
};

class WalkOnlyFactory : public mav::component::ComObject<IClassFactory> {
 public:
  explicit WalkOnlyFactory(IMvsFilesG2* real) : m_real(real) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CComPtr<WalkOnlyClient> client(new WalkOnlyClient(m_real));
    return client->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  CComPtr<IMvsFilesG2> m_real;
};

// Eight content locations, a million records (every other one an event index file of the one
// event index track, dated a minute apart up to the present), and two managers on them: one
// with the real client, one with the walk-only client.
class Site {
 public:
  bool Build() {
    std::string xml = "<MAV>\n  <Recorder>\n    <ContentLocations>\n";
    for (int i = 0; i < kLocations; ++i) {
      std::string folder = g_root + "/site/location" + std::to_string(i);
      std::error_code error;
      if (!fs::create_directories(folder, error) || error) return Fail(("making " + folder).c_str(), E_FAIL);
      m_paths.push_back(Utf8ToUtf16(folder));
      xml += "      <Location>" + folder + "</Location>\n";
    }
    xml += "    </ContentLocations>\n  </Recorder>\n  <Channels><Channel id=\"1\"/></Channels>\n</MAV>\n";
    FILE* file = std::fopen((g_root + "/config/MAV.XML").c_str(), "w");
    if (!file) return Fail("writing MAV.XML", E_FAIL);
    std::fputs(xml.c_str(), file);
    std::fclose(file);
    m_databasePath = g_root + "/site/MavVideo.db";
    if (!SetProductString(u"DatabasePath", m_databasePath)) return Fail("setting DatabasePath", E_FAIL);
    return Fill() && StartManagers();
  }

  IMavStorageLocationManager* Totals() const { return m_totals; }
  IMavStorageLocationManager* WalkOnly() const { return m_walkOnly; }
  IMvsFilesG2* Files() const { return m_files; }
  LONG EventTrack() const { return m_eventTrack; }
  const std::string& DatabasePath() const { return m_databasePath; }

 private:
  bool Fill() {
    CComPtr<IMavDBAdmin> admin;
    HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
    if (SUCCEEDED(hr)) hr = admin->CreateDatabase();
    if (FAILED(hr)) return Fail("CreateDatabase", hr);
    std::vector<MavDBFileRecord> batch(kBatch);
    FILETIME nowTime{};
    CoFileTimeNow(&nowTime);
    const ULONGLONG now = (static_cast<ULONGLONG>(nowTime.dwHighDateTime) << 32) | nowTime.dwLowDateTime;
    const ULONGLONG first = now - static_cast<ULONGLONG>(g_records + 1) * 600000000ull;
    for (long done = 0; done < g_records; done += kBatch) {
      const ULONG size = static_cast<ULONG>(std::min<long>(kBatch, g_records - done));
      for (ULONG i = 0; i < size; ++i) {
        const long n = done + i;
        const bool event = n % 2 == 0;
        MavDBFileRecord& record = batch[i];
        record.locationPath = m_paths[n % kLocations].c_str();
        record.channel = event ? 1 : static_cast<LONG>(n % 16) + 1;
        record.streamType = event ? MavStm_Event : 1;
        record.trackType = event ? MavTrk_EventIndex : 1;
        const ULONGLONG start = first + static_cast<ULONGLONG>(n) * 600000000ull;  // a minute apart
        record.startTime = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
        const ULONGLONG end = start + 599999999ull;
        record.endTime = {static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)};
        // Event index files are small: 500,000 of them stay well within their share.
        record.size = event ? 1024 + static_cast<ULONGLONG>(n % 64) : 64ull * 1024 * 1024;
        record.isProtected = n % 50 == 0;
      }
      hr = admin->AddFiles(batch.data(), size, nullptr);
      if (FAILED(hr)) return Fail("AddFiles", hr);
    }
    CComPtr<IMavDBClient> client;
    hr = client.CoCreateInstance(CLSID_MavDBClient);
    if (SUCCEEDED(hr)) hr = client->GetMvsFilesG2(&m_files);
    if (SUCCEEDED(hr)) hr = m_files->FindTrackRecord(-1, MavStm_Event, MavTrk_EventIndex, &m_eventTrack, false);
    return hr == S_OK || Fail("finding the event index track", hr);
  }

  bool StartManager(CComPtr<IMavStorageLocationManager>& manager) {
    HRESULT hr = manager.CoCreateInstance(CLSID_MavStorageLocationManager);
    if (SUCCEEDED(hr)) hr = manager->Initialize(0, 0);
    return SUCCEEDED(hr) || Fail("Initialize", hr);
  }

  bool StartManagers() {
    if (!StartManager(m_totals)) return false;
    CComPtr<IClassFactory> factory(new WalkOnlyFactory(m_files));
    DWORD cookie = 0;
    HRESULT hr = CoRegisterClassObject(CLSID_MavDBClient, factory, CLSCTX_INPROC_SERVER, 1, &cookie);
    if (FAILED(hr)) return Fail("CoRegisterClassObject", hr);
    const bool started = StartManager(m_walkOnly);
    CoRevokeClassObject(cookie);
    return started;
  }

  std::vector<std::u16string> m_paths;
  std::string m_databasePath;
  CComPtr<IMvsFilesG2> m_files;
  LONG m_eventTrack = 0;
  CComPtr<IMavStorageLocationManager> m_totals;
  CComPtr<IMavStorageLocationManager> m_walkOnly;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// One choice, timed in seconds; a failed one ends the run.
double Choose(IMavStorageLocationManager* manager, bool event) {
  LONG id = 0;
  BSTR path = nullptr;
  const auto start = Clock::now();
  HRESULT hr = event ? manager->SelectStorageLocation(MavStm_Event, MavTrk_EventIndex, 0, &id, &path)
                     : manager->SelectStorageLocation(kPlainStream, kPlainTrack, 0, &id, &path);
  const double seconds = Seconds(Clock::now() - start);
  SysFreeString(path);
  if (hr != S_OK) {
    Fail(event ? "an event choice" : "a plain choice", hr);
    std::exit(1);
  }
  return seconds;
}

void SpinFor(std::chrono::microseconds pause) {
  const auto until = Clock::now() + pause;
  while (Clock::now() < until) {
  }
}

struct Pair {
  double plain;  // median seconds
  double event;
};

// Plain and event choices in turn, 50 us apart so that each weighs the locations afresh.
Pair Paired(IMavStorageLocationManager* manager, int pairs) {
  std::vector<double> plain, event;
  for (int i = 0; i < pairs; ++i) {
    SpinFor(std::chrono::microseconds(50));
    plain.push_back(Choose(manager, false));
    SpinFor(std::chrono::microseconds(50));
    event.push_back(Choose(manager, true));
  }
  return {Median(plain), Median(event)};
}

struct Contention {
  double longest = 0.0;  // seconds, the longest plain choice
  double p99 = 0.0;
  size_t plainChoices = 0;
  size_t eventChoices = 0;
};

// Plain choices back to back (50 us apart) for the run's seconds; with events, another thread
// makes an event choice every 100 ms (at least 10 ms after the last one ended) on the same
// manager meanwhile.
Contention Contend(IMavStorageLocationManager* manager, bool withEvents) {
  std::atomic<bool> done{false};
  Contention result;
  std::thread events;
  if (withEvents) {
    events = std::thread([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      while (!done) {
        const auto next = Clock::now() + std::chrono::milliseconds(100);
        Choose(manager, true);
        ++result.eventChoices;
        // A choice that took longer than the period is followed by a pause all the same, or
        // the lock would hardly ever be free for the other thread.
        const auto pause = std::max(next, Clock::now() + std::chrono::milliseconds(10));
        while (!done && Clock::now() < pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      CoUninitialize();
    });
  }
  std::vector<double> waits;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_seconds));
  while (Clock::now() < end) {
    SpinFor(std::chrono::microseconds(50));
    waits.push_back(Choose(manager, false));
  }
  done = true;
  if (events.joinable()) events.join();
  result.plainChoices = waits.size();
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    result.longest = waits.back();
    result.p99 = waits[waits.size() * 99 / 100];
  }
  return result;
}

// The event index files walked as the manager walks them without track totals: seconds.
double Walk(IMvsFilesG2* files, LONG track, ULONGLONG* bytes) {
  const auto start = Clock::now();
  CComPtr<IMvsFileEnum> found;
  *bytes = 0;
  if (files->FindFiles(track, XV::CMavTime(), 1, 0, XV::CMavTime(true), MavQD_Ascending, &found) == S_OK) {
    VARIANT_BOOL more = VARIANT_TRUE;
    do {
      MvsFileInfo info{};
      found->Current(&info);
      *bytes += info.size;
    } while (found->MoveNext(&more) == S_OK && more);
  }
  return Seconds(Clock::now() - start);
}

// The client's paged file query over a track, before (the join per row, the narrower index) and
// now (the track's stream type read once, the covering index); the same text as the client's
// but for naming the index, as the narrower one is there only for this comparison.
const char kQueryBefore[] =
    "SELECT f.id, f.track, f.location, f.start_time, f.end_time, t.stream_type, f.protected, f.size "
    "FROM files AS f INDEXED BY bench_narrow JOIN tracks AS t ON t.id = f.track "
    "WHERE f.track = ?1 AND f.start_time >= ?3 AND f.start_time <= ?2 "
    "AND (f.start_time, f.id) > (?3, ?4) ORDER BY f.start_time, f.id LIMIT 256";
const char kQueryNow[] =
    "SELECT f.id, f.track, f.location, f.start_time, f.end_time, (SELECT stream_type FROM tracks WHERE id = ?1), "
    "f.protected, f.size FROM files AS f INDEXED BY files_of_track "
    "WHERE f.track = ?1 AND f.start_time >= ?3 AND f.start_time <= ?2 "
    "AND (f.start_time, f.id) > (?3, ?4) ORDER BY f.start_time, f.id LIMIT 256";

// One of them over the whole track, on a connection of its own: seconds and rows.
double PagedQuery(sqlite3* db, const std::string& sql, LONG track, size_t* rows) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "event_bench: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
  const auto start = Clock::now();
  int64_t cursorStart = 0, cursorId = INT64_MIN;
  int64_t sum = 0;
  *rows = 0;
  for (;;) {
    sqlite3_bind_int64(statement, 1, track);
    sqlite3_bind_int64(statement, 2, INT64_MAX);
    sqlite3_bind_int64(statement, 3, cursorStart);
    sqlite3_bind_int64(statement, 4, cursorId);
    size_t page = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < 8; ++column) sum += sqlite3_column_int64(statement, column);
      cursorStart = sqlite3_column_int64(statement, 3);
      cursorId = sqlite3_column_int64(statement, 0);
      ++page;
    }
    sqlite3_reset(statement);
    *rows += page;
    if (page < 256) break;
  }
  const double seconds = Seconds(Clock::now() - start);
  sqlite3_finalize(statement);
  if (sum == 42) std::fputc(' ', stderr);  // keeps the reads
  return seconds;
}

void Closing(const std::string& goal, const std::string& value, const std::string& target, bool met) {
  std::printf("closing: %s|%s|%s|%s\n", goal.c_str(), value.c_str(), target.c_str(), met ? "met" : "not met");
}

std::string Fixed(double value, const char* format) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Grouped(long value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

int Run() {
  Site site;
  std::fprintf(stderr, "event_bench: filling %ld records...\n", g_records);
  if (!site.Build()) return 1;

  // Warm: a few of each before anything is timed.
  Paired(site.Totals(), 20);
  const Pair totals = Paired(site.Totals(), 2000);
  Choose(site.WalkOnly(), true);
  const Pair walked = Paired(site.WalkOnly(), 7);
  std::printf("%-44s %12s %12s %8s\n", "choice (medians, spaced 50 us)", "plain (us)", "event (us)", "ratio");
  std::printf("%-44s %12.1f %12.1f %8.2f\n", "event check from the track totals", totals.plain * 1e6,
              totals.event * 1e6, totals.event / totals.plain);
  std::printf("%-44s %12.1f %12.1f %8.1f\n", "event check walking the files", walked.plain * 1e6, walked.event * 1e6,
              walked.event / walked.plain);

  // What the event check adds to a choice, call by call (medians of 2000, spaced out).
  {
    auto median = [](auto call) {
      std::vector<double> times;
      for (int i = 0; i < 2000; ++i) {
        SpinFor(std::chrono::microseconds(50));
        const auto start = Clock::now();
        call();
        times.push_back(Seconds(Clock::now() - start));
      }
      return Median(times) * 1e6;
    };
    IMvsFilesG2* files = site.Files();
    CComPtr<IMvsTrackTotals> totalsOf;
    files->QueryInterface(&totalsOf);
    const double track = median([&] {
      LONG id = 0;
      files->FindTrackRecord(-1, MavStm_Event, MavTrk_EventIndex, &id, false);
    });
    const double upTo = median([&] {
      ULONGLONG bytes = 0;
      totalsOf->GetTrackBytesUpTo(site.EventTrack(), XV::CMavTime(true), &bytes);
    });
    const double registry = median([&] {
      CRegKey key;
      DWORD percent = 0;
      if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
        key.QueryDWORDValue(u"EventAllocation", percent);
    });
    const std::u16string root = Utf8ToUtf16(g_root + "/site/location0") + u"\\";
    const double volume = median([&] {
      ULARGE_INTEGER available, total, totalFree;
      GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree);
    });
    std::printf(
        "the event check's calls (us): FindTrackRecord %.1f, GetTrackBytesUpTo %.1f, "
        "EventAllocation %.1f, one volume %.1f (x%d)\n",
        track, upTo, registry, volume, kLocations);
  }

  std::vector<double> walks;
  ULONGLONG bytes = 0;
  for (int i = 0; i < 5; ++i) walks.push_back(Walk(site.Files(), site.EventTrack(), &bytes));
  std::printf("walk of the event index files through FindFiles: %.1f ms (%llu bytes)\n", Median(walks) * 1e3,
              static_cast<unsigned long long>(bytes));

  std::printf("\n%-44s %10s %10s %8s %8s\n", "plain choices back to back", "longest", "p99", "plain", "event");
  const Contention alone = Contend(site.Totals(), false);
  const Contention beside = Contend(site.Totals(), true);
  const Contention besideWalk = Contend(site.WalkOnly(), true);
  auto row = [](const char* name, const Contention& c) {
    std::printf("%-44s %7.3f ms %7.3f ms %8zu %8zu\n", name, c.longest * 1e3, c.p99 * 1e3, c.plainChoices,
                c.eventChoices);
  };
  row("alone", alone);
  row("beside event choices, track totals", beside);
  row("beside event choices, walking the files", besideWalk);

  // Last, as it adds an index for the comparison and drops it again.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(site.DatabasePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    return Fail("opening the database for the query", E_FAIL), 1;
  sqlite3_busy_timeout(db, 10000);
  if (sqlite3_exec(db, "CREATE INDEX bench_narrow ON files (track, start_time)", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return Fail("making the narrow index", E_FAIL), 1;
  std::vector<double> covering, narrow;
  size_t rows = 0, narrowRows = 0;
  PagedQuery(db, kQueryNow, site.EventTrack(), &rows);
  PagedQuery(db, kQueryBefore, site.EventTrack(), &narrowRows);
  for (int i = 0; i < 9; ++i) {
    covering.push_back(PagedQuery(db, kQueryNow, site.EventTrack(), &rows));
    narrow.push_back(PagedQuery(db, kQueryBefore, site.EventTrack(), &narrowRows));
  }
  sqlite3_exec(db, "DROP INDEX bench_narrow", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const double queryRatio = Median(covering) / Median(narrow);
  std::printf("\nthe paged file query over %zu rows (medians of 9): %.1f ms now, %.1f ms before\n", rows,
              Median(covering) * 1e3, Median(narrow) * 1e3);
  if (rows != narrowRows) return Fail("the two indexes giving the same rows", E_UNEXPECTED), 1;

  const std::string records = Grouped(g_records) + " records";
  const double ratio = totals.event / totals.plain;
  Closing("event choice vs plain choice, " + records, Fixed(ratio, "%.2fx"), "<= 2x", ratio <= 2.0);
  Closing("longest plain choice beside event choices every 100 ms, " + records,
          Fixed(beside.longest * 1e3, "%.3f ms") + " (alone " + Fixed(alone.longest * 1e3, "%.3f ms") + ")", "<= 1 ms",
          beside.longest <= 0.001);
  Closing("FindFiles SQL on " + Grouped(static_cast<long>(rows)) + " rows, covering index vs before",
          Fixed(Median(covering) * 1e3, "%.1f ms") + " vs " + Fixed(Median(narrow) * 1e3, "%.1f ms") + " = " +
              Fixed(queryRatio, "%.2fx"),
          "<= 0.64x (229 -> 147 ms)", queryRatio <= 147.0 / 229.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--records=", 0) == 0) {
      g_records = std::max(2L, std::atol(argument.c_str() + 10));
    } else if (argument.rfind("--seconds=", 0) == 0) {
      g_seconds = std::max(0.1, std::atof(argument.c_str() + 10));
    } else if (argument.rfind("--benchmark_", 0) == 0) {
      // scripts/bench.sh hands the Google Benchmark programs' options to every program it runs.
    } else {
      std::fprintf(stderr, "usage: event_bench [--records=N] [--seconds=S]\n");
      return 2;
    }
  }
  return mav::bench::RunOnMachine("event_bench", "maveventchoice", &g_root, Run);
}
