// The location manager on a recorder whose video database is on a database server: a server
// that cannot be reached at Initialize, and one that restarts in the middle of a run of choices
// and file additions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "dbclient/MavDBAdmin.h"
#include "platform/RegKey.h"
#include "support/AppLogRecorder.h"
#include "support/PostgresServer.h"
#include "support/TestSupport.h"
#include "support/VolumeSeam.h"
#include "support/WaitingFiles.h"

using namespace mav::test;

namespace {

constexpr HRESULT kRefused = static_cast<HRESULT>(0x800704C9);  // ERROR_CONNECTION_REFUSED

class ServerSite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    m_server = PostgresServer::Shared(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    SetProductString(u"DatabaseServer", m_connection);
    SetProductString(u"RecorderId", "recorder-a");
    ASSERT_EQ(m_admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
    ASSERT_EQ(m_admin->CreateDatabase(), S_OK);
    for (const char* name : {"a", "b"}) {
      m_paths.push_back(VolumePath(std::string("server/") + name));
      m_seam.SetFigures(m_paths.back(), {400 * kGiB, 1000 * kGiB, 400 * kGiB});
    }
    m_recorder.contentLocations = m_paths;
    WriteSettings(m_recorder);
  }
  void TearDown() override {
    m_admin.Release();
    DeleteProductValue(u"DatabaseServer");
    DeleteProductValue(u"RecorderId");
  }

  // The diagnostic lines about the database so far; none may show the connection string.
  std::vector<std::string> DatabaseLines() {
    std::vector<std::string> lines;
    for (const RecordingAppLog::Entry& entry : m_appLog.Entries()) {
      const std::string text = U8(entry.text);
      EXPECT_EQ(text.find(m_connection), std::string::npos) << text;
      if (text.find("Video database ") != std::string::npos) lines.push_back(text);
    }
    return lines;
  }

  PostgresServer* m_server = nullptr;
  std::string m_connection;
  CComPtr<IMavDBAdmin> m_admin;
  VolumeSeam m_seam;
  Recorder m_recorder;
  std::vector<std::string> m_paths;
  RecordingAppLog m_appLog;
  ScopedAppLog m_scopedAppLog{&m_appLog};
};

TEST_F(ServerSite, AServerThatCannotBeReachedFailsInitializeWithOneLine) {
  SetProductString(u"DatabaseServer", "host=" + m_server->Folder() + "/away dbname=video9 user=mav");
  CComPtr<IMavStorageLocationManager> manager = NewManager();
  EXPECT_EQ(manager->Initialize(0, 0), kRefused);
  const std::vector<std::string> lines = DatabaseLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("server " + m_server->Folder() + "/away database video9: could not connect"),
            std::string::npos)
      << lines[0];
}

TEST_F(ServerSite, ARestartAmidChoicesAndAdditionsFailsNoCallAndLosesNoRecord) {
  CComPtr<IMavStorageLocationManager> manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  int waited = 0;
  const int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) {
    if (i == 15) {
      ASSERT_TRUE(m_server->Restart());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(40));  // the weights are due again
    LONG id = 0;
    BSTR path = nullptr;
    EXPECT_EQ(manager->SelectStorageLocation(0, 1, 0, &id, &path), S_OK) << i;
    SysFreeString(path);
    // The addition the restart cuts waits in the local queue and goes with a later one.
    HRESULT hr = m_admin->AddFile(CComBSTR(U16(m_paths[i % 2]).c_str()), 1, 0, 1, FILETIME{static_cast<DWORD>(i), 0},
                                  FILETIME{static_cast<DWORD>(i + 1), 0}, kGiB, false, nullptr);
    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << i << " " << std::hex << hr;
    waited += hr == S_FALSE;
  }
  EXPECT_GE(waited, 1);
  EXPECT_EQ(SendAllWaiting(m_admin), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), kFiles);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT sum(recorder_bytes) FROM location_usage"),
            static_cast<long long>(kFiles) * static_cast<long long>(kGiB));
  EXPECT_FALSE(DatabaseLines().empty());
}

// A recorder started again while the server does not answer: it initializes and chooses with
// what it remembers of the server, and its objects wait on the server once between them.
TEST_F(ServerSite, ARecorderStartedWhileTheServerIsStoppedGoesOnWithWhatItRemembers) {
  SetProductDword(u"DatabaseReadTimeout", 500);
  {
    CComPtr<IMavStorageLocationManager> manager = NewManager();
    ASSERT_EQ(manager->Initialize(0, 0), S_OK);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(m_admin->AddFile(CComBSTR(U16(m_paths[i]).c_str()), 1, 0, 1, FILETIME{1, 0}, FILETIME{2, 0}, kGiB,
                                 false, nullptr),
                S_OK);
      std::this_thread::sleep_for(std::chrono::microseconds(40));  // the weights are due again
      LONG id = 0;
      BSTR path = nullptr;
      ASSERT_EQ(manager->SelectStorageLocation(0, 1, 0, &id, &path), S_OK);
      SysFreeString(path);
    }
  }
  m_admin.Release();  // nothing of the first run is left in the process
  ASSERT_TRUE(m_server->Pause());

  using Clock = std::chrono::steady_clock;
  const auto started = Clock::now();
  CComPtr<IMavStorageLocationManager> manager = NewManager();
  EXPECT_EQ(manager->Initialize(0, 0), S_OK);
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(500 + 100));
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(40));
    const auto asked = Clock::now();
    LONG id = 0;
    BSTR path = nullptr;
    EXPECT_EQ(manager->SelectStorageLocation(0, 1, 0, &id, &path), S_OK) << i;
    SysFreeString(path);
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(100)) << i;
  }
  CComPtr<IMavDBAdmin> admin;
  ASSERT_EQ(admin.CoCreateInstance(CLSID_MavDBClient), S_OK);
  const auto added = Clock::now();
  EXPECT_EQ(
      admin->AddFile(CComBSTR(U16(m_paths[0]).c_str()), 1, 0, 1, FILETIME{3, 0}, FILETIME{4, 0}, kGiB, false, nullptr),
      S_FALSE);
  EXPECT_LT(Clock::now() - added, std::chrono::milliseconds(100));

  ASSERT_TRUE(m_server->Resume());
  EXPECT_EQ(SendAllWaiting(admin), 0u);
  EXPECT_EQ(m_server->QueryNumber(m_connection, "SELECT count(*) FROM files"), 3);
  DeleteProductValue(u"DatabaseReadTimeout");
}

}  // namespace
