/*
 * Runs the tool's register and unregister commands and checks their effect from outside, through
 * reg query and the commands that need the module. The first test works on a private root and goes
 * from machine-wide to per-user registration, each step relying on the one before. The tests on a
 * site check that commands release their objects, and that taking the registration away makes them
 * fail with a clear error.
 */
#include <gtest/gtest.h>

#include "SiteTest.h"
#include "ToolRun.h"

namespace mav::test {
namespace {

const char kManagerServer[] = "CLSID\\{F1183191-6216-4474-9D7F-15F295609AAD}\\InprocServer32";

class RegisterCommand : public PrivateRootTest {};

TEST_F(RegisterCommand, RegistersMachineWideOrPerUserAndUnregisters) {
  ASSERT_EQ(RunTool({"register"}).exitCode, 0);
  // The empty last word asks for the key's default value, which holds the path of the module.
  ToolResult machine = RunTool({"reg", "query", std::string("HKLM\\SOFTWARE\\Classes\\") + kManagerServer, ""});
  EXPECT_EQ(machine.exitCode, 0) << machine.err;
  EXPECT_NE(machine.out.find("libMavStorageMgr.so"), std::string::npos) << machine.out;

  ASSERT_EQ(RunTool({"unregister"}).exitCode, 0);
  EXPECT_EQ(RunTool({"reg", "query", std::string("HKLM\\SOFTWARE\\Classes\\") + kManagerServer}).exitCode, 1);

  ASSERT_EQ(RunTool({"register", "--user"}).exitCode, 0);
  EXPECT_EQ(RunTool({"reg", "query", std::string("HKCU\\Software\\Classes\\") + kManagerServer}).exitCode, 0);
  // The machine-wide entry was removed above, so finding one here would mean that --user wrote to
  // the wrong root.
  EXPECT_EQ(RunTool({"reg", "query", std::string("HKLM\\SOFTWARE\\Classes\\") + kManagerServer}).exitCode, 1);
  ASSERT_EQ(RunTool({"unregister", "--user"}).exitCode, 0);
  EXPECT_EQ(RunTool({"reg", "query", std::string("HKCU\\Software\\Classes\\") + kManagerServer}).exitCode, 1);

  EXPECT_EQ(RunTool({"register", "extra"}).exitCode, 2);
}

class TrackedSite : public SiteTest {};

TEST_F(TrackedSite, CommandsLeaveNoObjectAlive) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--track-objects", "locations"},
        {"--track-objects", "select", "--stream", "0", "--track", "1", "--count", "5"},
        {"--track-objects", "index"}}) {
    ToolResult run = RunTool(words);
    // Both 0 and 1 will do, since the test is about objects left alive and not about what the
    // commands find.
    EXPECT_LE(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("objects still alive: none"), std::string::npos) << run.err;
  }
}

// The host reaches the location manager through the registry: without the module registered
// it cannot have one.
TEST_F(TrackedSite, WithoutTheModuleRegisteredThereIsNoLocationManager) {
  ASSERT_EQ(RunTool({"unregister"}).exitCode, 0);
  ToolResult run = RunTool({"locations"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("not registered: run 'mavstorage setup'"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mav::test
