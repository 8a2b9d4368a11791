// A location on a file system that stopped answering (the tests' FUSE mirror with its process
// stopped, as a share whose server hangs): every question the manager asks returns within the
// volume bound, the hung location is unreadable with ERROR_TIMEOUT and passed over, the others
// are chosen, and the location answers again by itself once its file system does.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "LocationManagerTestSupport.h"
#include "SpaceTestSupport.h"
#include "platform/BlockingCall.h"
#include "support/AppLogRecorder.h"
#include "support/FuseMirror.h"
#include "support/TestSupport.h"
#include "support/TmpfsVolume.h"

using namespace mav::test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::milliseconds(400);
constexpr auto kSlack = std::chrono::milliseconds(100);
constexpr HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

template <class Call>
std::chrono::milliseconds Timed(Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

bool NothingStuckWithin(std::chrono::seconds patience) {
  const auto until = Clock::now() + patience;
  while (mav::platform::StuckBlockingCalls() != 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return mav::platform::StuckBlockingCalls() == 0;
}

size_t LinesNaming(const RecordingAppLog& log, const std::string& path, HRESULT result) {
  size_t lines = 0;
  for (const auto& entry : log.Entries()) lines += IsVolumeErrorLine(entry.text, path, result) ? 1 : 0;
  return lines;
}

TEST(HungVolume, EveryQuestionReturnsWithinTheBoundAndTheChoiceTakesTheOtherLocations) {
  if (ChildRole() != "mounted") {
    if (const std::string why = FuseMirrorUnavailable(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(RunChild(CurrentTestName(), "mounted"), 0);
    return;
  }
  ASSERT_EQ(EnterPrivateMountNamespace(), "");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ScopedDefaultPercentages defaults;
  ScopedProductDword bound(u"VolumeTimeout", static_cast<DWORD>(kBound.count()));
  const std::string first = Root() + "/rec1";
  const std::string second = Root() + "/rec2";
  const std::string hung = Root() + "/share";
  MakeFolders(first);
  MakeFolders(second);
  MakeFolders(Root() + "/share-source");
  FuseMirror mirror(Root() + "/share-source", hung);
  ASSERT_EQ(mirror.Error(), "");

  Recorder recorder;
  recorder.contentLocations = {first, hung, second};
  WriteSettings(recorder);
  auto manager = NewManager();
  ASSERT_EQ(manager->Initialize(0, 0), S_OK);
  EXPECT_EQ(manager->CheckStorageLocations(), S_OK);
  const LONG hungId = FiguresOf(manager, hung).locationId;

  RecordingAppLog log;
  ScopedAppLog scopedLog(&log);
  mirror.Pause();

  // The first choice waits the bound once, for the hung volume, and takes another location.
  LONG chosen = 0;
  HRESULT hr = E_FAIL;
  auto waited = Timed([&] { hr = manager->SelectStorageLocation(0, 1, 0, &chosen, nullptr); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(chosen, hungId);
  EXPECT_GE(waited, kBound);
  EXPECT_LT(waited, kBound + kSlack);
  EXPECT_EQ(LinesNaming(log, hung, kTimedOut), 1u) << "one error line names the location that did not answer";
  EXPECT_GT(FiguresOf(manager, hung).lastFailureTicks, 0u) << "marked, and so passed over for 30 s";

  // While that call is stuck, nothing waits on the volume again: every choice is quick and
  // none lands on it.
  for (int i = 0; i < 50; ++i) {
    waited = Timed([&] { hr = manager->SelectStorageLocation(0, 1, 0, &chosen, nullptr); });
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(chosen, hungId);
    ASSERT_LT(waited, kSlack) << "choice " << i;
  }

  // The other questions: each returns within the bound and counts the volume as unreadable.
  waited = Timed([&] { hr = manager->CheckStorageLocations(); });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_LT(waited, kBound + kSlack);
  ULONGLONG available = 0, required = 0;
  waited = Timed([&] { hr = manager->CheckIndexSpace(&available, &required); });
  EXPECT_TRUE(SUCCEEDED(hr));
  EXPECT_LT(waited, kBound + kSlack);
  auto fresh = NewManager();
  waited = Timed([&] { hr = fresh->Initialize(0, 0); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_LT(waited, kBound + kSlack) << "a manager starting up weighs the locations too";
  CComBSTR path(U16(hung).c_str());
  StorageLocationData record{};
  record.path = path.m_str;
  record.type = 1;
  waited = Timed([&] { hr = manager->GetLocationStatistics(&record); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_LT(waited, kBound + kSlack);
  EXPECT_NE(Ticks(record.lastFailureTime), 0u);
  EXPECT_EQ(record.weight, 0.0);

  // The file system answers again: so does the location, without anything done to it.
  mirror.Resume();
  ASSERT_TRUE(NothingStuckWithin(std::chrono::seconds(10)));
  record = StorageLocationData{};
  record.path = path.m_str;
  record.type = 1;
  EXPECT_EQ(manager->GetLocationStatistics(&record), S_OK);
  EXPECT_EQ(Ticks(record.lastFailureTime), 0u);
  EXPECT_EQ(manager->CheckStorageLocations(), S_OK);
}

}  // namespace
