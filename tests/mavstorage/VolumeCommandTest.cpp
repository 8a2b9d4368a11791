// mavstorage volume claim|list|release on a sample site: the marker and the registry record
// kept in step, a marker never written through a link or over a file, and a claimed disk
// that is not mounted seen as not ready by every command that asks about it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "SiteTest.h"
#include "support/TmpfsVolume.h"

namespace fs = std::filesystem;

namespace mav::test {
namespace {

// Holds one REG_SZ value for each claim: its name is the claimed path and its data the identity
// written in the marker.
const char kClaimsKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4\\VolumeClaims";
// A random (version 4) GUID in braces and capitals: the third group starts with 4, and the fourth
// with 8, 9, A or B, which is the variant.
const std::regex kIdentity(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");

class MavstorageVolume : public SiteTest {
 protected:
  std::string Content() const { return Site() + "/storage/content1"; }
  std::string Marker(const std::string& folder) const { return folder + "/.mavstorage-volume"; }

  // path -> marker state, from volume list --json.
  std::map<std::string, std::string> Claims() {
    // A map makes the comparisons independent of the order in which claims are listed.
    std::map<std::string, std::string> claims;
    Json list = RunJson({"volume", "list"});
    for (const Json& claim : list.at("claims")) {
      // EXPECT and not ASSERT, since ASSERT returns without a value and so cannot stand in a
      // function that returns one.
      EXPECT_TRUE(std::regex_match(claim.at("identity").get<std::string>(), kIdentity))
          << claim.at("identity").get<std::string>();
      claims[claim.at("path").get<std::string>()] = claim.at("marker").get<std::string>();
    }
    return claims;
  }
};

TEST_F(MavstorageVolume, EveryCommandHasHelpAndRefusesBadWords) {
  for (const char* command : {"claim", "list", "release"}) {
    ToolResult help = RunTool({"volume", command, "--help"});
    EXPECT_EQ(help.exitCode, 0) << command;
    EXPECT_NE(help.out.find(std::string("usage: mavstorage volume ") + command), std::string::npos) << help.out;
  }
  EXPECT_EQ(RunTool({"volume", "--help"}).exitCode, 0);
  // The outer type is spelled out because nested braces alone give the loop no type to deduce.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{{"volume", "claim"},
                                                                                     {"volume", "claim", "a", "b"},
                                                                                     {"volume", "claim", ""},
                                                                                     {"volume", "release"},
                                                                                     {"volume", "list", "extra"},
                                                                                     {"volume", "list", "--bogus"},
                                                                                     {"volume", "mount"}}) {
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.exitCode, 2) << words.back() << run.err;
  }
}

// One claim is taken through its states: present, missing, different, released. Each step starts
// from what the last one left on disk and in the registry, so the steps cannot be reordered or run
// alone.
TEST_F(MavstorageVolume, AClaimKeepsItsMarkerAndItsRecordInStep) {
  ToolResult claim = RunTool({"volume", "claim", Content()});
  ASSERT_EQ(claim.exitCode, 0) << claim.err;
  std::smatch found;
  // The identity is taken from what the claim printed; the marker and the registry must then hold
  // the same one.
  ASSERT_TRUE(std::regex_search(claim.out, found, kIdentity)) << claim.out;
  const std::string identity = found.str();
  // The identity is 38 characters, so the first 39 with the line end are compared. What the marker
  // says after its first line is left open.
  EXPECT_EQ(ReadFileText(Marker(Content())).substr(0, identity.size() + 1), identity + "\n");
  Json record = RunJson({"reg", "query", kClaimsKey});
  ASSERT_EQ(record.at("values").size(), 1u);
  EXPECT_EQ(record.at("values").at(0).at("name").get<std::string>(), Content());
  EXPECT_EQ(record.at("values").at(0).at("type").get<std::string>(), "REG_SZ");
  EXPECT_EQ(record.at("values").at(0).at("data").get<std::string>(), identity);
  EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{Content(), "present"}}));

  // Again, under another spelling of the same path: nothing changes.
  ToolResult again = RunTool({"volume", "claim", Content() + "/"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("claimed already"), std::string::npos) << again.out;
  // A second claim that made a new identity would part the marker from the record.
  EXPECT_NE(ReadFileText(Marker(Content())).find(identity), std::string::npos);
  // The check succeeds while the marker is there, so the exit code 1 further down comes from its
  // removal alone.
  EXPECT_EQ(RunTool({"check"}).exitCode, 0);

  // Without its marker the location is not ready, and claiming it again is refused.
  fs::remove(Marker(Content()));
  EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{Content(), "missing"}}));
  ToolResult check = RunTool({"check"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("missing (not mounted): " + Content() + " (claimed"), std::string::npos) << check.out;
  Json checked = RunJson({"check"}, 1);
  // The folder itself still exists, so the location counts as not ready rather than as missing,
  // and the two lists must not mix.
  EXPECT_EQ(checked.at("missingPaths").size(), 0u);
  ASSERT_EQ(checked.at("notReadyPaths").size(), 1u);
  EXPECT_EQ(checked.at("notReadyPaths").at(0).get<std::string>(), Content());
  ToolResult refused = RunTool({"volume", "claim", Content()});
  // A missing marker is the sign that the disk is away. Writing a new one would mark the empty
  // mount point and make it pass for the disk.
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(refused.err.find("0x80070015 HRESULT_FROM_WIN32(ERROR_NOT_READY)"), std::string::npos) << refused.err;
  EXPECT_FALSE(PathExists(Marker(Content())));
  ToolResult locations = RunTool({"locations"});
  EXPECT_EQ(locations.exitCode, 1);
  EXPECT_NE(locations.out.find("[     not ready      ]"), std::string::npos) << locations.out;

  // A marker of another claim is no better, and release leaves it where it is.
  const std::string foreign = "{00000000-0000-4000-8000-000000000000}\n";
  WriteFileText(Marker(Content()), foreign);
  EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{Content(), "different"}}));
  ToolResult release = RunTool({"volume", "release", Content()});
  EXPECT_EQ(release.exitCode, 0) << release.err;
  EXPECT_NE(release.out.find("no file was removed"), std::string::npos) << release.out;
  EXPECT_EQ(ReadFileText(Marker(Content())), foreign);
  EXPECT_TRUE(Claims().empty());
  EXPECT_EQ(RunTool({"check"}).exitCode, 0);
  // Nothing is left to release, which is a negative answer (1), neither a usage error (2) nor a
  // failure (3).
  EXPECT_EQ(RunTool({"volume", "release", Content()}).exitCode, 1);
  fs::remove(Marker(Content()));

  // A release of a claim whose marker is there removes both, and the path may be claimed anew.
  ASSERT_EQ(RunTool({"volume", "claim", "D:\\Content"}).exitCode, 0);
  // Where D: leads on the host; the marker is looked for by this path because the test's own file
  // calls know no drive letters.
  const std::string drive = Site() + "/dosdevices/d:/Content";
  EXPECT_TRUE(PathExists(Marker(drive)));
  ToolResult released = RunTool({"volume", "release", "d:\\Content\\"});  // the registry's names ignore case
  EXPECT_EQ(released.exitCode, 0) << released.err;
  EXPECT_NE(released.out.find("its marker is removed"), std::string::npos) << released.out;
  EXPECT_FALSE(PathExists(Marker(drive)));
  EXPECT_TRUE(RunJson({"reg", "query", kClaimsKey}).at("values").empty());
  EXPECT_EQ(RunTool({"volume", "claim", "D:\\Content"}).exitCode, 0);
}

