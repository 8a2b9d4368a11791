// mavstorage db add-file while the database server is killed at random moments and started
// again: every command a user runs keeps its record, and the server stores each exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "SiteTest.h"
#include "support/PostgresServer.h"

namespace mav::test {
namespace {

constexpr char kProductKey[] = "HKLM\\SOFTWARE\\Corvex\\MVSSuite\\7.4";

class MavstorageDbServerFaults : public SiteTest {};

TEST_F(MavstorageDbServerFaults, AddFileKeepsEveryRecordThroughKillsOfTheServerWhichStoresEachOnce) {
  std::string reason;
  std::unique_ptr<PostgresServer> server = PostgresServer::Own(&reason);
  if (!server) GTEST_SKIP() << reason;
  const std::string connection = server->NewDatabase();
  ASSERT_FALSE(connection.empty());
  ASSERT_EQ(RunTool({"reg", "set", kProductKey, "DatabaseServer", "--data", connection}).exitCode, 0);
  ASSERT_EQ(RunTool({"db", "create"}).exitCode, 0);

  // The kills fall anywhere in a command: its connection, its schema check, its statements or
  // its commit; the seed is printed so that a failure can be run again.
  const unsigned seed = std::random_device{}();
  std::atomic<bool> stop{false};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    std::mt19937 draw(seed);
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(draw)));
      if (stop) break;
      server->Kill();
      ++kills;
      server->Start();
    }
  });
  constexpr int kAdds = 120;
  long long sizes = 0;
  for (int i = 0; i < kAdds; ++i) {
    const int size = 1000 + i;
    sizes += size;
    ToolResult added = RunTool({"db", "add-file", "--location", i % 2 ? "D:\\Video" : "E:\\Video", "--stream", "1",
                                "--track", "1", "--size", std::to_string(size)});
    EXPECT_EQ(added.exitCode, 0) << "seed " << seed << ", add " << i << ": " << added.out << added.err;
  }
  stop = true;
  killer.join();
  ASSERT_TRUE(server->Start() || server->QueryNumber(connection, "SELECT 1") == 1);

  // One more, with the server there: it sends what waited first.
  ToolResult last =
      RunTool({"db", "add-file", "--location", "D:\\Video", "--stream", "1", "--track", "1", "--size", "1"});
  ASSERT_EQ(last.exitCode, 0) << last.out << last.err;
  EXPECT_GE(kills.load(), 3) << "seed " << seed;
  EXPECT_EQ(server->QueryNumber(connection, "SELECT count(*) FROM files"), kAdds + 1) << "seed " << seed;
  EXPECT_EQ(server->QueryNumber(connection, "SELECT count(DISTINCT size) FROM files"), kAdds + 1) << "seed " << seed;
  EXPECT_EQ(server->QueryNumber(connection, "SELECT sum(recorder_bytes) FROM location_usage"), sizes + 1)
      << "seed " << seed;
  EXPECT_EQ(server->QueryNumber(connection, "SELECT sum(bytes) FROM track_usage"), sizes + 1) << "seed " << seed;
}

// Every command a user runs returns while the server is stopped: the ones that can go on with
// what the machine remembers of the server do, the others fail; none waits past the bound.
TEST_F(MavstorageDbServerFaults, EveryCommandReturnsWithinTheBoundWhileTheServerIsStopped) {
  std::string reason;
  std::unique_ptr<PostgresServer> server = PostgresServer::Own(&reason);
  if (!server) GTEST_SKIP() << reason;
  const std::string connection = server->NewDatabase();
  ASSERT_FALSE(connection.empty());
  ASSERT_EQ(RunTool({"setup", "--database", connection}).exitCode, 0);
  ASSERT_EQ(
      RunTool({"reg", "set", kProductKey, "DatabaseReadTimeout", "--type", "REG_DWORD", "--data", "500"}).exitCode, 0);
  ASSERT_EQ(
      RunTool({"db", "add-file", "--location", "D:\\Video", "--stream", "1", "--track", "1", "--size", "9"}).exitCode,
      0);
  ASSERT_EQ(RunTool({"locations"}).exitCode, 0);  // what the recorder reads, remembered
  ASSERT_EQ(RunTool({"metrics"}).exitCode, 0);

  ASSERT_TRUE(server->Pause());
  struct Case {
    std::vector<std::string> words;
    int exitCode;
  };
  const Case cases[] = {
      {{"select", "--stream", "1", "--track", "1"}, 0},
      {{"locations"}, 0},
      {{"index"}, 0},
      {{"metrics"}, 0},
      {{"db", "add-file", "--location", "D:\\Video", "--stream", "1", "--track", "1", "--size", "10"}, 0},
      {{"db", "list"}, 3},
      {{"db", "usage"}, 3},
      {{"db", "send"}, 1},  // an answer: the record still waits
  };
  for (const Case& test : cases) {
    const auto start = std::chrono::steady_clock::now();
    ToolResult run = RunTool(test.words);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, test.exitCode) << test.words[0] << ": " << run.out << run.err;
    // One read's bound, and the time a command takes to start and end.
    EXPECT_LT(took, std::chrono::milliseconds(500 + 1000)) << test.words[0];
    EXPECT_EQ(run.out.find(connection), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(connection), std::string::npos) << run.err;
  }
  ASSERT_TRUE(server->Resume());
  ToolResult sent = RunTool({"db", "send"});
  EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
  EXPECT_EQ(server->QueryNumber(connection, "SELECT sum(recorder_bytes) FROM location_usage"), 19);
}

}  // namespace
}  // namespace mav::test
