// migration plan and check on a site whose migration source misbehaves: a dead mount (the FUSE
// server killed, every call ENOTCONN) or a file system that stopped answering (its server
// stopped), inside the source or as the source itself. Both commands return within the volume
// bound and a little, name the folder with why, say that its files could not be counted and that
// the verdict does not cover them; check exits 1 then and its verdict code is what it was.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MavStorageMgr.h"
#include "SiteTest.h"
#include "platform/WinError.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

namespace mav::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::milliseconds(300);
// The bound once, then the program's own start (slow under the sanitizers).
constexpr auto kPatience = std::chrono::seconds(3);

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MavstorageMigrationWalkFaults : public SiteTest {
 protected:
  std::string Index() const { return Site() + "/storage/index"; }

  // The site's layout stored, then the index location dropped from the settings: the index
  // files must leave Index() (type 3), walked for the report and for the check.
  void PlanIndexFilesToLeave() {
    ToolResult commit = RunTool({"migration", "commit", "--yes"});
    ASSERT_EQ(commit.exitCode, 0) << commit.err;
    EditSettings(R"(\s*<IndexLocations>[\s\S]*?</IndexLocations>)", "");
    ToolResult set = RunTool({"reg", "set", "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4", "VolumeTimeout", "--type",
                              "REG_DWORD", "--data", std::to_string(kBound.count())});
    ASSERT_EQ(set.exitCode, 0) << set.err;
  }

  static ToolResult Timed(const std::vector<std::string>& words) {
    const auto start = Clock::now();
    ToolResult run = RunTool(words);
    EXPECT_LT(Clock::now() - start, kPatience) << words[1];
    return run;
  }
};

void InMountChild() {
  if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
}

TEST_F(MavstorageMigrationWalkFaults, AFolderInsideTheSourceThatIsDeadOrDoesNotAnswerIsNamed) {
  if (ChildRole() != "mounted") return InMountChild();
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  PlanIndexFilesToLeave();
  ToolResult first = RunTool({"migration", "check", "--json"});
  ASSERT_NE(first.exitCode, 3) << first.err;  // the verdict depends on this machine's free space
  const Json before = ParseJson(first.out);
  const int64_t codeBefore = before.at("messageCode").get<int64_t>();
  const uint64_t filesBefore = before.at("toMove").at("files").get<uint64_t>();

  struct Case {
    const char* what;
    bool kill;  // else stopped
    DWORD error;
  } cases[] = {
      {"a dead mount", true, platform::Win32ErrorFromErrno(ENOTCONN)},
      {"a file system that stopped answering", false, ERROR_TIMEOUT},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two levels inside the source's storage folder, with an index file of its own.
    const std::string source = Site() + "/mirrored" + std::to_string(++n);
    MakeFolders(source);
    WriteFileText(source + "/0009.mvi", "index");
    const std::string mounted = Index() + "/Video/cam" + std::to_string(n) + "/hidden";
    FuseMirror mirror(source, mounted);
    ASSERT_EQ(mirror.Error(), "");
    ASSERT_EQ(RunJson({"migration", "plan"}).at("toMove").at("files").get<uint64_t>(), filesBefore + 1);
    if (c.kill) {
      mirror.Kill();
    } else {
      mirror.Pause();
    }

    ToolResult planned = Timed({"migration", "plan", "--json"});
    EXPECT_EQ(planned.exitCode, 0) << planned.err;
    const Json plan = ParseJson(planned.out);
    const Json& location = plan.at("migrationLocations").at(0);
    EXPECT_EQ(location.at("path").get<std::string>(), Index());
    EXPECT_TRUE(location.at("counted").get<bool>());
    ASSERT_EQ(location.at("passedOver").size(), 1u) << planned.out;
    EXPECT_EQ(location.at("passedOver").at(0).at("path").get<std::string>(), mounted);
    EXPECT_EQ(location.at("passedOver").at(0).at("error").get<DWORD>(), c.error);
    EXPECT_EQ(plan.at("toMove").at("files").get<uint64_t>(), filesBefore);
    EXPECT_EQ(plan.at("toMove").at("passedOver").get<uint64_t>(), 1u);

    ToolResult text = Timed({"migration", "plan"});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out,
                         "passed over:         1 folder below the migration locations: the files in it could "
                         "not be counted, and the verdict does not cover them\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out, mounted + "  ")) << text.out;
    EXPECT_TRUE(Contains(text.out, c.kill ? "0x80070" : "did not answer within 300 ms (0x800705b4")) << text.out;

    ToolResult checked = Timed({"migration", "check"});
    EXPECT_EQ(checked.exitCode, 1) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out, mounted)) << checked.out;
    EXPECT_TRUE(Contains(checked.out,
                         "The verdict does not cover the files in the 1 folder passed over above: they "
                         "could not be counted.\n"))
        << checked.out;
    ToolResult checkedJson = Timed({"migration", "check", "--json"});
    EXPECT_EQ(checkedJson.exitCode, 1) << checkedJson.err;
    const Json check = ParseJson(checkedJson.out);
    EXPECT_EQ(check.at("messageCode").get<int64_t>(), codeBefore) << "the verdict's code is as it was";
    EXPECT_EQ(check.at("migrationLocations"), plan.at("migrationLocations"));
  }
}

// The source location itself stopped answering: it cannot be walked, and the check finds it
// unreachable by the code it has for that, within the bound, as the question that timed out
// keeps its folder stuck for every later one.
TEST_F(MavstorageMigrationWalkFaults, ASourceLocationThatDoesNotAnswerIsUnreachable) {
  if (ChildRole() != "mounted") return InMountChild();
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  PlanIndexFilesToLeave();
  const std::string source = Site() + "/index-source";
  fs::rename(Index(), source);
  FuseMirror mirror(source, Index());
  ASSERT_EQ(mirror.Error(), "");
  const Json before = RunJson({"migration", "plan"});
  ASSERT_TRUE(before.at("migrationLocations").at(0).at("counted").get<bool>());
  mirror.Pause();

  ToolResult planned = Timed({"migration", "plan", "--json"});
  EXPECT_EQ(planned.exitCode, 0) << planned.err;
  const Json plan = ParseJson(planned.out);
  const Json& location = plan.at("migrationLocations").at(0);
  EXPECT_FALSE(location.at("counted").get<bool>());
  EXPECT_EQ(location.at("walkError").at("error").get<DWORD>(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(location.at("walkError").at("path").get<std::string>(), Index() + "/Video");

  ToolResult text = Timed({"migration", "plan"});
  EXPECT_TRUE(Contains(text.out, Index() + "/Video  cannot be walked: did not answer within 300 ms")) << text.out;

  ToolResult checked = Timed({"migration", "check", "--json"});
  EXPECT_EQ(checked.exitCode, 1) << checked.err;
  const Json check = ParseJson(checked.out);
  EXPECT_EQ(check.at("messageCode").get<int64_t>(), SourceIndexLocationInaccessible);
  EXPECT_EQ(check.at("message").get<std::string>(), "Source index file location " + Index() + " is inaccessible.");
  mirror.Resume();
}

}  // namespace
}  // namespace mav::test
