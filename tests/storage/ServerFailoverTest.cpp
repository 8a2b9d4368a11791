// A recorder whose DatabaseServer names a primary and its streaming standby
// (target_session_attrs=read-write) goes on choosing and adding while the primary stops and
// the standby is promoted, and the promoted server ends with each record exactly once.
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

class ServerFailover : public ::testing::Test {
 protected:
  void TearDown() override {
    DeleteProductValue(u"DatabaseServer");
    DeleteProductValue(u"RecorderId");
  }
};

TEST_F(ServerFailover, ARecorderFollowsAPromotedStandbyWithNoRecordLostOrTwice) {
  std::string reason;
  std::unique_ptr<PostgresServer> primary = PostgresServer::Own(&reason);
  if (!primary) GTEST_SKIP() << reason;
  const std::string database = primary->NewDatabase();
  ASSERT_FALSE(database.empty());
  std::unique_ptr<PostgresServer> standby = primary->MakeStandby(&reason);
  ASSERT_TRUE(standby) << reason;
  const std::string both = primary->WithStandby(database, *standby);
  SetProductString(u"DatabaseServer", both);
  SetProductString(u"RecorderId", "recorder-a");

  RecorderPlan plan;
  plan.files = 3000;
  plan.addEvery = std::chrono::microseconds(3000);
  VolumeSeam seam;
  for (const char* name : {"a", "b"}) {
    plan.locations.push_back(VolumePath(std::string("failover/") + name));
    seam.SetFigures(plan.locations.back(), {400 * kGiB, 1000 * kGiB, 400 * kGiB});
  }
  Recorder site;
  site.contentLocations = plan.locations;
  WriteSettings(site);
  CComPtr<IMavDBAdmin> admin;
  ASSERT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
  ASSERT_EQ(admin->CreateDatabase(), S_OK);
  CComPtr<IMavStorageLocationManager> manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);

  {
    ServerRecorder recorder(plan);
    recorder.Start(manager, admin);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(primary->Stop());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the recorder alone, no server takes writes
    ASSERT_TRUE(standby->Promote());
    ASSERT_TRUE(recorder.Finish(std::chrono::seconds(60))) << recorder.Added() << " records added";
    EXPECT_EQ(recorder.FaultCount(), 0) << recorder.Faults();
  }
  EXPECT_EQ(SendAllWaiting(admin), 0u);
  // The string finds the promoted standby: the primary is down.
  EXPECT_EQ(ServerHoldsPlan(*standby, both, plan), "");
  EXPECT_EQ(standby->QueryNumber(both, "SELECT pg_is_in_recovery()::int"), 0);
}

}  // namespace
