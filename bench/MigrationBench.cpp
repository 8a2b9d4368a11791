// The migration walk against its floor and GNU find: MeasureMigrationFiles over a generated
// storage folder of a million files, the floor (bench/MigrationFloor.h: getdents64 and statx
// relative to each open folder) and `find DIR -name '*mav' -printf '%s\n'` summing the same
// content files, timed in turn in one run; then the measurement's peak memory on a small and on
// the large tree, each in a fresh process. A plain program rather than Google Benchmark: each run
// takes a second or more, the three must alternate and agree on the bytes, and the memory needs
// child processes. Ends with the closing lines of scripts/bench.sh's table. docs/performance.md
// explains the numbers.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/MigrationBenchTree.h"
#include "bench/MigrationFloor.h"
#include "bench/PipedProcess.h"
#include "migration/MigrationFileMeasurement.h"
#include "platform/WideString.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr LONG kContentLocation = 1;
constexpr double kFloorTarget = 1.1;  // the walk's time at most this many times the floor's
constexpr double kFindTarget = 0.75;  // and at most this many times find's
constexpr long long kFlatKb = 1024;   // large minus small peak memory under this counts as flat
// The small tree has at least this many files: SmallShape rounds up to whole days, so the real
// count is usually a little higher.
constexpr uint64_t kSmallFiles = 10000;
// Run passes this option to a fresh copy of the program, followed by the tree's path, and
// ParseOptions strips it again. It is an array, not a pointer, so that sizeof minus the terminator
// gives the prefix length.
constexpr char kChildOption[] = "--measure-child=";

// Filled by ParseOptions. A non-empty child switches the whole program to measuring that one tree,
// and then the other fields go unused.
struct Options {
  std::string folder;
  MigrationTreeShape shape;
  int runs = 7;
  bool remove = false;
  std::string child;  // <parent>/<name> of the tree a child process measures
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: migration_bench [--folder=DIR] [--channels=N] [--days=N] [--hours=N]\n"
               "                       [--files-per-hour=N] [--runs=N] [--remove]\n"
               "  --folder   where the trees are kept (default $MAV_MIGRATION_BENCH_DIR, else\n"
               "             $TMPDIR/mav-migration-bench); they are reused while their shape holds\n"
               "  --remove   removes the trees at the end\n"
               "  shape default 16 x 30 x 24 x 88 = 1,013,760 files; runs default 7\n"
               "  --benchmark_* flags (as scripts/bench.sh passes them) are ignored\n");
}

// Takes a whole decimal number from 1 to 100000 and leaves *value alone on failure. errno is
// cleared first because strtol reports overflow through it; the end checks reject an empty value
// and a tail such as "7x". The lower bound matters later: SmallShape divides by hours times files
// per hour, and Median needs at least one round.
bool ParseCount(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed < 1 || parsed > 100000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Sets the default folder first, then lets the arguments override it from left to right, so the
// last of a repeated option wins. Returns false after printing the reason; --help ends the process
// from here.
bool ParseOptions(int argc, char** argv, Options* options) {
  const char* fromEnv = std::getenv("MAV_MIGRATION_BENCH_DIR");
  const char* tmp = std::getenv("TMPDIR");
  // A variable that is set but empty counts as unset.
  options->folder = fromEnv && *fromEnv ? fromEnv : std::string(tmp && *tmp ? tmp : "/tmp") + "/mav-migration-bench";
  struct Count {
    const char* prefix;
    int* value;
  } counts[] = {{"--channels=", &options->shape.channels},
                {"--days=", &options->shape.days},
                {"--hours=", &options->shape.hours},
                {"--files-per-hour=", &options->shape.filesPerHour},
                {"--runs=", &options->runs}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (arg.rfind("--benchmark_", 0) == 0) continue;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      std::exit(0);
    }
    if (arg == "--remove") {
      options->remove = true;
      continue;
    }
    if (arg.rfind("--folder=", 0) == 0) {
      options->folder = arg.substr(9);
      continue;
    }
    if (arg.rfind(kChildOption, 0) == 0) {
      options->child = arg.substr(sizeof kChildOption - 1);
      continue;
    }
    bool known = false;
    for (const Count& count : counts) {
      if (arg.rfind(count.prefix, 0) != 0) continue;
      known = true;
      // Parses the text right behind the prefix, straight into the field of options that the table
      // entry points to.
      if (!ParseCount(argv[i] + std::strlen(count.prefix), count.value)) {
        std::fprintf(stderr, "migration_bench: bad value in %s\n", argv[i]);
        return false;
      }
    }
    if (!known) {
      std::fprintf(stderr, "migration_bench: unknown argument %s\n", argv[i]);
      Usage(stderr);
      return false;
    }
  }
  // Checked after the loop, when the final value is known. Hour folders are numbered from 00, so
  // 24 gives 00 to 23.
  if (options->shape.hours > 24) {
    std::fprintf(stderr, "migration_bench: a day has 24 hours\n");
    return false;
  }
  return true;
}

