// mavstorage select on a sample site: where the location manager puts new files, how its
// choices spread, and the failures when no location can take a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "SiteTest.h"

namespace mav::test {
namespace {

// Runs the select command against a fresh sample site for each test and judges its answers by what
// the locations command reports for the same site. Locations() supplies that reference by location
// id, and Choices() checks a counted select against it and returns how often each id was taken.
// The tests then decide by type, where 1 is content and 2 is index. The failure tests first break
// the site or empty its settings, and expect exit code 3 there but 2 for a command line that is
// refused.
struct SiteLocation {
  std::string path;
  int64_t type;
  uint64_t usableBytes;
};

class MavstorageSelect : public SiteTest {
 protected:
  // Runs the tool on each call, so the map shows the site as it is at that moment; fetch it again
  // after changing links, folders or settings.
  std::map<int64_t, SiteLocation> Locations() {
    std::map<int64_t, SiteLocation> locations;
    // The document needs a name of its own: the loop walks a part of it, and a temporary would be
    // gone before the first pass.
    const Json listed = RunJson({"locations"});
    for (const Json& location : listed.at("locations"))
      locations[location.at("locationId").get<int64_t>()] = {location.at("path").get<std::string>(),
                                                             location.at("type").get<int64_t>(),
                                                             location.at("usableBytes").get<uint64_t>()};
    return locations;
  }

  // taken per location id from select --count K --json, after checking the document's form.
  std::map<int64_t, uint64_t> Choices(const std::string& track, uint64_t count) {
    // The count must be above 1, because a single choice is reported in another form, without
    // count and choices.
    Json json = RunJson({"select", "--stream", "1", "--track", track, "--count", std::to_string(count)});
    EXPECT_EQ(Keys(json), (std::vector<std::string>{"version", "result", "count", "choices"}));
    EXPECT_EQ(json.at("result").get<std::string>(), "0x00000000 S_OK");
    EXPECT_EQ(json.at("count").get<uint64_t>(), count);
    const auto locations = Locations();
    std::map<int64_t, uint64_t> taken;
    uint64_t total = 0;
    for (const Json& choice : json.at("choices")) {
      EXPECT_EQ(Keys(choice), (std::vector<std::string>{"locationId", "path", "taken"}));
      const int64_t id = choice.at("locationId").get<int64_t>();
      // An id that the locations command does not list makes at() throw, which fails the test.
      EXPECT_EQ(choice.at("path").get<std::string>(), locations.at(id).path);
      taken[id] = choice.at("taken").get<uint64_t>();
      total += taken[id];
    }
    EXPECT_EQ(total, count);
    // Each id in taken was found in locations above, so equal sizes mean that both hold the same
    // ids.
    EXPECT_EQ(taken.size(), locations.size()) << "every location is listed, also those never taken";
    return taken;
  }
};

TEST_F(MavstorageSelect, ContentTracksSpreadOverTheContentLocationsAndIndexTracksGoToTheIndex) {
  const auto locations = Locations();
  // A content location without usable room cannot be expected to take files, so the spread would
  // fail because of the host's disk. The skip leaves the test body at once.
  for (const auto& [id, location] : locations)
    if (location.type == 1 && location.usableBytes == 0)
      GTEST_SKIP() << "the test folder's volume has less free space than the sample site's reserve";

  // The content locations share one volume and have nearly equal weights: in 200 choices each
  // is taken (all but certainly), the index location never.
  const auto content = Choices("0", 200);
  for (const auto& [id, taken] : content) {
    SCOPED_TRACE(locations.at(id).path);
    if (locations.at(id).type == 2)
      EXPECT_EQ(taken, 0u);
    else
      EXPECT_GT(taken, 0u);
  }

  // Expecting all 200 at type 2 relies on the site having just one index location; with two, the
  // 200 choices would be shared or one would get 0.
  for (const std::string track : {"1", "2"}) {
    for (const auto& [id, taken] : Choices(track, 200)) {
      SCOPED_TRACE(locations.at(id).path + " for track " + track);
      EXPECT_EQ(taken, locations.at(id).type == 2 ? 200u : 0u);
    }
  }

  ToolResult text = RunTool({"select", "--stream", "1", "--track", "0", "--count", "50"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("50 choices"), std::string::npos) << text.out;
  for (const auto& [id, location] : locations) EXPECT_NE(text.out.find(location.path), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("0.0 %"), std::string::npos) << "the index location's share\n" << text.out;
}

TEST_F(MavstorageSelect, OneChoiceNamesTheLocation) {
  const auto locations = Locations();
  Json json = RunJson({"select", "--stream", "1", "--track", "0"});
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"version", "result", "locationId", "path"}));
  EXPECT_EQ(json.at("result").get<std::string>(), "0x00000000 S_OK");
  const SiteLocation& chosen = locations.at(json.at("locationId").get<int64_t>());
  EXPECT_EQ(json.at("path").get<std::string>(), chosen.path);
  EXPECT_EQ(chosen.type, 1);

