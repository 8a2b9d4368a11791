/*
 * Counts the files at the planned migration locations and at the stored content locations that
 * keep their recordings, then renders the result as JSON or as text. CompleteMigrationReport comes
 * first, on a report whose plan is already filled: it reads the layouts, derives the two folder
 * lists and walks them. The writers and CheckCoverage only read what it left, and work out their
 * totals from the lists each time. While the walks run, a progress line reads two shared counters
 * that play no part in the report itself.
 */
#include "MigrationReport.h"

#include <atomic>
#include <iostream>

#include "MigrationNames.h"
#include "MigrationPassedOver.h"
#include "ProgressLine.h"
#include "TextOutput.h"
#include "platform/WideString.h"

namespace mavstorage {

namespace {

// Stored and new types are tested with this as a mask, so a location of type 3 counts as a content
// location as well as an index one.
constexpr LONG kContentBit = 1;

// The walk's running figures, written by the walking thread and read by the progress line.
struct RunningCount {
  // The two are stored one after the other with relaxed order, so a reader can see the files of
  // one update with the bytes of another. That does for a progress line; the report's figures come
  // from the tallies.
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
};

// Fills counted, tally and notes of each folder in place, one folder after the other. A failed
// walk does not stop the loop.
void CountFolders(const std::u16string& storageFolder, std::vector<CountedFiles>& folders, RunningCount& running) {
  MigrationFileTally before;  // the folders counted before the one being walked
  for (CountedFiles& folder : folders) {
    const CStorageLocation location(folder.path.c_str(), folder.type);
    folder.counted = CountMigrationFiles(
        storageFolder.c_str(), location, &folder.tally,
        [&](const MigrationFileTally& tally) {
          // The folder's own tally is added to those finished before it, so the figures climb
          // across the list: after a folder of 10 files, 3 files into the next one show as 13.
          running.files.store(before.files + tally.files, std::memory_order_relaxed);
          running.bytes.store(before.bytes + tally.bytes, std::memory_order_relaxed);
        },
        &folder.notes);
    before.files += folder.tally.files;
    before.bytes += folder.tally.bytes;
  }
}

// The stored content locations that the new layout has no content location for.
std::vector<CountedFiles> StayingRecordings(const MigrationReport& report) {
  std::vector<CountedFiles> staying;
  for (const ComparedLocation& location : report.layouts.locations) {
    // Passes only a location that had the content bit and loses it: stored 3 and new 2 goes on,
    // while stored 1 and new 1, or a stored 2, is skipped.
    if ((location.storedType & kContentBit) == 0 || (location.newType & kContentBit) != 0) continue;
    bool leaves = false;
    // Only a planned move of content takes a location off the list. A plan that moves just the
    // index files from the same path leaves its recordings there, so it still counts as staying.
    // Paths are compared without regard to case.
    for (const PlannedLocation& planned : report.plan.locations)
      leaves = leaves || (planned.type == kContentBit &&
                          mav::platform::CompareNoCase(planned.path.c_str(), location.path.c_str()) == 0);
    if (!leaves) staying.push_back({location.path, kContentBit, false, {}, {}});
  }
  return staying;
}

// Adds each tally without looking at counted, so a total is complete only when Uncounted and
// PassedOver are both zero. CountSummary and WriteTotal therefore give those numbers beside it.
MigrationFileTally Total(const std::vector<CountedFiles>& folders) {
  MigrationFileTally total;
  for (const CountedFiles& folder : folders) {
    total.files += folder.tally.files;
    total.bytes += folder.tally.bytes;
  }
  return total;
}

// counted is also false before the walk, so this means something only once CountFolders has run
// over the list.
size_t Uncounted(const std::vector<CountedFiles>& folders) {
  size_t uncounted = 0;
  for (const CountedFiles& folder : folders) uncounted += folder.counted ? 0 : 1;
  return uncounted;
}

// Counts folders passed over, not locations, and includes those noted by a walk that failed later.
size_t PassedOver(const std::vector<CountedFiles>& folders) {
  size_t passed = 0;
  for (const CountedFiles& folder : folders) passed += folder.notes.passedOver.size();
  return passed;
}

std::string Folders(size_t count) { return std::to_string(count) + (count == 1 ? " folder" : " folders"); }

std::string Utf8(const std::u16string& text) { return PrintableText(mav::platform::Utf16ToUtf8(text)); }

// "A, B and C".
std::string PathList(const std::vector<std::u16string>& paths) {
  std::string list;
  for (size_t i = 0; i < paths.size(); ++i) {
    // The last path is joined with " and ", the ones between with a comma: of three, index 1 gets
    // ", " and index 2 gets " and ". A single path gets neither.
    if (i > 0) list += i + 1 == paths.size() ? " and " : ", ";
    list += Utf8(paths[i]);
  }
  return list;
}

// "12 files, 3.0 GiB", or with exact the count of bytes beside it.
std::string FilesAndBytes(const MigrationFileTally& tally, bool exact) {
  return std::to_string(tally.files) + (tally.files == 1 ? " file, " : " files, ") +
         (exact ? FormatBytesExact(tally.bytes) : FormatBytes(tally.bytes));
}

// FilesAndBytes of them all, with the folders that could not be counted named.
std::string CountSummary(const std::vector<CountedFiles>& folders, bool exact) {
  // With one location that failed and two folders passed over, this reads "12 files, 3.0 GiB, not
  // counting 1 folder that cannot be walked and the files in 2 folders passed over". Without the
  // failed one, the second part brings its own "not counting".
  std::string summary = FilesAndBytes(Total(folders), exact);
  const size_t uncounted = Uncounted(folders);
  if (uncounted > 0)
    summary += ", not counting " + std::to_string(uncounted) +
               (uncounted == 1 ? " folder that cannot be walked" : " folders that cannot be walked");
  const size_t passed = PassedOver(folders);
  if (passed > 0)
    summary +=
        (uncounted > 0 ? " and the files in " : ", not counting the files in ") + Folders(passed) + " passed over";
  return summary;
}

// files and bytes are written even when counted is false, so a reader of the JSON must look at
// counted before using them.
void WriteCounted(JsonWriter& json, const CountedFiles& folder, const std::u16string& storageFolder) {
  json.Key("counted").Bool(folder.counted);
  json.Key("files").Number(folder.tally.files);
  json.Key("bytes").Number(folder.tally.bytes);
  WritePassedOverMembers(json, folder.path, storageFolder, folder.counted, folder.notes);
}

void WriteTotal(JsonWriter& json, const char* name, const std::vector<CountedFiles>& folders) {
  const MigrationFileTally total = Total(folders);
  json.Key(name).BeginObject();
  json.Key("files").Number(total.files);
  json.Key("bytes").Number(total.bytes);
  json.Key("uncounted").Number(static_cast<uint64_t>(Uncounted(folders)));
  json.Key("passedOver").Number(static_cast<uint64_t>(PassedOver(folders)));
  json.EndObject();
}

std::vector<std::vector<std::string>> CountRows(const char* heading, const std::vector<CountedFiles>& folders) {
  std::vector<std::vector<std::string>> rows = {{heading, "files", "bytes", "path"}};
  for (const CountedFiles& folder : folders) {
    const char* kind = folder.type == 2 ? "index files" : "content files";
    // Unlike the JSON, the table shows no figures for a location whose walk failed.
    rows.push_back({std::to_string(folder.type) + " " + kind, folder.counted ? std::to_string(folder.tally.files) : "-",
                    folder.counted ? FormatBytes(folder.tally.bytes) : "cannot be walked", Utf8(folder.path)});
  }
  return rows;
}

// The folders below these that were passed over or could not be walked, and why; nothing when
// there are none. leaving: they are the check's, whose verdict does not cover what they hold.
void PrintNotCounted(std::ostream& out, const std::vector<CountedFiles>& folders, const std::u16string& storageFolder,
                     bool leaving) {
  // The heading row is always there, so a size of 1 further down means that there is nothing to
  // list.
  std::vector<std::vector<std::string>> rows = {{"folder", "why"}};
  for (const CountedFiles& folder : folders)
    AddPassedOverRows(rows, folder.path, storageFolder, folder.counted, folder.notes);
  const size_t passed = PassedOver(folders);
  // This sentence speaks only of folders passed over. A location whose walk failed adds a row to
  // the table without it, so the table can appear alone.
  if (passed > 0)
    out << "passed over:         " << Folders(passed)
        << (leaving ? " below the migration locations" : " where recordings stay") << ": the files in "
        << (passed == 1 ? "it" : "them") << " could not be counted"
        << (leaving ? ", and the verdict does not cover them" : "") << '\n';
  if (rows.size() == 1) return;
  out << '\n';
  PrintTable(out, rows, "  ");
}

}  // namespace

size_t PassedOverFolders(const MigrationReport& report) { return PassedOver(report.leaving); }

// Needs report.plan filled beforehand, as both lists are built from it. If the layouts cannot be
// read it returns before touching the lists.
HRESULT CompleteMigrationReport(MigrationReport& report, std::string& step) {
  const HRESULT hr = ReadStoredAndSettingsLayouts(report.layouts, step);
  if (FAILED(hr)) return hr;
  // Emptied first, so that a second call on the same report does not list the locations twice.
  report.leaving.clear();
  for (const PlannedLocation& planned : report.plan.locations)
    report.leaving.push_back({planned.path, planned.type, false, {}, {}});
  // Compares the layouts read above with the plan, so it cannot move ahead of
  // ReadStoredAndSettingsLayouts.
  report.staying = StayingRecordings(report);

  step = "counting the files";
  // Declared before progress and so destroyed after it: the callback given to ShowCount holds a
  // reference to it.
  RunningCount running;
  ProgressLine progress(std::cerr, "counting...", ProgressLine::StandardErrorIsTerminal());
  progress.ShowCount([&] {
    return std::to_string(running.files.load(std::memory_order_relaxed)) + " files, " +
           FormatBytes(running.bytes.load(std::memory_order_relaxed));
  });
  progress.Run([&] {
    // Both lists are walked with the stored layout's folder, not the one in the settings, because
    // the files still lie where the stored layout put them.
    CountFolders(report.layouts.storedFolder, report.leaving, running);
    CountFolders(report.layouts.storedFolder, report.staying, running);
  });
  // A location that cannot be walked is no failure of the report. It shows in counted and notes,
  // and the result is S_OK even if no location could be walked.
  return S_OK;
}

std::string CheckCoverage(const MigrationReport& report) {
  std::vector<std::u16string> staying;
  for (const CountedFiles& folder : report.staying) staying.push_back(folder.path);
  // Starts with a space because it is appended to a finished sentence, and is empty when no
  // recordings stay.
  const std::string stay =
      staying.empty() ? ""
                      : " The recordings in " + PathList(staying) + " (" + CountSummary(report.staying, false) +
                            ") stay where they are: the new layout keeps no content there, and nothing moves them.";
  if (report.plan.migrationType == MigrationTypeContentMoved)
    return "The check weighs only whether every location of the new layout can be reached: no file is planned to "
           "move, so it counts none and looks for no room." +
           stay;
  if (report.plan.migrationType != MigrationTypeSharedIndexMoved) return "";
  std::vector<std::u16string> leaving;
  for (const CountedFiles& folder : report.leaving) leaving.push_back(folder.path);
  // Sizes are rounded here, while PrintReport gives the exact bytes. The text closes either with
  // the recordings that stay or with the remark that content goes on being taken where it is, so
  // the content files are accounted for in both cases.
  return "The check weighs the index files that leave " + PathList(leaving) + " (" +
         CountSummary(report.leaving, false) +
         "): those locations must be reachable and walkable, and the new layout must have room for them. It does not "
         "weigh the content files there, which are not planned to move." +
         (stay.empty() ? " The new layout keeps taking content where they are." : stay);
}

void WriteReportMembers(JsonWriter& json, const MigrationReport& report) {
  json.Key("migrationType").Number(report.plan.migrationType);
  json.Key("migrationLocations").BeginArray();
  for (const CountedFiles& folder : report.leaving) {
    json.BeginObject();
    json.Key("path").String(folder.path.c_str());
    json.Key("type").Number(folder.type);
    WriteCounted(json, folder, report.layouts.storedFolder);
    json.EndObject();
  }
  json.EndArray();
  WriteTotal(json, "toMove", report.leaving);
  WriteLayoutMembers(json, report.layouts);
  json.Key("staying").BeginArray();
  for (const CountedFiles& folder : report.staying) {
    // No "type" here, unlike the migration locations: StayingRecordings puts only content entries
    // in this list.
    json.BeginObject();
    json.Key("path").String(folder.path.c_str());
    WriteCounted(json, folder, report.layouts.storedFolder);
    json.EndObject();
  }
  json.EndArray();
  json.Key("checkCoverage").String(CheckCoverage(report));
}

void PrintReport(std::ostream& out, const MigrationReport& report) {
  out << "migration type:      " << MigrationTypeText(report.plan.migrationType) << '\n'
      << "                     " << MigrationTypeMeaning(report.plan.migrationType) << '\n';
  out << "migration locations: " << report.leaving.size() << '\n';
  // With no migration locations the count of 0 stands alone; the table and the "to move" line
  // would have nothing to show.
  if (!report.leaving.empty()) {
    out << '\n';
    PrintTable(out, CountRows("must leave", report.leaving), "  ");
    out << '\n' << "to move:             " << CountSummary(report.leaving, true) << '\n';
    PrintNotCounted(out, report.leaving, report.layouts.storedFolder, true);
  }
  if (!report.staying.empty()) {
    out << "staying:             " << CountSummary(report.staying, true) << '\n' << '\n';
    PrintTable(out, CountRows("stays", report.staying), "  ");
    PrintNotCounted(out, report.staying, report.layouts.storedFolder, false);
  }
  out << '\n';
  PrintLayouts(out, report.layouts);
}

}  // namespace mavstorage
