// Choices from many threads at once on one manager, on real folders, while other threads read
// its list and figures. Also meant to run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "support/TestSupport.h"

using namespace mav::test;

namespace {

constexpr int kThreads = 8;
constexpr int kChoicesEach = 250;

std::string Folder(const std::string& name) {
  std::string path = Root() + "/storage/concurrent/" + name;
  MakeFolders(path);
  return path;
}

struct Outcome {
  int succeeded = 0;
  int mismatched = 0;  // an id and a path that do not belong together
  std::map<LONG, int> chosen;
};

// kThreads choosers and two readers, started together. known maps each id to its path.
std::vector<Outcome> ChooseConcurrently(IMavStorageLocationManager* manager, const std::map<LONG, std::string>& known,
                                        std::atomic<int>* readerFaults) {
  std::atomic<bool> go{false};
  std::atomic<int> choosing{kThreads};
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kChoicesEach; ++i) {
        LONG id = 0;
        BSTR path = nullptr;
        if (manager->SelectStorageLocation(1, 1, 0, &id, &path) == S_OK) {
          ++outcomes[t].succeeded;
          ++outcomes[t].chosen[id];
          auto found = known.find(id);
          if (found == known.end() || !path || found->second != U8(path)) ++outcomes[t].mismatched;
        }
        SysFreeString(path);
      }
      --choosing;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&, r] {
      while (!go) std::this_thread::yield();
      const std::string& path = known.begin()->second;
      while (choosing > 0) {
        if (r == 0) {
          ULONG count = 0;
          StorageLocationData* records = nullptr;
          if (manager->GetStorageLocationData(nullptr, nullptr, &count, &records) != S_OK || count != known.size())
            ++*readerFaults;
          for (ULONG i = 0; i < count; ++i) SysFreeString(records[i].path);
          CoTaskMemFree(records);
          ULONGLONG available = 0, required = 0;
          if (FAILED(manager->CheckIndexSpace(&available, &required))) ++*readerFaults;
        } else {
          StorageLocationData record{};  // the reader's own record
          record.path = SysAllocString(U16(path).c_str());
          record.type = 3;
          if (manager->GetLocationStatistics(&record) != S_OK || record.lastFailureTime.dwLowDateTime != 0)
            ++*readerFaults;
          SysFreeString(record.path);
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  return outcomes;
}

TEST(LocationChoiceConcurrency, NoChoiceIsLostOnOneLocation) {
  // One location is never weighed, so nothing resets its count: every choice must show in it.
  Recorder recorder;
  recorder.contentLocations = {Folder("only")};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  const LocationFigures only = FiguresOf(manager, recorder.contentLocations[0]);

  std::atomic<int> readerFaults{0};
  auto outcomes = ChooseConcurrently(manager, {{only.locationId, only.path}}, &readerFaults);
  int succeeded = 0;
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.mismatched, 0);
    succeeded += outcome.succeeded;
  }
  EXPECT_EQ(succeeded, kThreads * kChoicesEach);
  EXPECT_EQ(FiguresOf(manager, only.path).selectionCount, static_cast<ULONG>(kThreads * kChoicesEach));
  EXPECT_EQ(readerFaults, 0);
}

TEST(LocationChoiceConcurrency, ChoicesAmongSeveralLocationsStayWhole) {
  // With several locations each weighing starts the counts again, so the counts left at the
  // end are at most the choices made since the last weighing: at least the last one.
  Recorder recorder;
  recorder.contentLocations = {Folder("a"), Folder("b"), Folder("c")};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  std::map<LONG, std::string> known;
  for (const auto& figures : ReadFigures(manager)) known[figures.locationId] = figures.path;
  ASSERT_EQ(known.size(), 3u);

  std::atomic<int> readerFaults{0};
  auto outcomes = ChooseConcurrently(manager, known, &readerFaults);
  int succeeded = 0;
  for (const auto& outcome : outcomes) {
    EXPECT_EQ(outcome.mismatched, 0);
    succeeded += outcome.succeeded;
  }
  EXPECT_EQ(succeeded, kThreads * kChoicesEach);
  EXPECT_EQ(readerFaults, 0);

  ULONG counted = 0;
  double weights = 0.0;
  for (const auto& figures : ReadFigures(manager)) {
    counted += figures.selectionCount;
    weights += figures.weight;
  }
  EXPECT_GE(counted, 1u);
  EXPECT_LE(counted, static_cast<ULONG>(kThreads * kChoicesEach));
  EXPECT_NEAR(weights, 1.0, 1e-9);  // one weighing's shares, never a mix of two
}

}  // namespace
