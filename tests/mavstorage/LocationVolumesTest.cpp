// locations and stats show the volume behind each location: where it is mounted and from
// what, where a drive leads, which locations share it, and the space it still lets the
// recorder write, on the sample site and on real tmpfs volumes and a bind mount.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>

#include "SiteTest.h"
#include "support/BareRoot.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

// The JSON entry of each location, by path.
std::map<std::string, Json> ByPath(const Json& listed) {
  std::map<std::string, Json> locations;
  for (const Json& location : listed.at("locations")) locations[location.at("path").get<std::string>()] = location;
  return locations;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MavstorageLocationVolumes : public SiteTest {};

// The site's folder as the kernel gives it: its device, "major:minor", and its file system.
std::string DeviceOf(const std::string& folder) {
  struct stat status;
  EXPECT_EQ(stat(folder.c_str(), &status), 0) << folder;
  return std::to_string(major(status.st_dev)) + ":" + std::to_string(minor(status.st_dev));
}

// Where a mount line covers the site, the mount it names; in a root that the mount table
// leaves out (a chroot into a plain folder), the device and type as the kernel gives them,
// and a mount point said to be unknown.
TEST_F(MavstorageLocationVolumes, TheSitesLocationsShareOneVolumeAndTheDriveLeadsIntoTheSite) {
  const std::string site = fs::canonical(Site()).string();
  EditSettings("</ContentLocations>", "  <Location>Q:\\Gone</Location>\n    </ContentLocations>");
  const Json listed = RunJson({"locations"}, 1);
  EXPECT_EQ(listed.at("result").get<std::string>(), "0x00000001 S_FALSE") << "Q:\\Gone is not there";
  auto locations = ByPath(listed);
  ASSERT_EQ(locations.size(), 5u);
  const std::map<std::string, std::string> folders = {{Site() + "/storage/index", site + "/storage/index"},
                                                      {Site() + "/storage/content1", site + "/storage/content1"},
                                                      {"D:\\Content", site + "/volumes/d/Content"},
                                                      {"D:", site + "/volumes/d"}};
  struct statvfs figures;
  ASSERT_EQ(statvfs(Site().c_str(), &figures), 0);
  for (const auto& [path, folder] : folders) {
    SCOPED_TRACE(path);
    const Json& volume = locations.at(path).at("volume");
    if (InBareRoot()) {
      EXPECT_EQ(Keys(volume), (std::vector<std::string>{"number", "state", "totalBytes", "freeBytes", "availableBytes",
                                                        "folder", "device", "fileSystem"}));
      EXPECT_EQ(volume.at("device").get<std::string>(), DeviceOf(folder));
      EXPECT_FALSE(volume.at("fileSystem").get<std::string>().empty());
    } else {
      EXPECT_EQ(Keys(volume), (std::vector<std::string>{"number", "state", "totalBytes", "freeBytes", "availableBytes",
                                                        "folder", "mountPoint", "device", "fileSystem"}));
      const std::string mountPoint = volume.at("mountPoint").get<std::string>();
      EXPECT_TRUE(mountPoint == "/" || folder.rfind(mountPoint + "/", 0) == 0) << mountPoint;
    }
    EXPECT_EQ(volume.at("number").get<uint64_t>(), 1u) << "one volume holds the whole site";
    EXPECT_EQ(volume.at("state").get<std::string>(), "ready");
    EXPECT_EQ(volume.at("folder").get<std::string>(), folder);
    EXPECT_EQ(volume.at("totalBytes").get<uint64_t>(), figures.f_blocks * figures.f_frsize);
    // What df shows as Avail, not the free blocks that include root's: others write meanwhile.
    const uint64_t available = volume.at("availableBytes").get<uint64_t>();
    const uint64_t expected = figures.f_bavail * figures.f_frsize;
    EXPECT_LT(available > expected ? available - expected : expected - available, kGiB);
    EXPECT_LE(available, volume.at("freeBytes").get<uint64_t>());
  }
  const Json& gone = locations.at("Q:\\Gone").at("volume");
  EXPECT_EQ(Keys(gone), (std::vector<std::string>{"number", "state"})) << "a missing drive has no figures";
  EXPECT_EQ(gone.at("number").get<uint64_t>(), 2u);
  EXPECT_EQ(gone.at("state").get<std::string>(), "unreadable");

  ToolResult text = RunTool({"locations"});
  ASSERT_EQ(text.exitCode, 1) << text.err;
  EXPECT_TRUE(Has(text.out, " available  volume  volume used\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "\n  volumes: 2\n")) << text.out;
  const Json& drive = locations.at("D:").at("volume");
  if (InBareRoot())
    EXPECT_TRUE(Has(text.out, "\n  1  device " + drive.at("device").get<std::string>() + " (" +
                                  drive.at("fileSystem").get<std::string>() +
                                  "), mount point unknown: no mount line covers it, "))
        << text.out;
  else
    EXPECT_TRUE(Has(text.out, "\n  1  " + drive.at("device").get<std::string>() + " on ")) << text.out;
  EXPECT_TRUE(Has(text.out, "     D: is " + site + "/volumes/d\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "     D:\\Content is " + site + "/volumes/d/Content\n")) << text.out;
  EXPECT_TRUE(Has(text.out, "\n  2  unreadable\n     location " +
                                std::to_string(locations.at("Q:\\Gone").at("locationId").get<int64_t>()) + "\n"))
      << text.out;

  // stats shows the same volume for one path, without a number.
  const Json stats = RunJson({"stats", "D:\\Content"});
  const Json& volume = stats.at("volume");
  EXPECT_FALSE(volume.contains("number"));
  EXPECT_EQ(volume.at("folder").get<std::string>(), site + "/volumes/d/Content");
  EXPECT_EQ(volume.at("state").get<std::string>(), "ready");
  ToolResult shown = RunTool({"stats", "D:\\Content"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(Has(shown.out, "\navailable:     ")) << shown.out;
  EXPECT_TRUE(Has(shown.out, "\nfolder:        " + site + "/volumes/d/Content\n")) << shown.out;
  ToolResult missing = RunTool({"stats", "Q:\\Gone"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Has(missing.out, "\navailable:     unreadable\n")) << missing.out;
  EXPECT_FALSE(Has(missing.out, "\nvolume:")) << missing.out;
}

// Two tmpfs volumes: "a" holds two locations and is bound once more at "bound", which holds a
// third; drive E: leads onto "b". The site's own locations are a volume of their own.
TEST_F(MavstorageLocationVolumes, LocationsOnOneVolumeShareItsNumberWhereverItIsMounted) {
  if (ChildRole() == "mounted") {
    ASSERT_EQ(EnterPrivateMountNamespace(), "");
    const std::string disks = fs::canonical(Site()).string() + "/disks";
    ASSERT_EQ(MountTmpfs(disks + "/a", 64 * kMiB), "");
    ASSERT_EQ(MountTmpfs(disks + "/b", 32 * kMiB), "");
    for (const char* folder : {"/a/one", "/a/two", "/a/three", "/b/Video", "/bound"}) MakeFolders(disks + folder);
    ASSERT_EQ(mount((disks + "/a").c_str(), (disks + "/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    fs::remove(Site() + "/dosdevices/e:");
    fs::create_directory_symlink(disks + "/b/Video", Site() + "/dosdevices/e:");
    EditSettings("</ContentLocations>", "  <Location>" + disks + "/a/one</Location>\n      <Location>" + disks +
                                            "/a/two</Location>\n      <Location>" + disks +
                                            "/bound/three</Location>\n      <Location>E:</Location>\n"
                                            "    </ContentLocations>");
    auto locations = ByPath(RunJson({"locations"}));
    ASSERT_EQ(locations.size(), 8u);
    struct Case {
      std::string path;
      uint64_t number;
      std::string mountPoint;
      uint64_t size;
    } cases[] = {
        {disks + "/a/one", 2, disks + "/a", 64 * kMiB},
        {disks + "/a/two", 2, disks + "/a", 64 * kMiB},
        {disks + "/bound/three", 2, disks + "/bound", 64 * kMiB},  // one volume, another mount
        {"E:", 3, disks + "/b", 32 * kMiB},
    };
    EXPECT_EQ(locations.at(Site() + "/storage/index").at("volume").at("number").get<uint64_t>(), 1u);
    std::string ids;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const Json& volume = locations.at(c.path).at("volume");
      EXPECT_EQ(volume.at("number").get<uint64_t>(), c.number);
      EXPECT_EQ(volume.at("mountPoint").get<std::string>(), c.mountPoint);
      EXPECT_EQ(volume.at("device").get<std::string>(), "tmpfs");
      EXPECT_EQ(volume.at("fileSystem").get<std::string>(), "tmpfs");
      EXPECT_EQ(volume.at("totalBytes").get<uint64_t>(), c.size);
      EXPECT_EQ(volume.at("availableBytes").get<uint64_t>(), c.size) << "empty folders take no blocks";
      if (c.number == 2)
        ids += (ids.empty() ? "" : ", ") + std::to_string(locations.at(c.path).at("locationId").get<int64_t>());
    }
    EXPECT_EQ(locations.at("E:").at("volume").at("folder").get<std::string>(), disks + "/b/Video");

    ToolResult text = RunTool({"locations"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "\n  volumes: 3\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "\n  2  tmpfs on " + disks +
                                  "/a (tmpfs), 64.0 MiB available of 64.0 MiB\n     locations " + ids + "\n"))
        << text.out;
    EXPECT_TRUE(Has(text.out, "\n  3  tmpfs on " + disks + "/b (tmpfs), 32.0 MiB available of 32.0 MiB\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "     E: is " + disks + "/b/Video\n")) << text.out;
    return;
  }
  if (!CanMountTmpfs()) GTEST_SKIP() << "needs root and mount namespaces";
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

// The test above, run again in a chroot whose root is a plain folder, as debootstrap makes one.
TEST(MavstorageLocationVolumesInABareRoot, TheSitesVolumeIsShownWithoutAMountLine) {
  if (const std::string why = BareRootUnavailable(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  EXPECT_EQ(
      RunTestsInBareRoot("MavstorageLocationVolumes.TheSitesLocationsShareOneVolumeAndTheDriveLeadsIntoTheSite", &why),
      0)
      << why;
}

}  // namespace
}  // namespace mav::test
