// mavstorage migration plan|check|reload|commit|set: what a change of the storage layout
// means for the recordings, whether the move can be done, and the stored layout rewritten.
#include <functional>
#include <iostream>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "Consent.h"
#include "FeasibilityVerdict.h"
#include "JsonWriter.h"
#include "LocationArgument.h"
#include "LocationManager.h"
#include "MigrationManager.h"
#include "MigrationReport.h"
#include "PlanReport.h"
#include "Results.h"
#include "SettingsLayoutCommit.h"
#include "StoredLayoutAccess.h"
#include "StoredLayoutBackup.h"
#include "TextOutput.h"
#include "config/MavStorageConfigReg.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// The plan, or on a failure its message and the JSON with its result and an empty plan.
int ReportPlan(const char* command, HRESULT hr, const std::string& step, MigrationPlan plan, bool json) {
  // The step and the HRESULT go into the message. The plan is a copy, so emptying it leaves the
  // caller's own plan alone; it may hold something when a step after the planning failed.
  if (FAILED(hr)) {
    PrintFailure(command, step, hr);
    plan = MigrationPlan();
  }
  // With --json a document is written on success and failure alike, so a reader of standard output
  // gets something to parse; the text form is printed for a success only.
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

// The argument handling that plan, check and reload share: --json is the one option, and no
// positional words are taken.
bool ParseJsonOnly(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);
  return args.Has("--json");
}

// One paragraph after the report, for the types whose check leaves recordings out.
void PrintCoverage(const MigrationReport& report) {
  const std::string coverage = CheckCoverage(report);
  if (!coverage.empty()) std::cout << '\n' << coverage << '\n';
}

// Plans and then completes the report with the counts and the layouts, both inside one use of the
// migration manager. Printing waits until the manager's work is done, so a failure in either half
// leaves no partial report.
int RunPlan(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  MigrationReport report;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    HRESULT result = ReadMigrationPlan(&manager, report.plan, step);
    // Builds on the plan just read into the same report, so it must come second and is skipped
    // when the planning failed.
    if (SUCCEEDED(result)) result = CompleteMigrationReport(report, step);
    return result;
  });
  // The plan may have been read before the completion failed; ReportPlan empties it and writes the
  // short failure form, without the report's other members.
  if (FAILED(hr)) return ReportPlan("migration plan", hr, step, report.plan, json);
  // Said before the report is printed, as its words \"the plan below\" need, and after success
  // only, since a failure has no plan below.
  WarnWhenStoredLayoutUnread("migration plan", "the plan below");
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, S_OK);
    WriteReportMembers(writer, report);
    writer.EndObject();
  } else {
    PrintReport(std::cout, report);
    PrintCoverage(report);
  }
  return kExitSuccess;
}

// Plans and reports as RunPlan does, then adds the manager's verdict. Its exit code is stricter
// than the verdict: a feasible answer turns negative when folders were passed over, because their
// files were never counted.
int RunCheck(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  MigrationReport report;
  FeasibilityVerdict verdict;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    HRESULT result = ReadMigrationPlan(&manager, report.plan, step);
    if (SUCCEEDED(result)) result = CompleteMigrationReport(report, step);
    // Without a complete plan and report there is nothing to check, so verdict keeps its initial
    // value and step keeps the name of what failed.
    if (FAILED(result)) return result;
    step = "CheckFeasibility";
    return CheckFeasibilityShowingProgress(&manager, verdict);
  });
  if (FAILED(hr)) PrintFailure("migration check", step, hr);
  if (SUCCEEDED(hr)) WarnWhenStoredLayoutUnread("migration check", "the check below");
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    // The verdict's members are written on a failure too, while the report's are left out because
    // the report may be half filled.
    WriteVerdictMembers(writer, verdict);
    if (SUCCEEDED(hr)) WriteReportMembers(writer, report);
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    PrintReport(std::cout, report);
    std::cout << '\n';
    PrintVerdict(std::cout, verdict);
    PrintCoverage(report);
  }
  // A verdict that leaves folders out is no yes.
  const size_t passedOver = SUCCEEDED(hr) ? PassedOverFolders(report) : 0;
  if (passedOver > 0 && !json)
    std::cout << "\nThe verdict does not cover the files in the " << passedOver
              << (passedOver == 1 ? " folder" : " folders") << " passed over above: they could not be counted.\n";
  // The verdict gives the code first, and only a success is turned down: a feasible verdict with
  // two folders passed over exits 1, while a failure stays 3 and an unfavourable verdict stays 1.
  const int exitCode = VerdictExitCode(hr, verdict);
  return exitCode == kExitSuccess && passedOver > 0 ? kExitNegative : exitCode;
}

