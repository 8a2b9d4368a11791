// A recorder under storage faults, measured: 8 channels writing a 4 kB file every 5 ms each into
// the locations the module chooses, on four small disks of its own, while a claimed disk comes
// unmounted, a FUSE disk stops answering, a folder returns EIO and a disk fills up, in turn.
// For each fault it prints the longest choice, the choices of the disk made while it was away
// (must be 0), the records lost (0) and how long the disk took to be chosen again once back, as
// a markdown table, then `closing:` lines. A plain program, run as root (it mounts its disks in
// a mount namespace of its own; without one it says why and skips):
//   recorder_bench [--fault-seconds=S] [--back-wait=S] [--bound-ms=MS] [--show-log]
// --bound-ms sets VolumeTimeout (the module's wait on a volume) for the run; Google Benchmark's
// --benchmark_ options are accepted and ignored. --show-log prints the module's diagnostic lines
// of the run, each distinct text once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "FaultyVolumes.h"
#include "RecorderSimulation.h"
#include "support/TmpfsVolume.h"

namespace {

using mav::bench::PhaseResult;

constexpr double kDefaultBoundMs = 2000;  // the module's wait on a volume without VolumeTimeout
mav::bench::SimulationOptions g_options;
std::string g_root;

const char* Verdict(bool met) { return met ? "met" : "not met"; }

std::string BackAfter(const PhaseResult& phase) {
  if (phase.backAfterSeconds < 0) return "not within " + std::to_string(g_options.backWait.count() / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", phase.backAfterSeconds);
  return text;
}

bool g_showLog = false;

// The module's diagnostic lines of the run, each distinct text once with its count.
void ShowLog() {
  std::ifstream log(g_root + "/logs/cvxVideo.log");
  std::map<std::string, size_t> counts;
  std::vector<std::string> order;
  for (std::string line; std::getline(log, line);) {
    // "date time pid P tid T text": the text follows the sixth space.
    size_t text = 0;
    for (int field = 0; field < 6 && text != std::string::npos; ++field) text = line.find(' ', text + (field > 0));
    const std::string message = text == std::string::npos ? line : line.substr(text + 1);
    if (counts[message]++ == 0) order.push_back(message);
  }
  std::printf("\nthe video log's lines (count, text):\n");
  for (const std::string& message : order) std::printf("%6zu  %s\n", counts[message], message.c_str());
}

int Run() {
  const mav::bench::SimulationResult result = mav::bench::RunRecorderSimulation(g_root, g_options);
  if (g_showLog) ShowLog();
  if (result.hung) {
    std::printf("recorder_bench: %s\n", result.error.c_str());
    std::fflush(stdout);
    _exit(1);  // a thread is still inside the module: nothing may be torn down under it
  }
  if (!result.error.empty()) {
    std::fprintf(stderr, "recorder_bench: %s\n", result.error.c_str());
    return 1;
  }
  const double boundMs = g_options.bound.count() > 0 ? static_cast<double>(g_options.bound.count()) : kDefaultBoundMs;
  std::printf("%d channels, a %zu-byte file every %lld ms each, %.1f s per fault, volume bound %.0f ms\n\n",
              g_options.channels, g_options.fileBytes, static_cast<long long>(g_options.period.count()),
              static_cast<double>(g_options.faultLength.count()) / 1000, boundMs);
  std::printf(
      "| fault | choices | longest choice | chosen while away | records lost | chosen again after | "
      "writes refused |\n|---|---|---|---|---|---|---|\n");
  for (const PhaseResult& phase : result.phases)
    std::printf("| %s | %zu | %.1f ms | %zu | %zu | %s | %zu |\n", phase.name.c_str(), phase.choices,
                phase.longestChoiceMs, phase.sentWhileAway, phase.recordsLost,
                phase.faultSeconds > 0 ? BackAfter(phase).c_str() : "-", phase.writesRefused);
  std::printf("\nfiles placed on each disk (U:, FUSE, steady, filling):\n");
  for (const PhaseResult& phase : result.phases) {
    std::printf("  %-32s", phase.name.c_str());
    for (size_t count : phase.chosenByDisk) std::printf(" %7zu", count);
    if (phase.choicesFailed)
      std::printf("   %zu choices failed, the first with 0x%08lx", phase.choicesFailed,
                  static_cast<unsigned long>(phase.firstFailure) & 0xffffffffUL);
    std::printf("\n");
  }
  std::printf("\n");
  bool met = true;
  for (const PhaseResult& phase : result.phases) {
    if (phase.faultSeconds <= 0) continue;
    const bool quick = phase.longestChoiceMs <= boundMs + 100;
    const bool kept = phase.sentWhileAway == 0 && phase.recordsLost == 0;
    met &= quick && kept;
    std::printf("closing: recorder, %s: longest choice|%.1f ms|<= %.0f ms (bound + 100 ms)|%s\n", phase.name.c_str(),
                phase.longestChoiceMs, boundMs + 100, Verdict(quick));
    std::printf("closing: recorder, %s: chosen while away, records lost|%zu, %zu|0, 0|%s\n", phase.name.c_str(),
                phase.sentWhileAway, phase.recordsLost, Verdict(kept));
    std::printf("closing: recorder, %s: chosen again after it came back|%s|measured|-\n", phase.name.c_str(),
                BackAfter(phase).c_str());
  }
  std::fflush(stdout);
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_options.backWait = std::chrono::seconds(40);  // the module holds a failed volume back 30 s
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--fault-seconds=", 0) == 0) {
      g_options.faultLength = std::chrono::milliseconds(static_cast<long>(std::atof(argument.c_str() + 16) * 1000));
    } else if (argument.rfind("--back-wait=", 0) == 0) {
      g_options.backWait = std::chrono::milliseconds(static_cast<long>(std::atof(argument.c_str() + 12) * 1000));
    } else if (argument.rfind("--bound-ms=", 0) == 0) {
      g_options.bound = std::chrono::milliseconds(std::atol(argument.c_str() + 11));
    } else if (argument == "--show-log") {
      g_showLog = true;
    } else if (argument.rfind("--benchmark_", 0) != 0) {
      std::fprintf(stderr, "usage: %s [--fault-seconds=S] [--back-wait=S] [--bound-ms=MS] [--show-log]\n", argv[0]);
      return 2;
    }
  }
  if (g_options.faultLength.count() <= 0 || g_options.backWait.count() < 0 || g_options.bound.count() < 0) {
    std::fprintf(stderr, "%s: the times must be positive\n", argv[0]);
    return 2;
  }
  std::string reason = mav::bench::FaultyVolumes::Unavailable();
  if (reason.empty()) reason = mav::test::EnterPrivateMountNamespace();
  if (!reason.empty()) {
    std::printf("recorder_bench: skipped: %s\n", reason.c_str());
    std::printf("closing: recorder under faults|skipped (%s)|-|-\n", reason.c_str());
    return 0;
  }
  return mav::bench::RunOnMachine("recorder_bench", "mavrecorder", &g_root, Run);
}