// The measurement as the migration check makes it: one content location whose path is the
// trees' folder (a native path, which the translation leaves as it is) and the tree's name as
// the storage folder, joined "<folder>\<name>".
class ContentMeasurement {
 public:
  // Converts both names to UTF-16 once, up front, so that a timed Run does not pay for it.
  ContentMeasurement(const std::string& parent, const std::string& name)
      : m_storageFolder(mav::platform::Utf8ToUtf16(name)) {
    // A site reaches its storage through a drive letter, a link below the machine root; with
    // MAV_MIGRATION_BENCH_LOCATION (e.g. X: linked to the folder) the walk goes that way.
    const char* location = std::getenv("MAV_MIGRATION_BENCH_LOCATION");
    // An empty variable counts as unset here too. When it is set it replaces the parent folder for
    // the walk alone; the floor and find still use the native path.
    m_locations.emplace_back(mav::platform::Utf8ToUtf16(location && *location ? location : parent).c_str(),
                             kContentLocation);
  }
  bool Run(MigrationFileSizes* sizes) const {
    return MeasureMigrationFiles(m_storageFolder.c_str(), m_locations, sizes);
  }

 private:
  std::u16string m_storageFolder;
  std::vector<CStorageLocation> m_locations;
};

// find's sizes, one decimal number a line, summed as they arrive.
bool FindContentBytes(const std::string& tree, uint64_t* bytes, uint64_t* files) {
  uint64_t sum = 0;
  uint64_t lines = 0;
  // These live outside the callback because a chunk may end in the middle of a number: "10"
  // followed by "48\n" has to add 1048, not 10 and 48.
  uint64_t current = 0;
  bool bad = false;
  auto add = [&](const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c >= '0' && c <= '9') {
        current = current * 10 + static_cast<uint64_t>(c - '0');
      } else if (c == '\n') {
        sum += current;
        current = 0;
        ++lines;
      } else {
        // Anything but digits and newlines means the output is not the expected list of sizes, so
        // the whole sum is rejected below.
        bad = true;
      }
    }
  };
  std::string error;
  // The doubled backslash leaves \n as two characters in the argument, and find itself turns them
  // into a line end.
  const int status = RunPiped({"find", tree, "-name", "*mav", "-printf", "%s\\n"}, add, &error);
  // A non-zero current means that the output stopped inside a line, before the newline that would
  // have added it to the sum.
  if (status != 0 || bad || current != 0) {
    std::fprintf(stderr, "migration_bench: find failed (%s)\n",
                 status < 0 ? error.c_str()
                 : bad      ? "unexpected output"
                            : ("exit status " + std::to_string(status)).c_str());
    return false;
  }
  *bytes = sum;
  *files = lines;
  return true;
}

// Finds the line "<field>:" and returns its number; strtoull skips the blanks before it and stops
// at the unit. The colon test keeps a field from matching a longer name that starts the same way.
// Gives 0 when the field is absent.
uint64_t StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line))
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::strtoull(line.c_str() + length + 1, nullptr, 10);
  return 0;
}

// In the child: one measurement, bracketed by the process's peak resident size.
int RunChild(const std::string& tree) {
  // Splits the path at its last slash into the parent and the name that ContentMeasurement wants.
  // The result is the exit status: 2 for a path without a slash, 3 for a failed measurement, 0
  // once the figures are printed.
  const size_t slash = tree.rfind('/');
  if (slash == std::string::npos) return 2;
  const ContentMeasurement measurement(tree.substr(0, slash), tree.substr(slash + 1));
  // VmHWM is a high-water mark, so the second reading minus this one is how far the walk raised
  // the peak. The measurement object is built before it and so is not counted as the walk's.
  const uint64_t before = StatusKilobytes("VmHWM");
  MigrationFileSizes sizes;
  if (!measurement.Run(&sizes)) return 3;
  const uint64_t after = StatusKilobytes("VmHWM");
  // MeasureInChild scans these three numbers in this order: content bytes, peak before, peak
  // after. Change both together.
  std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(sizes.contentBytes),
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
  return 0;
}

