// One hive under load: 64 processes setting values and 32 reading a value and walking the whole
// key (as `mavstorage reg export` does), all at once, each call timed. Prints the median, the
// 99th percentile and the longest call of each kind, the calls that failed, and the wall time.
// A plain program rather than Google Benchmark: the load is many processes, and what matters
// is the spread of single calls among them, not the mean of one loop.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegKey.h"
#include "platform/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int writers = 64;
  int readers = 32;
  int calls = 25;  // sets per writer; rounds of one read and one walk per reader
  int runs = 2;
};

// Writers share keys by number modulo 4, so 64 writers put 16 on each key and contend there.
constexpr int kBranches = 4;

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: registry_bench [--writers=N] [--readers=N] [--calls=N] [--runs=N]\n"
               "  defaults 64 writers, 32 readers, 25 calls each, 2 runs (pooled), each on a fresh hive\n"
               "  under $TMPDIR (or /tmp); --benchmark_* flags (as scripts/bench.sh passes them)\n"
               "  are ignored\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
  struct Count {
    const char* prefix;
    int* value;
  } counts[] = {{"--writers=", &options->writers},
                {"--readers=", &options->readers},
                {"--calls=", &options->calls},
                {"--runs=", &options->runs}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Skipped before the lookup below, which would reject them as unknown.
    if (arg.rfind("--benchmark_", 0) == 0) continue;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    bool known = false;
    for (const Count& count : counts) {
      if (arg.rfind(count.prefix, 0) != 0) continue;
      known = true;
      char* end = nullptr;
      errno = 0;
      long value = std::strtol(argv[i] + std::strlen(count.prefix), &end, 10);
      // The end check rejects trailing text such as "5x". An empty number parses as 0 and fails
      // the lower bound.
      if (errno != 0 || *end != '\0' || value < 1 || value > 10000) {
        std::fprintf(stderr, "registry_bench: bad value in %s\n", argv[i]);
        return false;
      }
      *count.value = static_cast<int>(value);
    }
    if (!known) {
      std::fprintf(stderr, "registry_bench: unknown argument %s\n", argv[i]);
      Usage(stderr);
      return false;
    }
  }
  return true;
}

// Widens char by char, which is right for ASCII only.
std::u16string Text(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Number 5 gives Software\Load\B1.
std::u16string Branch(int n) { return u"Software\\Load\\B" + Text(std::to_string(n % kBranches)); }
// Writers have different numbers, so two of them share a key but not a value.
std::u16string ValueName(int n) { return Text("v" + std::to_string(n)); }

// The calls of one process: each call's time in nanoseconds, and the calls that failed.
class CallLog {
 public:
  template <class Call>
  LSTATUS Time(Call&& call) {
    // The clock is monotonic, and the time covers whatever the call spends waiting for other
    // processes.
    Clock::time_point start = Clock::now();
    LSTATUS status = call();
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    m_times.push_back(static_cast<uint64_t>(took.count()));
    // ERROR_NO_MORE_ITEMS is how an enumeration ends normally, so it is not counted as a failure.
    if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS) ++m_failures;
    return status;
  }
  void Save(const std::string& file) const {
    std::ofstream out(file, std::ios::binary);
    // Raw 8-byte values in the machine's own byte order, which Load reads back on the same
    // machine.
    out.write(reinterpret_cast<const char*>(m_times.data()), static_cast<std::streamsize>(m_times.size() * 8));
  }
  int failures() const { return m_failures; }

 private:
  std::vector<uint64_t> m_times;
  int m_failures = 0;
};

void Writer(int n, int calls, CallLog& log) {
  CRegKey key;
  // The open is logged as well, so a writer with 25 calls leaves 26 times. If it fails, that one
  // failure stands for the writer's whole share.
  if (log.Time([&] { return key.Open(HKEY_LOCAL_MACHINE, Branch(n).c_str()); }) != ERROR_SUCCESS) return;
  for (int i = 0; i < calls; ++i)
    log.Time([&] { return key.SetDWORDValue(ValueName(n).c_str(), static_cast<DWORD>(i)); });
}

