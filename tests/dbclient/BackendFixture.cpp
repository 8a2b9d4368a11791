/*
 * Switches the client tests between a SQLite file and a PostgreSQL server through registry product
 * values. For a server run, the settings of a new database are written before the base SetUp and
 * blanked after the base TearDown. Count then queries whichever database is in use.
 */
#include "BackendFixture.h"

namespace mav::test {

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::File ? "SqliteFile" : "Server";
}

std::string UseNewServerDatabase(PostgresServer*& server, std::string& reason) {
  server = PostgresServer::Shared(&reason);
  if (!server) return {};
  std::string connection = server->NewDatabase();
  if (connection.empty()) {
    reason = "no database could be made on the test server";
    return {};
  }
  SetProductValue(u"DatabaseServer", U16(connection));
  SetProductValue(u"RecorderId", u"recorder-a");
  return connection;
}

void ForgetServer() {
  SetProductValue(u"DatabaseServer", u"");
  SetProductValue(u"RecorderId", u"");
}

void DbClientBackendTest::SetUp() {
  if (GetParam() == Backend::Server) {
    std::string reason;
    m_connection = UseNewServerDatabase(m_server, reason);
    // The skip returns at once, so the base SetUp and the test body do not run, though TearDown
    // still does.
    if (m_connection.empty()) GTEST_SKIP() << reason;
  }
  DbClientTest::SetUp();
}

void DbClientBackendTest::TearDown() {
  DbClientTest::TearDown();
  if (GetParam() == Backend::Server) ForgetServer();
}

long long DbClientBackendTest::Count(const std::string& sql) {
  return GetParam() == Backend::Server ? m_server->QueryNumber(m_connection, sql) : QueryNumber(m_databaseFile, sql);
}

}  // namespace mav::test
