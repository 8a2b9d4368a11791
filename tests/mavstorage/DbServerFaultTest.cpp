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

}  // namespace
}  // namespace mav::test