void Walk(const std::u16string& path, CallLog& log) {
  CRegKey key;
  if (log.Time([&] { return key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ); }) != ERROR_SUCCESS) return;
  // The call that ends the loop is timed too. length and size are set anew each round because the
  // call overwrites them with what it returned.
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64, size = 64;
    BYTE data[64];
    if (log.Time([&] { return RegEnumValueW(key, i, name, &length, nullptr, nullptr, data, &size); }) != ERROR_SUCCESS)
      break;
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    char16_t name[64];
    DWORD length = 64;
    if (log.Time([&] { return RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr); }) !=
        ERROR_SUCCESS)
      break;
    subkeys.emplace_back(name, length);
  }
  // The names are collected and the key closed before the recursion, so Walk holds no key of its
  // own while it goes deeper.
  key.Close();
  for (const std::u16string& subkey : subkeys) Walk(path + u"\\" + subkey, log);
}

void Reader(int n, int calls, CallLog& log) {
  for (int i = 0; i < calls; ++i) {
    CRegKey key;
    DWORD value = 0;
    if (log.Time([&] { return key.Open(HKEY_LOCAL_MACHINE, Branch(n).c_str(), KEY_READ); }) == ERROR_SUCCESS)
      log.Time([&] { return key.QueryDWORDValue(ValueName(n).c_str(), value); });
    // With the default 64 writers a full walk is 83 timed calls: 7 on the top key and 19 on each
    // of the 4 branches. The open and the read before it make 85 a round.
    Walk(u"Software\\Load", log);
  }
}

struct Totals {
  std::vector<uint64_t> writes, reads;
  int failures = 0;
  double seconds = 0;
};

// A file that cannot be opened gives an empty list, and a tail shorter than 8 bytes is dropped.
std::vector<uint64_t> Load(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<uint64_t> times;
  uint64_t time = 0;
  while (in.read(reinterpret_cast<char*>(&time), sizeof time)) times.push_back(time);
  return times;
}