// Has the manager read both layouts again and shows the plan that follows. The plan is read from
// the same manager that reloaded, as another one would not show the effect of Reload.
int RunReload(const std::vector<std::string>& words) {
  const bool json = ParseJsonOnly(words);
  std::string step;
  MigrationPlan plan;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    step = "Reload";
    HRESULT result = manager.Reload();
    // Takes step over from \"Reload\", so a message names whichever of the two calls failed.
    if (SUCCEEDED(result)) result = ReadMigrationPlan(&manager, plan, step);
    return result;
  });
  if (SUCCEEDED(hr)) WarnWhenStoredLayoutUnread("migration reload", "the plan below");
  return ReportPlan("migration reload", hr, step, plan, json);
}

// Replaces the stored layout in up to three passes, each in its own WithMigrationManager call: a
// trial when the user is to be asked, the commit itself, and a fresh plan afterwards. hr carries a
// failure past the later passes, while committed remembers whether the layout was replaced, so the
// closing messages stay right even when only the last pass fails.
int RunCommit(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}, {"--yes", false}});
  args.Positional({}, 0);
  const bool json = args.Has("--json");
  // Settled before a migration manager is used, so the refusal without a terminal that the help
  // describes leaves both layouts untouched.
  const bool ask = NeedsAsking(args.Has("--yes"), "replacing the stored layout");
  std::string step;
  HRESULT hr = S_OK;
  // Asking, the commit is first tried and taken back to show what it would change; the real
  // one then makes that change or none.
  LayoutChange shown;
  if (ask) {
    CommitOptions tryOnly;
    tryOnly.tryOnly = true;
    // The trial fills shown with the values before and after; it feeds both the question and the
    // comparison at the real commit.
    tryOnly.change = &shown;
    hr = WithMigrationManager(
        step, [&](IMavStorageMigrationManager& manager) { return CommitSettingsLayout(manager, step, tryOnly); });
  }
  // With nothing to change there is no question to ask, yet the commit below still runs, held to
  // the same shown values.
  if (ask && SUCCEEDED(hr) && SameValues(shown.before, shown.after)) {
    std::cerr << "The stored layout is the settings layout already: the commit changes nothing.\n";
  } else if (ask && SUCCEEDED(hr)) {
    // The notice, the values and the question go to standard error, which keeps standard output
    // clear for the plan or the JSON document.
    std::cerr << "This replaces the stored layout, the registry's record of where the recordings are (HKLM\\"
              << mav::platform::Utf16ToUtf8(kStorageConfigKey) << "):\n\n";
    PrintLayoutChange(std::cerr, shown.before, shown.after, "stored now", "after the commit");
    std::cerr << "\nThe layout replaced is kept as the backup, which 'mavstorage migration restore' brings back.\n";
    if (!AskToGoOn("Replace the stored layout?")) {
      if (json) {
        JsonWriter writer(std::cout);
        // A refusal still answers a --json caller: the cancelled result with an empty plan, in the
        // shape ReportPlan gives to a failure.
        BeginJsonAnswer(writer, HRESULT_FROM_WIN32(ERROR_CANCELLED));
        WritePlanMembers(writer, MigrationPlan());
        writer.EndObject();
      }
      std::cerr << "mavstorage migration commit: nothing was written; the stored layout is as it was\n";
      // A refusal is a negative answer, exit 1, and not the failure code 3.
      return kExitNegative;
    }
  }

  // Kept apart from hr, because hr is used again for the planning afterwards and can fail when the
  // layout has already been replaced.
  bool committed = false;
  LayoutChange made;
  MigrationPlan plan;
  // Skipped when the trial failed: its HRESULT and step then go straight to ReportPlan, and
  // committed stays false.
  if (SUCCEEDED(hr)) {
    CommitOptions options;
    // After a question the commit gets the shown values to compare with, so a layout that changed
    // while the user was thinking is not written unseen. With --yes nothing was shown, and null
    // says so.
    options.expected = ask ? &shown : nullptr;
    options.change = &made;
    hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
      const HRESULT result = CommitSettingsLayout(manager, step, options);
      // Set inside the callback, right where the commit's own result is known.
      committed = SUCCEEDED(result);
      return result;
    });
  }
  // The manager that committed holds the emptied settings layout as its new one; the plan
  // from here on is what a manager reading both layouts afresh makes of them.
  if (SUCCEEDED(hr)) {
    hr = WithMigrationManager(
        step, [&](IMavStorageMigrationManager& manager) { return ReadMigrationPlan(&manager, plan, step); });
    // The prefix tells the user that the layout was replaced although the command reports a
    // failure: without it, \"step failed\" would read as if nothing had been written.
    if (FAILED(hr)) step = "committed, but planning afterwards: " + step;
  }
  const int exitCode = ReportPlan("migration commit", hr, step, plan, json);
  // The test of committed comes first because the planning afterwards could bring back the same
  // error code, and this explanation would then be wrong.
  if (!committed && hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE))
    std::cerr << "mavstorage migration commit: the settings name a storage folder or location of 260 characters or "
                 "more, which the stored layout cannot hold\n";
  if (!committed && hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
    std::cerr << "mavstorage migration commit: what was shown is no longer what the commit would change: run it "
                 "again\n";
  // Covers every way to get here without a commit, a failed trial included, and follows the more
  // exact reasons above.
  if (!committed) std::cerr << "mavstorage migration commit: nothing was written; the stored layout is as it was\n";
  // A commit that changed no value left no replaced layout to speak of, so the hint about
  // restoring is kept for a real difference.
  if (committed && !SameValues(made.before, made.after))
    std::cerr << "mavstorage migration commit: the layout replaced is kept: 'mavstorage migration restore' brings "
                 "it back\n";
  return exitCode;
}

