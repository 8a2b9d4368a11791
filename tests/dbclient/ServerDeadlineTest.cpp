// Every call on the database server is bounded by its deadline (the registry's read and write
// timeouts): against a listener that takes the connection and never answers, and against a
// server of the test's own that stops (SIGSTOP) after the client's objects were opened.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "BackendFixture.h"
#include "support/BoundedCall.h"
#include "support/SilentListener.h"

namespace mav::test {
namespace {

constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
constexpr DWORD kReadMs = 500, kWriteMs = 1000;
// How far past its deadline a call may return, and when a call still waiting is let go.
constexpr std::chrono::milliseconds kSlack{100}, kReleaseAfter{8000};

enum class Kind { Read, Write };
std::chrono::milliseconds DeadlineOf(Kind kind) {
  return std::chrono::milliseconds(kind == Kind::Read ? kReadMs : kWriteMs);
}

bool IsBoundedAnswer(HRESULT hr) { return hr == S_OK || hr == S_FALSE || hr == kTimeout; }

void ForgetTimeouts() {
  SetProductNumber(u"DatabaseReadTimeout", 0);
  SetProductNumber(u"DatabaseWriteTimeout", 0);
}

// Short deadlines, as a site may set them; the server is the test's to name.
class DbClientDeadline : public DbClientMachine {
 protected:
  void SetUp() override {
    DbClientMachine::SetUp();
    SetProductNumber(u"DatabaseReadTimeout", kReadMs);
    SetProductNumber(u"DatabaseWriteTimeout", kWriteMs);
  }
  void TearDown() override {
    ForgetServer();
    ForgetTimeouts();
    DbClientMachine::TearDown();
  }
};

TEST_F(DbClientDeadline, AServerThatNeverAnswersFailsTheOpeningCallsInTimeWithOneLineNamingIt) {
  SilentListener listener;
  ASSERT_TRUE(listener.Listening()) << listener.Failure();
  SetProductValue(u"DatabaseServer", U16(listener.Connection()));
  SetProductValue(u"RecorderId", u"recorder-a");
  struct Case {
    const char* call;
    Kind kind;
    std::function<HRESULT(IMavDBAdmin*)> run;
    HRESULT expected;
  };
  const Case cases[] = {
      // The object is had, to go on with what it remembers; it remembers nothing to answer with.
      {"GetMvsFilesG2 and GetLocationId", Kind::Read,
       [](IMavDBAdmin* admin) {
         CComPtr<IMavDBClient> client;
         HRESULT hr = CComPtr<IMavDBAdmin>(admin).QueryInterface(&client);
         CComPtr<IMvsFilesG2> files;
         if (SUCCEEDED(hr)) hr = client->GetMvsFilesG2(&files);
         if (hr != S_OK) return E_FAIL;
         LONG id = 0;
         return files->GetLocationId(CComBSTR(u"D:\\A"), &id, true);
       },
       kTimeout},
      {"CreateDatabase", Kind::Write, [](IMavDBAdmin* admin) { return admin->CreateDatabase(); }, kTimeout},
      // An addition is kept, in the local queue.
      {"AddFile", Kind::Read,
       [](IMavDBAdmin* admin) {
         return admin->AddFile(CComBSTR(u"D:\\A"), 1, 1, 1, FILETIME{1, 0}, FILETIME{2, 0}, 3, false, nullptr);
       },
       S_FALSE},
  };
  size_t linesBefore = 0;
  int accepted = 0;
  for (const Case& c : cases) {
    CComPtr<IMavDBAdmin> admin = NewClient();  // a new object, which connects anew
    ASSERT_TRUE(admin);
    const TimedCall timed = CallWithin([&] { return c.run(admin); }, kReleaseAfter, [&] { listener.HangUp(); });
    EXPECT_FALSE(timed.released) << c.call << " still waited after " << kReleaseAfter.count() << " ms";
    EXPECT_EQ(timed.result, c.expected) << c.call << ": 0x" << std::hex << timed.result;
    EXPECT_LE(timed.took.count(), (DeadlineOf(c.kind) + kSlack).count()) << c.call << ", in ms";
    EXPECT_GT(listener.Accepted(), accepted) << c.call << " never reached the listener";
    accepted = listener.Accepted();
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), linesBefore + 1) << c.call;
    const std::string& line = lines.back();
    EXPECT_NE(line.find("server " + listener.Folder() + " database video"), std::string::npos) << line;
    EXPECT_EQ(line.find("user="), std::string::npos) << line;
    linesBefore = lines.size();
    if (timed.released) break;  // the listener has hung up: later cases would test nothing
  }
}

