// reg query and reg export beside another process that commits: each read is one state of the
// hive, never half of one commit and half of the next.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "ParsedJson.h"
#include "ToolRun.h"
#include "platform/RegKey.h"
#include "platform/RegistryTransaction.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

constexpr WCHAR kPairs[] = u"SOFTWARE\\MavTest\\Pairs";
constexpr int kValues = 16;

// The writer: commit after commit, every value of the key and of its subkey set to the commit's
// number, until the stop file appears.
int WriteCommits(const std::string& stop) {
  for (DWORD commit = 1; !PathExists(stop); ++commit) {
    const LSTATUS status = RegRunTransaction(HKEY_LOCAL_MACHINE, [&]() -> LSTATUS {
      CRegKey key, sub;
      LSTATUS written = key.Create(HKEY_LOCAL_MACHINE, kPairs);
      for (int i = 0; written == ERROR_SUCCESS && i < kValues; ++i)
        written = key.SetDWORDValue(U16("V" + std::to_string(i)).c_str(), commit);
      if (written == ERROR_SUCCESS) written = sub.Create(key, u"Sub");
      if (written == ERROR_SUCCESS) written = sub.SetDWORDValue(u"V", commit);
      return written;
    });
    if (status != ERROR_SUCCESS && status != ERROR_BUSY) return 10;
  }
  return 0;
}

class MavstorageRegReads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChildRole().empty()) return;  // the child works in the parent's root
    m_root = std::make_unique<ScopedEnv>("MAV_ROOT", m_folder.path().c_str());
  }

  TempFolder m_folder;
  std::unique_ptr<ScopedEnv> m_root;
};

TEST_F(MavstorageRegReads, AQueryAndAnExportAreEachOneStateOfTheHiveWhileAnotherProcessCommits) {
  const std::string stop = m_folder.path() + "/stop";
  if (ChildRole() == "writer") std::exit(WriteCommits(std::getenv("STOP_FILE")));
  ASSERT_EQ(
      RunTool({"reg", "set", "HKLM\\SOFTWARE\\MavTest\\Pairs", "V0", "--type", "REG_DWORD", "--data", "0"}).exitCode,
      0);
  const pid_t writer = SpawnChild(CurrentTestName(), "writer", {{"STOP_FILE", stop}});

  int mixed = 0, reads = 0;
  const std::regex number("REG_DWORD +(0x[0-9a-f]+)");
  for (int round = 0; round < 60; ++round) {
    ToolResult query = RunTool({"reg", "query", "HKLM\\SOFTWARE\\MavTest\\Pairs", "--json"});
    if (query.exitCode == 0) {
      std::set<uint64_t> seen;
      const Json answer = ParseJson(query.out);
      for (const Json& value : answer.at("values")) seen.insert(value.at("data").get<uint64_t>());
      mixed += seen.size() > 1;
      ++reads;
    }
    ToolResult exported = RunTool({"reg", "export", "HKLM\\SOFTWARE\\MavTest"});
    if (exported.exitCode == 0) {
      std::set<std::string> seen;
      for (auto it = std::sregex_iterator(exported.out.begin(), exported.out.end(), number);
           it != std::sregex_iterator(); ++it)
        seen.insert((*it)[1]);
      mixed += seen.size() > 1;
      ++reads;
    }
  }
  WriteFileText(stop, "");
  EXPECT_EQ(WaitChild(writer), 0);
  EXPECT_GT(reads, 60);
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace mav::test
