// The records a database server did not take, as the tool shows them: db add-file queues them,
// db list, db usage and metrics count them, db send hands them over. The server is a real one,
// stopped and started again; the queue is the database client's own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "SiteTest.h"
#include "support/PostgresServer.h"

namespace mav::test {
namespace {

// Follows records from the moment the database server is away until it has taken them. The fixture
// points a site at a new database and stores one record there; a helper then stops the server and
// adds three more, which the client keeps in its local queue. One test looks at the commands while
// the server is still stopped, the other starts it again, sends the queue and asks the server
// directly what it holds. A last test shows the same commands on a database file, where the
// waiting count stays 0.
constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";

// The value of a sample line "name value" of a Prometheus text; -1 when it has none.
long long MetricValue(const std::string& text, const std::string& name) {
  // The name must follow a line start, so the "# TYPE" line, where a space comes before it, does
  // not match. Group 1 is that line start and group 2 the digits: "name 3" gives 3. A sample with
  // labels or a fraction gives -1.
  std::smatch found;
  if (!std::regex_search(text, found, std::regex("(^|\n)" + name + " ([0-9]+)\n"))) return -1;
  return std::stoll(found[2].str());
}

class MavstorageDbQueue : public SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be looked
    // for here.
    if (HasFatalFailure()) return;
    std::string reason;
    m_server = PostgresServer::Shared(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabaseServer", "--data", m_connection}).exitCode, 0);
    ASSERT_EQ(RunTool({"db", "create"}).exitCode, 0);
    ToolResult added = AddFile(1000);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // An id from 1 up shows that the server stored this record. It is the one file the later
    // counts start from.
    ASSERT_TRUE(std::regex_search(added.out, std::regex("^file [1-9][0-9]*: "))) << added.out;
  }
  // This runs after a skipped SetUp too, when m_server is null; m_stopped is false then, so the
  // pointer is not used. Otherwise it brings the server back when a test ended with it stopped,
  // whether by design or by a failed assertion.
  void TearDown() override {
    if (m_stopped) {
      EXPECT_TRUE(m_server->Start());
    }
  }

  static ToolResult AddFile(int size, bool json = false) {
    std::vector<std::string> words = {"db", "add-file", "--location", "D:\\Video", "--stream",
                                      "1",  "--track",  "1",          "--size",    std::to_string(size)};
    if (json) words.push_back("--json");
    return RunTool(words);
  }

  // The server stopped; three records added meanwhile, sizes 2001 to 2003.
  void QueueThreeWhileAway() {
    ASSERT_TRUE(m_server->Stop());
    // Set before the adds, so that TearDown starts the server even if one of them goes wrong.
    m_stopped = true;
    for (int size : {2001, 2002}) {
      ToolResult queued = AddFile(size);
      EXPECT_EQ(queued.exitCode, 0) << queued.err;
      // Queueing counts as success, but the record has no id yet: the line starts with "queued: "
      // and must not pass off a 0 as a file id.
      EXPECT_EQ(queued.out.find("queued: "), 0u) << queued.out;
      EXPECT_EQ(queued.out.find("file 0"), std::string::npos) << queued.out;
    }
    ToolResult json = AddFile(2003, true);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const Json answer = ParseJson(json.out);
    EXPECT_EQ(answer.at("version").get<int>(), 3);
    EXPECT_TRUE(std::regex_search(answer.at("lines").at(0).get<std::string>(),
                                  std::regex(R"(^queued: .* on D:\\Video: the database server did not answer)")))
        << json.out;
  }

  void StartAgain() {
    ASSERT_TRUE(m_server->Start());
    // Reached only once the server has started; after a failed start the flag stays set and
    // TearDown tries again.
    m_stopped = false;
  }

