// The cost of one storage location choice against what it cannot avoid: with N content
// locations and a million file records, BM_Select/N is one SelectStorageLocation and
// BM_Floor/N the least a weighing must ask (N volume figures and one read of the N location
// totals). BM_FormerFloor/N is the floor as it was before the totals could be read at once (N
// volume figures, N GetLocationUsage, one draw and one probe). BM_Paired/N runs the three in
// turn and is the ratio to read. The table at the end gives the ratios and the closing lines;
// docs/performance.md explains the numbers.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "MavStorageMgr.h"
#include "dbclient/MavDBAdmin.h"
#include "dbclient/MavDBClientInterfaces.h"
#include "platform/ComRuntime.h"
#include "platform/Random.h"
#include "platform/RegKey.h"
#include "platform/Volume.h"
#include "platform/WideString.h"

namespace {

namespace fs = std::filesystem;
using mav::bench::SetProductString;

bool Fail(const char* what, HRESULT hr) { return mav::bench::Fail("select_bench", what, hr); }
using mav::platform::Utf8ToUtf16;

long g_fileRecords = 1000000;  // --records=N for a quicker run (under valgrind, say)
constexpr ULONG kBatch = 10000;
constexpr int kLocationCounts[] = {2, 8, 32};
// Track type 1 considers the locations with the index bit, which every location has when the
// settings name content locations only; track type 0 would find no candidate there.
constexpr LONG kStreamType = 0;
constexpr LONG kTrackType = 1;

std::string g_root;
class Site;
std::map<int, std::unique_ptr<Site>> g_sites;

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// One site of N content locations: its folders, its settings document, its own database of a
// million records (set as DatabasePath) and a manager started on them.
class Site {
 public:
  explicit Site(int count) : m_count(count) {}

  bool Build() {
    const std::string site = g_root + "/site" + std::to_string(m_count);
    std::string xml = "<MAV>\n  <Recorder>\n    <ContentLocations>\n";
    for (int i = 0; i < m_count; ++i) {
      std::string folder = site + "/location" + std::to_string(i);
      std::error_code error;
      if (!fs::create_directories(folder, error) || error) return Fail(("making " + folder).c_str(), E_FAIL);
      m_paths.push_back(Utf8ToUtf16(folder));
      m_volumeRoots.push_back(m_paths.back() + u"\\");  // as the manager asks about a volume
      xml += "      <Location>" + XmlEscaped(folder) + "</Location>\n";
    }
    xml += "    </ContentLocations>\n  </Recorder>\n  <Channels><Channel id=\"1\"/></Channels>\n</MAV>\n";
    if (FILE* file = std::fopen((g_root + "/config/MAV.XML").c_str(), "w")) {
      std::fputs(xml.c_str(), file);
      std::fclose(file);
    } else {
      return Fail("writing MAV.XML", E_FAIL);
    }
    if (!SetProductString(u"DatabasePath", site + "/MavVideo.db")) return Fail("setting DatabasePath", E_FAIL);
    return FillDatabase() && StartManager();
  }

  IMavStorageLocationManager* Manager() const { return m_manager; }
  IMvsFilesG2* Files() const { return m_files; }
  IMvsLocationTotals* Totals() const { return m_totals; }
  const std::vector<std::u16string>& VolumeRoots() const { return m_volumeRoots; }
  const std::vector<LONG>& LocationIds() const { return m_ids; }

 private:
  bool FillDatabase() {
    CComPtr<IMavDBAdmin> admin;
    HRESULT hr = admin.CoCreateInstance(CLSID_MavDBClient);
    if (FAILED(hr)) return Fail("creating the database client", hr);
    hr = admin->CreateDatabase();
    if (FAILED(hr)) return Fail("CreateDatabase", hr);
    std::vector<MavDBFileRecord> batch(kBatch);
    const ULONGLONG kStart = 133000000000000000ull;  // 2022
    for (long first = 0; first < g_fileRecords; first += kBatch) {
      const ULONG size = static_cast<ULONG>(std::min<long>(kBatch, g_fileRecords - first));
      for (ULONG i = 0; i < size; ++i) {
        const long n = first + i;
        MavDBFileRecord& record = batch[i];
        record.locationPath = m_paths[n % m_count].c_str();
        record.channel = static_cast<LONG>(n % 16) + 1;
        record.streamType = 1;
        record.trackType = 1;
        const ULONGLONG start = kStart + static_cast<ULONGLONG>(n) * 600000000ull;  // a minute apart
        record.startTime = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
        const ULONGLONG end = start + 599999999ull;
        record.endTime = {static_cast<DWORD>(end), static_cast<DWORD>(end >> 32)};
        record.size = 64ull * 1024 * 1024 + static_cast<ULONGLONG>(n % 1024) * 4096;
        record.isProtected = n % 50 == 0;
      }
      hr = admin->AddFiles(batch.data(), size, nullptr);
      if (FAILED(hr)) return Fail("AddFiles", hr);
    }
    CComPtr<IMavDBClient> client;
    hr = client.CoCreateInstance(CLSID_MavDBClient);
    if (SUCCEEDED(hr)) hr = client->GetMvsFilesG2(&m_files);
    if (FAILED(hr)) return Fail("GetMvsFilesG2", hr);
    for (const std::u16string& path : m_paths) {
      CComBSTR text(path.c_str());
      LONG id = 0;
      hr = m_files->GetLocationId(text, &id, true);  // the id the manager gets too
      if (hr != S_OK) return Fail("GetLocationId", hr);
      m_ids.push_back(id);
    }
    hr = m_files->QueryInterface(&m_totals);
    if (FAILED(hr)) return Fail("asking for IMvsLocationTotals", hr);
    m_recorderBytes.resize(m_ids.size());
    m_protectedBytes.resize(m_ids.size());
    return true;
  }