// A database on a server of the test's own, made, and the client's objects open on it.
class DbClientPausedServer : public DbClientDeadline {
 protected:
  void SetUp() override {
    DbClientDeadline::SetUp();
    std::string reason;
    m_server = PostgresServer::Own(&reason);
    if (!m_server) GTEST_SKIP() << reason;
    m_connection = m_server->NewDatabase();
    ASSERT_FALSE(m_connection.empty());
    SetProductValue(u"DatabaseServer", U16(m_connection));
    SetProductValue(u"RecorderId", u"recorder-a");
    m_admin = NewClient();
    ASSERT_TRUE(m_admin);
    ASSERT_EQ(m_admin->CreateDatabase(), S_OK);
    CComPtr<IMavDBClient> client;
    ASSERT_EQ(m_admin.QueryInterface(&client), S_OK);
    ASSERT_EQ(client->GetMvsFilesG2(&m_files), S_OK);
    ASSERT_EQ(m_files.QueryInterface(&m_totals), S_OK);
  }
  void TearDown() override {
    m_totals.Release();
    m_files.Release();
    m_admin.Release();
    m_server.reset();  // resumed first, if a test left it stopped
    DbClientDeadline::TearDown();
  }

  LONG LocationOf(const WCHAR* path) {
    LONG id = 0;
    EXPECT_EQ(m_files->GetLocationId(CComBSTR(path), &id, false), S_OK) << U8(path);
    return id;
  }
  long long OnServer(const std::string& sql) { return m_server->QueryNumber(m_connection, sql); }

  std::unique_ptr<PostgresServer> m_server;
  std::string m_connection;
  CComPtr<IMavDBAdmin> m_admin;
  CComPtr<IMvsFilesG2> m_files;
  CComPtr<IMvsLocationTotals> m_totals;
};