  PostgresServer* m_server = nullptr;
  std::string m_connection;
  bool m_stopped = false;
};

TEST_F(MavstorageDbQueue, WhileTheServerIsAwayTheCommandsFailAndSayHowManyWait) {
  QueueThreeWhileAway();
  for (const char* command : {"list", "usage"}) {
    ToolResult text = RunTool({"db", command});
    EXPECT_EQ(text.exitCode, 3) << command;
    // Standard output stays empty, so a script cannot take a failed read for an empty database.
    // The count of waiting records goes to standard error.
    EXPECT_EQ(text.out, "") << command;
    EXPECT_NE(text.err.find("mavstorage db " + std::string(command) + ": 3 records wait in the local queue"),
              std::string::npos)
        << text.err;
    const Json json = RunJson({"db", command}, 3);
    EXPECT_EQ(json.at("result").get<std::string>(), "0x800704c9") << command;
    EXPECT_EQ(json.at("waitingFiles").get<uint64_t>(), 3u) << command;
  }
  // Nothing taken: an answer, not a failure.
  ToolResult send = RunTool({"db", "send"});
  EXPECT_EQ(send.exitCode, 1) << send.err;
  EXPECT_NE(send.out.find("\nsent:     0\nwaiting:  3\n"), std::string::npos) << send.out;
  // Exit code 1 goes with S_FALSE: the command ran, but records still wait. The text run before it
  // must have left all three in the queue.
  const Json sent = RunJson({"db", "send"}, 1);
  EXPECT_EQ(sent.at("result").get<std::string>(), "0x00000001 S_FALSE");
  EXPECT_EQ(sent.at("sentFiles").get<uint64_t>(), 0u);
  EXPECT_EQ(sent.at("waitingFiles").get<uint64_t>(), 3u);
}

TEST_F(MavstorageDbQueue, BackOnlineTheyAreCountedUntilSentAndStoredOnce) {
  QueueThreeWhileAway();
  StartAgain();
  // Reading sends nothing: the server holds only the first record until db send.
  const struct {
    const char* command;
    const char* line;
  } readers[] = {{"list", "\nwaiting:  3 (in the local queue, for the server)\n"},
                 {"usage", "\nwaiting:   3 (in the local queue, for the server)\n"}};
  for (const auto& reader : readers) {
    ToolResult text = RunTool({"db", reader.command});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find(reader.line), std::string::npos) << text.out;
    EXPECT_EQ(RunJson({"db", reader.command}).at("waitingFiles").get<uint64_t>(), 3u) << reader.command;
  }
  EXPECT_EQ(RunJson({"db", "list"}).at("files").size(), 1u);
  ToolResult metrics = RunTool({"metrics"});
  ASSERT_EQ(metrics.exitCode, 0) << metrics.err;
  EXPECT_NE(metrics.out.find("# TYPE mavstorage_database_waiting_files gauge\n"), std::string::npos);
  EXPECT_EQ(MetricValue(metrics.out, "mavstorage_database_waiting_files"), 3);
  EXPECT_EQ(RunJson({"metrics"}).at("waitingFiles").get<uint64_t>(), 3u);
  // Asked of the server itself, past the tool: list, usage and metrics have all run by now and
  // none of them may have sent the queue.
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 1);

  const Json sent = RunJson({"db", "send"});
  EXPECT_EQ(sent.at("result").get<std::string>(), "0x00000000 S_OK");
  EXPECT_EQ(sent.at("sentFiles").get<uint64_t>(), 3u);
  EXPECT_EQ(sent.at("waitingFiles").get<uint64_t>(), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files WHERE size BETWEEN 2001 AND 2003"), 3);
  // The sizes are 1000, 2001, 2002 and 2003. Four different sizes here and four rows in all after
  // the second send mean that no record was lost or stored twice.
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(DISTINCT size) FROM files"), 4);

  // Sent once: a second send finds nothing, and nothing is counted any more.
  ToolResult again = RunTool({"db", "send"});
  // With nothing left waiting, sending nothing is a success with exit code 0, unlike the 1 while
  // the server was away.
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("\nsent:     0\nwaiting:  0\n"), std::string::npos) << again.out;
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 4);
  ToolResult listed = RunTool({"db", "list"});
  // The text drops the waiting line at zero, while the metric is still written with the value 0; a
  // missing sample would give -1 here.
  EXPECT_EQ(listed.out.find("waiting:"), std::string::npos) << listed.out;
  EXPECT_EQ(RunJson({"db", "list"}).at("files").size(), 4u);
  EXPECT_EQ(MetricValue(RunTool({"metrics"}).out, "mavstorage_database_waiting_files"), 0);
}

// On the sample site's database file nothing ever waits, and db send has nothing to do.
class MavstorageDbQueueOnAFile : public SiteTest {};

TEST_F(MavstorageDbQueueOnAFile, NothingWaits) {
  for (const char* command : {"list", "usage", "send"}) {
    ToolResult text = RunTool({"db", command});
    EXPECT_EQ(text.exitCode, 0) << command << text.err;
    // Both sides are truth values: at zero only send prints a waiting line, and list and usage
    // leave it out.
    EXPECT_EQ(text.out.find("waiting:") != std::string::npos, std::string(command) == "send") << text.out;
    const Json json = RunJson({"db", command});
    EXPECT_EQ(json.at("waitingFiles").get<uint64_t>(), 0u) << command;
  }
  EXPECT_EQ(RunJson({"db", "send"}).at("sentFiles").get<uint64_t>(), 0u);
  // An empty root has no registered component, so send fails with 3 instead of reporting an empty
  // queue.
  TempFolder empty;
  ToolResult unregistered = RunTool({"db", "send", "--json"}, {{"MAV_ROOT", empty.path()}});
  EXPECT_EQ(unregistered.exitCode, 3);
  EXPECT_EQ(ParseJson(unregistered.out).at("result").get<std::string>(), "0x80040154 REGDB_E_CLASSNOTREG");
}

}  // namespace
}  // namespace mav::test