// The new layout of `set`: the location set filled from the arguments, then SetNewConfig.
HRESULT SetNewLayout(IMavStorageMigrationManager& manager, std::string& step, const std::string& folder,
                     ULONG leaveSpaceFree, const std::vector<std::string>& words,
                     const std::vector<LocationArgument>& locations) {
  // The set is released on return, on the failure paths too; the manager is given it only after
  // every location was accepted.
  CComPtr<IMavStorageLocationSet> set;
  step = "creating the location set";
  HRESULT hr = CreateLocationSet(set);
  // The loop stops at the first location refused, with hr and step left describing that one.
  // Without locations it does not run, and an empty set goes to the manager.
  for (size_t i = 0; SUCCEEDED(hr) && i < locations.size(); ++i) {
    // Owns the converted string for this turn of the loop, so it has to stay a named variable that
    // outlives the call using location.
    CComBSTR path(mav::platform::Utf8ToUtf16(locations[i].path).c_str());
    const StorageLocation location{path, locations[i].type};
    // words[i] is the argument that locations[i] was parsed from, so the message quotes what the
    // user typed; the two vectors must keep the same order and length.
    step = "SetStorageLocation (" + PrintableText(words[i]) + ")";
    hr = set->SetStorageLocation(&location);
  }
  if (FAILED(hr)) return hr;
  CComBSTR storageFolder(mav::platform::Utf8ToUtf16(folder).c_str());
  step = "SetNewConfig";
  return manager.SetNewConfig(storageFolder, leaveSpaceFree, set);
}

