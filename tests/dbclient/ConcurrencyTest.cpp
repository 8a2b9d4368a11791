// Several writers at once, in other processes and on other threads, lose no file record: a
// busy database is waited for, and each object guards its connection.
#include <atomic>
#include <chrono>
#include <thread>

#include "DbClientTestSupport.h"

namespace mav::test {
namespace {

using DbClientConcurrency = DbClientTest;

constexpr int kSingleAdds = 150;
constexpr int kBatches = 3;
constexpr int kBatchSize = 200;
constexpr int kFilesPerWriter = kSingleAdds + kBatches * kBatchSize;

// A writer in a child process: waits for the start signal so that the writers overlap, then
// adds its files one by one and in batches, all on one shared location and on one of its own.
int WriteFiles(IMavDBAdmin* admin, IMvsFilesG2* files, const std::string& writer, const std::string& go) {
  for (int wait = 0; !PathExists(go); ++wait) {
    if (wait > 3000) return 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::u16string own = u"E:\\" + U16(writer);
  CComBSTR shared(u"D:\\Shared"), mine(own.c_str());
  int batch = 0;
  for (int i = 0; i < kSingleAdds; ++i) {
    if (admin->AddFile(i % 2 ? shared : mine, -1, 1, 1, Ticks(i), Ticks(i + 1), 3, i % 3 == 0, nullptr) != S_OK)
      return 11;
    LONG id = 0;
    if (files->GetLocationId(CComBSTR((own + u"\\" + U16(std::to_string(i))).c_str()), &id, true) != S_OK) return 12;
    if (i % 50 == 49) {
      std::vector<MavDBFileRecord> records(kBatchSize, {u"D:\\Shared", -1, 1, 1, Ticks(7), Ticks(8), 5, FALSE});
      if (admin->AddFiles(records.data(), kBatchSize, nullptr) != S_OK) return 13;
      ++batch;
    }
  }
  return batch == kBatches ? 0 : 14;
}

TEST_F(DbClientConcurrency, TwoProcessesAddingAtOnceLoseNone) {
  if (!ChildRole().empty()) std::exit(WriteFiles(m_admin, m_files, ChildRole(), std::getenv("GO_FILE")));
  std::string go = m_folder / "go";
  pid_t first = SpawnChild(CurrentTestName(), "first", {{"GO_FILE", go}});
  pid_t second = SpawnChild(CurrentTestName(), "second", {{"GO_FILE", go}});
  WriteFileText(go, "");
  EXPECT_EQ(WaitChild(first), 0);
  EXPECT_EQ(WaitChild(second), 0);

  CComPtr<IMvsFileEnum> listed;
  ASSERT_EQ(m_admin->ListFiles(&listed), S_OK);
  EXPECT_EQ(Drain(listed).size(), 2u * kFilesPerWriter);
  // One row each for the shared location and the shared track, whoever made them.
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations WHERE path = 'D:\\Shared'"), 1);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM locations"), 3 + 2 * kSingleAdds);
  EXPECT_EQ(QueryNumber(m_databaseFile, "SELECT count(*) FROM tracks"), 1);
  ULONGLONG sharedBytes = 2 * (kSingleAdds / 2 * 3 + kBatches * kBatchSize * 5);
  ULONGLONG sharedProtected = 2 * 3 * 25;  // odd i below 150 that 3 divides
  ExpectUsage(u"D:\\Shared", sharedBytes, sharedProtected);
  ExpectUsage(u"E:\\first", kSingleAdds / 2 * 3, 3 * 25);
  ExpectUsage(u"E:\\second", kSingleAdds / 2 * 3, 3 * 25);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(DbClientConcurrency, ThreadsSharingObjectsLoseNone) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
      std::u16string location = t % 2 ? u"D:\\Odd" : u"D:\\Even";
      for (int i = 0; i < kPerThread; ++i) {
        if (m_admin->AddFile(CComBSTR(location.c_str()), t, 1, 1, Ticks(i), Ticks(i), 1, false, nullptr) != S_OK)
          ++failures;
        ULONGLONG recorder = 0, protectedOnes = 0;
        LONG id = 0;
        if (m_files->GetLocationId(CComBSTR(location.c_str()), &id, true) != S_OK ||
            m_files->GetLocationUsage(&recorder, &protectedOnes, id, 0, 0, 0) != S_OK || recorder == 0)
          ++failures;
        LONG track = 0;
        CComPtr<IMvsFileEnum> files;
        if (m_files->FindTrackRecord(t, 1, 1, &track, false) != S_OK ||
            m_files->FindFiles(track, XV::CMavTime(), 0, 0, XV::CMavTime(true), MavQD_Descending, &files) != S_OK ||
            Drain(files).size() != static_cast<size_t>(i) + 1)
          ++failures;
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  ExpectUsage(u"D:\\Odd", kThreads / 2 * kPerThread, 0);
  ExpectUsage(u"D:\\Even", kThreads / 2 * kPerThread, 0);
}

}  // namespace
}  // namespace mav::test
