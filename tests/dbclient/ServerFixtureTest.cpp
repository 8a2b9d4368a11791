// The servers that the bound and failover tests stand on do what those tests take them to do:
// a paused server holds a plain libpq query, a killed one comes back with what it had
// committed, a standby follows its primary and takes writes once promoted, and the silent
// listener takes a connection and never answers it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/PostgresServer.h"
#include "support/SilentListener.h"

namespace mav::test {
namespace {

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Clock = std::chrono::steady_clock;

Connection Connect(const std::string& connection) {
  return Connection(PQconnectdb((connection + " connect_timeout=2").c_str()), &PQfinish);
}

// True when the connection's socket has something to read within the time.
bool Answers(PGconn* db, int milliseconds) {
  pollfd watched = {PQsocket(db), POLLIN, 0};
  return poll(&watched, 1, milliseconds) == 1;
}

class PostgresFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_server = PostgresServer::Own(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    ASSERT_EQ(m_server->Execute(m_connection, "CREATE TABLE kept (n integer PRIMARY KEY); INSERT INTO kept VALUES (1)"),
              "");
  }

  std::unique_ptr<PostgresServer> m_server;
  std::string m_connection;
};

TEST_F(PostgresFixture, APausedServerHoldsAnOpenConnectionAndANewOneUntilResumed) {
  Connection open = Connect(m_connection);
  ASSERT_EQ(PQstatus(open.get()), CONNECTION_OK);
  ASSERT_TRUE(m_server->Pause());
  ASSERT_EQ(PQsendQuery(open.get(), "SELECT count(*) FROM kept"), 1);
  EXPECT_FALSE(Answers(open.get(), 1500));
  const Clock::time_point start = Clock::now();
  Connection fresh = Connect(m_connection);
  EXPECT_NE(PQstatus(fresh.get()), CONNECTION_OK);  // the socket takes it, nobody answers
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));

  ASSERT_TRUE(m_server->Resume());
  EXPECT_TRUE(Answers(open.get(), 10000));
  PGresult* result = PQgetResult(open.get());
  ASSERT_EQ(PQresultStatus(result), PGRES_TUPLES_OK);
  EXPECT_STREQ(PQgetvalue(result, 0, 0), "1");
  PQclear(result);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM kept"), 1);
}

TEST_F(PostgresFixture, AKilledServerCutsItsSessionsAndComesBackWithWhatItCommitted) {
  Connection open = Connect(m_connection);
  ASSERT_EQ(PQstatus(open.get()), CONNECTION_OK);
  ASSERT_TRUE(m_server->Kill());
  PGresult* result = PQexec(open.get(), "SELECT 1");
  EXPECT_NE(PQresultStatus(result), PGRES_TUPLES_OK);
  PQclear(result);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT 1"), -1);  // nothing listens now

  ASSERT_TRUE(m_server->Start());
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM kept"), 1);
  EXPECT_EQ(m_server->Execute(m_connection, "INSERT INTO kept VALUES (2)"), "");
  // Paused, then killed: the stopped processes die too.
  ASSERT_TRUE(m_server->Pause());
  ASSERT_TRUE(m_server->Kill());
  ASSERT_TRUE(m_server->Start());
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM kept"), 2);
}

TEST_F(PostgresFixture, AStandbyFollowsItsPrimaryAndOncePromotedTakesTheWritesOfTheFailoverString) {
  std::string reason;
  std::unique_ptr<PostgresServer> standby = m_server->MakeStandby(&reason);
  ASSERT_TRUE(standby) << reason;
  const std::string onStandby = "host=" + standby->Folder() + m_connection.substr(m_connection.find(' '));
  const std::string both = m_server->WithStandby(m_connection, *standby);
  EXPECT_EQ(both, "host=" + m_server->Folder() + "," + standby->Folder() + m_connection.substr(m_connection.find(' ')) +
                      " target_session_attrs=read-write");

  ASSERT_EQ(m_server->Execute(m_connection, "INSERT INTO kept VALUES (2)"), "");
  long long seen = 0;
  for (int attempt = 0; attempt < 100 && seen != 2; ++attempt) {
    seen = standby->QueryNumber(onStandby, "SELECT count(*) FROM kept");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, 2);
  EXPECT_NE(standby->Execute(onStandby, "INSERT INTO kept VALUES (3)"), "");  // read only
  Connection first = Connect(both);
  ASSERT_EQ(PQstatus(first.get()), CONNECTION_OK);
  EXPECT_EQ(std::string(PQhost(first.get())), m_server->Folder());

  ASSERT_TRUE(m_server->Stop());
  Connection none = Connect(both);
  EXPECT_NE(PQstatus(none.get()), CONNECTION_OK);  // the standby does not take writes yet
  ASSERT_TRUE(standby->Promote());
  Connection promoted = Connect(both);
  ASSERT_EQ(PQstatus(promoted.get()), CONNECTION_OK);
  EXPECT_EQ(std::string(PQhost(promoted.get())), standby->Folder());
  EXPECT_EQ(standby->Execute(both, "INSERT INTO kept VALUES (3)"), "");
  EXPECT_EQ(standby->QueryNumber(both, "SELECT count(*) FROM kept"), 3);
}

TEST(SilentListener, TakesAConnectionAndNeverAnswersUntilItHangsUp) {
  SilentListener listener;
  ASSERT_TRUE(listener.Listening()) << listener.Failure();
  const Clock::time_point start = Clock::now();
  Connection timedOut = Connect(listener.Connection());
  EXPECT_NE(PQstatus(timedOut.get()), CONNECTION_OK);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(listener.Accepted(), 1);

  // A client that waits without a bound returns once the listener hangs up.
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    listener.HangUp();
  });
  Connection waiting(PQconnectdb(listener.Connection().c_str()), &PQfinish);
  hangUp.join();
  EXPECT_NE(PQstatus(waiting.get()), CONNECTION_OK);
  EXPECT_EQ(listener.Accepted(), 2);
  Connection later(PQconnectdb(listener.Connection().c_str()), &PQfinish);
  EXPECT_NE(PQstatus(later.get()), CONNECTION_OK);
}

}  // namespace
}  // namespace mav::test
