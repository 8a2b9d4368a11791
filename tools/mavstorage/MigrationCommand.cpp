// mavstorage migration plan|check|reload|commit|set: what a change of the storage layout
// means for the recordings, whether the move can be done, and the stored layout rewritten.
#include <functional>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "FeasibilityVerdict.h"
#include "JsonWriter.h"
#include "LocationArgument.h"
#include "LocationManager.h"
#include "MigrationManager.h"
#include "PlanReport.h"
#include "Results.h"
#include "SettingsLayoutCommit.h"
#include "StoredLayoutAccess.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The plan, or on a failure its message and the JSON with its result and an empty plan.
int ReportPlan(const char* command, HRESULT hr, const std::string& step, MigrationPlan plan, bool json) {
  if (FAILED(hr)) {
    PrintFailure(command, step, hr);
    plan = MigrationPlan();
  }
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    WritePlanMembers(writer, plan);
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    PrintPlan(std::cout, plan);
  }
  return FAILED(hr) ? kExitFailure : kExitSuccess;
}

bool ParseJsonOnly(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  return args.Has("--json");
}

int RunPlan(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  MigrationPlan plan;
  HRESULT hr = WithMigrationManager(
      step, [&](IMavStorageMigrationManager& manager) { return ReadMigrationPlan(&manager, plan, step); });
  if (SUCCEEDED(hr)) WarnWhenStoredLayoutUnread("migration plan", "the plan below");
  return ReportPlan("migration plan", hr, step, plan, json);
}

int RunCheck(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  FeasibilityVerdict verdict;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    step = "CheckFeasibility";
    return CheckFeasibilityShowingProgress(&manager, verdict);
  });
  if (FAILED(hr)) PrintFailure("migration check", step, hr);
  if (SUCCEEDED(hr)) WarnWhenStoredLayoutUnread("migration check", "the check below");
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    WriteVerdictMembers(writer, verdict);
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    PrintVerdict(std::cout, verdict);
  }
  return VerdictExitCode(hr, verdict);
}

int RunReload(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  MigrationPlan plan;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    step = "Reload";
    HRESULT result = manager.Reload();
    if (SUCCEEDED(result)) result = ReadMigrationPlan(&manager, plan, step);
    return result;
  });
  if (SUCCEEDED(hr)) WarnWhenStoredLayoutUnread("migration reload", "the plan below");
  return ReportPlan("migration reload", hr, step, plan, json);
}

int RunCommit(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  bool committed = false;
  MigrationPlan plan;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    const HRESULT result = CommitSettingsLayout(manager, step);
    committed = SUCCEEDED(result);
    return result;
  });
  // The manager that committed holds the emptied settings layout as its new one; the plan
  // from here on is what a manager reading both layouts afresh makes of them.
  if (SUCCEEDED(hr)) {
    hr = WithMigrationManager(
        step, [&](IMavStorageMigrationManager& manager) { return ReadMigrationPlan(&manager, plan, step); });
    if (FAILED(hr)) step = "committed, but planning afterwards: " + step;
  }
  const int exitCode = ReportPlan("migration commit", hr, step, plan, json);
  if (!committed && hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
    std::cerr << "mavstorage migration commit: the settings name a storage folder or location of 260 characters or "
                 "more, which the stored layout cannot hold\n";
  if (!committed) std::cerr << "mavstorage migration commit: nothing was written; the stored layout is as it was\n";
  return exitCode;
}

// The new layout of `set`: the location set filled from the arguments, then SetNewConfig.
HRESULT SetNewLayout(IMavStorageMigrationManager& manager, std::string& step, const std::string& folder,
                     ULONG leaveSpaceFree, const std::vector<std::string>& words,
                     const std::vector<LocationArgument>& locations) {
  CComPtr<IMavStorageLocationSet> set;
  step = "creating the location set";
  HRESULT hr = CreateLocationSet(set);
  for (size_t i = 0; SUCCEEDED(hr) && i < locations.size(); ++i) {
    CComBSTR path(mav::platform::Utf8ToUtf16(locations[i].path).c_str());
    const StorageLocation location{path, locations[i].type};
    step = "SetStorageLocation (" + PrintableText(words[i]) + ")";
    hr = set->SetStorageLocation(&location);
  }
  if (FAILED(hr)) return hr;
  CComBSTR storageFolder(mav::platform::Utf8ToUtf16(folder).c_str());
  step = "SetNewConfig";
  return manager.SetNewConfig(storageFolder, leaveSpaceFree, set);
}