// One run on a fresh hive in folder; false when a child could not be started.
bool Run(const Options& options, const std::string& folder, Totals& totals) {
  // Set before the first registry call of the run and inherited by the forked children, so parent
  // and children work in the same folder.
  setenv("MAV_ROOT", folder.c_str(), 1);
  // Keys and values are laid out before the fork, so writers can open their key without creating
  // it and readers find values from the first round.
  for (int n = 0; n < options.writers; ++n) {
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, Branch(n).c_str()) != ERROR_SUCCESS ||
        key.SetDWORDValue(ValueName(n).c_str(), 0) != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_bench: cannot lay out the hive in %s\n", folder.c_str());
      return false;
    }
  }
  // The children start together when the parent closes the gate.
  int gate[2];
  if (pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (int i = 0; i < options.writers + options.readers; ++i) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      // A child inherits the write end as well. Were its copy left open, the read below would wait
      // forever, since the pipe would not reach its end.
      close(gate[1]);
      char byte;
      // Nothing is ever written: the read blocks until the last write end closes, then returns 0.
      while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      CallLog log;
      bool writer = i < options.writers;
      if (writer)
        Writer(i, options.calls, log);
      else
        Reader(i - options.writers, options.calls, log);
      log.Save(folder + (writer ? "/w" : "/r") + std::to_string(i));
      // An exit status carries 8 bits, so 256 failures would look like none; the cap avoids that,
      // and a child with more than 100 reports 100. _exit skips the exit handlers and stdio
      // buffers inherited from the parent.
      _exit(std::min(log.failures(), 100));
    }
    children.push_back(child);
  }
  close(gate[0]);
  // Taken before the gate opens, so no child's work falls outside the wall time.
  Clock::time_point start = Clock::now();
  close(gate[1]);
  for (size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    while (waitpid(children[i], &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no count to give and adds one failure.
    totals.failures += WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  totals.seconds += std::chrono::duration<double>(Clock::now() - start).count();
  // Readers keep the numbers after the writers', so with the defaults the files are w0 to w63 and
  // r64 to r95.
  for (int i = 0; i < options.writers + options.readers; ++i) {
    bool writer = i < options.writers;
    std::vector<uint64_t> times = Load(folder + (writer ? "/w" : "/r") + std::to_string(i));
    std::vector<uint64_t>& into = writer ? totals.writes : totals.reads;
    into.insert(into.end(), times.begin(), times.end());
  }
  return true;
}

double Millis(uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

struct Percentiles {
  double median = 0;
  double p99 = 0;
  double longest = 0;
};

Percentiles Print(const char* kind, std::vector<uint64_t> times) {
  // With no times the figures stay zero and no row is printed.
  if (times.empty()) return {};
  std::sort(times.begin(), times.end());
  // Takes the element at share times count, rounded down. For 3328 times the median is element
  // 1664 and the 99th percentile element 3294; the cap keeps a share of 1 inside the list.
  auto at = [&](double share) { return times[std::min(times.size() - 1, static_cast<size_t>(share * times.size()))]; };
  Percentiles figures{Millis(at(0.5)), Millis(at(0.99)), Millis(times.back())};
  std::printf("%-6s %9zu %10.3f %10.3f %10.3f\n", kind, times.size(), figures.median, figures.p99, figures.longest);
  return figures;
}

// The lines scripts/bench.sh gathers into its closing table: goal|measured|target|verdict.
void PrintClosing(const Options& options, const char* kind, const Percentiles& figures) {
  constexpr double kLongestWaitMs = 1000;  // no call waits seconds
  std::printf("closing: registry %s p99, %d writers + %d readers|%.3f ms|measured|-\n", kind, options.writers,
              options.readers, figures.p99);
  std::printf("closing: registry %s longest, %d writers + %d readers|%.3f ms|< %.0f ms|%s\n", kind, options.writers,
              options.readers, figures.longest, kLongestWaitMs, figures.longest < kLongestWaitMs ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so pattern holds the real folder name from then on.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mav-registry-bench.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("registry_bench: mkdtemp");
    return 1;
  }
  Totals totals;
  bool ran = true;
  for (int run = 0; run < options.runs && ran; ++run) {
    std::string folder = pattern + "/run" + std::to_string(run);
    std::filesystem::create_directories(folder);
    ran = Run(options, folder, totals);
  }
  std::error_code ignored;
  // Runs after a failed run too, and an error here does not change the exit status.
  std::filesystem::remove_all(pattern, ignored);
  if (!ran) return 1;
  std::printf("registry_bench: %d writers and %d readers on one hive, %d calls each, %d runs\n", options.writers,
              options.readers, options.calls, options.runs);
  std::printf("%-6s %9s %10s %10s %10s\n", "calls", "count", "median ms", "p99 ms", "max ms");
  const Percentiles writes = Print("write", totals.writes);
  const Percentiles reads = Print("read", totals.reads);
  // totals.seconds sums the runs: it is divided for the time per run, but used whole for the rate,
  // whose count is pooled as well. That count includes each writer's open.
  std::printf("failed calls: %d; wall time %.2f s per run; %.0f writes/s\n", totals.failures,
              totals.seconds / options.runs, static_cast<double>(totals.writes.size()) / totals.seconds);
  PrintClosing(options, "write", writes);
  PrintClosing(options, "read", reads);
  std::printf("closing: registry calls failed, %d writers + %d readers|%d|0|%s\n", options.writers, options.readers,
              totals.failures, totals.failures == 0 ? "met" : "not met");
  // Only failed calls decide the status; a longest wait marked "not met" still exits with 0.
  return totals.failures == 0 ? 0 : 1;
}
