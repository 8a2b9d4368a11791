// The database client's tests that run on both backends: the SQLite file and a database
// server (a private PostgreSQL, tests/support/PostgresServer.h). On the server the client is
// recorder "recorder-a"; without the server's programs those cases skip and say why.
#pragma once

#include <string>

#include "DbClientTestSupport.h"
#include "support/PostgresServer.h"

namespace mav::test {

enum class Backend { File, Server };
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// Points the registry at a new database on the test program's server; skips (through
// GTEST_SKIP in the caller) when there is none. Gives the connection string, empty on a skip.
std::string UseNewServerDatabase(PostgresServer*& server, std::string& reason);
// Takes the server settings out of the registry again.
void ForgetServer();

class DbClientBackendTest : public DbClientTest, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One number from a query, on the database the backend keeps.
  long long Count(const std::string& sql);

  PostgresServer* m_server = nullptr;
  std::string m_connection;  // the server's connection string
};

}  // namespace mav::test