  bool StartManager() {
    HRESULT hr = m_manager.CoCreateInstance(CLSID_MavStorageLocationManager);
    if (SUCCEEDED(hr)) hr = m_manager->Initialize(0, 0);
    if (FAILED(hr)) return Fail("Initialize", hr);
    ULONG count = 0;
    StorageLocationData* records = nullptr;
    hr = m_manager->GetStorageLocationData(nullptr, nullptr, &count, &records);
    if (FAILED(hr)) return Fail("GetStorageLocationData", hr);
    for (ULONG i = 0; i < count; ++i) SysFreeString(records[i].path);
    CoTaskMemFree(records);
    if (count != static_cast<ULONG>(m_count)) return Fail("counting the manager's locations", E_UNEXPECTED);
    return true;
  }

  int m_count;
  std::vector<std::u16string> m_paths;
  std::vector<std::u16string> m_volumeRoots;
  std::vector<LONG> m_ids;
  CComPtr<IMvsFilesG2> m_files;
  CComPtr<IMvsLocationTotals> m_totals;
  CComPtr<IMavStorageLocationManager> m_manager;

 public:
  // Room for one read of every location's totals, made once.
  std::vector<ULONGLONG> m_recorderBytes;
  std::vector<ULONGLONG> m_protectedBytes;
};

// Built on first use and kept for the run, so both benchmarks of one N share it.
Site* SiteOf(int count) {
  auto found = g_sites.find(count);
  if (found != g_sites.end()) return found->second.get();
  auto site = std::make_unique<Site>(count);
  if (!site->Build()) site.reset();
  return g_sites.emplace(count, std::move(site)).first->second.get();
}

// Choices made since the locations were last weighed: weighing sets every count to 0.
ULONG ChoicesSinceWeighing(IMavStorageLocationManager* manager) {
  ULONG count = 0, choices = 0;
  StorageLocationData* records = nullptr;
  if (FAILED(manager->GetStorageLocationData(nullptr, nullptr, &count, &records))) return 0;
  for (ULONG i = 0; i < count; ++i) {
    choices += records[i].selectionCount;
    SysFreeString(records[i].path);
  }
  CoTaskMemFree(records);
  return choices;
}

bool SelectOnce(benchmark::State& state, Site* site) {
  LONG id = 0;
  BSTR path = nullptr;
  HRESULT hr = site->Manager()->SelectStorageLocation(kStreamType, kTrackType, 0, &id, &path);
  SysFreeString(path);
  benchmark::DoNotOptimize(id);
  if (hr == S_OK) return true;
  state.SkipWithError("SelectStorageLocation failed");
  return false;
}

// The figures of every volume, as a weighing asks for them.
bool QueryEveryVolume(Site* site) {
  bool ok = true;
  for (const std::u16string& root : site->VolumeRoots()) {
    ULARGE_INTEGER available, total, totalFree;
    ok &= GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree) != FALSE;
    benchmark::DoNotOptimize(available);
  }
  return ok;
}

// What a weighing cannot do without: the figures of every volume and one read of the totals
// of every location.
bool FloorOnce(benchmark::State& state, Site* site) {
  bool ok = QueryEveryVolume(site);
  const auto& ids = site->LocationIds();
  ok &= site->Totals()->GetLocationTotals(static_cast<ULONG>(ids.size()), ids.data(), 1, 3, 1,
                                          site->m_recorderBytes.data(), site->m_protectedBytes.data()) == S_OK;
  benchmark::DoNotOptimize(site->m_recorderBytes.data());
  if (!ok) state.SkipWithError("a volume or database call failed");
  return ok;
}

