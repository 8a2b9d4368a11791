// locations answers whether every location is there to use as check does: exit 1 (S_FALSE in
// its JSON, which it prints all the same) for a location missing, not ready, on a share whose
// server died, or on one that stopped answering; 0 once it is back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "SiteTest.h"
#include "support/FuseMirror.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;

const char kSFalse[] = "0x00000001 S_FALSE";
const char kNote[] = "not every storage location is there to use: 'mavstorage check' names those that are not";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MavstorageLocationsExit : public SiteTest {
 protected:
  std::string Content() const { return Site() + "/storage/content1"; }

  // locations, text and JSON, and check agree on the answer; the JSON lists every location.
  void ExpectAnswer(int exitCode, const std::string& why) {
    SCOPED_TRACE(why);
    ToolResult text = RunTool({"locations"});
    EXPECT_EQ(text.exitCode, exitCode) << text.err;
    EXPECT_EQ(Has(text.out, kNote), exitCode == 1) << text.out;
    EXPECT_TRUE(Has(text.out, "\n  volumes: ")) << "the table is shown all the same\n" << text.out;
    const Json listed = RunJson({"locations"}, exitCode);
    EXPECT_EQ(listed.at("result").get<std::string>(), exitCode == 1 ? kSFalse : "0x00000000 S_OK");
    EXPECT_EQ(listed.at("locations").size(), m_locations);
    EXPECT_EQ(RunTool({"check"}).exitCode, exitCode);
  }

  size_t m_locations = 4;  // the sample site's
};

TEST_F(MavstorageLocationsExit, ALocationThatIsNotThereToUseMakesItExitOne) {
  ExpectAnswer(0, "the sample site as made");
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    std::function<void()> mendIt;
  } cases[] = {
      {"a drive whose link is gone", [&] { fs::rename(Site() + "/dosdevices/d:", Site() + "/d-away"); },
       [&] { fs::rename(Site() + "/d-away", Site() + "/dosdevices/d:"); }},
      {"a folder that is gone", [&] { fs::rename(Content(), Site() + "/content-away"); },
       [&] { fs::rename(Site() + "/content-away", Content()); }},
      {"a claimed location whose marker is gone",
       [&] {
         ASSERT_EQ(RunTool({"volume", "claim", Content()}).exitCode, 0);
         fs::rename(Content() + "/.mavstorage-volume", Site() + "/marker-away");
       },
       [&] { fs::rename(Site() + "/marker-away", Content() + "/.mavstorage-volume"); }},
  };
  for (const Case& c : cases) {
    c.breakIt();
    ExpectAnswer(1, c.what);
    c.mendIt();
    ExpectAnswer(0, std::string(c.what) + ", mended");
  }
}

// A location on the tests' FUSE mirror, in a mount namespace of the child's own.
class MavstorageLocationsOnAShare : public MavstorageLocationsExit {
 protected:
  std::string Share() const { return Site() + "/share"; }

  std::unique_ptr<FuseMirror> Mount() {
    EXPECT_EQ(EnterPrivateMountNamespace(), "");
    MakeFolders(Site() + "/share-source");
    auto mirror = std::make_unique<FuseMirror>(Site() + "/share-source", Share());
    EXPECT_EQ(mirror->Error(), "");
    EditSettings("</ContentLocations>", "  <Location>" + Share() + "</Location>\n    </ContentLocations>");
    m_locations = 5;
    return mirror;
  }
};

// The row of the issue: ENOTCONN on a share was ERROR_INVALID_FUNCTION.
TEST_F(MavstorageLocationsOnAShare, AShareWhoseServerDiedIsNamedAndMakesItExitOne) {
  if (ChildRole() != "mounted") {
    if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
    return;
  }
  auto mirror = Mount();
  ASSERT_EQ(mirror->Error(), "");
  ExpectAnswer(0, "the share answers");
  mirror->Kill();
  // The kernel answers a status from its cache for a while (the mirror keeps the default of 1 s).
  struct stat status;
  for (int i = 0; i < 1000 && stat(Share().c_str(), &status) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(stat(Share().c_str(), &status), 0);
  ASSERT_EQ(errno, ENOTCONN);
  ExpectAnswer(1, "the share's server died");
  ToolResult check = RunTool({"check"});
  EXPECT_TRUE(Has(check.out, "unreachable: " + Share() + " (0x80070040 HRESULT_FROM_WIN32(ERROR_NETNAME_DELETED))"))
      << check.out;
  EXPECT_FALSE(Has(check.out + check.err, "ERROR_INVALID_FUNCTION")) << check.out << check.err;
  const Json listed = RunJson({"locations"}, 1);
  for (const Json& location : listed.at("locations")) {
    if (location.at("path").get<std::string>() == Share()) {
      EXPECT_EQ(location.at("volume").at("state").get<std::string>(), "unreadable");
    }
  }
}

TEST_F(MavstorageLocationsOnAShare, AShareThatStoppedAnsweringTimesOutAndMakesItExitOne) {
  if (ChildRole() != "mounted") {
    if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
    return;
  }
  auto mirror = Mount();
  ASSERT_EQ(mirror->Error(), "");
  ASSERT_EQ(RunTool({"reg", "set", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "VolumeTimeout", "--type", "REG_DWORD",
                     "--data", "300"})
                .exitCode,
            0);
  ExpectAnswer(0, "the share answers");
  mirror->Pause();
  ExpectAnswer(1, "the share stopped answering");
  mirror->Resume();
  ExpectAnswer(0, "the share answers again");
}

}  // namespace
}  // namespace mav::test
