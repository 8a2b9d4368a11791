// mavstorage db create, add-file and list on a database server: the same commands as on the
// SQLite file, and no output that shows the connection string.
#include <gtest/gtest.h>

#include <regex>

#include "SiteTest.h"
#include "support/PostgresServer.h"

namespace mav::test {
namespace {

using mav::test::Json;
using mav::test::ParseJson;

constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";

class MavstorageDbServer : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    if (HasFatalFailure()) return;
    std::string reason;
    m_server = PostgresServer::Shared(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabaseServer", "--data", m_connection}).exitCode, 0);
  }

  // A command's output, which must not show the connection string.
  ToolResult Run(const std::vector<std::string>& words) {
    ToolResult run = RunTool(words);
    EXPECT_EQ(run.out.find(m_connection), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(m_connection), std::string::npos) << run.err;
    return run;
  }

  PostgresServer* m_server = nullptr;
  std::string m_connection;
};

TEST_F(MavstorageDbServer, MakesFillsAndListsTheServersDatabase) {
  ToolResult early = Run({"db", "list", "--json"});
  EXPECT_EQ(early.exitCode, 3);  // nothing made on the server yet
  ToolResult made = Run({"db", "create"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.out.find("made: server " + m_server->Folder()), 0u) << made.out;
  EXPECT_EQ(Run({"db", "create"}).out.find("kept: "), 0u);

  ASSERT_EQ(Run({"db", "add-file", "--location", "D:\\Video", "--stream", "2", "--track", "2", "--size", "4096",
                 "--protected", "--start", "100", "--end", "200"})
                .exitCode,
            0);
  ToolResult listed = Run({"db", "list", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  Json list = ParseJson(listed.out);
  EXPECT_EQ(list.at("databasePath").get<std::string>().find("server " + m_server->Folder()), 0u);
  ASSERT_EQ(list.at("files").size(), 1u);
  EXPECT_EQ(list.at("files").at(0).at("locationPath").get<std::string>(), "D:\\Video");
  EXPECT_EQ(list.at("files").at(0).at("size").get<uint64_t>(), 4096u);
  EXPECT_EQ(list.at("files").at(0).at("flags").get<uint64_t>(), 1u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 1);
}

TEST_F(MavstorageDbServer, AServerThatIsAwayFailsWithoutShowingTheString) {
  const std::string away = "host=" + m_server->Folder() + "/away dbname=video9 user=mav";
  ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabaseServer", "--data", away}).exitCode, 0);
  ToolResult listed = RunTool({"db", "list", "--json"});
  EXPECT_EQ(listed.exitCode, 3);
  EXPECT_EQ(listed.out.find(away), std::string::npos) << listed.out;
  EXPECT_EQ(listed.err.find(away), std::string::npos) << listed.err;
  EXPECT_EQ(ParseJson(listed.out).at("result").get<std::string>(), "0x800704c9");
}

// setup --database points the site at the server, names the recorder there and makes the
// schema; a string that cannot be used leaves the site with the database it had.
TEST_F(MavstorageDbServer, SetupPointsTheSiteAtTheServerAndNamesTheRecorder) {
  ASSERT_EQ(RunTool({"reg", "delete", kProductKey, "DatabaseServer"}).exitCode, 0);
  ToolResult set = Run({"setup", "--database", m_connection, "--recorder", "recorder-7", "--json"});
  ASSERT_EQ(set.exitCode, 0) << set.out << set.err;
  ToolResult id = RunTool({"reg", "query", kProductKey, "RecorderId", "--json"});
  ASSERT_EQ(id.exitCode, 0);
  EXPECT_EQ(ParseJson(id.out).at("values").at(0).at("data").get<std::string>(), "recorder-7");
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 0);
  // Run again, it finds everything as it is.
  ToolResult again = Run({"setup", "--json"});
  ASSERT_EQ(again.exitCode, 0) << again.err;

  const std::string withPassword = m_connection + " password=secret-word";
  ToolResult refused = RunTool({"setup", "--database", withPassword});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_EQ(refused.out.find("secret-word"), std::string::npos) << refused.out;
  EXPECT_EQ(refused.err.find("secret-word"), std::string::npos) << refused.err;
  ToolResult kept = RunTool({"reg", "query", kProductKey, "DatabaseServer", "--json"});
  ASSERT_EQ(kept.exitCode, 0);
  EXPECT_EQ(ParseJson(kept.out).at("values").at(0).at("data").get<std::string>(), m_connection);

  EXPECT_EQ(RunTool({"setup", "--recorder", "x", "--database", ""}).exitCode, 2);
}

// A role that may read the tables but not write them: setup says what to grant, and the site
// keeps the database, and the name on it, that it had.
TEST_F(MavstorageDbServer, SetupRefusesARoleThatMayOnlyRead) {
  ASSERT_EQ(Run({"setup", "--recorder", "recorder-1"}).exitCode, 0);  // the owner lays out the schema
  const std::string database = m_connection.substr(m_connection.find("dbname=") + 7);
  const std::string reader = "reader_" + database.substr(0, database.find(' '));
  ASSERT_EQ(m_server->Execute(m_connection, "CREATE ROLE " + reader + " LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA " +
                                                "public TO " + reader),
            "");
  const std::string readOnly =
      "host=" + m_server->Folder() + " dbname=" + database.substr(0, database.find(' ')) + " user=" + reader;
  ASSERT_EQ(m_server->QueryNumber(readOnly, "SELECT count(*) FROM files"), 0);  // it may read
  const std::string before = RunTool({"reg", "export"}).out;

  // Under the name already on the server and under a new one (whose row it may not make).
  for (const char* recorder : {"recorder-1", "recorder-2"}) {
    ToolResult refused = Run({"setup", "--database", readOnly, "--recorder", recorder});
    EXPECT_EQ(refused.exitCode, 3) << recorder;
    EXPECT_EQ(refused.out.find("found  database"), std::string::npos) << refused.out;
    EXPECT_TRUE(std::regex_search(refused.out, std::regex("failed +making the video database server .* "
                                                          "0x80070005 E_ACCESSDENIED")))
        << refused.out;
    EXPECT_NE(refused.out.find("GRANT INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public"), std::string::npos)
        << refused.out;
    EXPECT_EQ(RunTool({"reg", "export"}).out, before) << recorder;
  }
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM recorders WHERE name = 'recorder-2'"), 0);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 0);
  EXPECT_EQ(Run({"db", "list"}).exitCode, 0);  // still on the database it had, as the owner
}

}  // namespace
}  // namespace mav::test