int RunSet(const std::vector<std::string>& words) {
  Arguments args(words, {{"--check", false}, {"--json", false}});
  const std::vector<std::string>& positional = args.RepeatingPositional({"FOLDER", "LEAVE_SPACE_FREE", "PATH:TYPE"}, 2);
  const std::string& folder = positional[0];
  const ULONG leaveSpaceFree = static_cast<ULONG>(ParseUnsigned(positional[1], UINT32_MAX, "LEAVE_SPACE_FREE"));
  const std::vector<std::string> locationWords(positional.begin() + 2, positional.end());
  std::vector<LocationArgument> locations;
  for (const std::string& word : locationWords) locations.push_back(ParseLocationArgument(word));
  const bool check = args.Has("--check");
  const bool json = args.Has("--json");

  std::string step;
  MigrationPlan plan;
  FeasibilityVerdict verdict;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    HRESULT result = SetNewLayout(manager, step, folder, leaveSpaceFree, locationWords, locations);
    if (SUCCEEDED(result)) result = ReadMigrationPlan(&manager, plan, step);
    if (SUCCEEDED(result) && check) {
      step = "CheckFeasibility";
      result = CheckFeasibilityShowingProgress(&manager, verdict);
    }
    return result;
  });
  if (SUCCEEDED(hr))
    WarnWhenStoredLayoutUnread("migration set", check ? "the plan and the check below" : "the plan below");
  if (!check) return ReportPlan("migration set", hr, step, plan, json);

  if (FAILED(hr)) {
    PrintFailure("migration set", step, hr);
    plan = MigrationPlan();
  }
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    WritePlanMembers(writer, plan);
    WriteVerdictMembers(writer, verdict);
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    PrintPlan(std::cout, plan);
    std::cout << '\n';
    PrintVerdict(std::cout, verdict);
  }
  return VerdictExitCode(hr, verdict);
}

constexpr char kPlanOutput[] = R"(The plan: the migration type (its number and name) and the migration locations, the
stored locations whose files must leave, each with the files that must go: type 1 the
content files, type 2 the index files (a location may be listed once for each).

  migration type:      5 MigrationTypeSharedIndexMoved
                       index files leave a location that holds both kinds
  migration locations: 1

    type  must leave   path
    2     index files  E:

Types: 0 MigrationTypeNone, 1 MigrationTypeFolderChanged, 2 MigrationTypeIndexSplit,
3 MigrationTypeIndexMoved, 4 MigrationTypeContentMoved, 5 MigrationTypeSharedIndexMoved.)";

constexpr char kPlanJson[] = R"(  --json   print {"migrationType", "migrationLocations": [{"path", "type"}]}. On a
           failure the plan is empty.)";

constexpr char kCheckOutput[] = R"(The verdict is a code, its number and name, and the manager's message:

  feasibility: 5 TargetLocationInaccessible
  message:     Target storage location Q: is inaccessible.

Codes: 0 FeasibilityOk (no message), 1 FeasibilityFolderChanged, 2 SourceLocationInaccessible,
3 SourceIndexLocationInaccessible, 4 SourceContentLocationInaccessible,
5 TargetLocationInaccessible, 6 TargetIndexLocationInaccessible,
7 TargetContentLocationInaccessible, 8 InsufficientIndexSpace, 9 InsufficientContentSpace.

The check walks every folder whose files would move and may take long on a large site; on
a terminal, standard error shows "checking... 12 s" while it runs.)";

const std::string kPlanDetails =
    std::string(R"(Has the migration manager read the stored layout (the registry's StorageConfig key) and
the settings layout (MAV.XML, through the location manager) and compare them (Initialize,
GetMigrationType, GetMigrationLocations). Nothing is written. Where the stored layout's
key exists but cannot be opened for writing (a read-only registry), the manager reads no
stored layout at all; standard error then says so in one line.

)") +
    kPlanOutput + "\n\nOptions:\n" + kPlanJson + "\n\nExit: 0 planned, 3 a failure.";

