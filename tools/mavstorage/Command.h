// What every subcommand of mavstorage is: its name, its help and the function that runs it,
// with the exit codes that scripts rely on.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace mavstorage {

enum ExitCode : int {
  kExitSuccess = 0,
  kExitNegative = 1,  // the answer is no (S_FALSE, a missing key or value, a missing folder)
  kExitUsage = 2,
  kExitFailure = 3,  // a failure HRESULT
};

// A command line that cannot be run as written; main prints it with the command's usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Command {
  const char* name;                                   // as typed: "locations", "reg query"
  const char* synopsis;                               // the usage line(s), without "mavstorage "
  const char* summary;                                // one line for the command list
  const char* details;                                // the rest of --help: options, output, exit codes
  int (*run)(const std::vector<std::string>& words);  // the words after the name
};

// Every command, in the order the overview lists them.
const std::vector<const Command*>& AllCommands();

extern const Command kSetupCommand;
extern const Command kInitCommand;
extern const Command kLocationsCommand;
extern const Command kCheckCommand;
extern const Command kStatsCommand;
extern const Command kSelectCommand;
extern const Command kIndexCommand;
extern const Command kMetricsCommand;
extern const Command kRegQueryCommand;
extern const Command kRegSetCommand;
extern const Command kRegDeleteCommand;
extern const Command kRegExportCommand;
extern const Command kRegImportCommand;
extern const Command kDbCreateCommand;
extern const Command kDbAddFileCommand;
extern const Command kDbListCommand;
extern const Command kDbUsageCommand;
extern const Command kDbSendCommand;
extern const Command kMigrationPlanCommand;
extern const Command kMigrationCheckCommand;
extern const Command kMigrationReloadCommand;
extern const Command kMigrationCommitCommand;
extern const Command kMigrationSetCommand;
extern const Command kMigrationRestoreCommand;
extern const Command kRegisterCommand;
extern const Command kUnregisterCommand;
extern const Command kVolumeClaimCommand;
extern const Command kVolumeListCommand;
extern const Command kVolumeReleaseCommand;
extern const Command kDriveAddCommand;
extern const Command kDriveListCommand;
extern const Command kDriveRemoveCommand;

}  // namespace mavstorage