// Plans for a layout typed on the command line, and with --check asks for the verdict in the same
// manager, which alone holds that layout. The arguments are parsed in full before the manager is
// used, so a malformed location is refused before any of its work starts.
int RunSet(const std::vector<std::string>& words) {
  Arguments args(words, {{"--check", false}, {"--json", false}});
  // The 2 asks for at least FOLDER and LEAVE_SPACE_FREE, which the indexing and the begin() + 2
  // below rely on. For Video 10 E::3 F::2 the location words are E::3 and F::2.
  const std::vector<std::string>& positional = args.RepeatingPositional({"FOLDER", "LEAVE_SPACE_FREE", "PATH:TYPE"}, 2);
  const std::string& folder = positional[0];
  // The limit passed to the parser is the largest 32-bit value, so the cast to ULONG loses
  // nothing.
  const ULONG leaveSpaceFree = static_cast<ULONG>(ParseUnsigned(positional[1], UINT32_MAX, "LEAVE_SPACE_FREE"));
  const std::vector<std::string> locationWords(positional.begin() + 2, positional.end());
  std::vector<LocationArgument> locations;
  // Keeps one entry per word in the same order, as SetNewLayout needs to name a refused location.
  for (const std::string& word : locationWords) locations.push_back(ParseLocationArgument(word));
  const bool check = args.Has("--check");
  const bool json = args.Has("--json");

  std::string step;
  MigrationPlan plan;
  FeasibilityVerdict verdict;
  HRESULT hr = WithMigrationManager(step, [&](IMavStorageMigrationManager& manager) {
    // Comes first because the plan and the check both work on the manager's new layout; in any
    // other order they would judge the settings layout instead.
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
  // Without --check the plan is the whole answer. With it the verdict must go into the same JSON
  // object, which ReportPlan would already have closed, so that case is written out below.
  if (!check) return ReportPlan("migration set", hr, step, plan, json);

  if (FAILED(hr)) {
    PrintFailure("migration set", step, hr);
    // A failure in the check comes after a good plan; the plan is emptied so that a failed result
    // has the same shape whichever step failed.
    plan = MigrationPlan();
  }
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonAnswer(writer, hr);
    WritePlanMembers(writer, plan);
    // Written on a failure as well, so a reader of the JSON finds the same members in either case.
    WriteVerdictMembers(writer, verdict);
    writer.EndObject();
  } else if (SUCCEEDED(hr)) {
    PrintPlan(std::cout, plan);
    std::cout << '\n';
    PrintVerdict(std::cout, verdict);
  }
  // Unlike RunCheck, the verdict alone decides between 0 and 1 here: this command makes no report
  // and so has no passed over folders to weigh.
  return VerdictExitCode(hr, verdict);
}

// The part of the help that reload, commit and set have in common, those whose output is the plan
// without file counts. An edit here shows in all three, so it must hold for each.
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

// Shared by reload and commit. The set command describes its own JSON, since --check adds members
// there.
constexpr char kPlanJson[] = R"(  --json   print {"migrationType", "migrationLocations": [{"path", "type"}]}. On a
           failure the plan is empty.)";

// Describes what PrintReport and PrintCoverage write. The sample has to stay consistent in itself:
// 24.0 MiB is 24 * 1048576 = 25165824 bytes, and the 3 files on E: are the whole sum to move.
constexpr char kReportOutput[] =
    R"(The report: the migration type (its number and name); the migration locations, the stored
locations whose files must leave (type 1 the content files, type 2 the index files; a
location may be listed once for each), with those files counted in files and bytes by the
walk the check measures them with; the recordings that stay in stored content locations
that the new layout takes no content to; the two layouts side by side, with what changed;
and for types 4 and 5 what `migration check` weighs and what it leaves out.

  migration type:      5 MigrationTypeSharedIndexMoved
                       index files leave a location that holds both kinds
  migration locations: 1

    must leave     files  bytes     path
    2 index files  3      24.0 MiB  E:

  to move:             3 files, 24.0 MiB (25165824 bytes)

  storage folder:      stored Video, new Video
  layout locations:    2

    stored           new        change        path
    3 index+content  1 content  type changed  E:
    2 index          2 index    -             F:

  The check weighs the index files that leave E: (3 files, 24.0 MiB): ...