  // A count of 1 prints one plain line instead of the table, so the whole output can be compared,
  // newline included.
  ToolResult text = RunTool({"select", "--stream", "2", "--track", "2", "--count", "1"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const auto index = std::find_if(locations.begin(), locations.end(), [](const auto& l) { return l.second.type == 2; });
  ASSERT_NE(index, locations.end());
  EXPECT_EQ(text.out, "location " + std::to_string(index->first) + ": " + index->second.path + "\n");
}

TEST_F(MavstorageSelect, NoContentVolumeAnsweringIsDiskFullWhileTheIndexStillTakesFiles) {
  // Drive D: is gone and the content folder with it: no content location answers.
  ASSERT_EQ(unlink((Site() + "/dosdevices/d:").c_str()), 0);
  // remove_all returns how many entries it deleted, so a result above 0 proves that the folder was
  // there and the path is right.
  ASSERT_GT(std::filesystem::remove_all(Site() + "/storage/content1"), 0u);

  for (const std::string count : {"1", "5"}) {
    SCOPED_TRACE("--count " + count);
    // RunTool instead of RunJson, since standard error is checked too; --json must therefore be
    // given here.
    ToolResult run = RunTool({"select", "--stream", "1", "--track", "0", "--count", count, "--json"});
    EXPECT_EQ(run.exitCode, 3);
    Json json = ParseJson(run.out);
    // The low word 0x27 is 39, the Win32 code ERROR_HANDLE_DISK_FULL.
    EXPECT_EQ(json.at("result").get<std::string>(), "0x80070027 HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)");
    if (count == "1") {
      EXPECT_EQ(Keys(json), (std::vector<std::string>{"version", "result", "locationId", "path"}));
      EXPECT_EQ(json.at("path").get<std::string>(), "");
    } else {
      EXPECT_EQ(json.at("count").get<uint64_t>(), 0u) << "no choice was made";
    }
    EXPECT_NE(run.err.find("0x80070027 HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL)"), std::string::npos) << run.err;
  }
  // In text form a failure leaves standard output empty, whereas --json still prints a document
  // with the result.
  ToolResult text = RunTool({"select", "--stream", "1", "--track", "0"});
  EXPECT_EQ(text.exitCode, 3);
  EXPECT_EQ(text.out, "");

  Json index = RunJson({"select", "--stream", "1", "--track", "1"});
  EXPECT_EQ(index.at("path").get<std::string>(), Site() + "/storage/index");
}

TEST_F(MavstorageSelect, NoLocationAtAllIsUnexpected) {
  // [\s\S]*? is used below because a dot does not match line breaks in std::regex, and the lazy
  // form stops at the first closing tag.
  EditSettings(R"(\s*<DriveLetters>[^<]*</DriveLetters>)", "");
  EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
  EditSettings(R"(\s*<ContentLocations>[\s\S]*?</ContentLocations>)", "");
  // A failed assertion inside EditSettings only leaves that helper, so this check is what stops
  // the test if a location survived the edits.
  ASSERT_EQ(RunJson({"locations"}).at("locations").size(), 0u);

  ToolResult run = RunTool({"select", "--stream", "1", "--track", "0", "--json"});
  EXPECT_EQ(run.exitCode, 3);
  // With no location configured the result differs from the disk-full code given when configured
  // ones do not answer.
  EXPECT_EQ(ParseJson(run.out).at("result").get<std::string>(), "0x8000ffff E_UNEXPECTED");
  EXPECT_NE(run.err.find("E_UNEXPECTED"), std::string::npos) << run.err;
}

TEST_F(MavstorageSelect, RefusesWhatItCannotAsk) {
  // Covers missing options, counts out of range or not numeric, a stray extra word, and stream
  // 2147483648, which is one more than a signed 32-bit number can hold.
  const std::vector<std::vector<std::string>> cases = {
      {"select"},
      {"select", "--stream", "1"},
      {"select", "--track", "0"},
      {"select", "--stream", "1", "--track", "0", "--count", "0"},
      {"select", "--stream", "1", "--track", "0", "--count", "-1"},
      {"select", "--stream", "1", "--track", "0", "--count", "1000001"},
      {"select", "--stream", "1", "--track", "0", "--count", "many"},
      {"select", "--stream", "2147483648", "--track", "0"},
      {"select", "--stream", "1", "--track", "x"},
      {"select", "--stream", "1", "--track", "0", "D:"},
  };
  for (const auto& words : cases) {
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << words.size() << " words, last " << words.back() << "\n" << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace mav::test