TEST_F(MavstorageVolume, AMarkerIsNeverWrittenThroughALinkOrOverAFile) {
  const std::string victim = Site() + "/victim.txt";
  struct Case {
    const char* why;
    // Run inside the loop, not when the table is built. An ASSERT in it ends only the planting,
    // and the round goes on with the failure recorded.
    std::function<void()> plant;
    std::string path;
    const char* result;
  };
  // A dangling link counts as a file that exists. Opening it to create a file without O_EXCL would
  // follow it and make "nowhere", which is why the loop looks for that path as well. The last two
  // cases fail on the folder, before any marker matters.
  const Case cases[] = {
      {"a link to a file", [&] { ASSERT_EQ(symlink(victim.c_str(), Marker(Content()).c_str()), 0); }, Content(),
       "0x80070050 HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)"},
      {"a dangling link", [&] { ASSERT_EQ(symlink((Site() + "/nowhere").c_str(), Marker(Content()).c_str()), 0); },
       Content(), "0x80070050 HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)"},
      {"a file of its own", [&] { WriteFileText(Marker(Content()), "mine\n"); }, Content(),
       "0x80070050 HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)"},
      {"no folder", [] {}, Site() + "/storage/none", "0x80070002 HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
      {"a file for a folder", [] {}, victim, "0x8007010b HRESULT_FROM_WIN32(ERROR_DIRECTORY)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Written anew for each case, so the comparison below speaks of this claim alone.
    WriteFileText(victim, "precious\n");
    c.plant();
    ToolResult claim = RunTool({"volume", "claim", c.path});
    EXPECT_EQ(claim.exitCode, 3);
    EXPECT_NE(claim.err.find(c.result), std::string::npos) << claim.err;
    EXPECT_EQ(ReadFileText(victim), "precious\n");
    EXPECT_FALSE(PathExists(Site() + "/nowhere"));
    // A refused claim must leave no record either, or the location would be not ready from then
    // on.
    EXPECT_TRUE(Claims().empty());
    std::error_code ignored;
    // Removes the link itself, never the file it leads to, and lets the next case start without a
    // marker.
    fs::remove(Marker(Content()), ignored);
  }
}

// A machine hive that cannot be written: a claim is refused and leaves no marker, and the
// claims already made still hold, since they are read without asking to write.
TEST_F(MavstorageVolume, AReadOnlyHiveRefusesAClaimAndKeepsThoseMade) {
  ASSERT_EQ(RunTool({"volume", "claim", Content()}).exitCode, 0);
  // With the marker gone, the claim shows only through its record. Had the read-only runs failed
  // to read it, check would find nothing wrong and exit 0.
  fs::remove(Marker(Content()));
  const std::vector<std::pair<std::string, std::string>> readOnly = {{"MAV_REGISTRY_READONLY", "machine"}};
  ToolResult claim = RunTool({"volume", "claim", "D:\\Content"}, readOnly);
  EXPECT_EQ(claim.exitCode, 3);
  EXPECT_NE(claim.err.find("0x80070005"), std::string::npos) << claim.err;
  // The record could not be written, so a marker left here would belong to no claim.
  EXPECT_FALSE(PathExists(Marker(Site() + "/dosdevices/d:/Content")));
  ToolResult list = RunTool({"volume", "list", "--json"}, readOnly);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_NE(list.out.find("\"marker\": \"missing\""), std::string::npos) << list.out;
  ToolResult check = RunTool({"check"}, readOnly);
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.out.find("missing (not mounted): " + Content()), std::string::npos) << check.out;
  ToolResult release = RunTool({"volume", "release", Content()}, readOnly);
  EXPECT_EQ(release.exitCode, 3);
  // This run is without the read-only setting and still finds the claim, so the refused release
  // took nothing away.
  EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{Content(), "missing"}}));
}