const std::string kCheckDetails =
    std::string(R"(Has the migration manager plan as `migration plan` does and check whether that migration
can be carried out (CheckFeasibility): every source and target location reachable, and
room in the settings layout for the index and content files that must move. Nothing is
written and no file is moved. As with `migration plan`, standard error says so when the
stored layout could not be read.

)") +
    kCheckOutput + R"(

Options:
  --json   print {"messageCode", "message"}; on a failure messageCode is -1 and message
           "".

Exit: 0 feasible (code 0), 1 any other verdict, 3 a failure.)";

const std::string kReloadDetails =
    std::string(R"(Has the migration manager read both layouts again (Reload) and plan. Nothing is written
(that is `migration commit`). When the registry holds no stored layout, the settings layout
is taken as the stored one in memory only and the new layout is left empty: the plan is
then type 1 when the settings name a storage folder.

)") +
    kPlanOutput + "\n\nOptions:\n" + kPlanJson + "\n\nExit: 0 planned, 3 a failure.";

const std::string kCommitDetails =
    std::string(R"(Makes the current settings layout the stored one: Reset, CommitConfig, Reload,
CommitConfig on one migration manager, then prints the new plan (type 0 when the settings
name locations). This overwrites the registry's record of where the recordings are: use it
after the files were moved to the settings layout, or on a new site. When the settings name
no location, the stored layout ends up empty.

The sequence is one change of the registry: other programs, and the registry after a crash
or a kill, see the stored layout as it was until the new one is in place whole, never an
empty one. Should any step fail (the settings cannot be read, a path is 260 characters or
longer, the registry cannot be written), nothing is written, and standard error says so.

)") +
    kPlanOutput + "\n\nOptions:\n" + kPlanJson + "\n\nExit: 0 committed, 3 a failure.";

const std::string kSetDetails =
    std::string(R"(Gives the migration manager a new layout in place of the settings layout (SetNewConfig)
and prints the plan for it: what would have to move if the settings were changed to it.
Nothing is written.

  FOLDER            the storage folder ("" for none), compared exactly with the stored one
  LEAVE_SPACE_FREE  0 to 4294967295, carried along
  PATH:TYPE         a location and the files it holds: 1 content, 2 index, 3 both. It is
                    split at the last colon: D::3 is D: with type 3, \\server\share:1 is
                    \\server\share with type 1, /srv/video:2 is /srv/video with type 2.
                    Any number of them, none for a layout without locations.

)") +
    kPlanOutput + R"(

Options:
  --check  also check that migration as `migration check` does, and print its verdict
           after the plan
  --json   print {"migrationType", "migrationLocations": [{"path", "type"}]}, or with
           --check {"migrationType", "migrationLocations", "messageCode", "message"}. On a
           failure the rest is empty (messageCode -1).

Exit: 0 planned (with --check: feasible), 1 with --check any other verdict, 2 a location
that is not PATH:TYPE or a LEAVE_SPACE_FREE that does not fit, 3 a failure.)";

}  // namespace

const Command kMigrationPlanCommand = {"migration plan", "migration plan [--json]",
                                       "show what a change to the settings layout would move", kPlanDetails.c_str(),
                                       RunPlan};

const Command kMigrationCheckCommand = {"migration check", "migration check [--json]",
                                        "check whether that migration can be carried out", kCheckDetails.c_str(),
                                        RunCheck};

const Command kMigrationReloadCommand = {"migration reload", "migration reload [--json]",
                                         "read both layouts again and show the plan (writes nothing)",
                                         kReloadDetails.c_str(), RunReload};

const Command kMigrationCommitCommand = {"migration commit", "migration commit [--json]",
                                         "store the settings layout as the one the recordings are in",
                                         kCommitDetails.c_str(), RunCommit};

const Command kMigrationSetCommand = {
    "migration set", "migration set FOLDER LEAVE_SPACE_FREE [PATH:TYPE...] [--check] [--json]",
    "show what a layout given here would move, and check it", kSetDetails.c_str(), RunSet};

}  // namespace mavstorage