struct ChildMemory {
  uint64_t contentBytes = 0;
  uint64_t startKb = 0;
  uint64_t peakKb = 0;
};

// Runs this same program with the child option, because a peak already reached in this process
// would hide what a single walk needs. Fills *memory only when the child exits with 0 and prints
// all three numbers.
bool MeasureInChild(const std::string& self, const std::string& tree, ChildMemory* memory) {
  std::string output;
  std::string error;
  const int status = RunPiped(
      {self, kChildOption + tree}, [&](const char* data, size_t size) { output.append(data, size); }, &error);
  unsigned long long content = 0, start = 0, peak = 0;
  if (status != 0 || std::sscanf(output.c_str(), "%llu %llu %llu", &content, &start, &peak) != 3) {
    std::fprintf(stderr, "migration_bench: the measuring child failed on %s (%s)\n", tree.c_str(),
                 status < 0 ? error.c_str() : ("exit status " + std::to_string(status)).c_str());
    return false;
  }
  *memory = {content, start, peak};
  return true;
}

// Puts in the commas from the right, so the positions still to come do not shift: 1013760 becomes
// 1013,760 and then 1,013,760.
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts its own copy, so the caller's values keep their round order. An even count gives the mean
// of the middle two. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints the shape, then makes or reuses the tree and says which of the two happened. The time
// shown covers the removal of an outdated tree as well as the generation.
bool PrepareTree(MigrationBenchTree& tree, const char* label) {
  const MigrationTreeShape& s = tree.Shape();
  std::printf("%s tree %s: %d channel(s) x %d day(s) x %d hour(s) x %d files = %s files (%s content)\n", label,
              tree.Folder().c_str(), s.channels, s.days, s.hours, s.filesPerHour, Grouped(s.Files()).c_str(),
              Grouped(s.ContentFiles()).c_str());
  // Generating may take a while, so the line is pushed out before it starts.
  std::fflush(stdout);
  bool made = false;
  std::string error;
  const Clock::time_point start = Clock::now();
  if (!tree.Prepare(&made, &error)) {
    std::fprintf(stderr, "migration_bench: %s\n", error.c_str());
    return false;
  }
  if (made) {
    std::printf("  generated in %.1f s\n", Seconds(Clock::now() - start));
  } else {
    std::printf("  reused (made earlier with this shape)\n");
  }
  return true;
}

// Compares a contender's bytes with the sum computed from the shape. A mismatch ends the
// benchmark, since times for different work cannot be compared.
bool Check(const char* what, uint64_t got, uint64_t expected) {
  if (got == expected) return true;
  std::fprintf(stderr, "migration_bench: MISMATCH: %s gives %s content bytes, the tree holds %s\n", what,
               Grouped(got).c_str(), Grouped(expected).c_str());
  return false;
}

// A tree of the same width, about kSmallFiles files: one channel, as many days as it takes.
MigrationTreeShape SmallShape(const MigrationTreeShape& large) {
  // Keeps the hours and files per hour and rounds the days up. With the defaults a day has 24 x 88
  // = 2112 files, so 10000 files need 5 days, which makes 10,560.
  MigrationTreeShape small = large;
  small.channels = 1;
  const uint64_t perDay = static_cast<uint64_t>(large.hours) * large.filesPerHour;
  small.days = static_cast<int>(std::max<uint64_t>(1, (kSmallFiles + perDay - 1) / perDay));
  return small;
}