// A disk mounted on a folder of its own, named in the settings, claimed, and taken away: its
// mount point is an empty folder on the site's file system.
TEST_F(MavstorageVolume, AnUnmountedClaimedDiskIsNotReadyForEveryCommand) {
  // The test runs twice: the parent, at the bottom, starts this same test as a child with the role
  // "mounted", and the child does the mounting in a mount namespace of its own, where it does not
  // disturb other processes.
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string store = Site() + "/store";
    const std::string disk = Site() + "/disk";
    // The file system is mounted on store and only bound onto disk. Unmounting disk then leaves
    // the contents alive in store, marker included; unmounting the tmpfs itself would lose them.
    ASSERT_EQ(MountTmpfs(store, 64 * 1048576ull), "");
    MakeFolders(disk);
    auto mountDisk = [&] { ASSERT_EQ(mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr), 0); };
    mountDisk();
    // Puts the new location in front of the closing tag, thus last in the list, and writes the tag
    // back.
    EditSettings("</ContentLocations>", "  <Location>" + disk + "</Location>\n    </ContentLocations>");
    ASSERT_EQ(RunTool({"volume", "claim", disk}).exitCode, 0);
    ASSERT_EQ(RunTool({"check"}).exitCode, 0);
    ASSERT_EQ(RunTool({"migration", "commit", "--yes"}).exitCode, 0);  // the layout with the disk is the stored one

    // From here disk is an empty folder that exists and can be measured. Only the claim tells that
    // the figures would be those of another file system.
    ASSERT_EQ(umount2(disk.c_str(), 0), 0);
    EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{disk, "missing"}}));
    Json checked = RunJson({"check"}, 1);
    ASSERT_EQ(checked.at("notReadyPaths").size(), 1u);
    EXPECT_EQ(checked.at("notReadyPaths").at(0).get<std::string>(), disk);
    // Exit code 1 although the path exists: without the claim, the free space of the site's own
    // disk would be reported for it.
    Json stats = RunJson({"stats", disk}, 1);
    EXPECT_NE(stats.at("lastFailureTime").get<uint64_t>(), 0u);
    EXPECT_EQ(stats.at("weight").get<double>(), 0.0);
    Json listed = RunJson({"locations"}, 1);
    for (const Json& location : listed.at("locations")) {
      if (location.at("path").get<std::string>() != disk) continue;
      EXPECT_NE(location.at("lastFailureTime").get<uint64_t>(), 0u);
      EXPECT_EQ(location.at("weight").get<double>(), 0.0);
    }
    // The selection as a whole still succeeds on the other locations. Two hundred picks are enough
    // for a disk that still had a share to turn up among them.
    Json chosen = RunJson({"select", "--stream", "1", "--track", "0", "--count", "200"});
    for (const Json& choice : chosen.at("choices")) {
      if (choice.at("path").get<std::string>() == disk) {
        EXPECT_EQ(choice.at("taken").get<uint64_t>(), 0u);
      }
    }
    // The targets are written path:number, so the index folder has 2 and the disk 1. The answer
    // must name the disk as the one that cannot be reached.
    Json migration =
        RunJson({"migration", "set", "Video", "2048", Site() + "/storage/index:2", disk + ":1", "--check"}, 1);
    EXPECT_EQ(migration.at("messageCode").get<int64_t>(), 7);
    EXPECT_EQ(migration.at("message").get<std::string>(), "Target content file location " + disk + " is inaccessible.");

    // The same contents come back with the same marker, so the claim holds again without a new one
    // being made.
    mountDisk();
    EXPECT_EQ(Claims(), (std::map<std::string, std::string>{{disk, "present"}}));
    EXPECT_EQ(RunTool({"check"}).exitCode, 0);
    EXPECT_EQ(RunJson({"stats", disk}).at("lastFailureTime").get<uint64_t>(), 0u);
    // The child must stop here; going on, it would start a child of its own.
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  // The child's failures reach the parent only through its exit code.
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

}  // namespace
}  // namespace mav::test