// The floor as it stood while the totals were read location by location: the figures of every
// volume, the totals of every location one call each, one draw and one probe.
bool FormerFloorOnce(benchmark::State& state, Site* site) {
  const auto& roots = site->VolumeRoots();
  bool ok = QueryEveryVolume(site);
  for (LONG id : site->LocationIds()) {
    ULONGLONG recorderBytes = 0, protectedBytes = 0;
    ok &= site->Files()->GetLocationUsage(&recorderBytes, &protectedBytes, id, 1, 3, 1) == S_OK;
    benchmark::DoNotOptimize(recorderBytes);
  }
  unsigned int draw = 0;
  ok &= rand_s(&draw) == 0;
  ok &= GetDiskFreeSpaceExW(roots[draw % roots.size()].c_str(), nullptr, nullptr, nullptr) != FALSE;
  if (!ok) state.SkipWithError("a volume or database call failed");
  return ok;
}

// The recorder's choices lie far apart, so each one weighs the locations afresh (weights count
// as fresh for 30 us only). The calls are spaced out likewise and only the calls are timed, the
// floor's the same way so that both meet the same cache state.
template <class Call>
void SpacedCalls(benchmark::State& state, Site* site, Call call) {
  using Clock = std::chrono::steady_clock;
  auto lastEnd = Clock::now();
  for (auto _ : state) {
    while (Clock::now() - lastEnd < std::chrono::microseconds(50)) {
    }
    const auto start = Clock::now();
    if (!call(state, site)) break;
    lastEnd = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(lastEnd - start).count());
  }
}

void BM_Select(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  SpacedCalls(state, site, SelectOnce);
  if (ChoicesSinceWeighing(site->Manager()) != 1) state.SkipWithError("a spaced choice did not weigh the locations");
}

void BM_Floor(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  SpacedCalls(state, site, FloorOnce);
}

void BM_FormerFloor(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  SpacedCalls(state, site, FormerFloorOnce);
}

// A choice, its floor and the former floor in turn, each spaced out as above, so that all meet
// the same load of the machine: the steadiest ratios on a busy machine.
void BM_Paired(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  using Clock = std::chrono::steady_clock;
  Clock::duration select{}, floor{}, former{};
  auto lastEnd = Clock::now();
  auto timed = [&](auto call, Clock::duration& sum) {
    while (Clock::now() - lastEnd < std::chrono::microseconds(50)) {
    }
    const auto start = Clock::now();
    const bool ok = call(state, site);
    lastEnd = Clock::now();
    sum += lastEnd - start;
    return ok;
  };
  for (auto _ : state) {
    const auto before = select + floor + former;
    if (!timed(SelectOnce, select) || !timed(FloorOnce, floor) || !timed(FormerFloorOnce, former)) break;
    state.SetIterationTime(std::chrono::duration<double>(select + floor + former - before).count());
  }
  using Seconds = std::chrono::duration<double>;
  auto average = [](Clock::duration sum) {
    return benchmark::Counter(Seconds(sum).count() * 1e6, benchmark::Counter::kAvgIterations);
  };
  state.counters["select_us"] = average(select);
  state.counters["floor_us"] = average(floor);
  state.counters["former_floor_us"] = average(former);
  state.counters["ratio"] = floor.count() ? Seconds(select).count() / Seconds(floor).count() : 0.0;
  state.counters["former_ratio"] = former.count() ? Seconds(select).count() / Seconds(former).count() : 0.0;
}

// The parts of the floors one by one, back to back: N volume queries, N GetLocationUsage, and
// one read of the N totals.
void BM_VolumeQueries(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  for (auto _ : state)
    if (!QueryEveryVolume(site)) return state.SkipWithError("a volume call failed");
}

void BM_UsageEach(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  for (auto _ : state) {
    for (LONG id : site->LocationIds()) {
      ULONGLONG recorderBytes = 0, protectedBytes = 0;
      if (site->Files()->GetLocationUsage(&recorderBytes, &protectedBytes, id, 1, 3, 1) != S_OK)
        return state.SkipWithError("GetLocationUsage failed");
      benchmark::DoNotOptimize(recorderBytes);
    }
  }
}