// Prepares both trees, warms up, times the rounds, measures memory in child processes, removes the
// trees if asked and prints the closing lines last. Returns 1 when a step fails or a sum
// disagrees; a missed target is only reported and still returns 0.
int Run(const Options& options) {
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  // The absolute path is needed because RunChild splits it at a slash and the walk takes it as a
  // location. realpath needs an existing folder, hence the creation first.
  char resolved[PATH_MAX];
  if (ec || !::realpath(options.folder.c_str(), resolved)) {
    std::fprintf(stderr, "migration_bench: cannot use %s\n", options.folder.c_str());
    return 1;
  }
  const std::string parent = resolved;
  if (parent.find('\\') != std::string::npos) {
    std::fprintf(stderr, "migration_bench: %s holds a backslash, which the path translation turns into a slash\n",
                 parent.c_str());
    return 1;
  }
  MigrationBenchTree large(parent, "large", options.shape);
  MigrationBenchTree small(parent, "small", SmallShape(options.shape));
  if (!PrepareTree(large, "large") || !PrepareTree(small, "small")) return 1;
  // Worked out from the shape alone, so it checks the contenders without relying on any of them.
  const uint64_t expected = large.Expected().content;

  const ContentMeasurement measurement(parent, "large");
  const uint64_t expectedFiles = large.Shape().ContentFiles();
  // Used for the floor and find, which report a file count; the walk is checked by its bytes
  // alone.
  auto checkFiles = [&](const char* what, uint64_t files) {
    if (files == expectedFiles) return true;
    std::fprintf(stderr, "migration_bench: MISMATCH: %s counts %s content files, the tree holds %s\n", what,
                 Grouped(files).c_str(), Grouped(expectedFiles).c_str());
    return false;
  };
  // The three contenders, each timed whole and checked against the tree.
  struct Contender {
    // run returns true only if the measurement succeeded and agreed with the tree. seconds gets
    // one entry per timed round, none from the warm-up.
    const char* name;
    std::function<bool()> run;
    std::vector<double> seconds;
  };
  // The order is fixed: the ratios and the printed columns below take index 0 as the walk, 1 as
  // the floor and 2 as find.
  Contender contenders[] = {
      {"walk",
       [&] {
         MigrationFileSizes sizes;
         if (measurement.Run(&sizes)) return Check("MeasureMigrationFiles", sizes.contentBytes, expected);
         std::fprintf(stderr, "migration_bench: MeasureMigrationFiles failed on %s\n", large.Folder().c_str());
         return false;
       },
       {}},
      {"floor",
       [&] {
         FloorSums sums;
         std::string error;
         if (FloorContentBytes(large.Folder(), &sums, &error))
           return Check("the floor", sums.bytes, expected) && checkFiles("the floor", sums.files);
         std::fprintf(stderr, "migration_bench: the floor failed: %s\n", error.c_str());
         return false;
       },
       {}},
      {"find",
       [&] {
         uint64_t bytes = 0, files = 0;
         return FindContentBytes(large.Folder(), &bytes, &files) && Check("find", bytes, expected) &&
                checkFiles("find", files);
       },
       {}},
  };
  constexpr size_t kContenders = sizeof contenders / sizeof contenders[0];
  // Times one whole run, including its comparison with the expected figures, which is negligible
  // beside the walk.
  auto timed = [](Contender& contender, double* seconds) {
    const Clock::time_point start = Clock::now();
    const bool ok = contender.run();
    *seconds = Seconds(Clock::now() - start);
    return ok;
  };

  // The first pass loads folder entries and inodes into the kernel's caches, so its times say
  // little about the contenders and stay out of the medians. It also shows up a mismatch before
  // the rounds begin.
  double warm[kContenders];
  for (size_t i = 0; i < kContenders; ++i)
    if (!timed(contenders[i], &warm[i])) return 1;
  std::printf("\nwarm-up (untimed): walk %.3f s, floor %.3f s, find %.3f s; all count %s content files, %s bytes\n",
              warm[0], warm[1], warm[2], Grouped(expectedFiles).c_str(), Grouped(expected).c_str());

  std::printf("\n%-6s %9s %10s %9s %11s %10s\n", "run", "walk (s)", "floor (s)", "find (s)", "walk/floor", "walk/find");
  std::vector<double> floorRatios, findRatios;
  for (int run = 0; run < options.runs; ++run) {
    // Each round starts with another of them, so none always meets another's leftovers.
    double seconds[kContenders];
    for (size_t k = 0; k < kContenders; ++k) {
      // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. The time is stored
      // under the contender's index, not its turn, so the ratios below hold in every round.
      const size_t i = (static_cast<size_t>(run) + k) % kContenders;
      if (!timed(contenders[i], &seconds[i])) return 1;
      contenders[i].seconds.push_back(seconds[i]);
    }
    floorRatios.push_back(seconds[0] / seconds[1]);
    findRatios.push_back(seconds[0] / seconds[2]);
    std::printf("%-6d %9.3f %10.3f %9.3f %11.3f %10.3f\n", run + 1, seconds[0], seconds[1], seconds[2],
                floorRatios.back(), findRatios.back());
    std::fflush(stdout);
  }
  // The ratios that count are the medians of the rounds' own: the three of a round meet about
  // the same load, which on a shared machine changes more from round to round.
  const double floorRatio = Median(floorRatios);
  const double findRatio = Median(findRatios);
  // The last two columns are medians of the per-round ratios, so they need not equal the quotients
  // of the medians printed beside them.
  std::printf("%-6s %9.3f %10.3f %9.3f %11.3f %10.3f   (medians of each column)\n", "median",
              Median(contenders[0].seconds), Median(contenders[1].seconds), Median(contenders[2].seconds), floorRatio,
              findRatio);

  char self[PATH_MAX];
  // readlink does not terminate the text, so one byte is kept free for the zero added below.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::fprintf(stderr, "migration_bench: cannot find its own program\n");
    return 1;
  }
  self[length] = '\0';
  ChildMemory smallMemory, largeMemory;
  // The children run one after the other, and their byte sums are checked too, so a peak from an
  // incomplete walk is never reported.
  if (!MeasureInChild(self, small.Folder(), &smallMemory) || !MeasureInChild(self, large.Folder(), &largeMemory) ||
      !Check("the small tree's child", smallMemory.contentBytes, small.Expected().content) ||
      !Check("the large tree's child", largeMemory.contentBytes, expected)) {
    return 1;
  }
  std::printf("\npeak resident memory of one measurement, each in a fresh process (VmHWM):\n");
  for (const auto& [tree, memory] : {std::pair{&small, smallMemory}, std::pair{&large, largeMemory}}) {
    std::printf("  %9s files: %6s kB peak (%s kB before the walk, %+lld kB in it)\n",
                Grouped(tree->Shape().Files()).c_str(), Grouped(memory.peakKb).c_str(), Grouped(memory.startKb).c_str(),
                static_cast<long long>(memory.peakKb) - static_cast<long long>(memory.startKb));
  }
  // The peaks are made signed before subtracting, because the large tree's may be the lower one
  // and an unsigned difference would wrap.
  std::printf("  difference, large - small: %+lld kB peak for %.1f times the files\n",
              static_cast<long long>(largeMemory.peakKb) - static_cast<long long>(smallMemory.peakKb),
              static_cast<double>(large.Shape().Files()) / static_cast<double>(small.Shape().Files()));
  const long long grown = static_cast<long long>(largeMemory.peakKb) - static_cast<long long>(smallMemory.peakKb);

  // Comes after the last measurement, since the timing and the children both need the trees on
  // disk.
  if (options.remove) {
    std::string error;
    const Clock::time_point start = Clock::now();
    if (!large.Remove(&error) || !small.Remove(&error)) {
      std::fprintf(stderr, "migration_bench: %s\n", error.c_str());
      return 1;
    }
    std::printf("\ntrees removed in %.1f s\n", Seconds(Clock::now() - start));
  }

  const std::string files = Grouped(large.Shape().Files()) + " files";
  char value[64];
  std::printf("\n");
  // The text is rounded but the verdict uses the full ratio: 1.104 prints as 1.10x and is still
  // "not met" against 1.1.
  std::snprintf(value, sizeof value, "%.2fx", floorRatio);
  std::printf("closing: walk vs floor, %s|%s|<= %.1fx|%s\n", files.c_str(), value, kFloorTarget,
              floorRatio <= kFloorTarget ? "met" : "not met");
  std::snprintf(value, sizeof value, "%.2fx", findRatio);
  std::printf("closing: walk vs find, %s|%s|<= %.2fx|%s\n", files.c_str(), value, kFindTarget,
              findRatio <= kFindTarget ? "met" : "not met");
  // The memory target is a strict limit: growth of exactly kFlatKb is "not met", while a negative
  // difference meets it.
  std::printf("closing: walk memory, %s vs %s files|%+lld kB peak|flat (< %lld kB more)|%s\n",
              Grouped(small.Shape().Files()).c_str(), Grouped(large.Shape().Files()).c_str(), grown, kFlatKb,
              grown < kFlatKb ? "met" : "not met");
  return 0;
}

}  // namespace

// Exits with 2 for bad arguments, otherwise with the result of RunChild or Run. The child branch
// comes first so that a child never prepares trees or starts children itself.
int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  if (!options.child.empty()) return RunChild(options.child);
  return Run(options);
}
