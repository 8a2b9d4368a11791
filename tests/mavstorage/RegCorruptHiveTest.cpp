// mavstorage reg on a hive whose key parents form a loop, made with SQL that SQLite's own
// integrity check accepts: the commands end with the corrupt-hive error and lose nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "ToolRun.h"
#include "support/SqlFile.h"
#include "support/TestSupport.h"

namespace mav::test {
namespace {

// Programs started in its scope are stopped after a minute of processor time, so that a
// command that never ends fails the test instead of running on and growing.
class ChildCpuLimit {
 public:
  ChildCpuLimit() {
    getrlimit(RLIMIT_CPU, &m_old);
    rlimit limit = m_old;
    limit.rlim_cur = m_old.rlim_max == RLIM_INFINITY || m_old.rlim_max > 60 ? 60 : m_old.rlim_max;
    setrlimit(RLIMIT_CPU, &limit);
  }
  ~ChildCpuLimit() { setrlimit(RLIMIT_CPU, &m_old); }
  ChildCpuLimit(const ChildCpuLimit&) = delete;
  ChildCpuLimit& operator=(const ChildCpuLimit&) = delete;

 private:
  rlimit m_old{};
};

class MavstorageRegCorruptHive : public PrivateRootTest {
 protected:
  std::string Hive() const { return RootPath() + "/registry/machine.db"; }
  std::string Contents() const {
    return RunSql(Hive(),
                  "SELECT (SELECT group_concat(id || '/' || ifnull(parent, '-') || '/' || name, ' ') FROM keys)"
                  " || ' | ' || (SELECT group_concat(key || '/' || name || '/' || hex(data), ' ') FROM key_values)");
  }
};

TEST_F(MavstorageRegCorruptHive, DeletingInALoopOfKeysFailsAsCorruptAndKeepsEverything) {
  ASSERT_EQ(RunTool({"reg", "set", "HKLM\\SOFTWARE\\A", "Value", "--data", "above"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", "HKLM\\SOFTWARE\\A\\B\\C", "Value", "--data", "below"}).exitCode, 0);
  ASSERT_EQ(RunTool({"reg", "set", "HKLM\\SOFTWARE\\Other", "Value", "--data", "beside"}).exitCode, 0);
  // The hive's top key becomes a child of C: A, B, C and the top key form a loop.
  RunSql(Hive(), "UPDATE keys SET parent = (SELECT id FROM keys WHERE name = 'C') WHERE id = 1");
  ASSERT_EQ(RunSql(Hive(), "PRAGMA integrity_check"), "ok");
  const std::string altered = Contents();

  ChildCpuLimit limit;
  ToolResult deleted = RunTool({"reg", "delete", "HKLM\\SOFTWARE\\A", "--yes"});
  EXPECT_EQ(deleted.exitCode, 3) << deleted.err;
  EXPECT_NE(deleted.err.find("0x800703f7"), std::string::npos) << deleted.err;
  EXPECT_NE(deleted.err.find("ERROR_REGISTRY_CORRUPT"), std::string::npos) << deleted.err;
  ToolResult exported = RunTool({"reg", "export", "HKLM"});
  EXPECT_EQ(exported.exitCode, 3) << exported.err;
  EXPECT_NE(exported.err.find("0x800703f7"), std::string::npos) << exported.err;
  EXPECT_EQ(Contents(), altered);

  for (const auto& [key, data] :
       {std::pair<std::string, std::string>{"HKLM\\SOFTWARE\\A", "above"}, {"HKLM\\SOFTWARE\\Other", "beside"}}) {
    ToolResult query = RunTool({"reg", "query", key, "Value"});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    EXPECT_NE(query.out.find(data), std::string::npos) << query.out;
  }
  EXPECT_EQ(RunTool({"reg", "export", "HKLM\\SOFTWARE\\Other"}).exitCode, 0);
  // C, whose child the top key now is, cannot be listed.
  EXPECT_EQ(RunTool({"reg", "query", "HKLM\\SOFTWARE\\A\\B\\C"}).exitCode, 3);
}

}  // namespace
}  // namespace mav::test