A folder that cannot be walked shows "cannot be walked" and is left out of the sums. A
folder below it that cannot be opened or listed (a dead mount among them) or does not
answer within the volume bound (VolumeTimeout, 2000 ms by default) is passed over: the
report names it and why, under "passed over:", and the verdict of `migration check` does
not cover the files in it. A folder already on the way down (a bind mount of one above it)
is not walked again. The counting walks every folder concerned; on a terminal, standard
error shows "counting... 120 files, 3.2 GiB, 12 s" while it runs.

Types: 0 MigrationTypeNone, 1 MigrationTypeFolderChanged, 2 MigrationTypeIndexSplit,
3 MigrationTypeIndexMoved, 4 MigrationTypeContentMoved, 5 MigrationTypeSharedIndexMoved.)";

// A std::string and not a character array, because it is joined from parts. The first part is made
// a std::string explicitly: two plain literals or arrays cannot be added with +. The JSON keys
// listed here follow WriteReportMembers and need to change with it.
const std::string kPlanDetails =
    std::string(R"(Has the migration manager read the stored layout (the registry's StorageConfig key) and
the settings layout (MAV.XML, through the location manager) and compare them (Initialize,
GetMigrationType, GetMigrationLocations), then counts the files that must move. Nothing is
written. Where the stored layout's key exists but cannot be opened for writing (a read-only
registry), the manager reads no stored layout at all; standard error then says so in one
line.

)") +
    kReportOutput +
    R"(

Options:
  --json   print {"migrationType", "migrationLocations": [{"path", "type", "counted",
           "files", "bytes", "passedOver": [{"path", "error", "errorText"}], "walkError"}],
           "toMove": {"files", "bytes", "uncounted", "passedOver"}, "storedLayout"
           and "newLayout": {"storageFolder", "locations": [{"path", "type"}]},
           "storageFolderChanged", "layoutChanges": [{"path", "storedType", "newType",
           "change"}], "staying": [{"path", "counted", "files", "bytes", "passedOver",
           "walkError"}], "checkCoverage"}. On a failure "result" ("0x%08x") comes first and the plan is
           empty: {"result", "migrationType", "migrationLocations"}.

Exit: 0 planned, 3 a failure.)";

// Describes the verdict that follows the report; the numbers of the codes are what --json prints
// as messageCode.
constexpr char kCheckOutput[] =
    R"(After the report of `migration plan`, the verdict: a code, its number and name, and the
manager's message, then for types 4 and 5 what the check weighed and what it left out:

  feasibility: 5 TargetLocationInaccessible
  message:     Target storage location Q: is inaccessible.

Codes: 0 FeasibilityOk (no message), 1 FeasibilityFolderChanged, 2 SourceLocationInaccessible,
3 SourceIndexLocationInaccessible, 4 SourceContentLocationInaccessible,
5 TargetLocationInaccessible, 6 TargetIndexLocationInaccessible,
7 TargetContentLocationInaccessible, 8 InsufficientIndexSpace, 9 InsufficientContentSpace.

The check walks every folder whose files would move, after the count has walked them, and
may take long on a large site; on a terminal, standard error shows "checking... 12 s"
while it runs. Folders the walks passed over (see `migration plan`) leave the code as it
is, but the verdict does not cover the files in them: a line after it says so.)";

// Refers to the help of migration plan for the report instead of repeating it, so that text has to
// keep covering what the check prints first.
const std::string kCheckDetails =
    std::string(R"(Has the migration manager plan as `migration plan` does, reports the plan as it does, and
checks whether that migration can be carried out (CheckFeasibility): every source and target
location reachable, and room in the settings layout for the index and content files that
must move. Nothing is written and no file is moved. As with `migration plan`, standard error
says so when the stored layout could not be read.

)") +
    kCheckOutput + R"(

