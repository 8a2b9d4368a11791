// A recorder under storage faults: channels write small files at an accelerated rate into the
// locations the module chooses, add each to the video database and keep the last few (older
// ones are overwritten, file and record), while the four disks of FaultyVolumes are given
// their faults in turn. Every choice is timed; a choice that hangs is released when its fault is
// taken away, so it shows as a long choice rather than as a hung run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace mav::bench {

struct SimulationOptions {
  int channels = 8;
  std::chrono::milliseconds period{5};  // between one channel's files
  size_t fileBytes = 4096;
  size_t filesKept = 100;  // per channel; the oldest beyond them is overwritten
  uint64_t diskBytes = 32ull << 20;
  std::chrono::milliseconds settle{1000};  // before the first fault
  std::chrono::milliseconds faultLength{4000};
  std::chrono::milliseconds backWait{0};     // at most, for the disk to be chosen again
  std::chrono::milliseconds afterBack{500};  // then, before the next fault
  std::chrono::milliseconds bound{0};        // VolumeTimeout; 0 leaves it unset
};

// What one stretch of the run measured: the quiet start, or one fault from its injection to
// the next. A choice counts where it ended.
struct PhaseResult {
  std::string name;
  size_t choices = 0;
  double longestChoiceMs = 0;
  size_t sentWhileAway = 0;  // choices of the faulted disk made wholly while it was away
  size_t filesPlaced = 0;
  size_t choicesFailed = 0;      // choices that gave no location
  long firstFailure = 0;         // the HRESULT of the first of them
  size_t writesRefused = 0;      // writes that failed (and were chosen again)
  size_t recordsLost = 0;        // files written whose record is not in the database
  double backAfterSeconds = -1;  // from the fault's removal to the disk's next choice; -1: not seen
  double faultSeconds = 0;
  std::vector<size_t> chosenByDisk;  // files placed, per disk of FaultyVolumes::Disks()
};

struct SimulationResult {
  std::string error;                // "" when the run went through
  bool hung = false;                // a channel never returned: the process must end without cleaning up
  std::vector<PhaseResult> phases;  // the quiet start, then one per fault in kFaults' order
};

// Runs the simulation on a machine state root prepared with the module and its components
// registered (PrepareMachine), in a private mount namespace; root is that machine state root.
SimulationResult RunRecorderSimulation(const std::string& root, const SimulationOptions& options);

}  // namespace mav::bench
