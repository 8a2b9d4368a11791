// mavstorage check: whether every storage location can be reached, and which cannot.
#include <iostream>
#include <memory>
#include <vector>

#include "Arguments.h"
#include "Command.h"
#include "CommandOpening.h"
#include "JsonWriter.h"
#include "LocationManager.h"
#include "Results.h"
#include "TextOutput.h"
#include "platform/BlockingCall.h"
#include "platform/WideString.h"
#include "storage/LocationReadiness.h"
#include "storage/VolumeQuestion.h"

namespace mavstorage {

namespace {

// One line per location that is not there to use: missing, or why it cannot be reached.
std::string UnreachedLine(const std::string& path, DWORD error) {
  // Only the two not-found codes read as "missing"; any other error, access denied for example,
  // becomes "unreachable" with its result text in brackets.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return "missing: " + PrintableText(path);
  std::string why = ResultText(HRESULT_FROM_WIN32(error));
  if (error == ERROR_CANT_RESOLVE_FILENAME) why = "a loop of symbolic links, " + why;
  return "unreachable: " + PrintableText(path) + " (" + why + ")";
}

// Two answers are combined here: the manager's result decides the exit code and the "result" of
// the JSON, while the lookup for each location only fills the lists and lines that explain it.
// When the manager's calls fail, the lookup is skipped.
int RunCheck(const std::vector<std::string>& words) {
  Arguments args(words, {{"--json", false}});
  args.Positional({}, 0);

  std::string step;
  LocationDataList list;
  // step is shared with the lambda and set before each call, so that after a failure it still
  // names the call that failed. The list is fetched before the check because the lookup below
  // needs the paths even when the check answers S_FALSE, which counts as a success.
  HRESULT hr = WithLocationManager(step, [&](IMavStorageLocationManager& manager) {
    step = "GetStorageLocationData";
    HRESULT result = manager.GetStorageLocationData(nullptr, nullptr, list.CountOut(), list.ItemsOut());
    if (SUCCEEDED(result)) {
      step = "CheckStorageLocations";
      result = manager.CheckStorageLocations();
    }
    return result;
  });

  // The manager answers yes or no; which paths are missing, or not on their disks, is looked
  // up here, the same way. A location whose disk is not mounted is missing whether its folder
  // is gone with the disk or left behind as an empty mount point.
  std::vector<std::string> lines;
  // A location lands in at most one of missing, notReady and timedOut. notMounted is a second
  // view: its paths are also in missing or in notReady, so it must stay out of any sum.
  std::vector<std::string> missing, notReady, notMounted, timedOut;
  bool onlyMissing = true, otherNotReady = false;
  if (SUCCEEDED(hr)) {
    // Asked as the manager asks, under the volume bound: a folder that does not answer is named.
    // All at once: however many lie on a server that stopped answering, they cost one bound.
    const auto claims = std::make_shared<const mav::storage::VolumeClaims>(mav::storage::VolumeClaims::Read());
    std::vector<std::shared_ptr<mav::storage::VolumeQuestion>> questions;
    // The claims are read once and shared, so every location is judged against the same set.
    // Questions, answers and list items belong together by index; a null path is asked as an empty
    // one, which keeps the indexes in step.
    for (ULONG i = 0; i < list.size(); ++i) {
      questions.push_back(std::make_shared<mav::storage::VolumeQuestion>());
      questions.back()->Set(claims, list[i].path ? list[i].path : u"", mav::storage::VolumeQuestion::kStatus);
    }
    std::vector<mav::storage::VolumeAnswer> answers(questions.size());
    mav::storage::AskVolumeQuestions(questions.data(), questions.size(), answers.data());
    for (ULONG i = 0; i < list.size(); ++i) {
      const WCHAR* location = list[i].path ? list[i].path : u"";
      const std::string path = mav::platform::Utf16ToUtf8(location);
      const mav::storage::VolumeAnswer& answer = answers[i];
      // Tested first, and the loop moves on: exists, existsError and readiness are consulted only
      // for a location that answered.
      if (!answer.answered) {
        lines.push_back("did not answer: " + PrintableText(path) + " (its file system did not answer within " +
                        std::to_string(mav::platform::BlockingCallBound().count()) + " ms)");
        timedOut.push_back(path);
        continue;
      }
      const bool there = answer.exists;
      const DWORD error = answer.existsError;
      const mav::storage::LocationReadiness& readiness = answer.readiness;
      const std::string why = mav::storage::ReadinessReason(readiness, location);
      // This test has to come before the one for a folder that is not there. Otherwise an
      // unmounted disk whose folder is gone would print as plain "missing" and never reach
      // notMounted.
      if (readiness.NotMounted()) {
        lines.push_back("missing (not mounted): " + PrintableText(path) + " (" + PrintableText(why) + ")");
        (there ? notReady : missing).push_back(path);
        notMounted.push_back(path);
      } else if (!there) {
        lines.push_back(UnreachedLine(path, error));
        missing.push_back(path);
        // Stays true only while every error seen here is a not-found code; a single other error
        // widens the summary from "missing" to "missing or cannot be reached".
        onlyMissing = onlyMissing && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
      } else if (readiness.state != mav::storage::Readiness::Ready) {
        lines.push_back("not ready: " + PrintableText(path) + " (" + PrintableText(why) + ")");
        notReady.push_back(path);
        otherNotReady = true;
      }
    }
  }

  // The failure goes to PrintFailure in either mode. With --json the object is still printed,
  // carrying hr and four empty arrays, because the lookup did not run.
  if (FAILED(hr)) PrintFailure("check", step, hr);
  if (args.Has("--json")) {
    JsonWriter json(std::cout);
    BeginJsonAnswer(json, hr);
    json.Key("missingPaths").BeginArray();
    for (const std::string& path : missing) json.String(path);
    json.EndArray();
    json.Key("notReadyPaths").BeginArray();
    for (const std::string& path : notReady) json.String(path);
    json.EndArray();
    json.Key("notMountedPaths").BeginArray();
    for (const std::string& path : notMounted) json.String(path);
    json.EndArray();
    json.Key("timedOutPaths").BeginArray();
    for (const std::string& path : timedOut) json.String(path);
    json.EndArray();
    json.EndObject();
  } else if (SUCCEEDED(hr)) {
    for (const std::string& line : lines) std::cout << line << '\n';
    // notMounted is left out, as its paths are counted already. Of 5 locations, one with its disk
    // unmounted and its folder gone, one holding another disk's marker and one that did not answer
    // make 1 + 1 + 1 = 3, printed as "3 of 5".
    const size_t failed = missing.size() + notReady.size() + timedOut.size();
    // The manager asked earlier than the lookup did, so the two can differ; "all" is printed only
    // when both agree. Otherwise the wording is chosen from the widest case down: a timeout wins
    // over not ready, which wins over missing.
    if (hr == S_OK && failed == 0)
      std::cout << "all " << list.size() << " storage locations are there\n";
    else
      std::cout << failed << " of " << list.size() << " storage locations are "
                << (!timedOut.empty() ? "missing, not ready or did not answer"
                    : otherNotReady   ? "missing or not ready"
                    : onlyMissing     ? "missing"
                                      : "missing or cannot be reached")
                << '\n';
  }
  return ExitCodeFor(hr);
}

}  // namespace

const Command kCheckCommand = {"check", "check [--json]", "check that every storage location is there",
                               R"(Reads the settings through the location manager and asks it whether every storage
location exists (CheckStorageLocations); the paths that do not are listed, as missing or,
when something else stands in the way (a loop of symbolic links), as unreachable with why.
A location whose disk is not mounted is missing (not mounted), even when its folder is
there as an empty mount point: its volume is claimed ('mavstorage volume claim', 'drive
add') and the marker is not there, or it lies below a mount point of /etc/fstab or a mount
unit where nothing is mounted now. A claimed location whose marker is another disk's is not
ready. A location whose file system does not answer within the volume bound (2 s; the
registry value VolumeTimeout, in milliseconds) did not answer.

Options:
  --json   print {"missingPaths": [paths], "notReadyPaths": [paths], "notMountedPaths":
           [paths], "timedOutPaths": [paths]}, result S_OK all there, S_FALSE some missing,
           not ready or not answering. missingPaths holds the locations whose folders are
           not there, notReadyPaths those that are there but not on their disks,
           notMountedPaths those of either whose disk is not mounted, timedOutPaths those
           whose file system did not answer.

Exit: 0 all there, 1 some missing, not ready or not answering, 3 the settings or the database could not
be read.)",
                               RunCheck};

}  // namespace mavstorage