Options:
  --json   print {"messageCode", "message"}, then the members of `migration plan --json`;
           on a failure messageCode is -1, message "" and the plan's members are left out.

Exit: 0 feasible (code 0) with no folder passed over, 1 any other verdict or folders passed
over, 3 a failure.)";

// The joins run from left to right and begin with a std::string, which is why the plain literals
// between the shared parts can be added as they stand.
const std::string kReloadDetails =
    std::string(R"(Has the migration manager read both layouts again (Reload) and plan. Nothing is written
(that is `migration commit`). When the registry holds no stored layout, the settings layout
is taken as the stored one in memory only and the new layout is left empty: the plan is
then type 1 when the settings name a storage folder.

)") +
    kPlanOutput + "\n\nOptions:\n" + kPlanJson + "\n\nExit: 0 planned, 3 a failure.";

// The promises made here rest on RunCommit: the exit codes, the question on standard error, and
// the comparison with what was shown. A change to that order of steps has to be checked against
// this text.
const std::string kCommitDetails =
    std::string(R"(Makes the current settings layout the stored one: Reset, CommitConfig, Reload,
CommitConfig on one migration manager, then prints the new plan (type 0 when the settings
name locations). This overwrites the registry's record of where the recordings are: use it
after the files were moved to the settings layout, or on a new site. When the settings name
no location, the stored layout ends up empty.

It asks first: on standard error it shows every value of the stored layout now and after the
commit (the commit is tried and taken back to find them), then asks; what it writes is what
it showed, or nothing. Without a terminal on standard input it asks nothing and refuses
(exit 2) unless --yes is given. The layout replaced is kept under the registry key
StorageConfigBackup beside the stored one, which 'migration restore' brings back; a commit
that changes nothing keeps the backup as it is.

The sequence is one change of the registry: other programs, and the registry after a crash
or a kill, see the stored layout as it was until the new one is in place whole, never an
empty one. Should any step fail (the settings cannot be read, a path is 260 characters or
longer, the registry cannot be written), nothing is written, and standard error says so.

)") +
    kPlanOutput + "\n\nOptions:\n" + kPlanJson +
    R"(
  --yes    commit without asking

Exit: 0 committed, 1 not confirmed, 2 no --yes and no terminal to ask on, 3 a failure.)";

// The split at the last colon lets a path hold colons itself: D::3 leaves D: as the path and 3 as
// the type.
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

// The command keeps a bare pointer into kPlanDetails. Within one file, objects are initialized in
// the order they are written, so the text has to stay above the command: taken before the string
// was built, the pointer would be worthless. The string is const, so the pointer stays good while
// the program runs.
const Command kMigrationPlanCommand = {"migration plan", "migration plan [--json]",
                                       "show what a change to the settings layout would move", kPlanDetails.c_str(),
                                       RunPlan};

const Command kMigrationCheckCommand = {"migration check", "migration check [--json]",
                                        "check whether that migration can be carried out", kCheckDetails.c_str(),
                                        RunCheck};

const Command kMigrationReloadCommand = {"migration reload", "migration reload [--json]",
                                         "read both layouts again and show the plan (writes nothing)",
                                         kReloadDetails.c_str(), RunReload};

const Command kMigrationCommitCommand = {"migration commit", "migration commit [--yes] [--json]",
                                         "store the settings layout as the one the recordings are in",
                                         kCommitDetails.c_str(), RunCommit};

// Holds a pointer into kSetDetails and so has to stay below it, like the commands above. The usage
// line shows the locations and both options as optional, in step with what RunSet accepts.
const Command kMigrationSetCommand = {
    "migration set", "migration set FOLDER LEAVE_SPACE_FREE [PATH:TYPE...] [--check] [--json]",
    "show what a layout given here would move, and check it", kSetDetails.c_str(), RunSet};

}  // namespace mavstorage
