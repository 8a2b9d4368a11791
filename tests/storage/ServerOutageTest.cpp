// A recorder on a database server of the test's own goes on choosing and adding while the
// server stops for a minute (SIGSTOP: a hung machine, a partition) and later crashes once:
// no choice fails or waits past the read deadline, no addition fails, and afterwards the
// server holds each record exactly once with totals equal to the files.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "LocationManagerTestSupport.h"
#include "ServerRecorder.h"
#include "SpaceTestSupport.h"
#include "platform/RegKey.h"
#include "support/TestSupport.h"
#include "support/VolumeSeam.h"

using namespace mav::test;

namespace {

class ServerOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_server = PostgresServer::Own(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    SetProductString(u"DatabaseServer", m_connection);
    SetProductString(u"RecorderId", "recorder-a");
    ASSERT_EQ(m_admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
    ASSERT_EQ(m_admin->CreateDatabase(), S_OK);
    for (const char* name : {"a", "b"}) {
      m_plan.locations.push_back(VolumePath(std::string("outage/") + name));
      m_seam.SetFigures(m_plan.locations.back(), {400 * kGiB, 1000 * kGiB, 400 * kGiB});
    }
    Recorder recorder;
    recorder.contentLocations = m_plan.locations;
    WriteSettings(recorder);
  }
  void TearDown() override {
    m_admin.Release();
    DeleteProductValue(u"DatabaseServer");
    DeleteProductValue(u"RecorderId");
    m_server.reset();
  }

  std::unique_ptr<PostgresServer> m_server;
  std::string m_connection;
  CComPtr<IMavDBAdmin> m_admin;
  VolumeSeam m_seam;
  RecorderPlan m_plan;
};

TEST_F(ServerOutage, ARecorderGoesOnThroughAMinuteStoppedAndACrashAndLosesNoRecord) {
  CComPtr<IMavStorageLocationManager> manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  // 10,000 records over 85 s; the deadlines are the defaults (2 s to read, 5 s to write).
  ServerRecorder recorder(m_plan);
  recorder.Start(manager, m_admin);
  std::this_thread::sleep_for(std::chrono::seconds(8));
  ASSERT_TRUE(m_server->Pause());
  std::this_thread::sleep_for(std::chrono::seconds(60));
  ASSERT_TRUE(m_server->Resume());
  std::this_thread::sleep_for(std::chrono::seconds(8));
  ASSERT_TRUE(m_server->Kill());
  ASSERT_TRUE(m_server->Start());
  ASSERT_TRUE(recorder.Finish(std::chrono::seconds(60))) << recorder.Added() << " records added";

  EXPECT_EQ(recorder.FaultCount(), 0) << recorder.Faults();
  EXPECT_GT(recorder.Queued(), 0) << "the outage never reached the additions";
  EXPECT_GT(recorder.Choices(), 1000);
  EXPECT_EQ(SendAllWaiting(m_admin), 0u);
  EXPECT_EQ(ServerHoldsPlan(*m_server, m_connection, m_plan), "");
}

}  // namespace