TEST_F(DbClientPausedServer, EveryCallReturnsWithinItsDeadlineAndWorksAgainOnceTheServerGoesOn) {
  // What a recorder has when the server stops: files on two locations, its track, the totals read.
  const CComBSTR a(u"D:\\A"), b(u"D:\\B");
  LONGLONG kept = 0, removed = 0, other = 0;
  ASSERT_EQ(m_admin->AddFile(a, 1, 1, 1, Ticks(1), Ticks(2), 100, false, &kept), S_OK);
  ASSERT_EQ(m_admin->AddFile(a, 1, 1, 1, Ticks(3), Ticks(4), 10, false, &removed), S_OK);
  ASSERT_EQ(m_admin->AddFile(b, 1, 1, 1, Ticks(5), Ticks(6), 1, false, &other), S_OK);
  const LONG ids[2] = {LocationOf(a), LocationOf(b)};
  LONG track = 0;
  ASSERT_EQ(m_files->FindTrackRecord(1, 1, 1, &track, false), S_OK);
  ULONGLONG bytes[2] = {}, guarded[2] = {};
  ASSERT_EQ(m_totals->GetLocationTotals(2, ids, 0, 0, 0, bytes, guarded), S_OK);
  ASSERT_EQ(bytes[0], 110u);

  ASSERT_TRUE(m_server->Pause());
  LONGLONG queued = -1;
  HRESULT added = E_FAIL;
  struct Case {
    const char* call;
    Kind kind;
    std::function<HRESULT()> run;
  };
  const Case cases[] = {
      {"GetLocationUsage", Kind::Read,
       [&] {
         ULONGLONG recorderBytes = 0, protectedBytes = 0;
         return m_files->GetLocationUsage(&recorderBytes, &protectedBytes, ids[0], 0, 0, 0);
       }},
      {"GetLocationTotals", Kind::Read,
       [&] {
         ULONGLONG recorderBytes[2] = {}, protectedBytes[2] = {};
         return m_totals->GetLocationTotals(2, ids, 0, 0, 0, recorderBytes, protectedBytes);
       }},
      {"FindTrackRecord", Kind::Read,
       [&] {
         LONG found = 0;
         return m_files->FindTrackRecord(1, 1, 1, &found, false);
       }},
      {"ListFiles", Kind::Read,
       [&] {
         CComPtr<IMvsFileEnum> files;
         return m_admin->ListFiles(&files);
       }},
      {"AddFile", Kind::Write,
       [&] { return added = m_admin->AddFile(a, 1, 1, 1, Ticks(7), Ticks(8), 1000, false, &queued); }},
      {"RemoveFile", Kind::Write, [&] { return m_admin->RemoveFile(removed); }},
  };
  for (const Case& c : cases) {
    const TimedCall timed = CallWithin(c.run, kReleaseAfter, [&] { m_server->Resume(); });
    EXPECT_FALSE(timed.released) << c.call << " still waited after " << kReleaseAfter.count() << " ms";
    EXPECT_LE(timed.took.count(), (DeadlineOf(c.kind) + kSlack).count()) << c.call << ", in ms";
    EXPECT_TRUE(IsBoundedAnswer(timed.result)) << c.call << ": 0x" << std::hex << timed.result;
    if (timed.released) {
      ASSERT_TRUE(m_server->Pause());  // the rest of the table on a stopped server again
    }
  }
  // The addition the server did not take waits in the local queue.
  EXPECT_EQ(added, S_FALSE);
  EXPECT_EQ(queued, 0);
  ULONGLONG waiting = 0;
  const TimedCall counted =
      CallWithin([&] { return m_admin->GetWaitingFiles(&waiting); }, kReleaseAfter, [&] { m_server->Resume(); });
  EXPECT_EQ(counted.result, S_OK);
  EXPECT_FALSE(counted.released) << "counting the queue waited for the server";
  EXPECT_EQ(waiting, 1u);

  m_server->Resume();
  // The stopped server may still run what it had been sent (the addition and the removal were
  // in doubt): the queue sends the addition again and the server keeps it once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const HRESULT sent = m_admin->SendWaitingFiles(&waiting);
    EXPECT_TRUE(sent == S_OK || sent == S_FALSE) << std::hex << sent;
    if (sent == S_OK && waiting == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(waiting, 0u);
  const HRESULT removedAgain = m_admin->RemoveFile(removed);
  EXPECT_TRUE(removedAgain == S_OK || removedAgain == S_FALSE) << std::hex << removedAgain;
  EXPECT_EQ(OnServer("SELECT count(*) FROM files WHERE size = 1000"), 1);
  EXPECT_EQ(OnServer("SELECT count(*) FROM files WHERE id = " + std::to_string(removed)), 0);

  // Every call works again, on what the server holds.
  ULONGLONG recorderBytes = 0, protectedBytes = 1;
  EXPECT_EQ(m_files->GetLocationUsage(&recorderBytes, &protectedBytes, ids[0], 0, 0, 0), S_OK);
  EXPECT_EQ(recorderBytes, 1100u);
  EXPECT_EQ(protectedBytes, 0u);
  ASSERT_EQ(m_totals->GetLocationTotals(2, ids, 0, 0, 0, bytes, guarded), S_OK);
  EXPECT_EQ(bytes[0], 1100u);
  EXPECT_EQ(bytes[1], 1u);
  LONG found = 0;
  EXPECT_EQ(m_files->FindTrackRecord(1, 1, 1, &found, false), S_OK);
  EXPECT_EQ(found, track);
  CComPtr<IMvsFileEnum> listed;
  ASSERT_EQ(m_admin->ListFiles(&listed), S_OK);
  const std::vector<LONGLONG> listedIds = IdsOf(Drain(listed));
  ASSERT_EQ(listedIds.size(), 3u);
  EXPECT_EQ(listedIds[0], kept);
  EXPECT_EQ(listedIds[1], other);
  LONGLONG later = 0;
  EXPECT_EQ(m_admin->AddFile(b, 1, 1, 1, Ticks(9), Ticks(10), 5, false, &later), S_OK);
  EXPECT_GT(later, listedIds[2]);
  EXPECT_EQ(OnServer("SELECT count(*) FROM files"), 4);
}

}  // namespace
}  // namespace mav::test