void BM_TotalsOnce(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  const auto& ids = site->LocationIds();
  for (auto _ : state) {
    if (site->Totals()->GetLocationTotals(static_cast<ULONG>(ids.size()), ids.data(), 1, 3, 1,
                                          site->m_recorderBytes.data(), site->m_protectedBytes.data()) != S_OK)
      return state.SkipWithError("GetLocationTotals failed");
    benchmark::DoNotOptimize(site->m_recorderBytes.data());
  }
}

// Choices back to back: most of them find the weights of an earlier choice still fresh.
void BM_SelectBurst(benchmark::State& state) {
  Site* site = SiteOf(static_cast<int>(state.range(0)));
  if (!site) return state.SkipWithError("the site could not be built");
  for (auto _ : state)
    if (!SelectOnce(state, site)) break;
  state.counters["since_weighing"] = ChoicesSinceWeighing(site->Manager());
}

// The console output, followed by a table of Select/Floor per location count and the closing
// lines. With repetitions, the table takes the median of each.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  bool Failed() const { return m_failed; }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      m_failed |= run.error_occurred;
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.error_occurred || !(single || median)) continue;
      const std::string name = run.run_name.function_name;
      const int count = std::atoi(run.run_name.args.c_str());  // the location count: the only argument
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (name == "BM_Select") m_select[count] = seconds;
      if (name == "BM_Floor") m_floor[count] = seconds;
      if (name == "BM_FormerFloor") m_former[count] = seconds;
      auto ratio = run.counters.find("ratio");
      auto formerRatio = run.counters.find("former_ratio");
      if (name == "BM_Paired" && ratio != run.counters.end() && formerRatio != run.counters.end())
        m_paired[count] = {ratio->second.value, formerRatio->second.value};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%9s %12s %12s %13s %13s %13s %13s\n", "locations", "select (us)", "floor (us)", "former (us)",
                "select/floor", "paired ratio", "paired former");
    for (const auto& [count, select] : m_select) {
      auto floor = m_floor.find(count);
      auto former = m_former.find(count);
      auto paired = m_paired.find(count);
      if (floor == m_floor.end() || former == m_former.end()) continue;
      std::printf("%9d %12.1f %12.1f %12.1f %13.2f", count, select * 1e6, floor->second * 1e6, former->second * 1e6,
                  select / floor->second);
      if (paired != m_paired.end()) std::printf(" %13.2f %13.2f", paired->second.first, paired->second.second);
      std::printf("\n");
    }
    // The paired ratios are the ones the targets are about.
    std::printf("\n");
    for (int count : kTargetCounts) {
      auto paired = m_paired.find(count);
      if (paired == m_paired.end()) continue;
      const auto [ratio, former] = paired->second;
      std::printf("closing: choice vs floor, %d locations|%.2fx (%.2fx the former floor)|<= 2x|%s\n", count, ratio,
                  former, ratio <= 2.0 ? "met" : "not met");
      // Every volume question now runs on a helper under the volume bound; the floor asks on
      // this thread, unbounded, and that may cost the choice no more than this.
      std::printf("closing: bounded choice vs floor, %d locations|%.2fx|<= 1.3x|%s\n", count, ratio,
                  ratio <= 1.3 ? "met" : "not met");
    }
    std::fflush(stdout);
  }

 private:
  static constexpr int kTargetCounts[] = {8, 32};

  std::map<int, double> m_select;  // seconds per call
  std::map<int, double> m_floor;
  std::map<int, double> m_former;
  std::map<int, std::pair<double, double>> m_paired;  // select/floor and select/former floor, measured in turn
  bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--records=", 0) == 0)
      g_fileRecords = std::atol(argument.c_str() + 10);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (g_fileRecords < 0) g_fileRecords = 0;
  int status = 1;
  if (mav::bench::PrepareMachine("select_bench", "mavselect", &g_root)) {
    // The benchmarks of one N share its site, built when the first of them runs.
    for (int count : kLocationCounts) {
      benchmark::RegisterBenchmark("BM_Select", BM_Select)->Arg(count)->UseManualTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_Floor", BM_Floor)->Arg(count)->UseManualTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_FormerFloor", BM_FormerFloor)
          ->Arg(count)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_Paired", BM_Paired)->Arg(count)->UseManualTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_SelectBurst", BM_SelectBurst)->Arg(count)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_VolumeQueries", BM_VolumeQueries)->Arg(count)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_UsageEach", BM_UsageEach)->Arg(count)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark("BM_TotalsOnce", BM_TotalsOnce)->Arg(count)->Unit(benchmark::kMicrosecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    status = reporter.Failed() ? 1 : 0;
  }
  benchmark::Shutdown();
  g_sites.clear();
  CoUninitialize();
  std::error_code error;
  if (!g_root.empty()) fs::remove_all(g_root, error);
  return status;
}
