// mavstorage: the command-line host through which a person or a script uses the storage
// manager. Finds the subcommand, answers --help, and turns usage errors into exit code 2.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "Arguments.h"
#include "Command.h"
#include "CommandSuggestion.h"
#include "HostAppLog.h"
#include "MachineStateRoot.h"
#include "PlainJsonAnswer.h"
#include "Results.h"
#include "TrackedObjects.h"
#include "platform/BlockingCall.h"

namespace mavstorage {

const std::vector<const Command*>& AllCommands() {
  static const std::vector<const Command*> commands = {
      &kSetupCommand,
      &kInitCommand,
      &kLocationsCommand,
      &kCheckCommand,
      &kStatsCommand,
      &kSelectCommand,
      &kIndexCommand,
      &kMetricsCommand,
      &kMigrationPlanCommand,
      &kMigrationCheckCommand,
      &kMigrationReloadCommand,
      &kMigrationCommitCommand,
      &kMigrationRestoreCommand,
      &kMigrationSetCommand,
      &kRegQueryCommand,
      &kRegSetCommand,
      &kRegDeleteCommand,
      &kRegExportCommand,
      &kRegImportCommand,
      &kDbCreateCommand,
      &kDbAddFileCommand,
      &kDbListCommand,
      &kDbUsageCommand,
      &kDbSendCommand,
      &kVolumeClaimCommand,
      &kVolumeListCommand,
      &kVolumeReleaseCommand,
      &kDriveAddCommand,
      &kDriveListCommand,
      &kDriveRemoveCommand,
      &kRegisterCommand,
      &kUnregisterCommand,
  };
  return commands;
}

namespace {

std::vector<std::string> NameParts(const Command& command) {
  // Splits on whitespace, so a two-word name is matched against two separate arguments.
  std::istringstream in(command.name);
  std::vector<std::string> parts;
  for (std::string part; in >> part;) parts.push_back(part);
  return parts;
}

// The command whose name the words start with, and how many words its name took.
const Command* FindCommand(const std::vector<std::string>& words, size_t& taken) {
  for (const Command* command : AllCommands()) {
    auto parts = NameParts(*command);
    // The size test guards std::equal, which reads as many words as the name has parts. For a name
    // "a b" and the words a b c, taken becomes 2 and c is left as an argument. Without a match,
    // taken keeps its old value.
    if (parts.size() <= words.size() && std::equal(parts.begin(), parts.end(), words.begin())) {
      taken = parts.size();
      return command;
    }
  }
  return nullptr;
}

void PrintOverview(std::ostream& out, const std::string& group = {}) {
  out << "usage: mavstorage " << (group.empty() ? "COMMAND" : group + " COMMAND") << " [ARGUMENTS]\n\n";
  if (group.empty())
    out << "Shows and changes the storage of a recorder through the storage manager. The machine\n"
           "state (registry, drives) is the folder $MAV_ROOT (/var/lib/mav when unset); 'mavstorage\n"
           "setup' makes it.\n\n";
  out << "Commands:\n";
  size_t width = 0;
  for (const Command* command : AllCommands()) width = std::max(width, std::string(command->name).size() + 2);
  for (const Command* command : AllCommands()) {
    auto parts = NameParts(*command);
    if (!group.empty() && parts[0] != group) continue;
    std::string name = command->name;
    out << "  " << name << std::string(width - name.size(), ' ') << command->summary << '\n';
  }
  out << "\n--track-objects before a command reports the storage manager's objects still alive\n"
         "when it has ended (none, in a clean run).\n";
  out << "\n--version prints the program's version.\n";
  out << "\nEvery command takes --help. Asked for JSON, every command answers with an object that\n"
         "starts with \"version\" (of its shape, "
      << kJsonShapeVersion
      << ") and \"result\" (\"0x00000000 S_OK\"). Exit codes: 0\n"
         "success, 1 a negative answer, 2 a usage error, 3 a failure (printed as 0x%08x with its name).\n";
}

void PrintHelp(const Command& command) {
  std::string summary = command.summary;
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::cout << "usage: mavstorage " << command.synopsis << "\n\n" << summary << ".\n\n" << command.details << '\n';
}

// "no command 'lcoations'", with the command it most likely meant: the names of the whole
// list, or those of one group.
std::string NoCommand(const std::string& typed, const std::string& group = {}) {
  std::vector<std::string> names;
  for (const Command* command : AllCommands()) {
    auto parts = NameParts(*command);
    if (group.empty())
      names.push_back(parts[0]);
    else if (parts.size() > 1 && parts[0] == group)
      names.push_back(parts[1]);
  }
  std::string message = "no command '" + typed + "'";
  if (const std::string nearest = NearestName(typed, names); !nearest.empty())
    message += "; did you mean '" + (group.empty() ? nearest : group + " " + nearest) + "'?";
  return message;
}

bool IsGroup(const std::string& word) {
  // Only names of two or more words make a group; a one-word command does not.
  for (const Command* command : AllCommands())
    if (auto parts = NameParts(*command); parts.size() > 1 && parts[0] == word) return true;
  return false;
}

// An empty where means the error belongs to the program itself rather than to a command or group.
int UsageFailure(const std::string& where, const std::string& message, const std::string& synopsis) {
  std::cerr << "mavstorage" << (where.empty() ? "" : " " + where) << ": " << message << '\n';
  std::cerr << "usage: mavstorage " << synopsis << '\n';
  std::cerr << "Try 'mavstorage " << (where.empty() ? "" : where + " ") << "--help'.\n";
  return kExitUsage;
}

int RunCommand(const std::vector<std::string>& words);

// A leading --track-objects runs the command with the object tracker on and reports what
// is still alive afterwards; objects left alive turn a success into a failure.
int Main(const std::vector<std::string>& words) {
  // The option counts only as the first word; anywhere else it is passed on like other words.
  if (words.empty() || words[0] != "--track-objects") return RunCommand(words);
  StartTrackingObjects();
  int exitCode = RunCommand(std::vector<std::string>(words.begin() + 1, words.end()));
  // RunCommand has returned by now, so its own locals, the log included, are already destroyed
  // when the count is taken.
  bool clean = ReportLiveObjects();
  // Only a success is replaced: 0 becomes 3 when objects remain, while a usage error stays 2.
  return exitCode == kExitSuccess && !clean ? kExitFailure : exitCode;
}

int RunCommand(const std::vector<std::string>& words) {
  if (words.empty()) {
    PrintOverview(std::cerr);
    return kExitUsage;
  }
  if (words[0] == "--version") {
    std::cout << "mavstorage " << MAV_VERSION_TEXT << '\n';
    return kExitSuccess;
  }
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::vector<std::string> topic(words.begin() + 1, words.end());
    size_t taken = 0;
    if (topic.empty()) {
      PrintOverview(std::cout);
    } else if (const Command* command = FindCommand(topic, taken)) {
      PrintHelp(*command);
    } else if (topic.size() == 1 && IsGroup(topic[0])) {
      PrintOverview(std::cout, topic[0]);
    } else {
      return UsageFailure("", NoCommand(topic[0]), "COMMAND [ARGUMENTS]");
    }
    return kExitSuccess;
  }

  size_t taken = 0;
  const Command* command = FindCommand(words, taken);
  if (!command) {
    if (!IsGroup(words[0])) return UsageFailure("", NoCommand(words[0]), "COMMAND [ARGUMENTS]");
    if (words.size() > 1 && (words[1] == "--help" || words[1] == "-h")) {
      PrintOverview(std::cout, words[0]);
      return kExitSuccess;
    }
    if (words.size() > 1)
      return UsageFailure(words[0], NoCommand(words[1], words[0]), words[0] + " COMMAND [ARGUMENTS]");
    PrintOverview(std::cerr, words[0]);
    return kExitUsage;
  }

  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(taken), words.end());
  if (AsksForHelp(rest)) {
    PrintHelp(*command);
    return kExitSuccess;
  }
  if (!MakesMachineState(*command)) {
    if (const std::string problem = MachineStateProblem(); !problem.empty()) {
      std::cerr << "mavstorage " << command->name << ": " << problem << '\n';
      return kExitFailure;
    }
  }
  HostAppLog appLog;
  ScopedAppLog installed(&appLog);
  try {
    if (AsksForJson(rest) && !WritesOwnJson(*command)) return RunWithPlainJsonAnswer(*command, rest);
    return command->run(rest);
  } catch (const UsageError& error) {
    return UsageFailure(command->name, error.what(), command->synopsis);
  } catch (const std::exception& error) {
    std::cerr << "mavstorage " << command->name << ": " << error.what() << '\n';
    return kExitFailure;
  } catch (...) {
    std::cerr << "mavstorage " << command->name << ": an unexpected failure\n";
    return kExitFailure;
  }
}

}  // namespace

}  // namespace mavstorage

int main(int argc, char** argv) {
  const int exitCode = mavstorage::Main(std::vector<std::string>(argv + 1, argv + argc));
  // A question to a volume that never answered may still hold a helper in the kernel: the
  // program leaves at once rather than run exit handlers beside it (a leak check stops every
  // thread first, and that one cannot be stopped). Its streams are closed first: a helper held
  // on a request its file system's server had already read keeps the process from ending until
  // that server answers, and whoever reads the answer should not wait for that too.
  if (mav::platform::StuckBlockingCalls() != 0) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) close(stream);
    _exit(exitCode);
  }
  return exitCode;
}
